// The IP layer's packet path: IP packets that reach the unit through an interface of its own
// (a PPP link today; later IPv6 over WAVE and the Ethernet wire) go to a user-space TCP/IP
// stack, lwIP, which answers ICMP for the interface's address and carries TCP and UDP to the
// unit's services on their host sockets (packet_relay.h). The primary interface stays the host
// sockets' own: its packets never come here.
//
// An interface plugs in by handing received packets to the IP layer
// (_nx_ip_packet_deferred_receive with nx_packet_ip_interface set) and by sending what the
// stack gives its driver (NX_LINK_PACKET_SEND), with the interface's own framing.
#pragma once

#include <cstdint>

#include "nx_api.h"

struct netif;

namespace sim::ip::stack {

// Starts the stack and its thread (once; later calls only answer). The IP layer calls it when
// an instance gets its first secondary interface, on the attaching thread. False when the
// stack cannot run: the interface's packets are then dropped.
bool start();

// Takes a received IP packet of a secondary interface (false: not one, the caller releases
// it). The packet is released here once the stack has copied it. Any kernel thread. With
// `any_interface` the primary interface's packets are taken too (an instance without host
// sockets).
bool receive(NX_IP* ip, NX_PACKET* packet, bool any_interface = false);

// An interface's driver that refused a packet for want of room (its queue in front of a slow
// link was full) has room again: the stack sends what its TCP connections held back. Any
// kernel thread; it never waits.
void send_room();

// Runs fn(arg) on the stack thread, the one that calls into lwIP, and waits for it (a kernel
// thread other than the stack's). False when the stack cannot run.
bool run(void (*fn)(void*), void* arg);

// The lwIP netif of an interface, made on first use (on the stack thread). An interface whose
// driver needs address mapping is an Ethernet one: IPv6 with neighbour discovery, and no IPv4
// (the host sockets carry it).
netif* interface_netif(NX_IP* ip, NX_INTERFACE* nx);

// A peer of a packet interface behind a host connection that the relay made for it (host order).
struct LinkPeer {
    uint32_t local = 0;     // the unit's address on that interface, as the peer reaches it
    uint32_t address = 0;   // the peer's own address and port
    uint16_t port = 0;
};

// For a host connection whose peer, as the service's socket sees it, is `host_peer_address`
// and `host_peer_port`: the peer on the packet interface behind it, when the relay made it.
// False for any other connection, and while the stack does not run. A kernel thread other
// than the stack's.
bool link_peer(uint32_t host_peer_address, uint16_t host_peer_port, LinkPeer* out);

// A TCP connection from the unit's address `local` on a packet interface to `peer`:`port`
// there (an FTP data connection in active mode); once it stands, the relay carries it to a
// host connection to `services`:`host_port` (the host's own port), where the caller listens.
// False when it cannot even start (the stack does not run, no room). A kernel thread other
// than the stack's.
bool connect_out(uint32_t local, uint32_t peer, uint16_t port, uint32_t services, uint16_t host_port);

}  // namespace sim::ip::stack

namespace sim::ip {
// One packet out through an interface's driver (nx_ip.cpp), to the link address msw:lsw where
// the link has addresses; the driver releases it.
UINT interface_send(NX_IP* ip, NX_INTERFACE* iface, NX_PACKET* packet, ULONG msw = 0, ULONG lsw = 0);
}  // namespace sim::ip
