// The remote-service daemon's transport: UDP on the trusted IP instance. One thread takes the
// host's datagrams on the daemon's port (only from rsvcDefaultDestIpAddressIPv4) and hands each
// to the send-request callback; one thread per forwarding row sends the row's receive
// indications to the address and port the daemon names.
#pragma once

#include <cstdint>

#include "tarvel/platform/vltr_rc.h"

// Binds the port and starts the threads, once: 0, 6 when already started, else the failing
// step's code.
vltr_rc_t rsvc_transport_start(uint16_t port);

struct rsvc_transport_counts_t {
    uint32_t received;    // datagrams handed to the daemon
    uint32_t refused;     // of them, the ones the daemon refused
    uint32_t foreign;     // from a host other than the registered one: dropped
    uint32_t oversize;    // longer than the daemon's buffer: dropped
    uint32_t sent;        // receive indications sent to the host
    uint32_t send_error;  // receive indications that could not be sent
};
rsvc_transport_counts_t rsvc_transport_counts();

// The start-up's step: with the boot parameter "rsvc_port" set, the database, the daemon and
// the transport on that port; without it the daemon stays dormant (0).
int rsvc_start_from_bootparams();
bool rsvc_bootparam_set();
