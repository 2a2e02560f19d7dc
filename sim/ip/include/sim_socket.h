// The IP layer's host half: every host socket of sim/ is made, waited on and closed here, for
// the BSD layer, the FTP server and the shell's descriptors alike (sim/ only).
//
// - Every descriptor made here is close-on-exec (SOCK_CLOEXEC, accept4, F_DUPFD_CLOEXEC): a
//   reset re-executes the program, whose new image binds its ports afresh and holds as many
//   descriptors as the first.
// - Writing to a peer that has gone fails with EPIPE and never raises SIGPIPE, whoever writes
//   (libcli writes its sessions with plain write()): the first socket made ignores the signal.
// - A call that can block leaves the CPU for the wait (off_cpu) and returns with errno as the
//   host call left it. accept, receive and wait are made again after a signal.
//
// Addresses are host order. A port given here as a number is the system's own: the launcher's
// offset is added (sim_ip.h); a sockaddr_in is the host's address as it stands.
#pragma once

#include <netinet/in.h>
#include <poll.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "sim_cpu.h"

namespace sim::ip::host {

// Runs a host call that may block off the CPU; errno survives the hand-over back.
template <typename F>
auto off_cpu(F&& call) {
    int saved = 0;
    decltype(call()) rc;
    {
        sim::cpu::OffCpu off;
        rc = call();
        saved = errno;
    }
    errno = saved;
    return rc;
}

// An IPv4 socket of `type` (SOCK_STREAM or SOCK_DGRAM); -1 with errno.
int socket_open(int type, int protocol = 0);
// Binds fd to `address` and the system's `port` (0: any port); false with errno.
bool bind_to(int fd, uint32_t address, uint16_t port);
// A stream socket listening on `address` and the system's `port` (0: any port); a fixed port
// has SO_REUSEADDR, so that a unit that restarts binds it again at once. -1 with errno.
int listen_on(uint32_t address, uint16_t port, int backlog);
// The address a socket is bound to (host port); false with errno.
bool local_address(int fd, sockaddr_in* out);
// The next connection on a listening socket, the peer's address in `peer` and the unit's
// address that the peer reached (host order) in `reached_at` when given. For a connection
// that the packet stack relays for a peer of a packet interface (a PPP host), both are that
// interface's: the peer's own address and port, the unit's address on the link.
int accept_next(int fd, sockaddr_in* peer = nullptr, uint32_t* reached_at = nullptr);
int connect_to(int fd, const sockaddr_in& to);

long send_some(int fd, const void* data, size_t len, int flags = 0);
long send_to(int fd, const void* data, size_t len, int flags, const sockaddr_in& to);
// All of data, again after partial sends; false when a send fails or sends nothing.
bool send_all(int fd, const void* data, size_t len);
// Bytes received, 0 at the end, -1 with errno; `from` gets the sender's address when given.
long receive(int fd, void* buf, size_t len, int flags = 0, sockaddr_in* from = nullptr);
// A raw ICMP socket (IPv4; needs the right to open one, as root has); -1 with errno.
int raw_icmp_open();
// poll over `count` descriptors (timeout_ms < 0: no limit): the number ready, 0 after the
// time-out, -1 with errno.
int wait_for(pollfd* fds, size_t count, int timeout_ms);
// True when `events` came on fd within timeout_ms.
bool wait_one(int fd, short events, int timeout_ms);

// A connected pair of local stream sockets; false with errno.
bool socket_pair(int* first, int* second);
// One byte into a socket that wakes a waiting thread (one end of a socket_pair), without
// waiting and without leaving the CPU: callable from a thread with little stack to spare.
void wake(int fd);
// A second descriptor for the same socket; -1 with errno.
int duplicate(int fd);
// The next read of fd sees the end of input (what the peer sent before is dropped); writes
// still go out.
void end_input(int fd);
// The peer reads the end of input; reads still come in.
void end_output(int fd);
// The socket's pending error (a non-blocking connect's result): 0 or an errno value.
int pending_error(int fd);
// Ends both directions: a thread blocked on fd wakes up; the descriptor stays open.
void shut_down(int fd);
void close_fd(int fd);
// Shuts the socket down before closing it, so that a thread blocked in accept or receive on it
// wakes up with an error.
int close_waking(int fd);

}  // namespace sim::ip::host
