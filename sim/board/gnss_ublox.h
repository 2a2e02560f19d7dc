// The receiver model as a u-blox MAX: its port speed, its UBX frames and the leap seconds of
// its $PUBX,04 time sentences. The receiver model calls it under its own lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim_gnss.h"

namespace sim::gnss {

class Ublox {
public:
    explicit Ublox(const UbloxSettings& settings) : settings_(settings), speed_bps_(settings.rom_speed_bps) {}

    bool enabled() const { return settings_.enabled; }
    // A byte from the driver sent at `line_bps`; true when it belongs to a UBX frame. Bytes at
    // another speed than its own are garbled for it: neither frames nor lines count them.
    bool take(uint8_t byte, uint32_t line_bps);
    // A whole NMEA line from the driver, sent at `line_bps`.
    void line(const std::string& text, uint32_t line_bps);
    // Its line speed: 9600 from power-on until the port configuration.
    uint32_t speed_bps() const { return speed_bps_; }
    // An epoch's sentences as this receiver sends them: $PUBX,04 with its leap seconds.
    std::string rewrite(const std::string& epoch) const;
    std::vector<UbxFrame> frames() const { return frames_; }
    std::vector<std::string> lines() const { return lines_; }

private:
    void frame_done();
    bool heard(uint32_t line_bps) const;

    const UbloxSettings settings_;
    uint32_t speed_bps_;
    int leap_seconds_ = -1;      // none told yet: the firmware default
    std::string frame_;          // the UBX frame being received, from its B5 62
    std::vector<UbxFrame> frames_;
    std::vector<std::string> lines_;   // NMEA lines it understood
};

}  // namespace sim::gnss
