// IP statistics of the trusted IP instance (nxstats) and ICMP echo (ping).
#include <cstdint>
#include <iterator>

#include "cli-commands/cli_commands.h"
#include "nx_api.h"
#include "tarvel/net/net_ip.h"

// The untrusted IP instance belongs to IPv6 over WAVE; the reference is weak so that the command
// tree links without the WAVE stack (its tests), where nxstats reports the instance missing.
vltr_rc_t net_ip_untrusted_instance_get(NX_IP** out) __attribute__((weak));

namespace {

using ul = unsigned long;

// One counter line: the name in 29 columns, '=' right-justified in 20, the total and, with
// `store`, the growth since the previous display (then remembered).
void counter_line(cli_instance_t* cli, const char* name, ULONG value, ULONG* store) {
    // A null `store` marks a value that is shown as it stands, without growth, such as the number
    // of free packets.
    if (!store) {
        cli_print(cli, "%-29s%20c  %8lu", name, '=', ul(value));
        return;
    }
    // The subtraction is unsigned, so the growth stays right when a counter wraps once between two
    // displays: with a 32-bit ULONG, 0xFFFFFFFD followed by 3 prints 6. The store is updated only
    // after the print has used the old value.
    cli_print(cli, "%-29s%20c  %8lu  (%8lu)", name, '=', ul(value), ul(value - *store));
    *store = value;
}

// A block of counters with growth, read with result `rc`: the heading, its rule, then one line
// per name; a failed read prints the failure (when it has a line) and the closing line instead.
struct block_texts {
    // Used as a format string, so it must hold exactly one conversion that suits the UINT result.
    const char* failure;   // with the result; may be null
    const char* closing;
    const char* heading;
    const char* rule;
};
// N is deduced from both arrays, so a name list and a value array of different lengths do not
// compile. `store` is a plain pointer without that check and must point to at least N elements.
template <size_t N>
bool counter_block(cli_instance_t* cli, UINT rc, const block_texts& texts, const char* const (&names)[N],
                   const ULONG (&values)[N], ULONG* store) {
    // On failure neither the values nor the stored ones are touched, so the next good display
    // shows the growth since the last good one. The false result stops the chain in
    // cli_cmd_nxstats.
    if (rc != NX_SUCCESS) {
        if (texts.failure) cli_print(cli, texts.failure, rc);
        cli_print(cli, "%s", texts.closing);
        return false;
    }
    cli_print(cli, "%s", texts.heading);
    cli_print(cli, "%s", texts.rule);
    for (size_t i = 0; i < N; ++i) counter_line(cli, names[i], values[i], &store[i]);
    return true;
}

// The order of the names is the order in which cli_cmd_nxstats passes &ipv[0] to &ipv[9] to
// nx_ip_info_get. Moving a name without its argument would label a counter wrongly, and the
// compiler would not notice. The other three lists are tied to their calls in the same way.
constexpr const char* kIpNames[] = {"ip_total_packets_sent",      "ip_total_bytes_sent",
                                    "ip_total_packets_received",  "ip_total_bytes_received",
                                    "ip_invalid_packets",         "ip_receive_packets_dropped",
                                    "ip_receive_checksum_errors", "ip_send_packets_dropped",
                                    "ip_total_fragments_sent",    "ip_total_fragments_received"};
constexpr const char* kUdpNames[] = {"udp_total_packets_sent",     "udp_total_bytes_sent",
                                     "udp_total_packets_received", "udp_total_bytes_received",
                                     "udp_invalid_packets",        "udp_receive_packets_dropped",
                                     "udp_receive_checksum_errors"};
constexpr const char* kTcpNames[] = {"tcp_packets_sent",        "tcp_bytes_sent",         "tcp_packets_received",
                                     "tcp_bytes_received",      "tcp_invalid_packets",    "tcp_receive_packets_dropped",
                                     "tcp_checksum_errors",     "tcp_connections",        "tcp_disconnections",
                                     "tcp_connections_dropped", "tcp_retransmit_packets"};
constexpr const char* kRawNames[] = {"raw_packets_sent",     "raw_bytes_sent",     "raw_send_packets_dropped",
                                     "raw_packets_received", "raw_bytes_received", "raw_receive_packets_dropped"};
// The lengths come from the lists: 10, 7, 11 and 6. The value arrays and the stored ones are sized
// from them, so a new name makes room for its counter, but the matching argument has to be added
// to the call by hand.
constexpr size_t kIp = std::size(kIpNames), kUdp = std::size(kUdpNames), kTcp = std::size(kTcpNames),
                 kRaw = std::size(kRawNames);

// The previous values, shared by every instance: IP, UDP, TCP, raw, then the two pools'
// invalid releases.
struct previous_values {
    ULONG ip[kIp], udp[kUdp], tcp[kTcp], raw[kRaw], trusted_invalid, untrusted_invalid;
};
// It starts as all zeros, so the first display after start shows a growth equal to the total. A
// display from one session also moves the starting point for the next display on another.
previous_values g_previous{};

// The five pool lines; false (after the failure lines) when the pool cannot be read.
bool pool_block(cli_instance_t* cli, const char* heading, const char* rule, NX_PACKET_POOL* pool, ULONG* invalid_store) {
    ULONG total = 0, free_packets = 0, empty = 0, suspensions = 0, invalid = 0;
    // The pool is read before the heading is printed, so a failure shows only its own two lines.
    const UINT rc = nx_packet_pool_info_get(pool, &total, &free_packets, &empty, &suspensions, &invalid);
    if (rc != NX_SUCCESS) {
        cli_print(cli, "nx_packet_pool_info_get failed: 0x%x\n", rc);
        cli_print(cli, "Can't print NX BSP packet pool info.");
        return false;
    }
    cli_print(cli, "%s", heading);
    cli_print(cli, "%s", rule);
    // The first four values are passed without a store and show no growth; only the invalid
    // releases are compared with the previous display, and each pool has a store of its own for
    // that.
    counter_line(cli, "pool_total_packets", total, nullptr);
    counter_line(cli, "pool_free_packets", free_packets, nullptr);
    counter_line(cli, "pool_empty_pool_requests", empty, nullptr);
    counter_line(cli, "pool_empty_pool_suspensions", suspensions, nullptr);
    counter_line(cli, "pool_invalid_packet_releases", invalid, invalid_store);
    return true;
}

}  // namespace

// Prints the protocol blocks, then the trusted pool, then the untrusted one, and returns -1 at the
// first part that cannot be read. The parts before it are already printed, and their stored values
// have moved on.
int cli_cmd_nxstats(cli_instance_t* cli, const char*, char**, int) {
    NX_IP* ip = nullptr;
    // A null instance is refused even when the call reports success, because the instance is
    // handed to every call below and dereferenced for its pool.
    if (vltr_rc_t rc = net_ip_trusted_instance_get(&ip); rc != VLTR_OK || !ip) {
        cli_print(cli, "net_ip_trusted_instance_get: 0x%x\n", unsigned(rc));
        cli_print(cli, "Can't print NX IP info.");
        return -1;
    }
    ULONG ipv[kIp] = {}, udp[kUdp] = {}, tcp[kTcp] = {}, raw[kRaw] = {};
    // The && chain sets the order: each info call is an argument of its own block, so it is made
    // only after the block before it was printed. The raw block has a null failure text, so when
    // it fails only the closing line appears.
    const bool shown =
        counter_block(cli,
                      nx_ip_info_get(ip, &ipv[0], &ipv[1], &ipv[2], &ipv[3], &ipv[4], &ipv[5], &ipv[6], &ipv[7],
                                     &ipv[8], &ipv[9]),
                      {"nx_ip_info_get failed: 0x%x\n", "Can't print NX IP info.", "\nIP Total (Diff):",
                       "------------------"},
                      kIpNames, ipv, g_previous.ip) &&
        counter_block(cli, nx_udp_info_get(ip, &udp[0], &udp[1], &udp[2], &udp[3], &udp[4], &udp[5], &udp[6]),
                      {"nx_udp_info_get failed: 0x%x\n", "Can't print NX UDP info.", "\nUDP Total (Diff):",
                       "-------------------"},
                      kUdpNames, udp, g_previous.udp) &&
        counter_block(cli,
                      nx_tcp_info_get(ip, &tcp[0], &tcp[1], &tcp[2], &tcp[3], &tcp[4], &tcp[5], &tcp[6], &tcp[7],
                                      &tcp[8], &tcp[9], &tcp[10]),
                      {"nx_tcp_info_get failed: 0x%x", "Can't print NX TCP info.", "\nTCP Total (Diff):",
                       "-------------------"},
                      kTcpNames, tcp, g_previous.tcp) &&
        counter_block(cli, nx_ip_raw_info_get(ip, &raw[0], &raw[1], &raw[2], &raw[3], &raw[4], &raw[5]),
                      {nullptr, "Can't print NX raw info.", "\nRaw Total (Diff):", "-------------------"}, kRawNames,
                      raw, g_previous.raw);
    if (!shown) return -1;

    if (!pool_block(cli, "\nTrusted Packet Pool Total (Diff):", "-----------------------------------",
                    ip->nx_ip_default_packet_pool, &g_previous.trusted_invalid))
        return -1;

    NX_IP* untrusted = nullptr;
    // An undefined weak function has a null address, so it must be tested before the call. The
    // substituted error then takes the same path as a real failure, and the command prints its
    // code and returns -1 after all the earlier blocks.
    const vltr_rc_t rc = net_ip_untrusted_instance_get ? net_ip_untrusted_instance_get(&untrusted) : VLTR_ERR_NOT_FOUND;
    if (rc != VLTR_OK || !untrusted) {
        cli_print(cli, "net_ip_untrusted_instance_get: 0x%x\n", unsigned(rc));
        cli_print(cli, "Can't print NX BSP packet pool info.");
        return -1;
    }
    return pool_block(cli, "\nUnTrusted IPv6 Packet Pool Total (Diff):", "------------------------------------------",
                      untrusted->nx_ip_default_packet_pool, &g_previous.untrusted_invalid)
               ? 0
               : -1;
}

// ---- ping ----

namespace {

// By these figures the timer runs at 1000 / 0.5 = 2000 ticks a second; at another tick rate the
// same number would be a different wait.
constexpr ULONG kPingWait = 1000;   // ticks: 0.5 s

// cli_cmd_ping calls this before and after the echo, so the user can compare the two blocks. Both
// show the running totals of the IP instance, not the figures of one ping.
bool show_ping_stats(cli_instance_t* cli, NX_IP* ip) {
    ULONG v[6] = {};
    if (UINT rc = nx_icmp_info_get(ip, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]); rc != NX_SUCCESS) {
        cli_print(cli, "nx_icmp_info_get: 0x%x", rc);
        cli_print(cli, "show_ping_stats: 0x%x", rc);
        return false;
    }
    // Each line is a format for the value at the same index in `v`, so this order must follow the
    // arguments of nx_icmp_info_get. Each takes one %ld, hence the cast to long below.
    static constexpr const char* kLines[] = {"pings_sent:              %ld", "ping_timeouts:           %ld",
                                             "ping_threads_suspended:  %ld", "ping_responses_received: %ld",
                                             "icmp_checksum_errors:    %ld", "icmp_unhandled_messages: %ld"};
    cli_print(cli, "----------------------------------------");
    for (size_t i = 0; i < std::size(kLines); ++i) cli_print(cli, kLines[i], long(v[i]));
    cli_print(cli, "----------------------------------------");
    return true;
}

}  // namespace

int cli_cmd_ping(cli_instance_t* cli, const char*, char** argv, int argc) {
    uint32_t address = 0;
    // The argument count is tested first, so argv[0] is parsed only when it exists.
    if (argc != 1 || net_ipv4_address_parse(argv[0], &address) != VLTR_OK) {
        cli_print(cli, "usage: ping <ip address>");
        cli_print(cli, "(Make sure Firewall on destination IP allows ping traffic)");
        return -1;
    }
    NX_IP* ip = nullptr;
    if (vltr_rc_t rc = net_ip_trusted_instance_get(&ip); rc != VLTR_OK || !ip) {
        cli_print(cli, "net_ip_trusted_instance_get: 0x%x", unsigned(rc));
        return -1;
    }
    // If the counters cannot be read, no echo is sent.
    if (!show_ping_stats(cli, ip)) return -1;
    // The payload is four bytes, as sizeof counts the closing zero too.
    static constexpr CHAR kData[4] = {'a', 'b', 'c', 0};
    NX_PACKET* reply = nullptr;
    // A failed ping is only reported: the second set of counters still follows, and it alone
    // decides the result of the command.
    if (UINT rc = nx_icmp_ping(ip, address, kData, sizeof kData, &reply, kPingWait); rc != NX_SUCCESS)
        cli_print(cli, "nx_icmp_ping: 0x%x", rc);
    // The reply packet belongs to the caller and comes from a pool, so without this release each
    // answered ping would cost the pool a packet. The pointer starts as null so that a ping
    // without a reply skips it.
    if (reply) nx_packet_release(reply);
    return show_ping_stats(cli, ip) ? 0 : -1;
}
