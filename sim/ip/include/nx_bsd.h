// The IP stack's BSD socket layer, in namespace nx so that it never replaces the host C
// library's functions of the same names.
//
// Sockets belong to the IP instance that bsd_initialize was given: a socket bound to any
// address is bound to the instance's own address, and a socket that connects or sends without
// a bind first is bound to it too. Descriptors are small non-negative numbers; failures return
// -1 with the reason in errno (<cerrno>); before bsd_initialize, socket fails with ENETDOWN.
// Calls that wait (accept, connect, recv, recvfrom, send on a full connection, select) let
// other threads run meanwhile.
//
// Port numbers are the system's own (syslog 514, FTP 21...); the launcher's port offset, if
// any, is added on the host side, both when binding and when reaching a peer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "nx_api.h"

// The usual names, with the values the host also uses.
#ifndef AF_INET
#define AF_INET 2
#endif
#ifndef PF_INET
#define PF_INET AF_INET
#endif
#ifndef SOCK_STREAM
#define SOCK_STREAM 1
#endif
#ifndef SOCK_DGRAM
#define SOCK_DGRAM 2
#endif
#ifndef IPPROTO_TCP
#define IPPROTO_TCP 6
#endif
#ifndef IPPROTO_UDP
#define IPPROTO_UDP 17
#endif
#ifndef SOL_SOCKET
#define SOL_SOCKET 1
#endif
#ifndef SO_REUSEADDR
#define SO_REUSEADDR 2
#endif
#ifndef SO_BROADCAST
#define SO_BROADCAST 6
#endif
#ifndef SO_KEEPALIVE
#define SO_KEEPALIVE 9
#endif
#ifndef SO_RCVTIMEO
#define SO_RCVTIMEO 20
#endif
#ifndef SO_SNDTIMEO
#define SO_SNDTIMEO 21
#endif
#ifndef INADDR_ANY
#define INADDR_ANY 0x00000000u
#endif
#ifndef INADDR_BROADCAST
#define INADDR_BROADCAST 0xFFFFFFFFu
#endif
#ifndef MSG_PEEK
#define MSG_PEEK 0x02
#endif
#ifndef MSG_DONTWAIT
#define MSG_DONTWAIT 0x40
#endif

namespace nx {

using socklen_t = uint32_t;
using ssize_t = long;

struct in_addr {
    uint32_t s_addr;   // network order
};

struct sockaddr {
    uint16_t sa_family;
    char sa_data[14];
};

struct sockaddr_in {
    uint16_t sin_family;
    uint16_t sin_port;   // network order
    in_addr sin_addr;
    char sin_zero[8];
};

struct timeval {
    long tv_sec;
    long tv_usec;
};

// Descriptor sets for select (descriptors below kFdSetSize).
constexpr int kFdSetSize = 1024;
struct fdset {
    uint64_t bits[kFdSetSize / 64];
};
inline void fdset_zero(fdset* s) {
    for (auto& w : s->bits) w = 0;
}
inline void fdset_add(int fd, fdset* s) { s->bits[fd / 64] |= uint64_t{1} << (fd % 64); }
inline void fdset_remove(int fd, fdset* s) { s->bits[fd / 64] &= ~(uint64_t{1} << (fd % 64)); }
inline bool fdset_has(int fd, const fdset* s) { return (s->bits[fd / 64] >> (fd % 64)) & 1; }

// (Names in parentheses: a host header may define the same names as macros.)
constexpr uint16_t(htons)(uint16_t v) { return uint16_t((v << 8) | (v >> 8)); }
constexpr uint16_t(ntohs)(uint16_t v) { return uint16_t((v << 8) | (v >> 8)); }
constexpr uint32_t(htonl)(uint32_t v) {
    return (v << 24) | ((v << 8) & 0x00FF0000u) | ((v >> 8) & 0x0000FF00u) | (v >> 24);
}
constexpr uint32_t(ntohl)(uint32_t v) {
    return (v << 24) | ((v << 8) & 0x00FF0000u) | ((v >> 8) & 0x0000FF00u) | (v >> 24);
}

// Binds the layer to an IP instance; the stack and priority are the layer's own thread's on
// the chip (kept for the caller's sake). NX_SUCCESS, or NX_PTR_ERROR for a missing instance
// or pool.
UINT bsd_initialize(NX_IP* default_ip, NX_PACKET_POOL* default_pool, CHAR* bsd_thread_stack_area,
                    ULONG bsd_thread_stack_size, UINT bsd_thread_priority);

int socket(int domain, int type, int protocol);
int bind(int fd, const sockaddr* addr, socklen_t len);
int listen(int fd, int backlog);
int accept(int fd, sockaddr* addr, socklen_t* len);
int connect(int fd, const sockaddr* addr, socklen_t len);
ssize_t send(int fd, const void* buf, size_t len, int flags);
ssize_t recv(int fd, void* buf, size_t len, int flags);
ssize_t sendto(int fd, const void* buf, size_t len, int flags, const sockaddr* to, socklen_t to_len);
ssize_t recvfrom(int fd, void* buf, size_t len, int flags, sockaddr* from, socklen_t* from_len);
int soc_close(int fd);
int shutdown(int fd, int how);
// SO_SNDTIMEO and SO_RCVTIMEO take an nx::timeval; the others an int.
int setsockopt(int fd, int level, int name, const void* value, socklen_t len);
int getsockopt(int fd, int level, int name, void* value, socklen_t* len);
int getsockname(int fd, sockaddr* addr, socklen_t* len);
int getpeername(int fd, sockaddr* addr, socklen_t* len);
// A null timeout waits without end.
int select(int nfds, fdset* readfds, fdset* writefds, fdset* exceptfds, const timeval* timeout);

// Dotted IPv4 text: 1 when it parses (address in network order), else 0.
int inet_aton(const char* text, in_addr* out);
uint32_t inet_addr(const char* text);   // INADDR_NONE (0xFFFFFFFF) when it does not parse
// Dotted text of an address, in a buffer of the calling thread.
const char* inet_ntoa(in_addr addr);

}  // namespace nx
