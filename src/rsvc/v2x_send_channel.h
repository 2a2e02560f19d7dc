// The send parameters of a frame that comes without a channel: the host's send requests and the
// WAVE bridge's frames. The V2X service takes "no channel" only while the interface's channel
// switching is idle; while it runs (the WAVE stack keeps radio 1 on its control channel), only a
// channel the interface runs is taken. Such a frame therefore goes on the channel the interface
// runs at the moment of the send, and without a channel while switching is idle.
#pragma once

#include <cstdint>
#include <cstring>
#include <sys/time.h>

#include "rsvc/v2x_weak.h"

// Channel switching and the time of day as weak references, like the service's front end: the
// tests that link the daemon or the bridge without the radio see switching idle.
int dot4_is_active(int dev_id) __attribute__((weak));
vltr_rc_t dot4_chan_id_get(int dev_id, uint64_t time_us, v2x_channel_id_t* channel_id) __attribute__((weak));
namespace fw {
int gettimeofday(struct timeval* tv, void* tz) __attribute__((weak));
}

// Source 00:00:00:00:00:00, destination FF:FF:FF:FF:FF:FF, user priority -128, no channel, data
// rate 0, power -32768, expiry 0.
inline v2x_send_params_t v2x_no_channel_send_params() {
    v2x_send_params_t p{};
    std::memset(p.dest_address.octets, 0xFF, sizeof p.dest_address.octets);
    p.user_priority = -128;
    p.power_dbm8 = -32768;
    return p;
}

// The time of day in microseconds, which the alternating slots follow; 0 without a clock.
inline uint64_t v2x_send_channel_time_us() {
    timeval tv{};
    if (!fw::gettimeofday || fw::gettimeofday(&tv, nullptr) != 0) return 0;
    return uint64_t(tv.tv_sec) * 1000000u + uint64_t(tv.tv_usec);
}

// Sets the channel of `params` for a send on interface `if_index` (1 or 2) now.
inline void v2x_send_channel_fill(v2x_if_index_t if_index, v2x_send_params_t* params) {
    const int dev_id = int(if_index) - 1;
    params->channel_id = v2x_channel_id_t{};
    if (dev_id < 0 || dev_id > 1 || !dot4_is_active || !dot4_chan_id_get || !dot4_is_active(dev_id)) return;
    dot4_chan_id_get(dev_id, v2x_send_channel_time_us(), &params->channel_id);
}
