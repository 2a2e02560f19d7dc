// IPv6 over WAVE on a unit with its trusted IP instance, over the recording stand-in of the V2X
// service: the profile's and the link's edge cases, the untrusted instance made by the first
// enable, sends on the profile's channel, the receive thread's channel-id filter, an ICMPv6 echo
// to the unit's link-local address answered through the IP layer's packet path, the driver's
// refused commands and a disable that ends the receive thread by itself. The cases run in order:
// the untrusted instance, once made, lives for the rest of the run.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "app/wave_ipv6_test_hook.h"
#include "net_unit.h"
#include "tarvel/net/net_ip.h"
#include "tests/wave/v2x_standin.h"
#include "tx_api.h"
#include "wave/wave_ipv6.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The op class is part of the channel identity. The receive thread compares it too, so a frame on
// another channel number of this class is dropped.
constexpr v2x_channel_id_t kChannel172 = {V2X_OP_CLASS_US_ITS_5GHZ_SPACING_10MHZ, 172};
// In order: interface 2, channel, data rate, transmit power. The send test finds the last as
// power_dbm8 = 160 in each frame's parameters. Tests that need another interface copy this and
// change if_index, where 0 stands for no interface.
constexpr v2x_netif_profile_t kProfile = {2, kChannel172, V2X_DATARATE_6MBPS, 160};
// fe80::1, a link-local source that no interface of the unit owns.
constexpr std::array<uint8_t, 16> kPeer = {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01};
// ff02::1, the link-local all-nodes group, so a packet to it needs no neighbour resolution.
constexpr std::array<uint8_t, 16> kAllNodes = {0xFF, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01};

// Polls once per tick, up to 20000 times, and checks once more after the last sleep. The predicate
// runs many times, so one with side effects has to bear repetition.
template <class F>
bool eventually(F&& done) {
    for (int i = 0; i < 20000; ++i) {
        if (done()) return true;
        tx_thread_sleep(1);
    }
    return done();
}

// The Internet checksum over the IPv6 pseudo-header (both addresses, the length, next header 58)
// and the message. The message's own checksum field must be zero when the sum is made; with the
// field filled in, a correct message gives 0.
uint16_t icmp6_checksum(const uint8_t* src, const uint8_t* dst, const uint8_t* message, size_t length) {
    uint32_t sum = 0;
    auto add = [&](const uint8_t* p, size_t n) {
        // Words are read in network order. An odd last octet counts as the high half of a word
        // padded with zero.
        for (size_t i = 0; i < n; i += 2) sum += uint32_t(p[i]) << 8 | (i + 1 < n ? p[i + 1] : 0);
    };
    add(src, 16);
    add(dst, 16);
    // The 32-bit length goes in as two 16-bit words. A 12-octet message adds 0 + 12 + 58 = 70.
    sum += uint32_t(length >> 16) + uint32_t(length & 0xFFFF) + 58;
    add(message, length);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    // The loop above has folded the carries back into 16 bits, so the complement loses nothing
    // when cut to that width.
    return uint16_t(~sum);
}

// An echo request (type 128) or reply from src to dst.
Bytes echo(const std::array<uint8_t, 16>& src, const std::array<uint8_t, 16>& dst, uint16_t sequence) {
    // Type, code, two zero octets for the checksum, identifier 0x1234, the sequence number and the
    // payload "wave": 12 octets. The checksum is patched in only after the sum is taken over the
    // zeros.
    Bytes message = {128, 0, 0, 0, 0x12, 0x34, uint8_t(sequence >> 8), uint8_t(sequence), 'w', 'a', 'v', 'e'};
    const uint16_t sum = icmp6_checksum(src.data(), dst.data(), message.data(), message.size());
    message[2] = uint8_t(sum >> 8);
    message[3] = uint8_t(sum);
    // The fixed 40-octet IPv6 header begins here: version 6, payload length, next header 58, hop
    // limit 255. Only the low length octet is filled, which holds for messages under 256 octets;
    // here it is 12, and the packet is 52 octets long.
    Bytes packet = {0x60, 0, 0, 0, 0, uint8_t(message.size()), 58, 255};
    packet.insert(packet.end(), src.begin(), src.end());
    packet.insert(packet.end(), dst.begin(), dst.end());
    packet.insert(packet.end(), message.begin(), message.end());
    return packet;
}

// Needs the 40-octet header plus at least 8 octets of ICMPv6, and ICMPv6 directly after the
// header: a packet with extension headers counts as not valid.
bool checksum_valid(const Bytes& packet) {
    if (packet.size() < 48 || packet[6] != 58) return false;
    return icmp6_checksum(&packet[8], &packet[24], &packet[40], packet.size() - 40) == 0;
}

// The record also holds frames of other sockets, so the socket's protocol picks out the IPv6 ones.
std::vector<v2x_standin::sent_frame> ip_frames() {
    std::vector<v2x_standin::sent_frame> out;
    for (const auto& f : v2x_standin::sent())
        if (f.protocol == 0x86DD) out.push_back(f);
    return out;
}

// Null until a profile has made the instance. The helpers below dereference the result, so they
// can be used only after that.
NX_IP* untrusted() {
    NX_IP* ip = nullptr;
    return net_ip_untrusted_instance_get(&ip) == VLTR_OK ? ip : nullptr;
}

// One packet through the driver, as the IP layer sends.
UINT driver(UINT command, NX_PACKET* packet = nullptr) {
    // The request starts zeroed and NX_SUCCESS is 0, so a command for which the driver sets no
    // status reads as a success.
    NX_IP_DRIVER request{};
    request.nx_ip_driver_command = command;
    request.nx_ip_driver_ptr = untrusted();
    request.nx_ip_driver_interface = &untrusted()->nx_ip_interface[0];
    request.nx_ip_driver_packet = packet;
    wave_ipv6_driver_entry(&request);
    return request.nx_ip_driver_status;
}

// The packet comes from the instance's own pool and is handed to the driver, which has to release
// it. NX_NO_WAIT makes an empty pool show up as a failed expectation instead of a hang.
NX_PACKET* packet_of(const Bytes& bytes) {
    NX_PACKET* p = nullptr;
    EXPECT_EQ(nx_packet_allocate(untrusted()->nx_ip_default_packet_pool, &p, NX_IP_PACKET, NX_NO_WAIT), NX_SUCCESS);
    EXPECT_EQ(nx_packet_data_append(p, const_cast<uint8_t*>(bytes.data()), bytes.size(),
                                    untrusted()->nx_ip_default_packet_pool, NX_NO_WAIT),
              NX_SUCCESS);
    return p;
}

void start_channel(v2x_if_index_t if_index, v2x_channel_id_t channel) {
    v2x_service_t* service = nullptr;
    ASSERT_EQ(v2x_default_service_get(&service), VLTR_OK);
    const v2x_dot4_channel_start_request_t request{if_index, channel, V2X_TIME_SLOT_EITHER, 1};
    ASSERT_EQ(v2x_dot4_channel_start(service, &request, nullptr), VLTR_OK);
}

bool has(const std::string& text, const std::string& line) { return text.find(line) != std::string::npos; }

// State passes from case to case through the modules under test: the instance, the enabled
// interface and its socket. Running a later case alone or shuffling the order therefore breaks it.
class WaveIpv6 : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        net_unit::boot({"ipaddr=127.0.0.2", "netmask=255.0.0.0", "gatewayip=127.0.0.1"});
        net_unit::syslog_start(7);
        ASSERT_EQ(wave_ipv6_sys_init(), VLTR_OK);
        v2x_standin::reset();
    }
};

TEST_F(WaveIpv6, EdgeCasesBeforeTheInstanceAndAFailedFirstEnable) {
    EXPECT_EQ(v2x_netif_profile_set(nullptr, 1, &kProfile), VLTR_ERR_NOT_FOUND);
    // A value the call would not give, so the 0 found below shows that it was written.
    int enabled = 7;
    EXPECT_EQ(wave_ipv6_enabled_get(2, nullptr), VLTR_ERR_INVALID_ARG);
    EXPECT_EQ(wave_ipv6_enabled_get(2, &enabled), VLTR_OK);
    EXPECT_EQ(enabled, 0);
    // Reading the console also empties it. A call whose result is unused drops earlier output, so
    // that the next check sees only new lines.
    net_unit::console();
    // Disabling when nothing is enabled is a success that only logs a line.
    EXPECT_EQ(wave_ipv6_enabled_set(2, 0), VLTR_OK);
    EXPECT_TRUE(has(net_unit::console(), "All interfaces are already disabled"));
    // Without the trusted instance the untrusted one cannot be made; nothing stays recorded,
    // so the retry fails the same way instead of answering 0 with no instance.
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(v2x_netif_profile_set(nullptr, 0, &kProfile), VLTR_ERR_INVALID_ARG);
        const std::string out = net_unit::console();
        EXPECT_TRUE(has(out, "Initializing untrusted TCP/IP stack ... ")) << out;
        EXPECT_TRUE(has(out, "sys_init_untrusted_ip failed, rc=")) << out;
        EXPECT_TRUE(has(out, "Failed to enable new interface index 2")) << out;
    }
    EXPECT_EQ(untrusted(), nullptr);
    EXPECT_EQ(wave_ipv6_enabled_get(2, &enabled), VLTR_OK);
    EXPECT_EQ(enabled, 0);
}

TEST_F(WaveIpv6, TheProfileMakesTheInstanceAndBringsTheLinkUp) {
    // The untrusted instance depends on this one; the case before shows the profile failing
    // without it.
    ASSERT_EQ(sys_init_trusted_ip(), 0);
    start_channel(2, kChannel172);
    net_unit::console();
    ASSERT_EQ(v2x_netif_profile_set(nullptr, 0, &kProfile), VLTR_OK);
    EXPECT_TRUE(has(net_unit::console(), "Initializing untrusted TCP/IP stack ... OK"));
    NX_IP* ip = untrusted();
    ASSERT_NE(ip, nullptr);
    // The link-local address comes from the interface's MAC; set before any packet arrives.
    ASSERT_EQ(nx_ip_interface_physical_address_set(ip, 0, 0x0002, 0x00000B02, 0), NX_SUCCESS);
    int enabled = 0;
    // The link may come up after the profile call has returned, hence the wait.
    ASSERT_TRUE(eventually([&] { return wave_ipv6_enabled_get(2, &enabled) == VLTR_OK && enabled == 1; }));
    EXPECT_TRUE(v2x_standin::ip_socket_open(2));
    ULONG mtu = 0;
    ASSERT_EQ(nx_ip_interface_info_get(ip, 0, nullptr, nullptr, nullptr, &mtu, nullptr, nullptr), NX_SUCCESS);
    EXPECT_EQ(mtu, WAVE_IPV6_MAX_PACKET_SIZE);
    EXPECT_EQ(wave_ipv6_enabled_get(1, &enabled), VLTR_OK);
    EXPECT_EQ(enabled, 0) << "not the current interface";
    // One interface at a time: while 2 is current, enabling 1 is refused, but enabling 2 again is
    // accepted.
    EXPECT_EQ(wave_ipv6_enabled_set(1, 1), VLTR_ERR_ALREADY_EXISTS);
    EXPECT_EQ(wave_ipv6_enabled_set(2, 1), VLTR_OK);
}

TEST_F(WaveIpv6, SendsLeaveOnTheProfilesChannel) {
    v2x_standin::reset();
    const Bytes request = echo(kPeer, kAllNodes, 1);
    EXPECT_EQ(driver(NX_LINK_PACKET_SEND, packet_of(request)), NX_SUCCESS);
    const auto frames = ip_frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].if_index, 2);
    // The frame holds the bare IPv6 packet without a link header; the protocol belongs to the
    // socket.
    EXPECT_EQ(frames[0].data, request);
    EXPECT_EQ(frames[0].params.channel_id.channel_num, 172);
    EXPECT_EQ(frames[0].params.datarate, V2X_DATARATE_6MBPS);
    EXPECT_EQ(frames[0].params.power_dbm8, 160);
    // The link destination is the broadcast address, not a multicast address derived from ff02::1.
    EXPECT_EQ(std::memcmp(frames[0].params.dest_address.octets, "\xFF\xFF\xFF\xFF\xFF\xFF", 6), 0);
    // The radio's refusal is logged and reported.
    v2x_standin::send_fail(VLTR_ERR_INVALID_ARG);
    net_unit::console();
    EXPECT_EQ(driver(NX_LINK_PACKET_SEND, packet_of(request)), NX_NOT_SUCCESSFUL);
    EXPECT_TRUE(has(net_unit::console(), "(wave_ipv6.c) wave_ipv6_driver_send: v2x_send failed, error 2"));
    // Clears the fault, or the sends of later cases would fail too.
    v2x_standin::send_fail(VLTR_OK);
}

TEST_F(WaveIpv6, TheReceiveThreadDropsOtherChannelsAndGoesOn) {
    // The count runs on across cases, so only the difference is checked.
    const uint32_t before = wave_ipv6_rx_count();
    net_unit::console();
    const Bytes request = echo(kPeer, kAllNodes, 2);
    ASSERT_TRUE(v2x_standin::deliver_ip(2, request, {V2X_OP_CLASS_US_ITS_5GHZ_SPACING_10MHZ, 174}));
    ASSERT_TRUE(v2x_standin::deliver_ip(2, request, {V2X_OP_CLASS_NA, 180}));   // class 0: any channel
    ASSERT_TRUE(v2x_standin::deliver_ip(2, request, kChannel172));
    // Of the three frames, 174 is dropped while 180 with class 0 and 172 are counted: before + 2.
    // The dropped frame was queued first, so its log line is out by the time the count is reached.
    ASSERT_TRUE(eventually([&] { return wave_ipv6_rx_count() == before + 2; }));
    EXPECT_TRUE(has(net_unit::console(), "v2x_receive packet with wrong channel id params,      op_class = 1,"
                                         "channel_num = 174"));
}

TEST_F(WaveIpv6, AnEchoToTheLinkLocalAddressIsAnswered) {
    NX_IP* ip = untrusted();
    ASSERT_EQ(nxd_ipv6_enable(ip), NX_SUCCESS);
    UINT slot = 0;
    // With no address given and prefix length 10, NetX Duo forms the link-local address from the
    // MAC set earlier.
    ASSERT_EQ(nxd_ipv6_address_set(ip, 0, nullptr, 10, &slot), NX_SUCCESS);
    NXD_ADDRESS own{};
    ULONG prefix = 0;
    ASSERT_EQ(nxd_ipv6_address_get(ip, slot, &own, &prefix, nullptr), NX_SUCCESS);
    // Example: word 0 is 0xFE800000, so shifts of 24 and 16 give local[0] = 0xFE and local[1] =
    // 0x80.
    std::array<uint8_t, 16> local{};   // the address's words are in host order
    for (int w = 0; w < 4; ++w)
        for (int b = 0; b < 4; ++b) local[w * 4 + b] = uint8_t(own.nxd_ip_address.v6[w] >> (24 - 8 * b));
    EXPECT_EQ(local[0], 0xFE);
    v2x_standin::reset();
    ASSERT_TRUE(v2x_standin::deliver_ip(2, echo(kPeer, local, 3), kChannel172));
    // The IP layer may send neighbour discovery as well, so the reply is looked for by its type,
    // 129, at offset 40, the first octet after the IPv6 header.
    ASSERT_TRUE(eventually([] {
        for (const auto& f : ip_frames())
            if (f.data.size() > 40 && f.data[40] == 129) return true;
        return false;
    })) << ip_frames().size();
    for (const auto& f : ip_frames()) {
        if (f.data.size() <= 40 || f.data[40] != 129) continue;
        EXPECT_EQ(f.if_index, 2);
        EXPECT_EQ(f.params.channel_id.channel_num, 172);
        EXPECT_TRUE(checksum_valid(f.data));
        // Octets 24 to 39 are the destination: the reply goes back to the request's source.
        EXPECT_EQ(Bytes(f.data.begin() + 24, f.data.begin() + 40), Bytes(kPeer.begin(), kPeer.end()));
        EXPECT_EQ(Bytes(f.data.end() - 4, f.data.end()), (Bytes{'w', 'a', 'v', 'e'}));
    }
}

TEST_F(WaveIpv6, TheDriverRefusesWhatTheLinkCannotCarry) {
    // A null line marks a command that is accepted without a message; for those rows neither the
    // text nor the pool is checked.
    struct row {
        UINT command;
        UINT status;
        const char* line;
    };
    for (const row& r : {row{NX_LINK_ARP_SEND, NX_NOT_SUCCESSFUL, "Unsupported command 5, dropping ARP/RARP packet"},
                         row{NX_LINK_ARP_RESPONSE_SEND, NX_NOT_SUCCESSFUL, "Unsupported command 6"},
                         row{NX_LINK_RARP_SEND, NX_NOT_SUCCESSFUL, "Unsupported command 7"},
                         row{NX_LINK_PACKET_BROADCAST, NX_UNHANDLED_COMMAND, "Unhandled command 4"},
                         row{NX_LINK_GET_STATUS, NX_UNHANDLED_COMMAND, "Unhandled command 10"},
                         row{NX_LINK_DEFERRED_PROCESSING, NX_SUCCESS, nullptr},
                         row{NX_INTERFACE_ATTACH, NX_SUCCESS, nullptr}}) {
        SCOPED_TRACE(r.command);
        // Taken before packet_of allocates, so an equal count afterwards means the driver gave the
        // packet back.
        const ULONG free_before = untrusted()->nx_ip_default_packet_pool->nx_packet_pool_available;
        net_unit::console();
        EXPECT_EQ(driver(r.command, packet_of(echo(kPeer, kAllNodes, 4))), r.status);
        const std::string out = net_unit::console();
        if (r.line) {
            EXPECT_TRUE(has(out, r.line)) << out;
            EXPECT_EQ(untrusted()->nx_ip_default_packet_pool->nx_packet_pool_available, free_before)
                << "the packet is released";
        }
    }
}

TEST_F(WaveIpv6, ADisableEndsTheThreadByItselfAndAnotherInterfaceFollows) {
    const int deletes = v2x_standin::ip_socket_deletes();
    net_unit::console();
    v2x_netif_profile_t off = kProfile;
    // Index 0 in the profile means no interface, which is how the link is switched off.
    off.if_index = 0;
    ASSERT_EQ(v2x_netif_profile_set(nullptr, 0, &off), VLTR_OK);
    EXPECT_EQ(v2x_standin::ip_socket_deletes(), deletes + 1);
    EXPECT_FALSE(v2x_standin::ip_socket_open(2));
    const std::string out = net_unit::console();
    // Deleting the socket ends the blocked receive with 4 and the thread leaves its loop. The line
    // is there as soon as the call returns, and the two absent lines below show that the thread
    // did not have to be forced to end.
    EXPECT_TRUE(has(out, "v2x_receive failed, error 4")) << out;
    EXPECT_FALSE(has(out, "get WAVE IPv6 thread semaphore failed")) << out;
    EXPECT_FALSE(has(out, "tx_thread_terminate")) << out;
    int enabled = 1;
    EXPECT_EQ(wave_ipv6_enabled_get(2, &enabled), VLTR_OK);
    EXPECT_EQ(enabled, 0);
    // Interface 1 next: the instance stays, the driver is enabled directly.
    v2x_netif_profile_t one = kProfile;
    one.if_index = 1;
    ASSERT_EQ(v2x_netif_profile_set(nullptr, 0, &one), VLTR_OK);
    EXPECT_FALSE(has(net_unit::console(), "Initializing untrusted TCP/IP stack"));
    EXPECT_TRUE(v2x_standin::ip_socket_open(1));
    EXPECT_EQ(wave_ipv6_enabled_get(1, &enabled), VLTR_OK);
    EXPECT_EQ(enabled, 1);
    // A refused socket fails the enable and records no interface.
    ASSERT_EQ(v2x_netif_profile_set(nullptr, 0, &off), VLTR_OK);
    v2x_standin::ip_socket_fail(VLTR_ERR_NO_MEMORY);
    EXPECT_NE(v2x_netif_profile_set(nullptr, 0, &kProfile), VLTR_OK);
    EXPECT_TRUE(has(net_unit::console(), "v2x_socket_create failed, error 11"));
    EXPECT_EQ(wave_ipv6_enabled_get(2, &enabled), VLTR_OK);
    EXPECT_EQ(enabled, 0);
    v2x_standin::ip_socket_fail(VLTR_OK);
    // The same profile works once the fault is gone. It also leaves interface 2 enabled with an
    // open socket, which the next case needs.
    EXPECT_EQ(v2x_netif_profile_set(nullptr, 0, &kProfile), VLTR_OK);
    EXPECT_TRUE(v2x_standin::ip_socket_open(2));
}

// The boot parameter's test: echo requests to ff02::1 on the profile's channel with valid
// checksums, and the received count printed while it changes.
TEST_F(WaveIpv6, TheBootParametersTestSendsEchoRequestsAndCountsWhatComesIn) {
    // The fields are interface, channel and number of requests; interface 3 is refused.
    EXPECT_EQ(wave_ipv6_test_run("3,172,1"), -1);
    v2x_standin::reset();
    net_unit::console();
    ASSERT_EQ(wave_ipv6_test_run("2,172,3"), 0);
    size_t requests = 0;
    for (const auto& f : ip_frames()) {
        // Other IPv6 traffic of the stack may be in the record; only echo requests, type 128, are
        // counted.
        if (f.data.size() <= 40 || f.data[40] != 128) continue;
        ++requests;
        EXPECT_EQ(f.params.channel_id.channel_num, 172);
        EXPECT_EQ(f.params.power_dbm8, 160);
        EXPECT_EQ(Bytes(f.data.begin() + 24, f.data.begin() + 40), Bytes(kAllNodes.begin(), kAllNodes.end()));
        EXPECT_TRUE(checksum_valid(f.data));
    }
    EXPECT_EQ(requests, 3u);
    const uint32_t before = wave_ipv6_rx_count();
    ASSERT_TRUE(v2x_standin::deliver_ip(2, echo(kPeer, kAllNodes, 9), kChannel172));
    const std::string line = "wave ipv6 rx " + std::to_string(before + 1);
    std::string out;
    // Each read empties the console, so the pieces are gathered in out; a line split between two
    // reads is still found.
    ASSERT_TRUE(eventually([&] { return has(out += net_unit::console(), line); })) << out;
}

}  // namespace
