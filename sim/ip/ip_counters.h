// The IP layer's traffic counts (sim/ip only): the host half notes every send, receive,
// connection and close of an IPv4 host socket here, by the socket's protocol; the statistics
// calls of nx_api.h read them.
#pragma once

#include <cstddef>

namespace sim::ip::counters {

// After a send on fd that asked for `asked` bytes and returned `result` (-1: failed).
void sent(int fd, long result, size_t asked);
// After a receive on a socket of `protocol` (protocol_of) of a message of `length` bytes (its
// whole length for a datagram).
void received(int protocol, long length);
// A receive that failed with errno `error` (a reset connection counts as dropped).
void receive_failed(int protocol, int error);
// A raw packet received and then dropped (the echo test hook).
void raw_dropped();
// A stream socket connected or accepted.
void connected(int fd);
// Before fd is closed: a connected stream socket counts a disconnection.
void closing(int fd);
// The socket's protocol as the counts sort it: 6 (TCP), 17 (UDP), 1 (raw ICMP) or 0 (other);
// errno may change.
int protocol_of(int fd);

}  // namespace sim::ip::counters
