// The UDP sockets' side of the instance's thread (sim/ip only).
#pragma once

#include "nx_api.h"

namespace sim::ip {

// The instance's event that a notified socket has a datagram waiting.
constexpr ULONG kUdpReceiveEvent = 0x4;

// Runs, on the instance's thread, the receive notification of each of its sockets that has a
// datagram waiting, then lets the watcher look at them again.
void udp_notify_serve(NX_IP* ip);

}  // namespace sim::ip
