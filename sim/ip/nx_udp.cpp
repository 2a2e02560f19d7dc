// UDP sockets of an IP instance over host datagram sockets on the unit's address, their
// receive notifications on the instance's thread, and the unit's own bound ports.
//
// Notifications: a host thread of this module (the watcher) polls the bound sockets that have
// a notification and no notification in progress. When one is readable it marks the socket and
// raises the UDP interrupt source; the handler sets the owning instance's event, and the
// instance's thread runs the notifications (udp_notify_serve), then wakes the watcher. A
// notification that leaves the datagram unread is run again, once per pass.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "nx_api.h"
#include "nx_udp.h"
#include "sim_cpu.h"
#include "sim_ip.h"
#include "sim_socket.h"
#include "sim_thread_name.h"

namespace {

namespace host = sim::ip::host;

// Marks a control block as created: create writes it last, delete clears it, and valid() checks it
// before a call goes on.
constexpr ULONG kSocketId = 0x55445020u;   // "UDP "
constexpr size_t kLargestDatagram = 65535;

// Ports bound on the unit's address, counted per port.
std::mutex g_ports_mutex;
// A port with no entry counts as zero; release erases an entry when its count gets there.
std::map<uint16_t, int> g_unit_ports;

// The watcher's view: notified sockets and the ones whose notification waits to run.
struct Watched {
    // Borrowed pointer: the entry must be gone before the application's control block goes, which
    // unbind sees to.
    NX_UDP_SOCKET* socket;
    // Set by the watcher when the socket is readable and cleared by udp_notify_serve just before
    // the callback. While it is set the socket stays out of the poll set; otherwise a datagram not
    // yet read would make poll return at once, over and over.
    bool signalled;
};
// Guards g_watched and g_pending_ips. It is not held during poll or while a callback runs, so both
// sides look an entry up again after they retake it.
std::mutex g_watch_mutex;
std::vector<Watched> g_watched;
std::vector<NX_IP*> g_pending_ips;
// Two ends of a host socket pair, -1 until watcher_start has made it. A write to the other end
// breaks the watcher out of its unlimited poll.
int g_wake_read = -1;
int g_wake_write = -1;

// Lowers the source before it takes the list. An instance queued after the swap then comes with a
// new raise; lowering afterwards could wipe out that raise and leave the instance waiting.
void udp_irq_entry() {
    sim::cpu::irq_lower(sim::cpu::kIrqSourceUdp);
    std::vector<NX_IP*> ips;
    {
        std::lock_guard<std::mutex> lock(g_watch_mutex);
        // The swap empties the shared list in one step, so the event flags are set without the
        // mutex held.
        ips.swap(g_pending_ips);
    }
    for (NX_IP* ip : ips) tx_event_flags_set(&ip->nx_ip_events, sim::ip::kUdpReceiveEvent, TX_OR);
}

// Builds its poll set afresh on each pass, from the list as it stands. A change to the list during
// poll is seen on the next pass, which is why watch, unwatch and udp_notify_serve end with
// watcher_wake.
void watcher_loop() {
    for (;;) {
        std::vector<pollfd> fds{pollfd{g_wake_read, POLLIN, 0}};
        // The null entry stands for the wake descriptor, so that sockets[i] and fds[i] mean the
        // same socket from index 1 on.
        std::vector<NX_UDP_SOCKET*> sockets{nullptr};
        {
            std::lock_guard<std::mutex> lock(g_watch_mutex);
            for (const Watched& w : g_watched) {
                if (w.signalled) continue;
                fds.push_back(pollfd{w.socket->nx_udp_socket_fd, POLLIN, 0});
                sockets.push_back(w.socket);
            }
        }
        // A failed poll, for instance one interrupted by a signal, leaves nothing usable in
        // revents, so the pass starts over.
        if (::poll(fds.data(), nfds_t(fds.size()), -1) < 0) continue;
        if (fds[0].revents & POLLIN) {
            char drain[64];
            // A short read means the wake bytes are used up. With exactly 64 queued, the first
            // read returns 64 and the second fails at once because the descriptor is non-blocking;
            // a blocking one would hang here.
            while (::read(g_wake_read, drain, sizeof drain) == ssize_t(sizeof drain)) {
            }
        }
        bool raise = false;
        {
            std::lock_guard<std::mutex> lock(g_watch_mutex);
            for (size_t i = 1; i < fds.size(); i++) {
                // A pending socket error also counts, so the callback runs and its receive can
                // collect the error. Left alone, the error would keep poll returning.
                if (!(fds[i].revents & (POLLIN | POLLERR))) continue;
                // The mutex was free during poll, so the pointer in sockets may no longer be in
                // the list; it is compared here, not followed.
                auto it = std::find_if(g_watched.begin(), g_watched.end(),
                                       [&](const Watched& w) { return w.socket == sockets[i]; });
                // A socket unbound meanwhile (its descriptor may be another's now) is skipped.
                if (it == g_watched.end() || it->signalled || it->socket->nx_udp_socket_fd != fds[i].fd) continue;
                it->signalled = true;
                NX_IP* ip = it->socket->nx_udp_socket_ip_ptr;
                // An instance is queued once however many of its sockets are readable, since one
                // event makes its thread serve them all.
                if (std::find(g_pending_ips.begin(), g_pending_ips.end(), ip) == g_pending_ips.end())
                    g_pending_ips.push_back(ip);
                raise = true;
            }
        }
        // Raised after the mutex is released, because the handler locks the same mutex.
        if (raise) sim::cpu::irq_raise(sim::cpu::kIrqSourceUdp);
    }
}

// Does nothing before the socket pair exists.
void watcher_wake() {
    if (g_wake_write >= 0) host::wake(g_wake_write);
}

// Starts the watcher at the first watched socket; later calls return at once. The thread is
// detached and loops for the rest of the process.
void watcher_start() {
    static std::once_flag once;
    std::call_once(once, [] {
        int pair[2];
        if (!host::socket_pair(&pair[0], &pair[1])) return;
        g_wake_read = pair[0];
        g_wake_write = pair[1];
        ::fcntl(g_wake_read, F_SETFL, O_NONBLOCK);
        // Bound before the thread starts, so the handler is in place for the first raise.
        sim::cpu::irq_bind(sim::cpu::kIrqSourceUdp, udp_irq_entry);
        std::thread([] {
            sim::host_thread_name("udp watcher");
            watcher_loop();
        }).detach();
    });
}

// The socket must already have its descriptor, since the watcher polls whatever nx_udp_socket_fd
// holds. The wake makes a poll already under way start again with the new socket in it.
void watch(NX_UDP_SOCKET* s) {
    watcher_start();
    {
        std::lock_guard<std::mutex> lock(g_watch_mutex);
        g_watched.push_back({s, false});
    }
    watcher_wake();
}

// Does not wait for the watcher: a poll still running may report the old descriptor, and the
// watcher then drops that result because the entry is gone.
void unwatch(NX_UDP_SOCKET* s) {
    {
        std::lock_guard<std::mutex> lock(g_watch_mutex);
        std::erase_if(g_watched, [&](const Watched& w) { return w.socket == s; });
    }
    watcher_wake();
}

bool valid(const NX_UDP_SOCKET* s) { return s && s->nx_udp_socket_id == kSocketId; }

ULONG unit_address(const NX_UDP_SOCKET* s) {
    return s->nx_udp_socket_ip_ptr->nx_ip_interface[0].nx_interface_ip_address;
}

// Ticks of a wait option as milliseconds for poll (-1: no limit).
int wait_ms(ULONG wait_option) {
    if (wait_option == NX_WAIT_FOREVER) return -1;
    // Multiplied in 64 bits so that a large tick count does not wrap. Part milliseconds are
    // dropped: with a tick of 10000 us, 5 ticks give 50 ms. The result is capped because poll
    // takes an int.
    unsigned long long ms = (unsigned long long)wait_option * TX_TICK_US / 1000;
    return ms > 0x7FFFFFFF ? 0x7FFFFFFF : int(ms);
}

}  // namespace

namespace sim::ip {

// Counted rather than flagged: after two claims of a port, one release still leaves it held.
void unit_port_claim(uint16_t port) {
    std::lock_guard<std::mutex> lock(g_ports_mutex);
    g_unit_ports[port]++;
}

void unit_port_release(uint16_t port) {
    std::lock_guard<std::mutex> lock(g_ports_mutex);
    auto it = g_unit_ports.find(port);
    // Releasing a port that was not claimed changes nothing.
    if (it != g_unit_ports.end() && --it->second == 0) g_unit_ports.erase(it);
}

// Redirects a loopback datagram to the unit's own address when another of the unit's sockets holds
// the port, as those sockets are bound to that address and not to loopback. Other addresses pass
// through unchanged, and so does loopback while bsd_address() is 0.
uint32_t unit_datagram_target(uint32_t address, uint16_t port, uint16_t sender_port) {
    if (address != INADDR_LOOPBACK || bsd_address() == 0) return address;
    std::lock_guard<std::mutex> lock(g_ports_mutex);
    auto it = g_unit_ports.find(port);
    // The sender's own claim is taken off when it sends to its own port number. With one claim on
    // 5000, a sender on 5000 gets 1 - 1 = 0 and stays on loopback; with two claims it gets 1 and
    // is redirected.
    int others = it == g_unit_ports.end() ? 0 : it->second - (sender_port == port ? 1 : 0);
    return others > 0 ? bsd_address() : address;
}

void udp_notify_serve(NX_IP* ip) {
    // Collected first and run afterwards, because a callback may bind or unbind sockets and so
    // change g_watched during the walk.
    std::vector<NX_UDP_SOCKET*> ready;
    {
        std::lock_guard<std::mutex> lock(g_watch_mutex);
        for (Watched& w : g_watched) {
            if (!w.signalled || w.socket->nx_udp_socket_ip_ptr != ip) continue;
            ready.push_back(w.socket);
        }
    }
    for (NX_UDP_SOCKET* s : ready) {
        void (*notify)(NX_UDP_SOCKET*) = nullptr;
        {
            std::lock_guard<std::mutex> lock(g_watch_mutex);
            auto it = std::find_if(g_watched.begin(), g_watched.end(), [&](const Watched& w) { return w.socket == s; });
            if (it == g_watched.end()) continue;   // unbound by an earlier notification
            // Cleared before the callback, since afterwards the socket may be unbound or deleted
            // and its entry gone.
            it->signalled = false;
            notify = s->nx_udp_receive_callback;
        }
        // Called without the mutex, so the callback may itself bind, unbind or change
        // notifications, all of which lock it.
        if (notify) notify(s);
    }
    // The watcher may be blocked in a poll that left these sockets out; without this it would not
    // look at them again.
    watcher_wake();
}

}  // namespace sim::ip

UINT nx_udp_socket_create(NX_IP* ip, NX_UDP_SOCKET* s, const CHAR* name, ULONG type_of_service, ULONG fragment,
                          UINT time_to_live, ULONG queue_maximum) {
    if (!ip || !s) return NX_PTR_ERROR;
    // The block is read before it is cleared, so memory that still holds the tag of an undeleted
    // socket is refused.
    if (valid(s)) return NX_PTR_ERROR;   // already created
    if (time_to_live == 0 || time_to_live > 255) return NX_OPTION_ERROR;
    std::memset(s, 0, sizeof *s);
    s->nx_udp_socket_name = const_cast<CHAR*>(name);
    s->nx_udp_socket_ip_ptr = ip;
    s->nx_udp_socket_type_of_service = type_of_service;
    s->nx_udp_socket_fragment_enable = fragment;
    s->nx_udp_socket_time_to_live = time_to_live;
    s->nx_udp_socket_queue_maximum = queue_maximum;
    // Unbound is -1 and not the 0 left by memset, because 0 is a valid descriptor.
    s->nx_udp_socket_fd = -1;
    s->nx_udp_socket_id = kSocketId;
    return NX_SUCCESS;
}

// Opens the host socket at bind time, so the descriptor also tells whether the socket is bound.
// Port 0 leaves the choice to the host.
UINT nx_udp_socket_bind(NX_UDP_SOCKET* s, UINT port, ULONG wait_option) {
    if (!valid(s)) return NX_PTR_ERROR;
    if (port > 0xFFFF) return NX_INVALID_PORT;
    if (s->nx_udp_socket_fd >= 0) return NX_ALREADY_BOUND;
    int fd = host::socket_open(SOCK_DGRAM);
    if (fd < 0) return NX_NOT_SUCCESSFUL;
    int ttl = int(s->nx_udp_socket_time_to_live);
    ::setsockopt(fd, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl);
    // A port another socket holds is waited for, a tick at a time, up to the wait option.
    for (ULONG waited = 0;; waited++) {
        if (host::bind_to(fd, unit_address(s), uint16_t(port))) break;
        // With a wait option of 3, a busy port is tried four times with three one-tick sleeps
        // between; with 0 it is tried once. Any other error ends the loop at once.
        if (errno != EADDRINUSE || waited >= wait_option) {
            host::close_fd(fd);
            return errno == EADDRINUSE ? NX_PORT_UNAVAILABLE : NX_NOT_SUCCESSFUL;
        }
        tx_thread_sleep(1);
    }
    sockaddr_in local{};
    host::local_address(fd, &local);
    // Read back from the host, so a bind to port 0 records the port that was chosen, turned into
    // the instance's numbering.
    s->nx_udp_socket_port = sim::ip::system_port(ntohs(local.sin_port));
    s->nx_udp_socket_fd = fd;
    sim::ip::unit_port_claim(uint16_t(s->nx_udp_socket_port));
    // Covers a callback installed before the bind. It comes after the descriptor is stored because
    // the watcher reads it from the socket.
    if (s->nx_udp_receive_callback) watch(s);
    return NX_SUCCESS;
}

// The order matters: the socket leaves the watch list before its descriptor closes, and its port
// claim is released while the port number is still recorded.
UINT nx_udp_socket_unbind(NX_UDP_SOCKET* s) {
    if (!valid(s)) return NX_PTR_ERROR;
    if (s->nx_udp_socket_fd < 0) return NX_NOT_BOUND;
    unwatch(s);
    sim::ip::unit_port_release(uint16_t(s->nx_udp_socket_port));
    host::close_waking(s->nx_udp_socket_fd);
    s->nx_udp_socket_fd = -1;
    s->nx_udp_socket_port = 0;
    return NX_SUCCESS;
}

UINT nx_udp_socket_delete(NX_UDP_SOCKET* s) {
    if (!valid(s)) return NX_PTR_ERROR;
    if (s->nx_udp_socket_fd >= 0) return NX_STILL_BOUND;
    // Makes valid() refuse the block from here on, and lets create use the memory again.
    s->nx_udp_socket_id = 0;
    return NX_SUCCESS;
}

UINT nx_udp_socket_receive_notify(NX_UDP_SOCKET* s, VOID (*notify)(NX_UDP_SOCKET*)) {
    if (!valid(s)) return NX_PTR_ERROR;
    // Taken before the field is overwritten. Only a change between none and some touches the watch
    // list; replacing one callback with another keeps the entry, and udp_notify_serve picks up the
    // new one when it next runs.
    bool was = s->nx_udp_receive_callback != nullptr;
    s->nx_udp_receive_callback = notify;
    // An unbound socket just records the callback, and bind starts the watching.
    if (s->nx_udp_socket_fd < 0) return NX_SUCCESS;
    if (was && !notify) unwatch(s);
    if (!was && notify) watch(s);
    return NX_SUCCESS;
}

UINT nx_udp_socket_receive(NX_UDP_SOCKET* s, NX_PACKET** packet_ptr, ULONG wait_option) {
    if (!valid(s) || !packet_ptr) return NX_PTR_ERROR;
    if (s->nx_udp_socket_fd < 0) return NX_NOT_BOUND;
    int fd = s->nx_udp_socket_fd;
    if (wait_option != NX_NO_WAIT && !host::wait_one(fd, POLLIN, wait_ms(wait_option))) return NX_NO_PACKET;
    // One buffer for each calling thread, kept between calls, so 65535 bytes neither sit on the
    // thread's stack nor are allocated for each datagram.
    static thread_local std::vector<unsigned char> buffer(kLargestDatagram);
    sockaddr_in from{};
    // Non-blocking even after a successful wait: another thread may have taken the datagram in
    // between, and this call then returns NX_NO_PACKET instead of hanging.
    long n = host::receive(fd, buffer.data(), buffer.size(), MSG_DONTWAIT, &from);
    if (n < 0) return NX_NO_PACKET;
    NX_PACKET_POOL* pool = s->nx_udp_socket_ip_ptr->nx_ip_default_packet_pool;
    NX_PACKET* p = nullptr;
    if (nx_packet_allocate(pool, &p, NX_RECEIVE_PACKET, wait_option) != NX_SUCCESS) return NX_NO_PACKET;
    // An empty datagram is valid and gives a packet of length 0, so the append is skipped for it.
    if (n > 0 && nx_packet_data_append(p, buffer.data(), ULONG(n), pool, wait_option) != NX_SUCCESS) {
        nx_packet_release(p);
        return NX_NO_PACKET;
    }
    p->nx_packet_udp_source_address = ntohl(from.sin_addr.s_addr);
    p->nx_packet_udp_source_port = sim::ip::system_port(ntohs(from.sin_port));
    *packet_ptr = p;
    return NX_SUCCESS;
}

UINT nx_udp_socket_send(NX_UDP_SOCKET* s, NX_PACKET* packet, ULONG ip_address, UINT port) {
    if (!valid(s) || !packet) return NX_PTR_ERROR;
    if (s->nx_udp_socket_fd < 0) return NX_NOT_BOUND;
    if (ip_address == 0) return NX_IP_ADDRESS_ERROR;
    if (port == 0 || port > 0xFFFF) return NX_INVALID_PORT;
    // 28 is the IPv4 header of 20 bytes plus the UDP header of 8, so the largest payload is 65507.
    if (packet->nx_packet_length > kLargestDatagram - 28) return NX_OVERFLOW;
    // The packet may be a chain of buffers; the host call takes one flat block.
    std::vector<unsigned char> data(packet->nx_packet_length);
    ULONG copied = 0;
    nx_packet_data_retrieve(packet, data.data(), &copied);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(sim::ip::host_port(uint16_t(port)));
    // The target is chosen with the instance's port numbers, the ones g_unit_ports is keyed by;
    // only the port put in the address is converted to the host's.
    to.sin_addr.s_addr = htonl(sim::ip::unit_datagram_target(uint32_t(ip_address), uint16_t(port),
                                                              uint16_t(s->nx_udp_socket_port)));
    if (host::send_to(s->nx_udp_socket_fd, data.data(), copied, 0, to) != long(copied)) return NX_NOT_SUCCESSFUL;
    // Released on success alone. After any error the caller still owns the packet and may retry or
    // release it.
    nx_packet_release(packet);
    return NX_SUCCESS;
}

// Gives back what nx_udp_socket_receive stored in the packet, both in host byte order.
UINT nx_udp_source_extract(NX_PACKET* packet, ULONG* ip_address, UINT* port) {
    if (!packet || !ip_address || !port) return NX_PTR_ERROR;
    *ip_address = packet->nx_packet_udp_source_address;
    *port = packet->nx_packet_udp_source_port;
    return NX_SUCCESS;
}
