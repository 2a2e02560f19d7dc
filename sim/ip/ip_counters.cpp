// Traffic counts of the unit's host sockets and the statistics calls over them. One process is
// one unit, so the counts are the process's and belong to the instance that the BSD layer binds.

#include "ip_counters.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>

#include "nx_api.h"
#include "sim_ip.h"

namespace {

using counter = std::atomic<unsigned long>;

struct transport_counts {
    counter packets_sent{0}, bytes_sent{0}, send_dropped{0};
    counter packets_received{0}, bytes_received{0}, receive_dropped{0};
};

struct ip_counts {
    transport_counts udp, tcp, raw;
    counter fragments_sent{0}, fragments_received{0};
    counter tcp_connections{0}, tcp_disconnections{0}, tcp_connections_dropped{0};
};

ip_counts g_counts;

constexpr size_t kUdpHeader = 8, kTcpHeader = 20;
constexpr size_t kIpPayload = NX_IP_DEFAULT_MTU - 20;   // the MTU less the IPv4 header

transport_counts* counts_for(int protocol) {
    switch (protocol) {
    case IPPROTO_UDP: return &g_counts.udp;
    case IPPROTO_TCP: return &g_counts.tcp;
    case IPPROTO_ICMP: return &g_counts.raw;
    default: return nullptr;
    }
}

// IP fragments of a datagram of `bytes` (its payload with the UDP header); 0 when it fits.
unsigned long fragments(size_t bytes) { return bytes > kIpPayload ? (bytes + kIpPayload - 1) / kIpPayload : 0; }

// Whether `ip` is the instance the host sockets belong to.
bool counted(NX_IP* ip) { return ip->nx_ip_interface[0].nx_interface_ip_address == sim::ip::bsd_address(); }

void put(ULONG* out, unsigned long value) {
    if (out) *out = ULONG(value);
}

// A transport's four traffic counts, or zeros for an instance the host sockets are not.
void transport_put(bool own, const transport_counts& t, ULONG* packets_sent, ULONG* bytes_sent,
                   ULONG* packets_received, ULONG* bytes_received) {
    put(packets_sent, own ? t.packets_sent.load() : 0);
    put(bytes_sent, own ? t.bytes_sent.load() : 0);
    put(packets_received, own ? t.packets_received.load() : 0);
    put(bytes_received, own ? t.bytes_received.load() : 0);
}

}  // namespace

namespace sim::ip::counters {

// (errno may change: the callers keep it.)
int protocol_of(int fd) {
    int domain = 0, protocol = 0;
    socklen_t n = sizeof domain;
    if (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &n) != 0 || domain != AF_INET) return 0;
    n = sizeof protocol;
    if (::getsockopt(fd, SOL_SOCKET, SO_PROTOCOL, &protocol, &n) != 0) return 0;
    return protocol;
}

void sent(int fd, long result, size_t asked) {
    const int error = errno;   // the caller reads the send's errno after this
    const int protocol = protocol_of(fd);
    errno = error;
    transport_counts* c = counts_for(protocol);
    if (!c) return;
    if (result < 0) {
        // A full queue holds the data for the caller, and a connection that is gone sends
        // nothing: neither loses a packet.
        if (error != EAGAIN && error != EWOULDBLOCK && error != EPIPE && error != ECONNRESET && error != ENOTCONN)
            c->send_dropped++;
        return;
    }
    c->packets_sent++;
    c->bytes_sent += (unsigned long)result;
    if (protocol == IPPROTO_UDP) g_counts.fragments_sent += fragments(asked + kUdpHeader);
}

void received(int protocol, long length) {
    transport_counts* c = counts_for(protocol);
    if (!c || length < 0 || (length == 0 && protocol == IPPROTO_TCP)) return;   // 0 on a stream: its end
    // A raw socket hands over the IPv4 header too; the count is of the ICMP message.
    if (protocol == IPPROTO_ICMP) length = length > 20 ? length - 20 : 0;
    c->packets_received++;
    c->bytes_received += (unsigned long)length;
    if (protocol == IPPROTO_UDP) g_counts.fragments_received += fragments(size_t(length) + kUdpHeader);
}

void raw_dropped() { g_counts.raw.receive_dropped++; }

void receive_failed(int protocol, int error) {
    if (error == ECONNRESET && protocol == IPPROTO_TCP) g_counts.tcp_connections_dropped++;
}

void connected(int fd) {
    const int error = errno;
    if (protocol_of(fd) == IPPROTO_TCP) g_counts.tcp_connections++;
    errno = error;
}

void closing(int fd) {
    const int error = errno;
    sockaddr_in peer{};
    socklen_t n = sizeof peer;
    if (protocol_of(fd) == IPPROTO_TCP && ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &n) == 0)
        g_counts.tcp_disconnections++;
    errno = error;
}

}  // namespace sim::ip::counters

UINT nx_ip_info_get(NX_IP* ip, ULONG* packets_sent, ULONG* bytes_sent, ULONG* packets_received,
                    ULONG* bytes_received, ULONG* invalid_packets, ULONG* receive_dropped, ULONG* checksum_errors,
                    ULONG* send_dropped, ULONG* fragments_sent, ULONG* fragments_received) {
    if (!ip) return NX_PTR_ERROR;
    const bool own = counted(ip);
    const ip_counts& c = g_counts;
    auto sum = [own](counter transport_counts::*field) {
        return own ? (g_counts.udp.*field).load() + (g_counts.tcp.*field).load() + (g_counts.raw.*field).load() : 0UL;
    };
    // The IP payload carries each transport's header.
    const unsigned long header_sent = own ? c.udp.packets_sent * kUdpHeader + c.tcp.packets_sent * kTcpHeader : 0;
    const unsigned long header_received =
        own ? c.udp.packets_received * kUdpHeader + c.tcp.packets_received * kTcpHeader : 0;
    put(packets_sent, sum(&transport_counts::packets_sent));
    put(bytes_sent, sum(&transport_counts::bytes_sent) + header_sent);
    put(packets_received, sum(&transport_counts::packets_received));
    put(bytes_received, sum(&transport_counts::bytes_received) + header_received);
    put(invalid_packets, 0);   // the host drops malformed packets before the unit sees them
    put(receive_dropped, ip->nx_ip_receive_packets_dropped);
    put(checksum_errors, 0);
    put(send_dropped, sum(&transport_counts::send_dropped) + ip->nx_ip_send_packets_dropped);
    put(fragments_sent, own ? c.fragments_sent.load() : 0);
    put(fragments_received, own ? c.fragments_received.load() : 0);
    return NX_SUCCESS;
}

UINT nx_udp_info_get(NX_IP* ip, ULONG* packets_sent, ULONG* bytes_sent, ULONG* packets_received,
                     ULONG* bytes_received, ULONG* invalid_packets, ULONG* receive_dropped, ULONG* checksum_errors) {
    if (!ip) return NX_PTR_ERROR;
    if (!ip->nx_ip_udp_enabled) return NX_NOT_ENABLED;
    transport_put(counted(ip), g_counts.udp, packets_sent, bytes_sent, packets_received, bytes_received);
    for (ULONG* out : {invalid_packets, receive_dropped, checksum_errors}) put(out, 0);
    return NX_SUCCESS;
}

UINT nx_tcp_info_get(NX_IP* ip, ULONG* packets_sent, ULONG* bytes_sent, ULONG* packets_received,
                     ULONG* bytes_received, ULONG* invalid_packets, ULONG* receive_dropped, ULONG* checksum_errors,
                     ULONG* connections, ULONG* disconnections, ULONG* connections_dropped,
                     ULONG* retransmit_packets) {
    if (!ip) return NX_PTR_ERROR;
    if (!ip->nx_ip_tcp_enabled) return NX_NOT_ENABLED;
    const bool own = counted(ip);
    const ip_counts& c = g_counts;
    transport_put(own, c.tcp, packets_sent, bytes_sent, packets_received, bytes_received);
    for (ULONG* out : {invalid_packets, receive_dropped, checksum_errors}) put(out, 0);
    put(connections, own ? c.tcp_connections.load() : 0);
    put(disconnections, own ? c.tcp_disconnections.load() : 0);
    put(connections_dropped, own ? c.tcp_connections_dropped.load() : 0);
    put(retransmit_packets, 0);   // the host's TCP retransmits unseen
    return NX_SUCCESS;
}

UINT nx_ip_raw_info_get(NX_IP* ip, ULONG* packets_sent, ULONG* bytes_sent, ULONG* send_dropped,
                        ULONG* packets_received, ULONG* bytes_received, ULONG* receive_dropped) {
    if (!ip) return NX_PTR_ERROR;
    const bool own = counted(ip);
    const transport_counts& r = g_counts.raw;
    put(packets_sent, own ? r.packets_sent.load() : 0);
    put(bytes_sent, own ? r.bytes_sent.load() : 0);
    put(send_dropped, own ? r.send_dropped.load() : 0);
    put(packets_received, own ? r.packets_received.load() : 0);
    put(bytes_received, own ? r.bytes_received.load() : 0);
    put(receive_dropped, own ? r.receive_dropped.load() : 0);
    return NX_SUCCESS;
}
