// The IP layer's packet path over lwIP (packet_stack.h): one lwIP netif per secondary interface
// of an IP instance, and the stack's kernel thread, which alone calls into lwIP. It waits off the
// CPU for received packets, the relay's host sockets and lwIP's timers, and runs the stack on
// the CPU, so the stack's replies reach the interface's driver as the firmware's own sends do.

#include "packet_stack.h"

#include <sys/socket.h>

#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "packet_relay.h"
#include "sim_socket.h"

#define LWIP_DONT_PROVIDE_BYTEORDER_FUNCTIONS 1
#include "lwip/ethip6.h"
#include "lwip/init.h"
#include "lwip/ip.h"
#include "lwip/netif.h"
#include "lwip/pbuf.h"
#include "lwip/timeouts.h"

namespace {

namespace host = sim::ip::host;

constexpr UINT kStackPriority = 2;   // the IP instances' own
constexpr size_t kStackSize = 16384;
constexpr size_t kMaxInterfaces = 4;
constexpr size_t kMaxQueued = 64;    // received packets waiting for the stack thread
constexpr size_t kMaxJobs = 16;      // firmware threads waiting for the stack thread

struct Job {
    void (*fn)(void*);
    void* arg;
    TX_SEMAPHORE* done;
};

struct Interface {
    NX_IP* ip = nullptr;
    NX_INTERFACE* nx = nullptr;
    netif nif{};
};

struct Stack {
    std::mutex lock;                 // the queue, between the receiving threads and the stack's
    std::array<NX_PACKET*, kMaxQueued> queue{};   // a ring: no allocation on the receiving thread
    size_t head = 0, count = 0;
    std::array<Job, kMaxJobs> jobs{};
    size_t job_head = 0, job_count = 0;
    int wake_in = -1, wake_out = -1;
    std::atomic<bool> send_room{false};   // a driver has room for what TCP held back
    std::array<Interface, kMaxInterfaces> interfaces{};
    size_t interface_count = 0;
    enum class State { idle, running, failed } state = State::idle;
    TX_THREAD thread{};
    alignas(16) std::array<unsigned char, kStackSize> stack{};
};

Stack g_stack;

// Whether lwIP keeps an IP packet that the driver refused, to send it again: a TCP segment
// other than a reset does (its data, SYN and FIN wait on the connection's queue, an
// acknowledgement is marked to go again); anything else is lost.
bool kept_by_sender(const pbuf* p) {
    constexpr uint8_t kTcp = 6, kTcpRst = 0x04;
    const auto* b = static_cast<const uint8_t*>(p->payload);
    size_t header = 0;
    if (p->len >= 20 && b[0] >> 4 == 4 && b[9] == kTcp) header = size_t(b[0] & 0x0F) * 4;
    else if (p->len >= 40 && b[0] >> 4 == 6 && b[6] == kTcp) header = 40;
    return header && p->len >= header + 14 && !(b[header + 13] & kTcpRst);
}

// The end of a packet the driver did not take: lost ones counted as the IP layer's dropped sends.
err_t refused(const Interface* iface, const pbuf* p, err_t err) {
    if (!kept_by_sender(p)) iface->ip->nx_ip_send_packets_dropped++;
    return err;
}

// One packet out through the interface's driver: a full queue tells lwIP to hold it.
err_t driver_send(const Interface* iface, const pbuf* p, NX_PACKET* packet, ULONG msw = 0, ULONG lsw = 0) {
    const UINT status = sim::ip::interface_send(iface->ip, iface->nx, packet, msw, lsw);
    if (status == NX_SUCCESS) return ERR_OK;
    return refused(iface, p, status == NX_TX_QUEUE_DEPTH ? ERR_MEM : ERR_IF);
}

// lwIP's output for an interface: the packet becomes an IP-layer packet for the driver.
err_t output(netif* nif, pbuf* p) {
    auto* iface = static_cast<Interface*>(nif->state);
    NX_PACKET_POOL* pool = iface->ip->nx_ip_default_packet_pool;
    NX_PACKET* packet = nullptr;
    if (!pool || nx_packet_allocate(pool, &packet, NX_RECEIVE_PACKET, NX_NO_WAIT) != NX_SUCCESS)
        return refused(iface, p, ERR_MEM);
    if (p->tot_len > size_t(packet->nx_packet_data_end - packet->nx_packet_prepend_ptr)) {
        nx_packet_release(packet);
        return refused(iface, p, ERR_BUF);
    }
    pbuf_copy_partial(p, packet->nx_packet_prepend_ptr, p->tot_len, 0);
    packet->nx_packet_append_ptr = packet->nx_packet_prepend_ptr + p->tot_len;
    packet->nx_packet_length = p->tot_len;
    packet->nx_packet_ip_interface = iface->nx;
    return driver_send(iface, p, packet);
}

err_t output4(netif* nif, pbuf* p, const ip4_addr_t*) { return output(nif, p); }
err_t output6(netif* nif, pbuf* p, const ip6_addr_t*) { return output(nif, p); }

// An Ethernet interface's frame from lwIP (neighbour discovery done, 33:33 addresses for
// multicast): the IPv6 packet goes to the driver's packet send with the frame's destination,
// and the driver puts the Ethernet header back on with EtherType 0x86DD.
err_t link_output(netif* nif, pbuf* p) {
    auto* iface = static_cast<Interface*>(nif->state);
    if (p->tot_len <= NX_ETHERNET_SIZE) return ERR_ARG;
    std::array<uint8_t, NX_ETHERNET_SIZE> header{};
    pbuf_copy_partial(p, header.data(), u16_t(header.size()), 0);
    if (((header[12] << 8) | header[13]) != 0x86DD) return ERR_OK;   // IPv4 rides host sockets
    NX_PACKET_POOL* pool = iface->ip->nx_ip_default_packet_pool;
    NX_PACKET* packet = nullptr;
    if (!pool || nx_packet_allocate(pool, &packet, NX_PHYSICAL_HEADER, NX_NO_WAIT) != NX_SUCCESS) return ERR_MEM;
    auto length = u16_t(p->tot_len - NX_ETHERNET_SIZE);
    if (length > size_t(packet->nx_packet_data_end - packet->nx_packet_prepend_ptr)) {
        nx_packet_release(packet);
        return ERR_BUF;
    }
    pbuf_copy_partial(p, packet->nx_packet_prepend_ptr, length, NX_ETHERNET_SIZE);
    packet->nx_packet_append_ptr = packet->nx_packet_prepend_ptr + length;
    packet->nx_packet_length = length;
    packet->nx_packet_ip_interface = iface->nx;
    packet->nx_packet_ip_version = NX_IP_VERSION_V6;
    ULONG msw = (ULONG(header[0]) << 8) | header[1];
    ULONG lsw = (ULONG(header[2]) << 24) | (ULONG(header[3]) << 16) | (ULONG(header[4]) << 8) | header[5];
    return sim::ip::interface_send(iface->ip, iface->nx, packet, msw, lsw) == NX_SUCCESS ? ERR_OK : ERR_IF;
}

bool is_ethernet(const NX_INTERFACE* nx) { return nx->nx_interface_address_mapping_needed != 0; }

err_t netif_setup(netif* nif) {
    auto* iface = static_cast<Interface*>(nif->state);
    const NX_INTERFACE* nx = iface->nx;
    nif->name[0] = is_ethernet(nx) ? 'e' : 'p';
    nif->name[1] = char('0' + nx->nx_interface_index);
    nif->output = output4;
    nif->output_ip6 = output6;
    nif->mtu = u16_t(nx->nx_interface_ip_mtu_size);
    nif->flags = 0;   // a point-to-point link: no ARP, no broadcast
    // The MAC address, from which the link-local address is formed.
    nif->hwaddr_len = 6;
    const std::array<uint8_t, 6> mac{uint8_t(nx->nx_interface_physical_address_msw >> 8),
                                     uint8_t(nx->nx_interface_physical_address_msw),
                                     uint8_t(nx->nx_interface_physical_address_lsw >> 24),
                                     uint8_t(nx->nx_interface_physical_address_lsw >> 16),
                                     uint8_t(nx->nx_interface_physical_address_lsw >> 8),
                                     uint8_t(nx->nx_interface_physical_address_lsw)};
    std::memcpy(nif->hwaddr, mac.data(), mac.size());
    if (is_ethernet(nx)) {
        nif->output_ip6 = ethip6_output;
        nif->linkoutput = link_output;
        nif->flags = NETIF_FLAG_BROADCAST | NETIF_FLAG_ETHERNET | NETIF_FLAG_MLD6;
    }
    return ERR_OK;
}

// The netif of an IP-layer interface, made when its first packet comes.
Interface* interface_for(NX_IP* ip, NX_INTERFACE* nx) {
    for (size_t i = 0; i < g_stack.interface_count; ++i)
        if (g_stack.interfaces[i].nx == nx) return &g_stack.interfaces[i];
    if (g_stack.interface_count == kMaxInterfaces) return nullptr;
    Interface& iface = g_stack.interfaces[g_stack.interface_count];
    iface.ip = ip;
    iface.nx = nx;
    ip4_addr_t address, mask, gateway;
    // An Ethernet interface's IPv4 stays on host sockets: its netif has no IPv4 address.
    ip4_addr_set_u32(&address, is_ethernet(nx) ? 0 : lwip_htonl(nx->nx_interface_ip_address));
    ip4_addr_set_u32(&mask, is_ethernet(nx) ? 0 : lwip_htonl(nx->nx_interface_ip_network_mask));
    ip4_addr_set_zero(&gateway);
    if (!netif_add(&iface.nif, &address, &mask, &gateway, &iface, netif_setup, ip_input)) return nullptr;
    netif_set_up(&iface.nif);
    netif_set_link_up(&iface.nif);
    iface.nif.rs_count = 0;   // no router solicitations: routers are added by hand
    g_stack.interface_count++;
    return &iface;
}

// One received packet into lwIP (on the stack thread).
void input(NX_PACKET* packet) {
    auto* ip = packet->nx_packet_ip_interface->nx_interface_ip_instance;
    Interface* iface = interface_for(ip, packet->nx_packet_ip_interface);
    ULONG length = 0;
    for (NX_PACKET* p = packet; p; p = p->nx_packet_next) length += ULONG(p->nx_packet_append_ptr - p->nx_packet_prepend_ptr);
    pbuf* buffer = iface && length > 0 && length <= 0xFFFF ? pbuf_alloc(PBUF_RAW, u16_t(length), PBUF_RAM) : nullptr;
    if (buffer) {
        u16_t at = 0;
        for (NX_PACKET* p = packet; p; p = p->nx_packet_next) {
            auto n = u16_t(p->nx_packet_append_ptr - p->nx_packet_prepend_ptr);
            pbuf_take_at(buffer, p->nx_packet_prepend_ptr, n, at);
            at = u16_t(at + n);
        }
    }
    nx_packet_release(packet);
    if (!buffer) {
        ip->nx_ip_receive_packets_dropped++;
        return;
    }
    if (!is_ethernet(iface->nx))
        sim::ip::stack::relay::before_input(static_cast<const uint8_t*>(buffer->payload), buffer->len, &iface->nif,
                                        uint32_t(ip->nx_ip_interface[0].nx_interface_ip_address));
    if (iface->nif.input(buffer, &iface->nif) != ERR_OK) {
        ip->nx_ip_receive_packets_dropped++;
        pbuf_free(buffer);
    }
}

void drain_wake() {
    char bytes[64];
    while (host::receive(g_stack.wake_out, bytes, sizeof bytes, MSG_DONTWAIT) > 0) {
    }
}

void stack_thread(ULONG) {
    std::vector<pollfd> fds;
    for (;;) {
        fds.assign(1, pollfd{g_stack.wake_out, POLLIN, 0});
        sim::ip::stack::relay::poll_fill(fds);
        u32_t sleep = sys_timeouts_sleeptime();
        int timeout = sleep == SYS_TIMEOUTS_SLEEPTIME_INFINITE ? -1 : int(sleep);
        int own = sim::ip::stack::relay::next_timeout_ms();
        if (own >= 0 && (timeout < 0 || own < timeout)) timeout = own;
        host::wait_for(fds.data(), fds.size(), timeout);
        if (fds[0].revents) drain_wake();
        if (g_stack.send_room.exchange(false)) sim::ip::stack::relay::send_held();
        // The relay's readiness first, while its connections are still those it polled.
        sim::ip::stack::relay::poll_handle(fds.data() + 1, fds.size() - 1);
        for (;;) {
            NX_PACKET* packet = nullptr;
            {
                std::lock_guard<std::mutex> hold(g_stack.lock);
                if (g_stack.count == 0) break;
                packet = g_stack.queue[g_stack.head];
                g_stack.head = (g_stack.head + 1) % kMaxQueued;
                g_stack.count--;
            }
            input(packet);
        }
        for (;;) {
            Job job{};
            {
                std::lock_guard<std::mutex> hold(g_stack.lock);
                if (g_stack.job_count == 0) break;
                job = g_stack.jobs[g_stack.job_head];
                g_stack.job_head = (g_stack.job_head + 1) % kMaxJobs;
                g_stack.job_count--;
            }
            job.fn(job.arg);
            tx_semaphore_put(job.done);
        }
        sys_check_timeouts();
    }
}

}  // namespace

namespace sim::ip::stack {

bool start() {
    if (g_stack.state == Stack::State::idle) {
        g_stack.state = Stack::State::failed;
        if (!host::socket_pair(&g_stack.wake_in, &g_stack.wake_out)) return false;
        lwip_init();
        g_stack.state = Stack::State::running;
        if (tx_thread_create(&g_stack.thread, const_cast<CHAR*>("NetX: IP packet stack"), stack_thread, 0,
                             g_stack.stack.data(), ULONG(g_stack.stack.size()), kStackPriority, kStackPriority,
                             TX_NO_TIME_SLICE, TX_AUTO_START) != TX_SUCCESS)
            g_stack.state = Stack::State::failed;
    }
    return g_stack.state == Stack::State::running;
}

bool receive(NX_IP* ip, NX_PACKET* packet, bool any_interface) {
    NX_INTERFACE* nx = packet->nx_packet_ip_interface;
    if (!ip || !nx || nx->nx_interface_ip_instance != ip) return false;
    // The primary interface's IPv4 is the host sockets'; its IPv6 comes here once enabled.
    bool v6 = packet->nx_packet_append_ptr > packet->nx_packet_prepend_ptr && (packet->nx_packet_prepend_ptr[0] >> 4) == 6;
    if (!any_interface && nx->nx_interface_index == 0 && !(v6 && ip->nx_ipv6_enabled)) return false;
    if (any_interface && !start()) return false;
    bool queued = false;
    if (g_stack.state == Stack::State::running) {
        // No host call that leaves the CPU while the lock is held: the stack thread takes it
        // on the CPU.
        std::lock_guard<std::mutex> hold(g_stack.lock);
        queued = g_stack.count < kMaxQueued;
        if (queued) g_stack.queue[(g_stack.head + g_stack.count++) % kMaxQueued] = packet;
    }
    if (!queued) {
        ip->nx_ip_receive_packets_dropped++;
        nx_packet_release(packet);   // dropped, as a full receive ring drops
        return true;
    }
    host::wake(g_stack.wake_in);
    return true;
}

void send_room() {
    if (g_stack.state != Stack::State::running) return;
    g_stack.send_room = true;
    host::wake(g_stack.wake_in);
}

bool run(void (*fn)(void*), void* arg) {
    if (!start()) return false;
    TX_SEMAPHORE done{};
    if (tx_semaphore_create(&done, const_cast<CHAR*>("packet stack job"), 0) != TX_SUCCESS) return false;
    bool queued = false;
    {
        std::lock_guard<std::mutex> hold(g_stack.lock);
        queued = g_stack.job_count < kMaxJobs;
        if (queued) g_stack.jobs[(g_stack.job_head + g_stack.job_count++) % kMaxJobs] = Job{fn, arg, &done};
    }
    if (queued) {
        host::wake(g_stack.wake_in);
        tx_semaphore_get(&done, TX_WAIT_FOREVER);
    }
    tx_semaphore_delete(&done);
    return queued;
}

netif* interface_netif(NX_IP* ip, NX_INTERFACE* nx) {
    Interface* iface = interface_for(ip, nx);
    return iface ? &iface->nif : nullptr;
}

bool link_peer(uint32_t host_peer_address, uint16_t host_peer_port, LinkPeer* out) {
    if (g_stack.state != Stack::State::running) return false;
    struct Ask {
        uint32_t address;
        uint16_t port;
        LinkPeer* out;
        bool found;
    } ask{host_peer_address, host_peer_port, out, false};
    auto look = [](void* arg) {
        auto* a = static_cast<Ask*>(arg);
        a->found = relay::link_peer(a->address, a->port, a->out);
    };
    return run(look, &ask) && ask.found;
}

bool connect_out(uint32_t local, uint32_t peer, uint16_t port, uint32_t services, uint16_t host_port) {
    if (g_stack.state != Stack::State::running) return false;
    struct Ask {
        uint32_t local, peer;
        uint16_t port;
        uint32_t services;
        uint16_t host_port;
        bool started;
    } ask{local, peer, port, services, host_port, false};
    auto open = [](void* arg) {
        auto* a = static_cast<Ask*>(arg);
        a->started = relay::connect_out(a->local, a->peer, a->port, a->services, a->host_port);
    };
    return run(open, &ask) && ask.started;
}

}  // namespace sim::ip::stack
