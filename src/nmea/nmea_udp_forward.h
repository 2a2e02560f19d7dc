// The NMEA UDP mirror: every block read from or written to the GNSS receiver is copied
// (optionally behind a time stamp) and sent as a UDP datagram from the trusted IP instance,
// received sentences to one port and written ones to the next. Only the boot parameter
// "nmea_over_udp" ("a.b.c.d[:port]", port 50100 by default) switches it on.
#pragma once

#include <cstddef>
#include <cstdint>

#include "nmea/nmea_io.h"

struct nmea_udp_forward_config_t {
    vltr_thread_sched_t sched_params;   // the sender thread's
    uint32_t ipv4_address;              // host order
    uint16_t input_udp_port;            // received sentences
    uint16_t output_udp_port;           // written sentences
};

constexpr size_t NMEA_UDP_FORWARD_DATA_BYTES = 300;

// 0 once forwarding runs; 1 when already started or the socket cannot be bound; the boot
// parameter's code when it is absent and no configuration is given (nothing is created);
// 2 for an unusable address or for port 65535, whose output port would not fit.
vltr_rc_t nmea_udp_forward_init(nmea_io_t* nmea_io, const nmea_udp_forward_config_t* config);
// The "%ld.%06d," time-stamp prefix; off by default, and nothing in the system switches it.
void nmea_udp_forward_ts_set(int enabled);
// The copy routine installed as the link's input and output observer (never blocks).
void nmea_udp_forward_copy(const void* data, size_t size, nmea_io_direction_t direction);
