// The IP stack's host side, for the launcher and for tests (sim/ only; firmware includes
// nx_api.h and nx_bsd.h).
#pragma once

#include <cstdint>

namespace sim::ip {

// Added to every port the system names, when it binds and when it reaches a peer, for a user
// who may not bind ports below 1024. 0 by default; the launcher's --port-offset sets it.
int port_offset();
void port_offset_set(int offset);

// A system port as the host sees it, and back (port 0, "any port", stays 0).
uint16_t host_port(uint16_t system_port);
uint16_t system_port(uint16_t host_port);

// True when the host can bind the address (host order) to a socket of its own: the address of
// a unit must be one of the host's, e.g. on the loopback network.
bool address_is_local(uint32_t address);

// The address (host order) the BSD layer binds its sockets to; 0 before bsd_initialize.
uint32_t bsd_address();

// Ports the unit has bound on its own address (UDP sockets and BSD datagram sockets): a
// datagram the unit sends to 127.0.0.1 at one of them, held by a socket other than the
// sender, goes to the unit's own address (a sink that sends from its port to the same port of
// a host collector on 127.0.0.1 still reaches the host).
void unit_port_claim(uint16_t system_port);
void unit_port_release(uint16_t system_port);
// The address a datagram from the unit's `sender_port` to `address` (host order) at
// `system_port` goes to.
uint32_t unit_datagram_target(uint32_t address, uint16_t system_port, uint16_t sender_port);

// Test hook: the reply to the nth IPv4 echo request from now (1: the next) is dropped as it
// arrives, so that ping times out although every loopback address answers; 0 disarms it. The
// launcher's --ping-drop N sets it at boot.
void icmp_reply_drop(unsigned nth);

}  // namespace sim::ip
