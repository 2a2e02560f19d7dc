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
    explicit Ublox(const UbloxSettings& settings) : settings_(settings) {}

    bool enabled() const { return settings_.enabled; }
    // A byte from the driver; true when it belongs to a UBX frame.
    bool take(uint8_t byte);
    // A whole NMEA line from the driver.
    void line(const std::string& text);
    // Its line speed: 9600 from power-on until the port configuration.
    uint32_t speed_bps() const { return speed_bps_; }
    // An epoch's sentences as this receiver sends them: $PUBX,04 with its leap seconds.
    std::string rewrite(const std::string& epoch) const;
    std::vector<UbxFrame> frames() const { return frames_; }

private:
    void frame_done();

    const UbloxSettings settings_;
    uint32_t speed_bps_ = 9600;
    int leap_seconds_ = -1;      // none told yet: the firmware default
    std::string frame_;          // the UBX frame being received, from its B5 62
    std::vector<UbxFrame> frames_;
};

}  // namespace sim::gnss
