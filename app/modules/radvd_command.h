// The router-advertisement command module ("radvd"): ICMPv6 router advertisements (RFC 4861)
// for one prefix on one interface, once at start and then every interval from a thread of its
// own. The firmware that links the module registers the command.
#pragma once

#include <cstddef>
#include <cstdint>

#include "libcli/cli.h"
#include "nx_api.h"

int cmd_radvd(cli_instance_t* cli, const char* command, char** argv, int argc);

// What one advertisement carries.
struct RadvdRecord {
    uint32_t interval;             // seconds; 0: the one at start only
    ULONG prefix[4];               // host-order words
    uint8_t prefix_length;
    uint32_t valid_lifetime;
    uint32_t preferred_lifetime;   // at most the valid one
    bool with_mac;
    uint8_t mac[6];
};

constexpr size_t kRadvdBufferSize = 1400;

// Router lifetime of an interval: 9 x the interval seconds, at least 1, at most 65,535.
uint16_t radvd_router_lifetime(uint32_t interval);

// The advertisement's bytes into out (kRadvdBufferSize), with its checksum over the pseudo-header
// of source and destination (host-order words); its length, or 0 when it would not fit.
size_t radvd_build(const RadvdRecord& record, const ULONG* source, const ULONG* destination, uint8_t* out);
