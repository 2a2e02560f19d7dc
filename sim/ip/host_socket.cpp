// The IP layer's host half (sim_socket.h): host sockets for the BSD layer, the FTP server and
// the shell, and the launcher's port offset (sim_ip.h).

#include "sim_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "ip_counters.h"
#include "packet_stack.h"
#include "sim_ip.h"

namespace {

// Wraps the host's IPv4 sockets so that calls that may block run through off_cpu and traffic is
// reported to the counters. A stream goes from socket_open through listen_on and accept_next, or
// connect_to, to the send and receive calls and ends in close_fd or close_waking. The only state
// kept here is the port offset, applied when bind_to builds an address, so a new offset affects
// later binds only. Peer addresses given to connect_to and send_to, or returned by receive, pass
// through without port conversion.
std::atomic<int> g_port_offset{0};

// A peer that leaves while a library writes its socket must not end the program.
void sigpipe_ignore() {
    static std::once_flag once;
    // The setting covers the whole process, which plain writes need: MSG_NOSIGNAL protects only
    // the send calls that pass it.
    std::call_once(once, [] { signal(SIGPIPE, SIG_IGN); });
}

// Takes host order and the system's port number; the offset is added here, so callers must not add
// it themselves.
sockaddr_in inet_address(uint32_t address, uint16_t system_port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(sim::ip::host_port(system_port));
    a.sin_addr.s_addr = htonl(address);
    return a;
}

// A host call that may block, off the CPU and again after a signal.
template <typename F>
auto off_cpu_again(F&& call) {
    return sim::ip::host::off_cpu([&] {
        for (;;) {
            auto rc = call();
            if (rc >= 0 || errno != EINTR) return rc;
        }
    });
}

}  // namespace

namespace sim::ip {

int port_offset() { return g_port_offset.load(); }
void port_offset_set(int offset) { g_port_offset.store(offset); }

// Port 0 stays 0, so a bind still lets the host pick a free port. Sums wrap at 16 bits: with
// offset 10000, port 21 becomes 10021 and 60000 becomes 4464, which system_port turns back into
// 60000.
uint16_t host_port(uint16_t p) { return p == 0 ? 0 : uint16_t(p + port_offset()); }
uint16_t system_port(uint16_t p) { return p == 0 ? 0 : uint16_t(p - port_offset()); }

bool address_is_local(uint32_t address) {
    // Address 0 is the wildcard, which any host can bind, so the trial bind below would prove
    // nothing.
    if (address == 0) return false;
    int fd = host::socket_open(SOCK_DGRAM);
    if (fd < 0) return false;
    bool ok = host::bind_to(fd, address, 0);
    host::close_fd(fd);
    return ok;
}

}  // namespace sim::ip

namespace sim::ip::host {

int socket_open(int type, int protocol) {
    sigpipe_ignore();
    return ::socket(AF_INET, type | SOCK_CLOEXEC, protocol);
}

bool bind_to(int fd, uint32_t address, uint16_t port) {
    sockaddr_in a = inet_address(address, port);
    return ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

int listen_on(uint32_t address, uint16_t port, int backlog) {
    int fd = socket_open(SOCK_STREAM);
    if (fd < 0) return -1;
    int one = 1;
    // A fixed port can be bound again while old connections linger in TIME_WAIT; a port the host
    // picks has no need of it.
    if (port != 0) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (!bind_to(fd, address, port) || ::listen(fd, backlog) != 0) {
        // close may overwrite errno, and the caller needs the reason bind or listen failed.
        int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

bool local_address(int fd, sockaddr_in* out) {
    socklen_t n = sizeof *out;
    return ::getsockname(fd, reinterpret_cast<sockaddr*>(out), &n) == 0;
}

int accept_next(int fd, sockaddr_in* peer, uint32_t* reached_at) {
    sockaddr_in from{};
    socklen_t n = sizeof from;
    int c = off_cpu_again([&] { return ::accept4(fd, reinterpret_cast<sockaddr*>(&from), &n, SOCK_CLOEXEC); });
    if (c < 0) return c;
    sim::ip::counters::connected(c);
    if (!peer && !reached_at) return c;
    sockaddr_in own{};
    local_address(c, &own);
    uint32_t at = ntohl(own.sin_addr.s_addr);
    // The packet stack's relay connects from the unit's own address: behind such a connection
    // stands a peer of a packet interface, whom the service sees in its place.
    sim::ip::stack::LinkPeer link;
    // Equal addresses alone could be an ordinary local client, so link_peer must also know the
    // source port.
    if (from.sin_addr.s_addr == own.sin_addr.s_addr &&
        sim::ip::stack::link_peer(ntohl(from.sin_addr.s_addr), ntohs(from.sin_port), &link)) {
        from.sin_addr.s_addr = htonl(link.address);
        from.sin_port = htons(link.port);
        at = link.local;
    }
    if (peer) *peer = from;
    if (reached_at) *reached_at = at;
    return c;
}

// Not repeated after a signal: an interrupted connect goes on in the background, and a second call
// would report that instead of the result. Only an immediate success is counted here.
int connect_to(int fd, const sockaddr_in& to) {
    int rc = off_cpu([&] { return ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to); });
    if (rc == 0) sim::ip::counters::connected(fd);
    return rc;
}

long send_some(int fd, const void* data, size_t len, int flags) {
    long rc = off_cpu([&] { return long(::send(fd, data, len, flags | MSG_NOSIGNAL)); });
    sim::ip::counters::sent(fd, rc, len);
    return rc;
}

long send_to(int fd, const void* data, size_t len, int flags, const sockaddr_in& to) {
    long rc = off_cpu([&] {
        return long(::sendto(fd, data, len, flags | MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to));
    });
    sim::ip::counters::sent(fd, rc, len);
    return rc;
}

// False can come after part of the data has gone out. If send takes 600 of 1000 bytes, the next
// round sends the remaining 400 from p + 600.
bool send_all(int fd, const void* data, size_t len) {
    auto* p = static_cast<const char*>(data);
    while (len) {
        long n = off_cpu_again([&] { return long(::send(fd, p, len, MSG_NOSIGNAL)); });
        sim::ip::counters::sent(fd, n, len);
        if (n <= 0) return false;
        p += n;
        len -= size_t(n);
    }
    return true;
}

long receive(int fd, void* buf, size_t len, int flags, sockaddr_in* from) {
    sockaddr_in peer{};
    socklen_t n = sizeof peer;
    // A datagram is counted at its whole length, though the caller may take only its start.
    const int protocol = sim::ip::counters::protocol_of(fd);
    errno = 0;
    // MSG_TRUNC makes recvfrom return a datagram's full length; on TCP it would discard data
    // instead. A peek is left out, as the same bytes are counted when they are really read.
    const bool whole = protocol != IPPROTO_TCP && protocol != 0 && !(flags & MSG_PEEK);
    long rc = off_cpu_again([&] {
        return long(::recvfrom(fd, buf, len, flags | (whole ? MSG_TRUNC : 0), reinterpret_cast<sockaddr*>(&peer), &n));
    });
    if (rc < 0) {
        sim::ip::counters::receive_failed(protocol, errno);
        return rc;
    }
    if (!(flags & MSG_PEEK)) sim::ip::counters::received(protocol, rc);
    // A 1500-byte datagram read into 512 bytes is counted as 1500, but the caller gets 512, the
    // bytes its buffer holds.
    if (whole && size_t(rc) > len) rc = long(len);
    if (from) *from = peer;
    return rc;
}

int raw_icmp_open() {
    return ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
}

int wait_for(pollfd* fds, size_t count, int timeout_ms) {
    return off_cpu_again([&] { return ::poll(fds, nfds_t(count), timeout_ms); });
}

bool wait_one(int fd, short events, int timeout_ms) {
    pollfd p{fd, events, 0};
    // poll reports a closed descriptor as ready with POLLNVAL, which must not pass for readiness.
    // Hang-ups and errors do count as ready, so the caller's next call meets them.
    return wait_for(&p, 1, timeout_ms) > 0 && !(p.revents & POLLNVAL);
}

bool socket_pair(int* first, int* second) {
    sigpipe_ignore();
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return false;
    *first = sv[0];
    *second = sv[1];
    return true;
}

// Never blocks: if the buffer is full the byte is dropped, but the bytes already waiting keep the
// other end readable.
void wake(int fd) {
    char byte = 1;
    (void)::send(fd, &byte, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
}

// Both descriptors share one socket, so a shutdown through either affects both, while the
// connection outlives the closing of just one.
int duplicate(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }

void end_input(int fd) {
    ::shutdown(fd, SHUT_RD);
    // Bytes that arrived before still wait in the socket: drop them, so the end comes next.
    char drop[512];
    // MSG_DONTWAIT ends the loop once nothing is left, where a blocking recv could hang.
    while (::recv(fd, drop, sizeof drop, MSG_DONTWAIT) > 0) {
    }
}

void end_output(int fd) { ::shutdown(fd, SHUT_WR); }

// Reading SO_ERROR also clears it, so a second call normally gives 0.
int pending_error(int fd) {
    int error = 0;
    socklen_t n = sizeof error;
    return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &n) == 0 ? error : errno;
}

void shut_down(int fd) { ::shutdown(fd, SHUT_RDWR); }

void close_fd(int fd) {
    if (fd < 0) return;
    // Reported before the close, since afterwards another thread may be given the same descriptor
    // number.
    sim::ip::counters::closing(fd);
    ::close(fd);
}

int close_waking(int fd) {
    sim::ip::counters::closing(fd);
    // On Linux, close alone does not wake a thread blocked on the socket; the shutdown makes its
    // call return first.
    shut_down(fd);
    return ::close(fd);
}

}  // namespace sim::ip::host
