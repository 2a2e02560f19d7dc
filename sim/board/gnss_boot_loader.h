// The Teseo model's boot loader: update mode on "$PSTMFWUPGRADE", the catch window after a
// reset, and the flasher protocol. The receiver model calls it under its own lock.
#pragma once

#include <cstdint>
#include <string>

#include "sim_gnss.h"

namespace sim::gnss {

class BootLoader {
public:
    explicit BootLoader(const BootLoaderSettings& settings) : settings_(settings) {}

    // A whole NMEA line from the driver; true when it was the boot loader's (its answer added).
    bool line(const std::string& text, std::string* replies);
    // A byte from the driver at `now_ns`; true when the flasher took it (its answers added).
    bool take(uint8_t byte, uint64_t now_ns, std::string* replies);
    // The reset line rose at `now_ns`: the boot loader listens for the sync word a moment.
    void reset(uint64_t now_ns, uint64_t window_ns, std::string* replies);
    // The answers queued so far went out: a change of mode due after them happens now.
    void sent();
    // The flasher holds the line: no NMEA epochs.
    bool active(uint64_t now_ns) const;
    // Its line speed while active; 0 while the firmware's answer to the update request is
    // still going out at the NMEA speed.
    uint32_t speed_bps() const { return state_ == State::kEntering ? 0 : speed_bps_; }
    Flash flash() const { return flash_; }

private:
    enum class State : uint8_t { kNmea, kEntering, kSync, kSyncAck, kOptions, kOptionsPoll, kImage, kLeaving };
    void answer(FlasherStep step, std::string* replies, uint8_t byte = 0xCC);
    void image_byte(uint8_t byte, std::string* replies);

    const BootLoaderSettings settings_;
    State state_ = State::kNmea;
    uint64_t catch_until_ns_ = 0;
    uint32_t speed_bps_ = 115200;
    uint32_t window_ = 0;           // the last four bytes, for the sync word
    std::string options_;
    size_t chunk_fill_ = 0;
    unsigned chunk_ = 0;
    Flash flash_;
};

}  // namespace sim::gnss
