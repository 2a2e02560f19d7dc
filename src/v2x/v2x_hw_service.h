// The V2X hardware service: the V2X radio service over the two MAC devices.
#pragma once

#include <cstddef>
#include <cstdint>

#include "v2x/v2x_api.h"

struct v2x_hw_config_t;

// Creates the one service and starts both MAC devices; the argument must be null.
vltr_rc_t v2x_hw_service_init(const v2x_hw_config_t* config);
vltr_rc_t v2x_hw_service_get(v2x_service_t** service);

// The pools of the service: sockets, and frames held at once in both directions. A board may
// give its own (a weak constant; default 32 sockets, 256 frames).
struct v2x_config_t {
    size_t socket_pool_size;
    size_t packet_pool_size;
};
extern const v2x_config_t tarvel_user_v2x_config;

// Frames one socket holds before newer ones are dropped (default 64); takes effect at once.
void v2x_hw_socket_queue_limit_set(size_t frames);
size_t v2x_hw_socket_queue_limit_get();

// What a socket holds and has dropped for its bound; 2 for a null socket or output.
struct v2x_hw_socket_stats_t {
    size_t queued;
    uint32_t dropped;
};
vltr_rc_t v2x_hw_socket_stats_get(const v2x_socket_t* socket, v2x_hw_socket_stats_t* stats);

// Free entries of the block and packet pools (both 0 before the service exists).
struct v2x_hw_pool_stats_t {
    size_t blocks_free;
    size_t packets_free;
    size_t pool_size;
};
void v2x_hw_pool_stats_get(v2x_hw_pool_stats_t* stats);

// The largest payload `v2x_send` takes on a socket bound to `protocol_id` (0 the wildcard) with
// the EtherType protocol discrimination switch as it stands: what fits a frame buffer behind the
// head room and what every receiver accepts.
size_t v2x_hw_send_size_max(uint64_t protocol_id);

// The EtherType protocol discrimination switch (wlanEpdEnabled): read at every send and receive.
void v2x_hw_epd_enabled_set(int value);
vltr_rc_t v2x_hw_epd_enabled_get(int* value);

// The periodic broadcast that keeps an interface transmitting while the RX IQ calibration runs.
vltr_rc_t async_transmit_start(v2x_if_index_t if_index);
vltr_rc_t async_transmit_stop();
