// The BSD socket layer on host sockets (over the IP layer's host half, sim_socket.h).
//
// A descriptor is the host socket itself. Sockets are bound to the IP instance's own address:
// a bind to any address binds to it, and a socket that connects or sends unbound is bound to
// it first, so that several units share one host without clashing. Ports cross the launcher's
// offset both ways. Calls that can wait step off the CPU for the duration.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "nx_bsd.h"
#include "sim_ip.h"
#include "sim_socket.h"

namespace {

namespace host = sim::ip::host;

// Carries socket calls from the nx types to host sockets and back: addresses given by the caller
// are converted by to_host, those returned by to_system, ports included. bsd_initialize has to
// come first, because socket refuses to open anything while this address is zero. The address is
// kept in host byte order and is the one unbound sockets get. Datagram ports claimed at bind are
// remembered by descriptor, so that soc_close can release them.
std::atomic<uint32_t> g_bsd_address{0};

// Datagram sockets bound at a port of the unit's own, by descriptor.
std::mutex g_bound_mutex;
// Guarded by g_bound_mutex. One entry stands for one claimed port, from a successful bind until
// the descriptor is closed.
std::map<int, uint16_t> g_bound_datagram_ports;

// Reads the port back from the socket instead of taking it from the bind request, so a bind to
// port 0 records the port the host picked.
void datagram_port_note(int fd) {
    int type = 0;
    ::socklen_t n = sizeof type;
    sockaddr_in local{};
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &n) != 0 || type != SOCK_DGRAM) return;
    if (!host::local_address(fd, &local)) return;
    uint16_t port = sim::ip::system_port(::ntohs(local.sin_port));
    std::lock_guard<std::mutex> lock(g_bound_mutex);
    // A descriptor that already has an entry makes no second claim, since closing it releases only
    // one.
    if (!g_bound_datagram_ports.emplace(fd, port).second) return;
    sim::ip::unit_port_claim(port);
}

void datagram_port_forget(int fd) {
    std::lock_guard<std::mutex> lock(g_bound_mutex);
    auto it = g_bound_datagram_ports.find(fd);
    if (it == g_bound_datagram_ports.end()) return;
    sim::ip::unit_port_release(it->second);
    g_bound_datagram_ports.erase(it);
}

// System address (network order port) to host address, and back.
bool to_host(const nx::sockaddr* addr, nx::socklen_t len, sockaddr_in& out) {
    if (!addr || len < sizeof(nx::sockaddr_in)) {
        errno = EINVAL;
        return false;
    }
    nx::sockaddr_in in;
    // Copied out because the caller's buffer need not be aligned for nx::sockaddr_in.
    std::memcpy(&in, addr, sizeof in);
    if (in.sin_family != AF_INET) {
        errno = EAFNOSUPPORT;
        return false;
    }
    out = sockaddr_in{};
    out.sin_family = AF_INET;
    // The port is swapped to host order for the offset mapping, then back to network order.
    out.sin_port = ::htons(sim::ip::host_port(::ntohs(in.sin_port)));
    out.sin_addr.s_addr = in.sin_addr.s_addr;
    return true;
}

void to_system(const sockaddr_in& in, nx::sockaddr* addr, nx::socklen_t* len) {
    if (!addr || !len) return;
    nx::sockaddr_in out{};
    out.sin_family = AF_INET;
    out.sin_port = ::htons(sim::ip::system_port(::ntohs(in.sin_port)));
    out.sin_addr.s_addr = in.sin_addr.s_addr;
    // A short buffer gets a cut address, but the length returned is the full size: with *len at 8,
    // 8 bytes are written and the caller can tell from the larger result that some are missing.
    nx::socklen_t n = *len < sizeof out ? *len : nx::socklen_t(sizeof out);
    std::memcpy(addr, &out, n);
    *len = sizeof out;
}

// Binds an unbound socket to the unit's address, any port.
bool bind_unit_if_unbound(int fd) {
    sockaddr_in cur{};
    if (!host::local_address(fd, &cur)) return false;
    // A nonzero local port means the socket is bound already, and a second bind would fail.
    if (cur.sin_port != 0) return true;
    return host::bind_to(fd, g_bsd_address.load(), 0);
}

int timeout_ms(const nx::timeval* tv) {
    if (!tv) return -1;
    // Microseconds round up, so a short wait does not turn into a plain poll: 1 us gives (1 + 999)
    // / 1000 = 1 ms, and 1500 us gives 2 ms. Values beyond an int are capped.
    long long ms = tv->tv_sec * 1000LL + (tv->tv_usec + 999) / 1000;
    return ms > 0x7FFFFFFF ? 0x7FFFFFFF : int(ms);
}

}  // namespace

namespace sim::ip {

uint32_t bsd_address() { return g_bsd_address.load(); }

}  // namespace sim::ip

namespace nx {

// Takes a copy of the first interface's address; a later change there is not seen until this is
// called again. If the address is still zero, the call succeeds but socket keeps failing with
// ENETDOWN.
UINT bsd_initialize(NX_IP* ip, NX_PACKET_POOL* pool, CHAR*, ULONG, UINT) {
    if (!ip || !pool) return NX_PTR_ERROR;
    g_bsd_address.store(uint32_t(ip->nx_ip_interface[0].nx_interface_ip_address));
    return NX_SUCCESS;
}

int socket(int domain, int type, int protocol) {
    if (g_bsd_address.load() == 0) {
        errno = ENETDOWN;
        return -1;
    }
    if (domain != AF_INET || (type != SOCK_STREAM && type != SOCK_DGRAM)) {
        errno = EAFNOSUPPORT;
        return -1;
    }
    int fd = host::socket_open(type, protocol);
    // select can only handle descriptors below kFdSetSize, so a higher one is closed at once and
    // reported as too many open files. A failed open, being negative, passes through to the
    // return.
    if (fd >= kFdSetSize) {
        host::close_fd(fd);
        errno = EMFILE;
        return -1;
    }
    if (fd >= 0 && type == SOCK_STREAM) {
        int one = 1;   // a listener restarts at once on its port
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    }
    return fd;
}

int bind(int fd, const sockaddr* addr, socklen_t len) {
    ::sockaddr_in a;
    if (!to_host(addr, len, a)) return -1;
    if (a.sin_addr.s_addr == INADDR_ANY) a.sin_addr.s_addr = ::htonl(g_bsd_address.load());
    int rc = ::bind(fd, reinterpret_cast<::sockaddr*>(&a), sizeof a);
    if (rc == 0) datagram_port_note(fd);
    return rc;
}

int listen(int fd, int backlog) { return ::listen(fd, backlog); }

int accept(int fd, sockaddr* addr, socklen_t* len) {
    ::sockaddr_in peer{};
    int c = host::accept_next(fd, &peer);
    if (c >= kFdSetSize) {
        host::close_fd(c);
        errno = EMFILE;
        return -1;
    }
    if (c >= 0) to_system(peer, addr, len);
    return c;
}

int connect(int fd, const sockaddr* addr, socklen_t len) {
    ::sockaddr_in a;
    if (!to_host(addr, len, a)) return -1;
    if (!bind_unit_if_unbound(fd)) return -1;
    return host::connect_to(fd, a);
}

ssize_t send(int fd, const void* buf, size_t len, int flags) { return host::send_some(fd, buf, len, flags); }

ssize_t recv(int fd, void* buf, size_t len, int flags) { return host::receive(fd, buf, len, flags); }

ssize_t sendto(int fd, const void* buf, size_t len, int flags, const sockaddr* to, socklen_t to_len) {
    if (!to) return send(fd, buf, len, flags);
    ::sockaddr_in a;
    if (!to_host(to, to_len, a)) return -1;
    // A datagram to 127.0.0.1 at one of the unit's own ports reaches the unit itself.
    if (!bind_unit_if_unbound(fd)) return -1;
    ::sockaddr_in self{};
    // Read after the bind above, so even the first send from a fresh socket has its own port here.
    host::local_address(fd, &self);
    // The target is chosen by the unit's port numbers, so both ports are mapped back first; the
    // destination in a keeps its host port for the actual send.
    uint16_t port = sim::ip::system_port(::ntohs(a.sin_port));
    uint16_t own = sim::ip::system_port(::ntohs(self.sin_port));
    a.sin_addr.s_addr = ::htonl(sim::ip::unit_datagram_target(::ntohl(a.sin_addr.s_addr), port, own));
    return host::send_to(fd, buf, len, flags, a);
}

ssize_t recvfrom(int fd, void* buf, size_t len, int flags, sockaddr* from, socklen_t* from_len) {
    ::sockaddr_in peer{};
    ssize_t rc = host::receive(fd, buf, len, flags, &peer);
    if (rc >= 0) to_system(peer, from, from_len);
    return rc;
}

// A thread blocked in accept or recv on this socket wakes up with an error.
int soc_close(int fd) {
    // Done before the close: afterwards the host may give the same number to a new socket, whose
    // entry would then be removed instead.
    datagram_port_forget(fd);
    return host::close_waking(fd);
}

int shutdown(int fd, int how) { return ::shutdown(fd, how); }

int setsockopt(int fd, int level, int name, const void* value, socklen_t len) {
    // The timeouts are rebuilt field by field because nx::timeval is a type of its own; other
    // options go to the host unchanged.
    if (level == SOL_SOCKET && (name == SO_SNDTIMEO || name == SO_RCVTIMEO)) {
        if (!value || len < sizeof(nx::timeval)) {
            errno = EINVAL;
            return -1;
        }
        nx::timeval tv;
        std::memcpy(&tv, value, sizeof tv);
        ::timeval host{tv.tv_sec, tv.tv_usec};
        return ::setsockopt(fd, level, name, &host, sizeof host);
    }
    return ::setsockopt(fd, level, name, value, len);
}

int getsockopt(int fd, int level, int name, void* value, socklen_t* len) {
    ::socklen_t n = len ? *len : 0;
    int rc = ::getsockopt(fd, level, name, value, &n);
    if (len) *len = n;
    return rc;
}

int getsockname(int fd, sockaddr* addr, socklen_t* len) {
    ::sockaddr_in a{};
    ::socklen_t n = sizeof a;
    int rc = ::getsockname(fd, reinterpret_cast<::sockaddr*>(&a), &n);
    if (rc == 0) to_system(a, addr, len);
    return rc;
}

int getpeername(int fd, sockaddr* addr, socklen_t* len) {
    ::sockaddr_in a{};
    ::socklen_t n = sizeof a;
    int rc = ::getpeername(fd, reinterpret_cast<::sockaddr*>(&a), &n);
    if (rc == 0) to_system(a, addr, len);
    return rc;
}

// Runs on a poll array: the sets are turned into entries, waited on, then rewritten with what is
// ready. On a timeout they come back empty and the result is 0.
int select(int nfds, fdset* readfds, fdset* writefds, fdset* exceptfds, const timeval* timeout) {
    if (nfds < 0 || nfds > kFdSetSize) {
        errno = EINVAL;
        return -1;
    }
    pollfd fds[kFdSetSize];
    int count = 0;
    for (int fd = 0; fd < nfds; fd++) {
        short ev = 0;
        if (readfds && fdset_has(fd, readfds)) ev |= POLLIN;
        if (writefds && fdset_has(fd, writefds)) ev |= POLLOUT;
        if (exceptfds && fdset_has(fd, exceptfds)) ev |= POLLPRI;
        // Only descriptors found in some set take an entry, so an index in fds is not a descriptor
        // number; the second loop goes by fds[i].fd.
        if (ev) fds[count++] = pollfd{fd, ev, 0};
    }
    int rc = host::wait_for(fds, size_t(count), timeout_ms(timeout));
    if (rc < 0) return -1;
    // Cleared only after a successful wait, as the sets are the input until then and stay
    // untouched if it fails.
    if (readfds) fdset_zero(readfds);
    if (writefds) fdset_zero(writefds);
    if (exceptfds) fdset_zero(exceptfds);
    int ready = 0;
    for (int i = 0; i < count; i++) {
        short r = fds[i].revents;
        if (r & POLLNVAL) {
            errno = EBADF;
            return -1;
        }
        // A hang-up or error counts as readable, so the caller goes on to recv and learns of it
        // there. A descriptor ready for both reading and writing adds 2 to the result, since set
        // members are counted, not descriptors.
        if (readfds && (r & (POLLIN | POLLHUP | POLLERR))) fdset_add(fds[i].fd, readfds), ready++;
        if (writefds && (r & (POLLOUT | POLLERR))) fdset_add(fds[i].fd, writefds), ready++;
        if (exceptfds && (r & POLLPRI)) fdset_add(fds[i].fd, exceptfds), ready++;
    }
    return ready;
}

int inet_aton(const char* text, in_addr* out) {
    ::in_addr a{};
    if (!text || ::inet_aton(text, &a) == 0) return 0;
    if (out) out->s_addr = a.s_addr;
    return 1;
}

// Null gives the same result as malformed text.
uint32_t inet_addr(const char* text) { return text ? ::inet_addr(text) : INADDR_NONE; }

const char* inet_ntoa(in_addr addr) {
    // One buffer per thread: the returned text holds until the same thread calls again, so two
    // results cannot be used in one expression.
    thread_local char buf[INET_ADDRSTRLEN];
    ::in_addr a{addr.s_addr};
    return ::inet_ntop(AF_INET, &a, buf, sizeof buf);
}

}  // namespace nx
