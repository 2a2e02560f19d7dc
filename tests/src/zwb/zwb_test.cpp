// The WAVE bridge on a unit at 127.0.0.2 with its trusted IP instance on the Ethernet wire, over
// the stand-in V2X service with its air on: a frame the bridge sends on its radio interface
// comes back on the same socket, so a scapy peer's tagged IPv6 frames cross both directions of
// the bridge and come back to the peer on the wire. tshark reads the unit's wire capture. The
// suites run in order on one unit.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "net_unit.h"
#include "sim_ether.h"
#include "tarvel/net/ethernet.h"
#include "tarvel/net/net_ip.h"
#include "tests/wave/v2x_standin.h"
#include "tx_api.h"
#include "zwb/zorvek_wave_bridge.h"

namespace {

std::string g_group;   // "GROUP:PORT"
std::string g_capture;
std::string g_peer_pcap;

std::string peer(const std::string& args) {
    std::string group = g_group.substr(0, g_group.find(':')), port = g_group.substr(g_group.find(':') + 1);
    return net_unit::run("/usr/bin/python3 " ZWB_PEER " " + group + " " + port + " " + g_peer_pcap + " " + args);
}

size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

bool thread_exists(const char* name) {
    TX_THREAD* t = _tx_thread_created_ptr;
    for (ULONG i = 0; i < _tx_thread_created_count; ++i, t = t->tx_thread_created_next)
        if (t->tx_thread_name && std::strcmp(t->tx_thread_name, name) == 0) return true;
    return false;
}

template <class F>
bool eventually(F&& done) {
    for (int i = 0; i < 20000 && !done(); ++i) tx_thread_sleep(2);
    return done();
}

zwb_bridge_statistics_t stats() {
    zwb_bridge_statistics_t s{};
    EXPECT_EQ(zwb_stats_get(&s), VLTR_OK);
    return s;
}

// The counters read (and so zeroed) again and again, summed, until `field` of the Ethernet
// counters reaches `count` (or a generous bound passes).
zwb_bridge_statistics_t stats_until(uint32_t zwb_eth_statistics_t::*field, uint32_t count) {
    zwb_bridge_statistics_t sum{};
    eventually([&] {
        zwb_bridge_statistics_t more = stats();
        for (uint32_t zwb_eth_statistics_t::*f :
             {&zwb_eth_statistics_t::received, &zwb_eth_statistics_t::dropped, &zwb_eth_statistics_t::tpid_error,
              &zwb_eth_statistics_t::vid_error, &zwb_eth_statistics_t::protocol_id_error, &zwb_eth_statistics_t::send,
              &zwb_eth_statistics_t::send_error})
            sum.eth_stat.*f += more.eth_stat.*f;
        sum.v2x_stat.tx += more.v2x_stat.tx;
        return sum.eth_stat.*field >= count;
    });
    return sum;
}

class Zwb : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        net_unit::boot({"ipaddr=127.0.0.2", "netmask=255.0.0.0", "gatewayip=127.0.0.1", "ethaddr=02:00:00:00:0a:01"});
        g_group = "239.43.1." + std::to_string(1 + net_unit::port_offset() % 250) + ":" +
                  std::to_string(20000 + net_unit::port_offset() % 40000);
        g_capture = net_unit::temp_file("zwb-wire-XXXXXX");
        g_peer_pcap = net_unit::temp_file("zwb-peer-XXXXXX");
        sim::ether::Group group;
        std::string why;
        ASSERT_TRUE(sim::ether::parse_group(g_group, &group));
        ASSERT_TRUE(sim::ether::capture_open(g_capture, false, &why)) << why;
        ASSERT_TRUE(sim::ether::open(group, &why)) << why;
        ASSERT_EQ(sys_init_trusted_ip(), 0);
        v2x_service_t* service = nullptr;
        v2x_default_service_get(&service);
        for (uint8_t radio : {1, 2}) {
            v2x_dot4_channel_start_request_t start{radio, {V2X_OP_CLASS_US_ITS_5GHZ_SPACING_10MHZ, 178},
                                                   V2X_TIME_SLOT_EITHER, 1};
            v2x_dot4_channel_start(service, &start, nullptr);
        }
        v2x_standin::air(true);
    }
};

TEST_F(Zwb, NotReadyRefusesToStart) {
    EXPECT_EQ(zwb_start(), VLTR_ERR_INVALID_STATE);
    EXPECT_EQ(zwb_set_vlan_id(0), VLTR_ERR_INVALID_ARG);
    EXPECT_EQ(zwb_set_vlan_id(4095), VLTR_ERR_INVALID_ARG);
    EXPECT_EQ(zwb_set_vlan_id(4094), VLTR_OK);   // settings can be written while not ready
    EXPECT_EQ(zwb_set_vlan_id(10), VLTR_OK);
    EXPECT_EQ(zwb_init(), VLTR_OK);
}

TEST_F(Zwb, TaggedIpv6CrossesBothWays) {
    ASSERT_EQ(zwb_start(), VLTR_OK);
    EXPECT_EQ(zwb_start(), VLTR_ERR_INVALID_STATE);   // already enabled
    EXPECT_TRUE(thread_exists("WAVE Bridge: Upstream"));
    EXPECT_TRUE(thread_exists("WAVE Bridge: Downstream"));
    EXPECT_TRUE(v2x_standin::socket_open(2));
    stats();
    v2x_standin::reset();
    v2x_standin::air(true);

    const std::string out = peer("bridge 5 1000 10 5");
    EXPECT_EQ(count_of(out, "frame 1018 10 86dd 02:00:00:00:0b:01 1\n"), 5u) << out;
    auto sent = v2x_standin::sent();
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(sent[0].if_index, 2);
    EXPECT_EQ(sent[0].data.size(), 1000u);
    const uint8_t dst[6] = {0x02, 0, 0, 0, 0x0b, 0x01};
    EXPECT_EQ(std::memcmp(sent[0].params.dest_address.octets, dst, 6), 0);

    zwb_bridge_statistics_t s = stats();
    EXPECT_EQ(s.eth_stat.received, 5u);   // the unit's own five frames never come back in
    EXPECT_EQ(s.eth_stat.dropped, 0u);
    EXPECT_EQ(s.v2x_stat.tx, 5u);
    EXPECT_EQ(s.v2x_stat.rx, 5u);
    EXPECT_EQ(s.eth_stat.send, 5u);
    EXPECT_EQ(s.eth_stat.send_error, 0u);
    zwb_bridge_statistics_t again = stats();
    EXPECT_EQ(again.eth_stat.received + again.eth_stat.send + again.v2x_stat.tx + again.v2x_stat.rx, 0u);
    EXPECT_GT(sim::ether::own_skipped_count(), 0u);

    // The capture holds the bridged frames as a cable carries them.
    const std::string filter =
        "eth.src==02:00:00:00:00:02 && frame.len==1018 && vlan.id==10 && vlan.etype==0x86dd && "
        "eth.dst==02:00:00:00:0b:01 && icmpv6.checksum.status==1";
    const std::string seen = net_unit::run("tshark -r " + g_capture + " -Y '" + filter + "' 2>/dev/null | wc -l");
    EXPECT_EQ(std::stoi(seen), 5) << seen;
}

TEST_F(Zwb, FramesItCannotBridgeAreCounted) {
    stats();
    EXPECT_NE(peer("faults").find("sent 4"), std::string::npos);
    zwb_bridge_statistics_t s = stats_until(&zwb_eth_statistics_t::received, 4);
    EXPECT_EQ(s.eth_stat.received, 4u);
    EXPECT_EQ(s.eth_stat.dropped, 4u);
    EXPECT_EQ(s.eth_stat.tpid_error, 1u);
    EXPECT_EQ(s.eth_stat.vid_error, 1u);
    EXPECT_EQ(s.eth_stat.protocol_id_error, 1u);   // the 10-byte frame counts dropped alone
    EXPECT_EQ(s.v2x_stat.tx, 0u);
}

TEST_F(Zwb, VlanChangeHoldsFromTheNextFrame) {
    ASSERT_EQ(zwb_set_vlan_id(11), VLTR_OK);
    const std::string out = peer("bridge 2 200 11 2");
    EXPECT_EQ(count_of(out, "frame 218 11 86dd"), 2u) << out;
    ASSERT_EQ(zwb_set_vlan_id(10), VLTR_OK);
    stats();
}

TEST_F(Zwb, FullSizeIpv6CrossesAndLongerFramesAreCountedDropped) {
    // A 1,500-byte IPv6 packet (the usual MTU) crosses the radio and makes a 1,518-byte tagged
    // frame, which the driver sends as Ethernet carries it.
    stats();
    std::string out = peer("bridge 1 1500 10 1");
    EXPECT_EQ(count_of(out, "frame 1518 10 86dd 02:00:00:00:0b:01 1\n"), 1u) << out;
    zwb_bridge_statistics_t s = stats_until(&zwb_eth_statistics_t::send, 1);
    EXPECT_EQ(s.eth_stat.send, 1u);
    EXPECT_EQ(s.eth_stat.send_error, 0u);
    // One byte more is no Ethernet frame: the MAC counts it as oversize, the driver drops it,
    // and the bridge counts it received and dropped; nothing of it crosses.
    mibstat_reset_ethMib();
    const size_t sent = v2x_standin::sent().size();
    out = peer("bridge 1 1501 10 0");
    ASSERT_TRUE(eventually([&] { return eth_read(0x1A8) == 1; })) << out;   // Rx oversize
    s = stats_until(&zwb_eth_statistics_t::received, 1);
    EXPECT_EQ(s.eth_stat.received, 1u);
    EXPECT_EQ(s.eth_stat.dropped, 1u);
    EXPECT_EQ(v2x_standin::sent().size(), sent);
}

TEST_F(Zwb, InterfaceChangeRestartsTheBridge) {
    ASSERT_EQ(zwb_set_wlan_if(1), VLTR_OK);
    EXPECT_TRUE(v2x_standin::socket_open(1));
    EXPECT_FALSE(v2x_standin::socket_open(2));
    v2x_standin::reset();
    v2x_standin::air(true);
    const std::string out = peer("bridge 1 1000 10 1");
    EXPECT_EQ(count_of(out, "frame 1018 10 86dd"), 1u) << out;
    auto sent = v2x_standin::sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].if_index, 1);
    EXPECT_EQ(zwb_set_wlan_if(3), VLTR_ERR_INVALID_ARG);
}

TEST_F(Zwb, StopEndsBothThreadsAndTheRawRoute) {
    ASSERT_EQ(zwb_stop(), VLTR_OK);
    EXPECT_FALSE(thread_exists("WAVE Bridge: Upstream"));
    EXPECT_FALSE(thread_exists("WAVE Bridge: Downstream"));
    EXPECT_EQ(nx_raw_packet_ip_route_enabled, 0u);
    EXPECT_FALSE(v2x_standin::socket_open(1));
    EXPECT_EQ(zwb_stop(), VLTR_OK);   // already disabled

    const ULONG available = get_trusted_ip_pool()->nx_packet_pool_available;
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(zwb_start(), VLTR_OK);
        ASSERT_EQ(zwb_stop(), VLTR_OK);
    }
    EXPECT_EQ(get_trusted_ip_pool()->nx_packet_pool_available, available);
    ASSERT_EQ(zwb_set_wlan_if(2), VLTR_OK);
}

// Stop paths under faults: a downstream receive that keeps failing, and a downstream thread
// that waits for a packet of an empty pool.
TEST_F(Zwb, StopUnderFaults) {
    ASSERT_EQ(zwb_start(), VLTR_OK);
    stats();
    v2x_standin::receive_fail(VLTR_ERR_IO);
    v2x_standin::deliver(2, std::vector<uint8_t>(100, 1), 178);
    ASSERT_TRUE(eventually([] { return v2x_standin::pending(2) == 0; }));
    ASSERT_EQ(zwb_stop(), VLTR_OK);
    EXPECT_FALSE(thread_exists("WAVE Bridge: Downstream"));
    v2x_standin::receive_fail(VLTR_OK);
    zwb_bridge_statistics_t s = stats();
    EXPECT_EQ(s.v2x_stat.rx, 1u);
    EXPECT_EQ(s.v2x_stat.rx_error, 1u);

    NX_PACKET_POOL* pool = get_trusted_ip_pool();
    std::vector<NX_PACKET*> taken;
    for (NX_PACKET* p = nullptr; nx_packet_allocate(pool, &p, NX_RECEIVE_PACKET, NX_NO_WAIT) == NX_SUCCESS;)
        taken.push_back(p);
    ASSERT_EQ(pool->nx_packet_pool_available, 0u);
    ASSERT_EQ(zwb_start(), VLTR_OK);
    tx_thread_sleep(20);
    ASSERT_EQ(zwb_stop(), VLTR_OK);
    EXPECT_FALSE(thread_exists("WAVE Bridge: Downstream"));
    for (NX_PACKET* p : taken) nx_packet_release(p);
}

}  // namespace
