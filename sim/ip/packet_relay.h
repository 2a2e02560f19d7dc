// The packet stack's relay (sim/ip only): TCP connections and UDP datagrams that a peer of a
// packet interface sends to the unit's address are carried to the unit's services, on the
// unit's host address and the ports the services really use (the launcher's offset added).
// Everything here runs on the packet stack's thread, which holds lwIP.
#pragma once

#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "packet_stack.h"

struct netif;

namespace sim::ip::stack::relay {

// Looks at an IPv4 packet before lwIP does: a TCP SYN or a UDP datagram for the interface's
// own address opens the port on the stack, so the unit answers at every port its services
// hold. `services` is the unit's host address (host order).
void before_input(const uint8_t* packet, size_t size, netif* nif, uint32_t services);

// The relay's host descriptors and the events it waits for, appended to `fds`; then the
// readiness that came back for them, in the same order, before anything else changes the
// relay (no packet in between).
void poll_fill(std::vector<pollfd>& fds);
void poll_handle(const pollfd* fds, size_t count);

// What the connections' interfaces refused for want of room goes out again (send_room in
// packet_stack.h): every connection with segments held, or an acknowledgement due, sends.
void send_held();

// Milliseconds until the relay has work of its own (idle UDP flows to close), or -1.
int next_timeout_ms();

// See link_peer and connect_out in packet_stack.h (here on the stack thread).
bool link_peer(uint32_t host_peer_address, uint16_t host_peer_port, LinkPeer* out);
bool connect_out(uint32_t local, uint32_t peer, uint16_t port, uint32_t services, uint16_t host_port);

}  // namespace sim::ip::stack::relay
