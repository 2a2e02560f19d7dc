/*
 * Turns one text value into a live IPv6 test on a radio channel. The run checks the value, starts
 * the channel, sets the send profile, waits for the link and makes sure the instance has an IPv6
 * address; each step must succeed before the next. It then builds echo requests byte by byte and
 * hands them to the driver directly, without the IP stack's send path. Replies are not awaited: a
 * background thread, created at most once, reports the received count.
 */
#include "app/wave_ipv6_test_hook.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "mibconf/mib_service.h"
#include "tarvel/bootparam/bootparam.h"
#include "tarvel/libc/fw_libc.h"
#include "tarvel/net/net_ip.h"
#include "tarvel/wlan/wlan_mib.h"
#include "v2x/v2x_api.h"
#include "wave/wave_ipv6.h"

namespace {

constexpr int8_t kPowerDbm = 20;
// 20,000 ticks for 10 s means 2,000 ticks a second, the same rate the sleep in rx_print relies on.
constexpr ULONG kLinkWaitTicks = 20000;   // 10 s for the instance's thread to enable the link

TX_THREAD rx_print_thread;
alignas(16) std::array<UCHAR, 16384> rx_print_stack;
// Keeps a second run from creating the thread again on the same control block and stack. It is set
// only after a successful creation, so a failed one is tried again by the next run.
bool rx_print_started = false;

VOID rx_print(ULONG) {
    uint32_t shown = 0;
    for (;;) {
        tx_thread_sleep(2000);   // 1 s
        // Only the total is compared, so five packets within one second give a single line with
        // the new total.
        const uint32_t now = wave_ipv6_rx_count();
        if (now == shown) continue;
        shown = now;
        fw::printf("wave ipv6 rx %d\n", static_cast<int>(now));
    }
}

// Expects a plain 40-octet IPv6 header followed directly by the ICMPv6 message, with the checksum
// field still zero. A length below 40 would wrap the unsigned subtraction.
uint16_t icmp6_checksum(const uint8_t* packet, size_t length) {
    uint32_t sum = 0;
    auto add = [&](const uint8_t* p, size_t n) {
        // Octets are paired high first; an odd last octet counts as the high half of a word whose
        // low half is zero.
        for (size_t i = 0; i < n; i += 2) sum += uint32_t{p[i]} << 8 | (i + 1 < n ? p[i + 1] : 0u);
    };
    add(packet + 8, 32);   // source and destination
    const size_t upper = length - 40;
    // The rest of the pseudo-header: the upper-layer length and next header 58. A 64-octet request
    // adds 24 + 58 = 82.
    sum += static_cast<uint32_t>(upper) + 58;
    add(packet + 40, upper);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

// Where the echo requests go: all nodes (ff02::1), or the link-local address of a peer's MAC.
struct echo_target {
    bool peer = false;
    // Held as unsigned because sscanf's %x writes that type; the caller rejects values above 0xFF
    // before they are narrowed.
    std::array<unsigned, 6> mac{};
};

// Writes only the non-zero octets, so the caller must have cleared the 16 octets first.
void echo_destination(const echo_target& target, uint8_t* out) {
    out[0] = target.peer ? 0xFE : 0xFF;
    out[1] = target.peer ? 0x80 : 0x02;
    if (!target.peer) {
        out[15] = 0x01;
        return;
    }
    const auto& m = target.mac;   // the modified EUI-64 of the MAC
    // The exclusive-or flips the universal/local bit, so a first octet of 00 becomes 02 and 02
    // becomes 00; FF FE goes between the MAC's halves.
    const std::array<unsigned, 8> id = {m[0] ^ 0x02u, m[1], m[2], 0xFF, 0xFE, m[3], m[4], m[5]};
    for (size_t i = 0; i < id.size(); ++i) out[8 + i] = static_cast<uint8_t>(id[i]);
}

// An echo request from the instance's first IPv6 address to the target.
size_t echo_request(NX_IP* ip, const echo_target& target, uint16_t sequence, uint8_t* out) {
    constexpr size_t kData = 16;
    // 40 + 8 + 16 = 64, exactly the size of the caller's frame array; more data needs a larger
    // array there.
    constexpr size_t kLength = 40 + 8 + kData;
    std::memset(out, 0, kLength);
    out[0] = 0x60;
    out[5] = 8 + kData;
    out[6] = 58;
    out[7] = 255;
    for (int w = 0; w < 4; ++w)
        for (int b = 0; b < 4; ++b) out[8 + w * 4 + b] = static_cast<uint8_t>(ip->nx_ipv6_address[0].nxd_ipv6_address[w] >> (24 - 8 * b));
    echo_destination(target, out + 24);
    uint8_t* icmp = out + 40;
    icmp[0] = 128;
    icmp[4] = 0x57;   // identifier
    icmp[5] = 0x49;
    icmp[6] = static_cast<uint8_t>(sequence >> 8);
    icmp[7] = static_cast<uint8_t>(sequence);
    for (size_t i = 0; i < kData; ++i) icmp[8 + i] = static_cast<uint8_t>('a' + i);
    // Computed last, since it covers the addresses, sequence and data written above.
    const uint16_t sum = icmp6_checksum(out, kLength);
    icmp[2] = static_cast<uint8_t>(sum >> 8);
    icmp[3] = static_cast<uint8_t>(sum);
    return kLength;
}

bool send_through_driver(NX_IP* ip, const uint8_t* data, size_t length) {
    NX_PACKET* packet = nullptr;
    if (nx_packet_allocate(ip->nx_ip_default_packet_pool, &packet, NX_IP_PACKET, NX_NO_WAIT) != NX_SUCCESS) return false;
    if (nx_packet_data_append(packet, const_cast<uint8_t*>(data), length, ip->nx_ip_default_packet_pool, NX_NO_WAIT) !=
        NX_SUCCESS) {
        // The packet is released here only when filling it failed; once given to the driver it is
        // not touched again.
        nx_packet_release(packet);
        return false;
    }
    NX_IP_DRIVER request{};
    request.nx_ip_driver_command = NX_LINK_PACKET_SEND;
    request.nx_ip_driver_ptr = ip;
    request.nx_ip_driver_interface = &ip->nx_ip_interface[0];
    request.nx_ip_driver_packet = packet;
    wave_ipv6_driver_entry(&request);
    return request.nx_ip_driver_status == NX_SUCCESS;
}

// The link-local address from the radio interface's own MAC, once: every unit's radio has its
// own address, while the Ethernet one may be the build's default on many units.
bool give_address(NX_IP* ip, int if_index) {
    if (ip->nx_ipv6_address[0].nxd_ipv6_address_valid) return true;
    mib_service_t* mib = nullptr;
    eui48_t mac{};
    if (mib_default_service_get(&mib) != VLTR_OK || mib_get_wlanMacAddress(mib, if_index, &mac) != VLTR_OK) {
        fw::printf("wave_ipv6_test: no MAC address of interface %d\n", if_index);
        return false;
    }
    const uint8_t* m = mac.octets;
    const ULONG msw = ULONG{m[0]} << 8 | m[1];
    const ULONG lsw = ULONG{m[2]} << 24 | ULONG{m[3]} << 16 | ULONG{m[4]} << 8 | m[5];
    // Must come before the address is set: the null address with prefix length 10 below makes the
    // stack derive the link-local address from this MAC.
    nx_ip_interface_physical_address_set(ip, 0, msw, lsw, 0);
    nxd_ipv6_enable(ip);
    nxd_icmp_enable(ip);
    nxd_ipv6_address_set(ip, 0, nullptr, 10, nullptr);
    return true;
}

}  // namespace

int wave_ipv6_test_run(const char* value) {
    int if_index = 0, channel = 0, count = 0;
    echo_target target;
    auto& m = target.mac;
    // Three fields are the short form and nine include the peer's MAC. A MAC cut after three
    // octets gives six and is refused, as is a null value, which counts as zero.
    const int fields = value ? std::sscanf(value, "%d,%d,%d,%x:%x:%x:%x:%x:%x", &if_index, &channel, &count, &m[0],
                                           &m[1], &m[2], &m[3], &m[4], &m[5])
                             : 0;
    target.peer = fields == 9;
    if ((fields != 3 && fields != 9) || if_index < 1 || if_index > 2 || channel < 1 || channel > 255 || count < 0 ||
        std::any_of(m.begin(), m.end(), [](unsigned octet) { return octet > 0xFF; })) {
        fw::printf("wave_ipv6_test: <if>,<channel>,<count>[,<peer mac>]\n");
        return -1;
    }
    const v2x_netif_profile_t profile = {static_cast<v2x_if_index_t>(if_index),
                                         {V2X_OP_CLASS_US_ITS_5GHZ_SPACING_10MHZ, static_cast<v2x_channel_num_t>(channel)},
                                         V2X_DATARATE_6MBPS, static_cast<v2x_power_dbm8_t>(kPowerDbm * 8)};
    // The profile only names the send channel: the radio holds it continuously only once it is
    // started there, and before that the service refuses sends on it and hears nothing on it.
    const v2x_dot4_channel_start_request_t start = {profile.if_index, profile.channel_id, V2X_TIME_SLOT_EITHER, 0xFF};
    v2x_service_t* service = nullptr;
    vltr_rc_t rc = v2x_default_service_get(&service);
    if (rc == VLTR_OK) rc = v2x_dot4_channel_start(service, &start, &vltr_wait_forever);
    if (rc != VLTR_OK) {
        fw::printf("wave_ipv6_test: v2x_dot4_channel_start = %d\n", static_cast<int>(rc));
        return -1;
    }
    if (rc = v2x_netif_profile_set(nullptr, 0, &profile); rc != VLTR_OK) {
        fw::printf("wave_ipv6_test: v2x_netif_profile_set = %d\n", static_cast<int>(rc));
        return -1;
    }
    NX_IP* ip = nullptr;
    ULONG status = 0;
    if (net_ip_untrusted_instance_get(&ip) != VLTR_OK ||
        nx_ip_interface_status_check(ip, 0, NX_IP_LINK_ENABLED, &status, kLinkWaitTicks) != NX_SUCCESS) {
        fw::printf("wave_ipv6_test: the link did not come up\n");
        return -1;
    }
    if (!give_address(ip, if_index)) return -1;
    std::array<uint8_t, 64> frame{};
    // Sequence numbers start at 1 and keep their low 16 bits. A count of 0 sends nothing but still
    // starts the receive report, and a failed send does not end the loop.
    for (int i = 0; i < count; ++i) {
        const size_t length = echo_request(ip, target, static_cast<uint16_t>(i + 1), frame.data());
        if (!send_through_driver(ip, frame.data(), length)) fw::printf("wave_ipv6_test: send %d failed\n", i + 1);
    }
    if (!rx_print_started &&
        tx_thread_create(&rx_print_thread, const_cast<CHAR*>("wave ipv6 test"), rx_print, 0, rx_print_stack.data(),
                         rx_print_stack.size(), 20, 20, TX_NO_TIME_SLICE, TX_AUTO_START) == TX_SUCCESS)
        rx_print_started = true;
    return 0;
}

void wave_ipv6_test_boot() {
    std::array<char, 32> value{};
    size_t size = value.size();
    if (bootparam_get("wave_ipv6_test", value.data(), &size) == VLTR_OK && value[0]) wave_ipv6_test_run(value.data());
}
