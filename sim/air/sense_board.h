// The air's carrier sense: a small board in shared memory per air group that every unit on the
// group maps, on which each transmitter posts a frame's channel, power, first bit and air time
// before it radiates the frame. A receiver senses the channel from the board, so it knows a
// frame as soon as the sender has posted it, without the datagram's latency. The board outlives
// no unit: the last to leave removes it, and one left by units that were killed is taken over
// by the next unit that joins.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace sim::air {

struct Posting {
    uint32_t unit;
    uint8_t radio;
    uint8_t width_mhz;
    uint8_t rate_code;
    uint16_t freq_mhz;
    int16_t power_dbm8;
    uint64_t first_ns, end_ns;   // on the host clock all units share
};

// Whether a posted frame is heard by this unit's radio (its channel, power and the link).
using Audible = std::function<bool(const Posting&)>;

class SenseBoard {
public:
    // Joins (creating it when it is the first unit, taking it over when its every user is gone)
    // the board of `name`, a name made of the air group; false when the shared memory cannot be
    // had. The board is left at the program's end (sim::host::end_hook_add) or by leave().
    bool open(const std::string& name);
    // Gives the board back; the last unit to leave removes it.
    void leave();
    ~SenseBoard();

    // Posts a frame of `air_ns` whose first bit is `frame->first_ns` (its end set from it) unless
    // the channel is taken: false, posting nothing, when a frame heard by `audible` overlaps it
    // and began `slot_ns` or more before or after it. A radio senses a frame within its slot
    // time, so only frames that start within one slot of each other collide.
    bool claim(Posting* frame, uint32_t air_ns, uint64_t slot_ns, const Audible& audible);
    // The latest end of the frames heard by `audible` that began by `now_ns` and ended less than
    // 10 ms before it (0: none).
    uint64_t busy_until(uint64_t now_ns, const Audible& audible);
    // The earliest first bit at or after `since_ns` of the frames heard by `audible` (0: none).
    uint64_t first_since(uint64_t since_ns, const Audible& audible);

    // The frames heard by `audible` other than `frame` itself (its unit, radio and first bit)
    // that overlap it on the air: whether any does, and whether one of them began first.
    struct Overlap {
        bool any = false, earlier = false;
    };
    Overlap overlapping(const Posting& frame, const Audible& audible);

private:
    struct Shared;
    Shared* shared_ = nullptr;
    std::string name_;
    int fd_ = -1;   // kept open for the file lock of the leave
    std::atomic<bool> left_{false};
};

// The board's shared-memory name for an air group "GROUP:PORT".
std::string sense_board_name(const std::string& group, uint16_t port);

}  // namespace sim::air
