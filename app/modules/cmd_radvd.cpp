// "radvd": start, end and state of the router-advertisement sender.
//
// A start replaces the record under a lock, and the sending thread builds each advertisement
// from a copy taken under it, so no advertisement mixes two starts. The advertisement goes out
// from the interface's first IPv6 address, the one its checksum covers.
// A start takes an interval of 0 or more seconds (the record's signed 32 bits), a prefix length
// of 0 to 128 and lifetimes of 32 bits, all whole decimal numbers; any other value prints the
// start usage. A prefix that hosts must not take for their addresses (the unspecified address,
// multicast, link-local, length 0) is refused.

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "netif_command.h"
#include "radvd_command.h"
#include "tarvel/libc/fw_libc.h"

namespace {

constexpr ULONG kAllNodes[4] = {0xFF020000u, 0, 0, 1};
constexpr UINT kThreadPriority = 20;
constexpr ULONG kSecond = 2000;   // ticks
constexpr size_t kInstanceName = 32, kInterfaceName = 16, kPrefixText = 40, kLengthText = 16;
constexpr int64_t kIntervalMax = 0x7FFFFFFF;
constexpr int64_t kPrefixLengthMax = 128;
constexpr int64_t kLifetimeMax = 0xFFFFFFFF;   // 0xFFFFFFFF: infinite

constexpr char kStartUsage[] =
    "  <command>: start - start RA packet sending for a specific interface\n\tradvd start "
    "[<ip-instance-name>:]<if-name> <interval>\n\t            <ipv6prefix>/<prefixlength>\n\t            "
    "<valid-lifetime> <preferred-lifetime>\n";
constexpr char kEndUsage[] = "  <command>: end - terminate and exit radvd process\n\tradvd end\n";
constexpr char kStateUsage[] = "  <command>: state - get radvd running state\n\tradvd state\n";
constexpr std::array kHelp = {
    "radvd - ICMPv6 Router Advertisement (RA) daemon simulator\n        for RA message sending",
    "usage: radvd <command>",
    "  <command>: start - start RA packet sending for a specific interface",
    "\tradvd start [<ip-instance-name>:]<if-name> <interval>\n\t            <ipv6prefix>/<prefixlength>\n\t         "
    "   <valid-lifetime> <preferred-lifetime>",
    "  <command>: end - terminate and exit radvd process\n\tradvd end",
    "  <command>: state - get radvd running state\n\tradvd state",
    "  <command>: ? - help",
};

// A whole decimal number in [0, max].
bool number_in(const char* text, int64_t max, int64_t* out) {
    const char* end = text + std::strlen(text);
    int64_t v = -1;
    const auto [rest, error] = std::from_chars(text, end, v);
    if (error != std::errc() || rest != end || v < 0 || v > max) return false;
    *out = v;
    return true;
}

// Whether hosts may form addresses from the prefix (host-order words): not the unspecified
// address, not multicast (ff00::/8), not link-local (fe80::/10), at least one bit long.
bool prefix_for_hosts(const ULONG* words, int64_t length) {
    const bool unspecified = (words[0] | words[1] | words[2] | words[3]) == 0;
    const bool multicast = (words[0] >> 24) == 0xFF;
    const bool link_local = (words[0] & 0xFFC00000u) == 0xFE800000u;
    return length > 0 && !unspecified && !multicast && !link_local;
}

// The interface record and its prefix, replaced whole by a start.
struct Interface {
    std::array<char, kInterfaceName> name{};
    NX_IP* ip = nullptr;
    UINT interface = 0;
    UINT address_index = 0;        // the interface's first IPv6 address
    ULONG source[4]{};
    RadvdRecord record{};
};

struct Daemon {
    TX_MUTEX lock{};               // the record, between a start and the thread
    bool lock_made = false;
    Interface current;
    uint32_t countdown = 0;
    TX_THREAD thread{};
    bool started = false;
    alignas(16) std::array<uint8_t, 4096> stack{};
    std::array<uint8_t, kRadvdBufferSize> buffer{};   // the thread's and a start's, under the lock
};
Daemon g_radvd;

void put16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
void put32(uint8_t* p, uint32_t v) {
    put16(p, v >> 16);
    put16(p + 2, v);
}
void put_address(uint8_t* p, const ULONG* words) {
    for (int i = 0; i < 4; ++i) put32(p + 4 * i, uint32_t(words[i]));
}

// The ICMPv6 checksum: pseudo-header and message as big-endian words, end-around carry.
uint16_t checksum(const ULONG* source, const ULONG* destination, const uint8_t* message, size_t length) {
    std::array<uint8_t, 40> pseudo{};
    put_address(pseudo.data(), source);
    put_address(pseudo.data() + 16, destination);
    put32(pseudo.data() + 32, uint32_t(length));
    pseudo[39] = NX_PROTOCOL_ICMPV6;
    uint32_t sum = 0;
    auto add = [&sum](const uint8_t* p, size_t n) {
        for (size_t i = 0; i + 1 < n; i += 2) sum += uint32_t(p[i] << 8 | p[i + 1]);
        if (n % 2) sum += uint32_t(p[n - 1] << 8);
    };
    add(pseudo.data(), pseudo.size());
    add(message, length);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return uint16_t(~sum);
}

// One advertisement of the interface record to the destination; a failure drops this one only.
void send_ra(const Interface& at, const ULONG* destination, uint8_t* buffer) {
    size_t length = radvd_build(at.record, at.source, destination, buffer);
    if (length == 0) return;
    NX_PACKET* packet = nullptr;
    UINT rc = nx_packet_allocate(at.ip->nx_ip_default_packet_pool, &packet, NX_IP_PACKET_V6, NX_WAIT_FOREVER);
    if (rc != NX_SUCCESS) {
        std::fprintf(fw::std_err(), "nx_packet_allocate failed, nrv=0x%lx\n", ULONG(rc));
        return;
    }
    std::memcpy(packet->nx_packet_prepend_ptr, buffer, length);
    packet->nx_packet_append_ptr = packet->nx_packet_prepend_ptr + length;
    packet->nx_packet_length = ULONG(length);
    NXD_ADDRESS to{};
    to.nxd_ip_version = NX_IP_VERSION_V6;
    std::memcpy(to.nxd_ip_address.v6, destination, sizeof to.nxd_ip_address.v6);
    rc = nxd_ip_raw_packet_source_send(at.ip, packet, &to, at.address_index, NX_PROTOCOL_ICMPV6, 255, 0);
    if (rc != NX_SUCCESS) {
        std::fprintf(fw::std_err(), "nxd_ip_raw_packet_interface_send failed, nrv=0x%lx\n", ULONG(rc));
        nx_packet_release(packet);
    }
}

void radvd_thread_entry(ULONG) {
    for (;;) {
        tx_thread_sleep(kSecond);
        tx_mutex_get(&g_radvd.lock, TX_WAIT_FOREVER);
        if (g_radvd.countdown > 0 && --g_radvd.countdown == 0) {
            send_ra(g_radvd.current, kAllNodes, g_radvd.buffer.data());
            g_radvd.countdown = g_radvd.current.record.interval;
        }
        tx_mutex_put(&g_radvd.lock);
    }
}

bool make_lock() {
    if (!g_radvd.lock_made)
        g_radvd.lock_made = tx_mutex_create(&g_radvd.lock, const_cast<CHAR*>("radvd record"), TX_INHERIT) == TX_SUCCESS;
    return g_radvd.lock_made;
}

// The interface's first IPv6 address: its slot and words. False without one.
bool first_address(NX_IP* ip, UINT interface, UINT* index, ULONG* words) {
    for (UINT a = 0; a < NX_MAX_IPV6_ADDRESSES; ++a) {
        NXD_ADDRESS address{};
        ULONG prefix = 0;
        UINT owner = 0;
        if (nxd_ipv6_address_get(ip, a, &address, &prefix, &owner) == NX_SUCCESS && owner == interface) {
            *index = a;
            std::memcpy(words, address.nxd_ip_address.v6, sizeof address.nxd_ip_address.v6);
            return true;
        }
    }
    return false;
}

void start(cli_instance_t* cli, char** argv) {
    // The interface argument: "[instance:]interface" within the record's limits.
    const char* colon = std::strchr(argv[1], ':');
    std::array<char, kInstanceName> instance{};
    std::array<char, kInterfaceName> name{};
    const char* interface_text = colon ? colon + 1 : argv[1];
    size_t instance_length = colon ? size_t(colon - argv[1]) : 0;
    // The prefix argument: "prefix/length".
    const char* slash = std::strchr(argv[3], '/');
    size_t prefix_length_text = slash ? size_t(slash - argv[3]) : 0;
    if (instance_length >= kInstanceName || std::strlen(interface_text) >= kInterfaceName ||
        (slash && (prefix_length_text >= kPrefixText || std::strlen(slash + 1) >= kLengthText))) {
        cli_print(cli, "%s", kStartUsage);
        return;
    }
    std::memcpy(instance.data(), argv[1], instance_length);
    std::strcpy(name.data(), interface_text);
    int index = -1;
    NX_IP* ip = get_ip_by_ipif_name(colon ? instance.data() : nullptr, name.data(), &index);
    if (!ip) {
        cli_print(cli, "Not found the ip %s interface %s.\n", colon ? instance.data() : "any", name.data());
        return;
    }
    if (!slash) {
        cli_print(cli, "No specified the prefix length or netmask.\n");
        cli_print(cli, "%s", kStartUsage);
        return;
    }
    if (slash[1] == '\0') {
        cli_print(cli, "No specified the prefix length.\n");
        cli_print(cli, "%s", kStartUsage);
        return;
    }
    std::array<char, kPrefixText> prefix_text{};
    std::memcpy(prefix_text.data(), argv[3], prefix_length_text);
    NXD_ADDRESS prefix{};
    int64_t interval = 0, prefix_length = 0, valid = 0, preferred = 0;
    if (string_to_addr_v6(prefix_text.data(), &prefix) != 0 || !number_in(slash + 1, kPrefixLengthMax, &prefix_length) ||
        !number_in(argv[2], kIntervalMax, &interval) || !number_in(argv[4], kLifetimeMax, &valid) ||
        !number_in(argv[5], kLifetimeMax, &preferred)) {
        cli_print(cli, "%s", kStartUsage);
        return;
    }
    if (!prefix_for_hosts(prefix.nxd_ip_address.v6, prefix_length)) {
        cli_print(cli, "Prefix %s/%d is not one hosts may use (unspecified, multicast, link-local or length 0).\n",
                  prefix_text.data(), int(prefix_length));
        return;
    }
    // Without an IPv6 address the advertisement would leave from the unspecified address, which
    // hosts discard: refused, before anything is enabled.
    Interface next;
    if (!first_address(ip, UINT(index), &next.address_index, next.source)) {
        cli_print(cli, "radvd start failed!!\n");
        std::fprintf(fw::std_err(), "radvd: interface %s has no IPv6 address\n", name.data());
        return;
    }
    UINT rc = nxd_ipv6_enable(ip);
    if (rc != NX_SUCCESS && rc != NX_ALREADY_ENABLED) {
        cli_print(cli, "radvd start failed!!\n");
        std::fprintf(fw::std_err(), "nxd_ipv6_enable failed, nrv=0x%lx\n", ULONG(rc));
        return;
    }
    rc = nx_ip_raw_packet_enable(ip);
    if (rc != NX_SUCCESS && rc != NX_ALREADY_ENABLED) {
        cli_print(cli, "radvd start failed!!\n");
        std::fprintf(fw::std_err(), "nx_ip_raw_packet_enable failed, nrv=0x%lx\n", ULONG(rc));
        return;
    }
    std::strcpy(next.name.data(), name.data());
    next.ip = ip;
    next.interface = UINT(index);
    RadvdRecord& r = next.record;
    r.interval = uint32_t(interval);
    std::memcpy(r.prefix, prefix.nxd_ip_address.v6, sizeof r.prefix);
    r.prefix_length = uint8_t(prefix_length);
    r.valid_lifetime = uint32_t(valid);
    r.preferred_lifetime = uint32_t(std::min(preferred, valid));
    ULONG msw = 0, lsw = 0;
    r.with_mac = nx_ip_interface_physical_address_get(ip, next.interface, &msw, &lsw) == NX_SUCCESS;
    const std::array<uint8_t, 6> mac{uint8_t(msw >> 8), uint8_t(msw), uint8_t(lsw >> 24),
                                     uint8_t(lsw >> 16), uint8_t(lsw >> 8), uint8_t(lsw)};
    std::copy(mac.begin(), mac.end(), r.mac);
    if (!make_lock()) {
        cli_print(cli, "radvd start failed!!\n");
        return;
    }
    tx_mutex_get(&g_radvd.lock, TX_WAIT_FOREVER);
    g_radvd.current = next;
    g_radvd.countdown = r.interval;
    send_ra(g_radvd.current, kAllNodes, g_radvd.buffer.data());
    tx_mutex_put(&g_radvd.lock);
    if (g_radvd.started) return;
    rc = tx_thread_create(&g_radvd.thread, const_cast<CHAR*>("radvd_send_RA_manage_thread"), radvd_thread_entry, 0,
                          g_radvd.stack.data(), ULONG(g_radvd.stack.size()), kThreadPriority, kThreadPriority,
                          TX_NO_TIME_SLICE, TX_AUTO_START);
    if (rc != TX_SUCCESS) {
        cli_print(cli, "radvd start failed!!\n");
        std::fprintf(fw::std_err(), "tx_thread_create failed, ret=0x%x\n", rc);
        return;
    }
    g_radvd.started = true;
}

void end(cli_instance_t* cli) {
    if (!g_radvd.started) return;
    // The thread is ended outside its send: it holds the lock only while it sends.
    tx_mutex_get(&g_radvd.lock, TX_WAIT_FOREVER);
    UINT rc = tx_thread_terminate(&g_radvd.thread);
    tx_mutex_put(&g_radvd.lock);
    if (rc != TX_SUCCESS) {
        cli_print(cli, "radvd end failed!!\n");
        std::fprintf(fw::std_err(), "tx_thread_terminate failed, ret=0x%x\n", rc);
        return;
    }
    rc = tx_thread_delete(&g_radvd.thread);
    if (rc != TX_SUCCESS) {
        cli_print(cli, "radvd end failed!!\n");
        std::fprintf(fw::std_err(), "tx_thread_delete failed, ret=0x%x\n", rc);
        return;
    }
    g_radvd.started = false;
}

void state(cli_instance_t* cli) {
    if (!g_radvd.started) {
        cli_print(cli, "***** radvd is not started.\n");
        return;
    }
    tx_mutex_get(&g_radvd.lock, TX_WAIT_FOREVER);
    Interface at = g_radvd.current;
    tx_mutex_put(&g_radvd.lock);
    cli_print(cli, "***** radvd is running!!!");
    cli_print(cli, "   <Interfaces list for RA message sending>");
    cli_print(cli, "\t%s\tinstance: %s (ID %ld)", at.name.data(), at.ip->nx_ip_name, long(at.ip->nx_ip_id));
}

}  // namespace

uint16_t radvd_router_lifetime(uint32_t interval) {
    // 3 x the maximum interval (3 x the interval), at least 1; it stops at the field's top
    // instead of wrapping above 7,281 s.
    uint64_t lifetime = std::max<uint64_t>(1, 9ull * interval);
    return uint16_t(std::min<uint64_t>(lifetime, 0xFFFF));
}

size_t radvd_build(const RadvdRecord& r, const ULONG* source, const ULONG* destination, uint8_t* out) {
    std::memset(out, 0, kRadvdBufferSize);
    size_t length = 16;
    out[0] = 134;
    out[4] = 64;   // hop limit; flags, reachable time and retransmit timer 0
    put16(out + 6, radvd_router_lifetime(r.interval));
    auto room = [&length](size_t more) { return length + more < kRadvdBufferSize; };
    if (r.preferred_lifetime != 0 && room(32)) {
        uint8_t* p = out + length;
        p[0] = 3;
        p[1] = 4;
        p[2] = r.prefix_length;
        p[3] = 0x80 | 0x40;   // on-link, autonomous
        put32(p + 4, r.valid_lifetime);
        put32(p + 8, r.preferred_lifetime);
        put_address(p + 16, r.prefix);
        length += 32;
    }
    if (r.with_mac && room(8)) {
        uint8_t* p = out + length;
        p[0] = 1;
        p[1] = 1;
        std::memcpy(p + 2, r.mac, 6);
        length += 8;
    }
    put16(out + 2, checksum(source, destination, out, length));
    return length;
}

int cmd_radvd(cli_instance_t* cli, const char*, char** argv, int argc) {
    const char* word = argc >= 1 ? argv[0] : "";
    if (std::strcmp(word, "start") == 0) {
        if (argc == 6)
            start(cli, argv);
        else
            cli_print(cli, "%s", kStartUsage);
    } else if (std::strcmp(word, "end") == 0) {
        if (argc == 1)
            end(cli);
        else
            cli_print(cli, "%s", kEndUsage);
    } else if (std::strcmp(word, "state") == 0) {
        if (argc == 1)
            state(cli);
        else
            cli_print(cli, "%s", kStateUsage);
    } else {
        for (const char* line : kHelp) cli_print(cli, "%s", line);
    }
    return 0;
}
