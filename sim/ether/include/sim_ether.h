// The Ethernet wire (sim/ only): one process's end of a cable that every unit and host peer on
// the same UDP multicast group shares. Each datagram is one Ethernet frame as it is on a cable,
// without FCS, up to 9,216 bytes (a jumbo frame); a longer datagram is refused and counted.
// Frames longer than Ethernet's longest (1,518 bytes tagged) reach the MAC, which counts them.
// The group is on loopback with TTL 0, so nothing leaves the host. A unit skips its own
// datagrams (its sending socket's address and port). The capture writes pcap (link type 1) of
// every frame the unit sent or received, with host-clock times.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace sim::ether {

struct Group {
    uint32_t address = 0;   // host order, a multicast address
    uint16_t port = 0;
};

// "GROUP:PORT" (a dotted multicast address, a port 1 to 65535); false when it is not one.
bool parse_group(const std::string& text, Group* out);

// Joins the group and starts the receiving thread, which hands each frame of another sender to
// the receiver; false, with the reason in *error, when the sockets cannot be set up.
bool open(const Group& group, std::string* error);
bool is_open();
// Ends the receiving thread and leaves the group (tests).
void close();

// Opens the capture file, truncated, or with `append` kept and written on (a unit after its
// reset); false when it cannot be written.
bool capture_open(const std::string& path, bool append, std::string* error);
void capture_close();

// The MAC model's side: where received frames go (called on the receiving thread, holding no
// lock of the wire), and a frame the MAC transmits (to the wire when open, and the capture).
void receiver_set(void (*receiver)(const uint8_t* frame, size_t len));
void send(const uint8_t* frame, size_t len);

// Datagrams taken from the wire, own datagrams skipped, and datagrams longer than the wire
// carries (9,216 bytes) refused (tests).
uint64_t received_count();
uint64_t own_skipped_count();
uint64_t too_long_count();

}  // namespace sim::ether
