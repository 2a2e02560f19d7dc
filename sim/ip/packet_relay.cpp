// The packet stack's relay (packet_relay.h). A peer's TCP connection ends in lwIP; the relay
// opens a host connection from the unit's address to the service's port and copies both ways,
// acknowledging the peer's data to lwIP only once the host took it, and reading the host only
// as far as lwIP has room, so neither side's backlog grows without bound. UDP goes the same
// way, one host socket per peer address and port.

#include "packet_relay.h"

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <list>
#include <map>
#include <memory>
#include <utility>

#include "sim_clock.h"
#include "sim_ip.h"
#include "sim_socket.h"

#define LWIP_DONT_PROVIDE_BYTEORDER_FUNCTIONS 1
#include "lwip/netif.h"
#include "lwip/pbuf.h"
#include "lwip/priv/tcp_priv.h"   // tcp_active_pcbs and tcp_tw_pcbs: half-open and closed connections
#include "lwip/tcp.h"
#include "lwip/udp.h"

namespace {

namespace host = sim::ip::host;

constexpr size_t kMaxListeners = 32;     // ports opened on demand
constexpr size_t kMaxConnections = 32;   // relayed TCP connections at once
constexpr size_t kMaxHalfOpen = 64;      // handshakes under way (lwIP's own pcbs come from the heap)
constexpr size_t kMaxUdpPorts = 16;
constexpr size_t kMaxUdpFlows = 64;
constexpr int kUdpIdleMs = 60000;
constexpr size_t kChunk = 4096;
constexpr int kRefusedRetryMs = 50;      // a refused write is tried again at the latest after this

constexpr uint8_t kProtoTcp = 6, kProtoUdp = 17;
constexpr uint8_t kTcpSyn = 0x02, kTcpAck = 0x10;

int64_t now_ms() { return int64_t(sim::clock::now_ns() / 1000000); }

uint16_t get16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
uint32_t get32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

sockaddr_in host_address(uint32_t address, uint16_t host_port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(address);
    a.sin_port = htons(host_port);
    return a;
}

// A port opened on the stack for the unit's services, with the interface it belongs to.
struct Listener {
    tcp_pcb* pcb = nullptr;
    uint32_t local = 0;      // the interface's address (host order)
    uint16_t port = 0;
    uint32_t services = 0;   // the unit's host address
    int connections = 0;
    uint64_t used = 0;       // when it was last opened or took a connection (g_port_uses)
};

struct Connection {
    tcp_pcb* pcb = nullptr;
    int fd = -1;
    Listener* listener = nullptr;   // none for a connection the unit opened (connect_out)
    uint32_t local = 0;             // the unit's address on the interface (host order)
    uint32_t services = 0;          // the unit's host address
    uint16_t port = 0;              // the service's port (the system's own, unless own_port_tried)
    bool connecting = true;
    bool own_port_tried = false;   // the port as given, after the offset one was refused
    bool peer_ended = false;       // the peer sent its FIN
    bool write_refused = false;    // lwIP refused our last write: wait for an acknowledgement
    std::vector<uint8_t> to_host;
    size_t sent = 0;               // of to_host
    uint16_t host_side_port = 0;   // the relay socket's own port, as the service sees its peer
};

struct UdpPort {
    udp_pcb* pcb = nullptr;
    uint32_t local = 0;
    uint16_t port = 0;
    uint32_t services = 0;
    uint64_t used = 0;       // when it was opened (g_port_uses)
};

// Counts the ports' openings and connections: a port's `used` orders them from the least
// recently used.
uint64_t g_port_uses = 0;

struct UdpFlow {
    UdpPort* port = nullptr;
    ip_addr_t peer{};
    uint16_t peer_port = 0;
    int fd = -1;
    int64_t last_used = 0;
};

std::map<std::pair<uint32_t, uint16_t>, std::unique_ptr<Listener>> g_listeners;
std::list<std::unique_ptr<Connection>> g_connections;
std::map<std::pair<uint32_t, uint16_t>, std::unique_ptr<UdpPort>> g_udp_ports;
std::list<UdpFlow> g_flows;
bool g_acknowledged = false;   // some connection's data was acknowledged: lwIP has room again
int64_t g_refused_at = 0;      // the last write lwIP refused (milliseconds)

// Leaves the peer's side: with a reset, or with an orderly close after the data queued.
void drop(Connection* c, bool reset) {
    if (c->pcb) {
        tcp_arg(c->pcb, nullptr);
        tcp_recv(c->pcb, nullptr);
        tcp_sent(c->pcb, nullptr);
        tcp_err(c->pcb, nullptr);
        if (reset || tcp_close(c->pcb) != ERR_OK) tcp_abort(c->pcb);
        c->pcb = nullptr;
    }
    if (c->fd >= 0) host::close_fd(c->fd);
    c->fd = -1;
    if (c->listener) c->listener->connections--;
    c->listener = nullptr;
}

void end_output_when_flushed(Connection* c) {
    if (c->peer_ended && c->sent == c->to_host.size() && !c->connecting && c->fd >= 0) host::end_output(c->fd);
}

// What the peer sent, to the host as far as it takes it; what it took is acknowledged. False
// when the host's side has failed (the caller resets the connection).
bool flush(Connection* c) {
    if (c->connecting || !c->pcb) return true;
    while (c->sent < c->to_host.size()) {
        long n = host::send_some(c->fd, c->to_host.data() + c->sent, c->to_host.size() - c->sent, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n <= 0) return false;
        c->sent += size_t(n);
        for (long left = n; left > 0; left -= 0xFFFF) tcp_recved(c->pcb, u16_t(std::min<long>(left, 0xFFFF)));
    }
    if (c->sent == c->to_host.size()) {
        c->to_host.clear();
        c->sent = 0;
    }
    end_output_when_flushed(c);
    return true;
}

err_t on_receive(void* arg, tcp_pcb* pcb, pbuf* p, err_t) {
    auto* c = static_cast<Connection*>(arg);
    if (!p) {
        c->peer_ended = true;
        end_output_when_flushed(c);
        return ERR_OK;
    }
    tcp_ack_now(pcb);
    size_t at = c->to_host.size();
    c->to_host.resize(at + p->tot_len);
    pbuf_copy_partial(p, c->to_host.data() + at, p->tot_len, 0);
    pbuf_free(p);
    if (flush(c)) return ERR_OK;
    drop(c, true);   // aborts the connection inside lwIP's callback: it must hear so
    return ERR_ABRT;
}

err_t on_sent(void*, tcp_pcb*, u16_t) {
    g_acknowledged = true;
    return ERR_OK;
}

void on_error(void* arg, err_t) {
    auto* c = static_cast<Connection*>(arg);
    c->pcb = nullptr;   // lwIP has freed it (a reset from the peer, or its retries ran out)
    drop(c, true);
}

// Starts the host connection to the service; false when it cannot even start.
bool connect_service(Connection* c) {
    if (c->fd >= 0) host::close_fd(c->fd);
    c->fd = host::socket_open(SOCK_STREAM | SOCK_NONBLOCK);
    if (c->fd < 0 || !host::bind_to(c->fd, c->services, 0)) return false;
    uint16_t port = c->own_port_tried ? c->port : sim::ip::host_port(c->port);
    int rc = host::connect_to(c->fd, host_address(c->services, port));
    if (rc != 0 && errno != EINPROGRESS) return false;
    sockaddr_in own{};
    if (host::local_address(c->fd, &own)) c->host_side_port = ntohs(own.sin_port);
    c->connecting = rc != 0;
    return true;
}

// A refused connection: ports the unit took from the host (the FTP server's passive ports)
// carry no offset, so with an offset the port as given is tried too.
bool retry_own_port(Connection* c) {
    if (c->own_port_tried || sim::ip::port_offset() == 0) return false;
    c->own_port_tried = true;
    return connect_service(c);
}

void relay_callbacks(tcp_pcb* pcb, Connection* c) {
    tcp_arg(pcb, c);
    tcp_recv(pcb, on_receive);
    tcp_sent(pcb, on_sent);
    tcp_err(pcb, on_error);
}

err_t on_accept(void* arg, tcp_pcb* pcb, err_t err) {
    auto* l = static_cast<Listener*>(arg);
    if (err != ERR_OK || !pcb) return ERR_VAL;
    if (g_connections.size() >= kMaxConnections) {
        tcp_abort(pcb);
        return ERR_ABRT;
    }
    auto c = std::make_unique<Connection>();
    c->pcb = pcb;
    c->listener = l;
    c->local = l->local;
    c->services = l->services;
    c->port = l->port;
    l->connections++;
    l->used = ++g_port_uses;
    if (!connect_service(c.get()) && !retry_own_port(c.get())) {
        c->pcb = nullptr;
        drop(c.get(), true);
        tcp_abort(pcb);
        return ERR_ABRT;
    }
    relay_callbacks(pcb, c.get());
    g_connections.push_back(std::move(c));
    return ERR_OK;
}

// A connection the unit opened to the peer stands: now the host side, to the port the service
// waits on.
err_t on_connected(void* arg, tcp_pcb* pcb, err_t err) {
    auto* c = static_cast<Connection*>(arg);
    if (err == ERR_OK && connect_service(c)) {
        relay_callbacks(pcb, c);
        return ERR_OK;
    }
    c->pcb = nullptr;
    drop(c, true);
    tcp_err(pcb, nullptr);
    tcp_abort(pcb);
    return ERR_ABRT;
}

// Room for one more port in `ports`: when it holds `most`, the least recently used port that
// serves nothing now goes (the FTP server's passive ports come and go). A port opened for a
// handshake still under way serves nothing yet but is the most recent, so concurrent transfers
// never take each other's new ports. False when every port is busy.
template <class Ports, class Idle, class Close>
bool port_room(Ports& ports, size_t most, Idle idle, Close close) {
    if (ports.size() < most) return true;
    auto it = ports.end();
    for (auto p = ports.begin(); p != ports.end(); ++p)
        if (idle(*p->second) && (it == ports.end() || p->second->used < it->second->used)) it = p;
    if (it == ports.end()) return false;
    close(*it->second);
    ports.erase(it);
    return true;
}

void open_tcp_port(netif* nif, uint32_t local, uint16_t port, uint32_t services) {
    auto key = std::make_pair(local, port);
    if (g_listeners.count(key) ||
        !port_room(g_listeners, kMaxListeners, [](const Listener& l) { return l.connections == 0; },
                   [](Listener& l) { tcp_close(l.pcb); }))
        return;
    tcp_pcb* pcb = tcp_new_ip_type(IPADDR_TYPE_V4);
    if (!pcb) return;
    // The port's earlier connections may outlive its listener (TIME_WAIT, closing): lwIP
    // matches their segments by both ends before any listener, so the new one shares the port
    // with them (its connections inherit the option). Without it the bind fails and each SYN
    // is reset: a port that closed past kMaxListeners, or a passive port the host hands out
    // again, stayed shut while lwIP held its last connection.
    ip_set_option(pcb, SOF_REUSEADDR);
    if (tcp_bind(pcb, netif_ip_addr4(nif), port) != ERR_OK) {
        tcp_close(pcb);
        return;
    }
    tcp_pcb* listening = tcp_listen_with_backlog(pcb, TCP_DEFAULT_LISTEN_BACKLOG);
    if (!listening) {
        tcp_close(pcb);
        return;
    }
    auto l = std::make_unique<Listener>();
    l->pcb = listening;
    l->local = local;
    l->port = port;
    l->services = services;
    l->used = ++g_port_uses;
    tcp_arg(listening, l.get());
    tcp_accept(listening, on_accept);
    g_listeners.emplace(key, std::move(l));
}

// UDP: a datagram from the peer goes out of the flow's host socket to the service.
void on_udp(void* arg, udp_pcb*, pbuf* p, const ip_addr_t* from, u16_t from_port) {
    auto* port = static_cast<UdpPort*>(arg);
    auto flow = std::find_if(g_flows.begin(), g_flows.end(), [&](const UdpFlow& f) {
        return f.port == port && f.peer_port == from_port && ip_addr_cmp(&f.peer, from);
    });
    if (flow == g_flows.end() && g_flows.size() < kMaxUdpFlows) {
        UdpFlow f;
        f.port = port;
        ip_addr_copy(f.peer, *from);
        f.peer_port = from_port;
        f.fd = host::socket_open(SOCK_DGRAM | SOCK_NONBLOCK);
        if (f.fd >= 0 && host::bind_to(f.fd, port->services, 0)) {
            g_flows.push_back(f);
            flow = std::prev(g_flows.end());
        } else {
            host::close_fd(f.fd);
        }
    }
    if (flow != g_flows.end()) {
        std::vector<uint8_t> data(p->tot_len);
        pbuf_copy_partial(p, data.data(), p->tot_len, 0);
        host::send_to(flow->fd, data.data(), data.size(), MSG_DONTWAIT,
                      host_address(port->services, sim::ip::host_port(port->port)));
        flow->last_used = now_ms();
    }
    pbuf_free(p);
}

void open_udp_port(netif* nif, uint32_t local, uint16_t port, uint32_t services) {
    auto key = std::make_pair(local, port);
    auto idle = [](const UdpPort& u) {
        return std::none_of(g_flows.begin(), g_flows.end(), [&](const UdpFlow& f) { return f.port == &u; });
    };
    if (g_udp_ports.count(key) || !port_room(g_udp_ports, kMaxUdpPorts, idle, [](UdpPort& u) { udp_remove(u.pcb); }))
        return;
    udp_pcb* pcb = udp_new_ip_type(IPADDR_TYPE_V4);
    if (!pcb) return;
    if (udp_bind(pcb, netif_ip_addr4(nif), port) != ERR_OK) {
        udp_remove(pcb);
        return;
    }
    auto u = std::make_unique<UdpPort>();
    u->pcb = pcb;
    u->local = local;
    u->port = port;
    u->services = services;
    u->used = ++g_port_uses;
    udp_recv(pcb, on_udp, u.get());
    g_udp_ports.emplace(key, std::move(u));
}

// The service's answer, back to the peer from the port the peer used.
void udp_answer(UdpFlow& f) {
    std::array<uint8_t, 2048> buf;
    for (;;) {
        long n = host::receive(f.fd, buf.data(), buf.size(), MSG_DONTWAIT);
        if (n < 0) return;
        pbuf* p = pbuf_alloc(PBUF_TRANSPORT, u16_t(n), PBUF_RAM);
        if (!p) return;
        pbuf_take(p, buf.data(), u16_t(n));
        udp_sendto(f.port->pcb, p, &f.peer, f.peer_port);
        pbuf_free(p);
        f.last_used = now_ms();
    }
}

// Whether lwIP takes more of the host's data for the peer now: the relay reads (and waits for)
// the host only then, so data it cannot take never wakes the stack thread.
bool peer_has_room(const Connection& c) {
    return c.pcb && !c.connecting && !c.write_refused && tcp_sndbuf(c.pcb) > 0 &&
           tcp_sndqueuelen(c.pcb) < TCP_SND_QUEUELEN;
}

// The host's data, to the peer as far as lwIP has room; the host's end closes the peer's side.
void from_host(Connection* c) {
    std::array<uint8_t, kChunk> buf;
    while (c->pcb && peer_has_room(*c)) {
        size_t room = std::min<size_t>(tcp_sndbuf(c->pcb), buf.size());
        long n = host::receive(c->fd, buf.data(), room, MSG_DONTWAIT | MSG_PEEK);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n < 0) {
            drop(c, true);
            return;
        }
        if (n == 0) {
            drop(c, false);
            return;
        }
        if (tcp_write(c->pcb, buf.data(), u16_t(n), TCP_WRITE_FLAG_COPY) != ERR_OK) {
            c->write_refused = true;
            g_refused_at = now_ms();
            break;
        }
        host::receive(c->fd, buf.data(), size_t(n), MSG_DONTWAIT);   // taken: consume it
    }
    if (c->pcb) tcp_output(c->pcb);
}

bool connection_done(const Connection& c) { return !c.pcb && c.fd < 0; }

// Before a new handshake: with kMaxHalfOpen under way the oldest is reset, so a SYN flood
// neither grows the heap without bound nor keeps a real peer out.
void handshake_room() {
    size_t half_open = 0;
    tcp_pcb* oldest = nullptr;   // new connections go to the front of the list
    for (tcp_pcb* p = tcp_active_pcbs; p; p = p->next) {
        if (p->state != SYN_RCVD) continue;
        half_open++;
        oldest = p;
    }
    if (half_open >= kMaxHalfOpen && oldest) tcp_abort(oldest);
}

// A SYN for a connection that lwIP still holds in TIME_WAIT (it closed first, as the unit's
// services do) starts a new one when its sequence number lies past the old connection's, as
// in a host's own stack: the wait ends here. lwIP itself would answer the SYN with an ACK and
// ignore the peer's reset, so a peer that reuses its port (it holds no TIME_WAIT of its own)
// could not connect from it for the wait's two minutes. An older SYN is left to lwIP.
void end_time_wait(uint32_t local, uint32_t peer, uint16_t peer_port, uint16_t port, uint32_t sequence) {
    for (tcp_pcb* p = tcp_tw_pcbs; p; p = p->next) {
        if (p->local_port != port || p->remote_port != peer_port || !IP_IS_V4_VAL(p->remote_ip) ||
            lwip_ntohl(ip4_addr_get_u32(ip_2_ip4(&p->local_ip))) != local ||
            lwip_ntohl(ip4_addr_get_u32(ip_2_ip4(&p->remote_ip))) != peer)
            continue;
        if (TCP_SEQ_GT(sequence, p->rcv_nxt)) tcp_abort(p);   // a TIME_WAIT pcb just goes, with no reset
        return;
    }
}

}  // namespace

namespace sim::ip::stack::relay {

void before_input(const uint8_t* packet, size_t size, netif* nif, uint32_t services) {
    if (size < 20 || packet[0] >> 4 != 4) return;
    size_t header = size_t(packet[0] & 0x0F) * 4;
    if (header < 20 || size < header + 8) return;
    uint32_t destination = get32(packet + 16);
    uint32_t local = lwip_ntohl(ip4_addr_get_u32(netif_ip4_addr(nif)));
    if (destination != local || (get16(packet + 6) & 0x1FFF) != 0) return;   // first fragments only
    const uint8_t* transport = packet + header;
    uint16_t port = get16(transport + 2);
    if (port == 0) return;
    if (packet[9] == kProtoTcp && size >= header + 14 && (transport[13] & (kTcpSyn | kTcpAck)) == kTcpSyn) {
        end_time_wait(local, get32(packet + 12), get16(transport), port, get32(transport + 4));
        handshake_room();
        open_tcp_port(nif, local, port, services);
    }
    else if (packet[9] == kProtoUdp)
        open_udp_port(nif, local, port, services);
}

void poll_fill(std::vector<pollfd>& fds) {
    if (g_acknowledged || now_ms() - g_refused_at >= kRefusedRetryMs)
        for (auto& c : g_connections) c->write_refused = false;
    g_acknowledged = false;
    for (auto& c : g_connections) {
        short events = 0;
        if (c->fd >= 0 && c->pcb) {
            if (c->connecting || c->sent < c->to_host.size()) events |= POLLOUT;
            if (peer_has_room(*c)) events |= POLLIN;
        }
        // A descriptor waited for nothing is left out: its hang-up, which poll reports
        // unasked, would end every wait at once.
        fds.push_back(pollfd{events ? c->fd : -1, events, 0});
    }
    for (auto& f : g_flows) fds.push_back(pollfd{f.fd, POLLIN, 0});
}

void poll_handle(const pollfd* fds, size_t count) {
    size_t i = 0;
    for (auto& c : g_connections) {
        if (i >= count) break;
        short got = fds[i++].revents;
        if (!got || !c->pcb || c->fd < 0) continue;
        if (c->connecting) {
            int error = host::pending_error(c->fd);
            if (error == 0 && (got & POLLOUT)) {
                c->connecting = false;
            } else if (error != 0 || (got & (POLLERR | POLLHUP))) {
                if (!retry_own_port(c.get())) drop(c.get(), true);
                continue;
            }
        }
        if (!c->connecting) {
            if (!flush(c.get())) {
                drop(c.get(), true);
                continue;
            }
            if (c->fd >= 0 && (got & (POLLIN | POLLHUP | POLLERR))) from_host(c.get());
        }
    }
    for (auto& f : g_flows) {
        if (i >= count) break;
        if (fds[i++].revents & POLLIN) udp_answer(f);
    }
    g_connections.remove_if([](const std::unique_ptr<Connection>& c) { return connection_done(*c); });
    int64_t now = now_ms();
    g_flows.remove_if([now](UdpFlow& f) {
        if (now - f.last_used < kUdpIdleMs) return false;
        host::close_fd(f.fd);
        return true;
    });
}

void send_held() {
    for (tcp_pcb* p = tcp_active_pcbs; p; p = p->next)
        if (p->unsent || (p->flags & TF_ACK_NOW)) tcp_output(p);
}

int next_timeout_ms() {
    int64_t now = now_ms();
    int64_t next = -1;
    if (std::any_of(g_connections.begin(), g_connections.end(),
                    [](const std::unique_ptr<Connection>& c) { return c->write_refused; }))
        next = std::max<int64_t>(0, g_refused_at + kRefusedRetryMs - now);
    for (const auto& f : g_flows) {
        int64_t idle_end = std::max<int64_t>(0, f.last_used + kUdpIdleMs - now);
        if (next < 0 || idle_end < next) next = idle_end;
    }
    return int(next);
}

bool link_peer(uint32_t host_peer_address, uint16_t host_peer_port, LinkPeer* out) {
    for (const auto& c : g_connections) {
        if (c->pcb && c->host_side_port == host_peer_port && c->services == host_peer_address) {
            out->local = c->local;
            out->address = lwip_ntohl(ip4_addr_get_u32(ip_2_ip4(&c->pcb->remote_ip)));
            out->port = c->pcb->remote_port;
            return true;
        }
    }
    return false;
}

bool connect_out(uint32_t local, uint32_t peer, uint16_t port, uint32_t services, uint16_t host_port) {
    if (g_connections.size() >= kMaxConnections) return false;
    tcp_pcb* pcb = tcp_new_ip_type(IPADDR_TYPE_V4);
    if (!pcb) return false;
    ip_addr_t from, to;
    ip_addr_set_ip4_u32(&from, lwip_htonl(local));
    ip_addr_set_ip4_u32(&to, lwip_htonl(peer));
    auto c = std::make_unique<Connection>();
    c->pcb = pcb;
    c->local = local;
    c->services = services;
    c->port = host_port;
    c->own_port_tried = true;   // the service's own host port, as it stands
    tcp_arg(pcb, c.get());
    tcp_err(pcb, on_error);
    if (tcp_bind(pcb, &from, 0) != ERR_OK || tcp_connect(pcb, &to, port, on_connected) != ERR_OK) {
        tcp_abort(pcb);   // calls on_error, which clears c
        return false;
    }
    g_connections.push_back(std::move(c));
    return true;
}

}  // namespace sim::ip::stack::relay
