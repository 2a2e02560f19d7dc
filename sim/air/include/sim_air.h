// The radio medium between units (sim/ only): UDP multicast on the loopback interface, one frame
// per datagram, carrier sense on a shared-memory board per group (a frame is sensed from its
// first bit), and the capture of the frames a unit radiated and received to pcap (802.11 with
// radiotap). Each receiving radio decides for itself over the frame's whole air time.
#pragma once

#include <cstdint>
#include <string>

namespace sim::air {

struct Options {
    std::string group;      // IPv4 multicast group
    uint16_t port = 0;
    std::string capture;    // pcap file, empty for none
    std::string links;      // link file, empty for the default loss everywhere
    uint32_t unit = 0;      // this unit's id on the air
};

// "GROUP:PORT" into the options; false when it does not parse.
bool parse_group(const std::string& text, Options* options);
// Joins the group and its carrier-sense board and installs the medium for both MAC models;
// false (with a line on standard error) when the socket, the board, the capture or the link file
// cannot be set up.
bool start(const Options& options);

// What a radio's receptions came to, for tests.
struct Counts {
    uint32_t delivered;    // frames handed to the MAC
    uint32_t collided;     // lost to an overlapping frame (counted by the chip as an FCS failure or a header error)
    uint32_t link_lost;    // lost by the link's loss probability (an FCS failure)
};
Counts counts(unsigned radio);

// Loss of a directed link: dB, and the probability that a receiver loses a frame.
struct Link {
    double loss_db = 80.0;
    double loss_probability = 0.0;
};
constexpr double kDefaultLossDb = 80.0;
// The link file: one line "FROM TO LOSS_DB [PROBABILITY]" per directed link (units by id or by
// IPv4 address, as the launcher numbers a unit by its address), '#' starts a comment. False with the line number in `error` when a line does not parse.
bool links_load(const std::string& path, std::string* error);
Link link(uint32_t from, uint32_t to);

}  // namespace sim::air
