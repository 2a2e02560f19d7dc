// The stack's counters of what it shed (dot3_shed_counts): raised by the paths that drop a frame,
// a message, an event or a service instead of waiting for room.
#pragma once

#include <cstdint>

enum class dot3_shed : uint8_t {
    rx_no_memory,
    wsm_queue_full,
    event_dropped,
    avail_refused,
    avail_replaced,
    send_no_memory,
};
constexpr unsigned kDot3ShedKinds = 6;

void dot3_shed_count(dot3_shed kind);
// Every counter back to 0 (the stack's start).
void dot3_shed_reset();
