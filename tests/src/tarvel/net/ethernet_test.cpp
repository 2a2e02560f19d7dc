// The Ethernet port on the MAC and PHY models: negotiated speed and duplex by PHY family, a
// link that comes later through the retry timer, a hanging software reset, the driver's frame
// size limit and the MAC statistics.

#include <gtest/gtest.h>
#include <libcli.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "net_unit.h"
#include "sim_board.h"
#include "sim_chip.h"
#include "tarvel/net/ethernet.h"

namespace {

class EthernetPort : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        net_unit::boot({});
        net_unit::syslog_start(7);
    }
    void SetUp() override {
        sim::board::eth_phy_reset_model();
        sim::chip::gmac_set_reset_stuck(false);
        net_unit::console();
    }
    static void bring_up(ethernet_isolate_mii isolate = ETHERNET_ISOLATE_MII_ON) {
        ethernet_config c{};
        c.isolate_mii = isolate;
        c.phy_address = 1;
        c.ref_clock = 25;
        c.speed = ETH_Speed_100M;
        c.auto_negotiation_enable = 1;
        ASSERT_EQ(ethernet_init(&c), VLTR_OK);
        ETH_BSP_Config();
    }
};

struct NegotiationCase {
    uint16_t id2;
    uint16_t mode;
    int rc;
    uint32_t speed, duplex;
};

TEST_F(EthernetPort, NegotiatedModeIsReadWhereThePhyFamilyKeepsIt) {
    const NegotiationCase cases[] = {
        {0x1561, 6, 0, 1, 1},   // register 30
        {0x1551, 1, 0, 0, 0},
        {0x1451, 5, 0, 0, 1},   // register 31 bits 8-10
        {0x1511, 2, 0, 1, 0},   // register 31 bits 2-4
        {0xDC48, 0, 0, 1, 1},   // BroadR-Reach: always 100 Mb/s full duplex
        {0x0000, 6, -1, 0, 0},  // unknown PHY
        {0x1561, 3, -1, 0, 0},  // a mode code that names no mode is a failure
    };
    for (const auto& c : cases) {
        sim::board::eth_phy_set_id(0x0022, c.id2);
        sim::board::eth_phy_set_mode(c.mode);
        uint32_t speed = 0, duplex = 0;
        EXPECT_EQ(ETH_read_auto_neg_info(1, &speed, &duplex), c.rc) << std::hex << c.id2 << " mode " << c.mode;
        if (c.rc == 0) {
            EXPECT_EQ(speed, c.speed) << std::hex << c.id2;
            EXPECT_EQ(duplex, c.duplex) << std::hex << c.id2;
        }
    }
}

TEST_F(EthernetPort, BringUpWithLinkProgramsTheNegotiatedModeAndIsReady) {
    sim::board::eth_phy_set_mode(5);   // 10 Mb/s full duplex
    bring_up();
    EXPECT_EQ(ETH_BSP_is_ready(), 1u);
    uint32_t maccr = chip_read32(ETH_BASE + ETH_MACCR);
    EXPECT_EQ(maccr & ETH_MACCR_DM, ETH_MACCR_DM);
    EXPECT_EQ(maccr & ETH_MACCR_FES, 0u);
    EXPECT_EQ(chip_read32(ETH_BASE + ETH_MACFFR) & 0x80000001u, 0x80000001u);   // every frame, promiscuous
    EXPECT_EQ(chip_read32(ETH_BASE + ETH_DMABMR) & (1u << 7), 1u << 7);   // enhanced descriptors
    // The PHY's control register: auto-negotiation on, full duplex.
    EXPECT_EQ(sim::board::eth_phy_register(0) & 0x1100, 0x1100);
}

TEST_F(EthernetPort, UnknownModeFailsTheBringUp) {
    sim::board::eth_phy_set_mode(7);
    bring_up();
    std::string out = net_unit::console();
    EXPECT_NE(out.find("(ethernet.cpp) ETH_Init: failed to auto-negotiate"), std::string::npos) << out;
    EXPECT_NE(out.find("(ethernet.cpp) ETH_MACDMA_Config: Failed ETH_Init rv = -1"), std::string::npos) << out;
}

TEST_F(EthernetPort, LinkThatComesLaterIsNegotiatedByTheRetryTimerWhichThenStops) {
    sim::board::eth_phy_set_link(false);
    sim::board::eth_phy_set_mode(1);   // what the link will negotiate: 10 Mb/s half duplex
    bring_up();
    std::string out = net_unit::console();
    EXPECT_NE(out.find("(ethernet.cpp) ETH_Init: NO ETH LINK - PLS CHECK CABLE !!!"), std::string::npos) << out;
    EXPECT_EQ(ETH_BSP_is_ready(), 1u) << out;   // the port is up; the link follows
    // Until then the MAC runs at the configured 100 Mb/s full duplex.
    tx_thread_sleep(600);   // three retries without cable
    EXPECT_EQ(chip_read32(ETH_BASE + ETH_MACCR) & (ETH_MACCR_DM | ETH_MACCR_FES), ETH_MACCR_DM | ETH_MACCR_FES);

    sim::board::eth_phy_set_link(true);
    tx_thread_sleep(500);
    EXPECT_EQ(chip_read32(ETH_BASE + ETH_MACCR) & (ETH_MACCR_DM | ETH_MACCR_FES), 0u);
    TX_TIMER* t = _tx_timer_created_ptr;
    for (ULONG i = 0; i < _tx_timer_created_count && std::string(t->tx_timer_name) != "eth_link_retry_timer"; ++i)
        t = t->tx_timer_created_next;
    ASSERT_EQ(std::string(t->tx_timer_name), "eth_link_retry_timer");
    UINT active = 1;
    tx_timer_info_get(t, nullptr, &active, nullptr, nullptr, nullptr);
    EXPECT_EQ(active, 0u);
}

TEST_F(EthernetPort, HangingSoftwareResetIsReported) {
    sim::chip::gmac_set_reset_stuck(true);
    bring_up();
    std::string out = net_unit::console();
    EXPECT_NE(out.find("Ethernet software reset is unresponsive"), std::string::npos) << out;
    sim::chip::gmac_set_reset_stuck(false);
}

TEST_F(EthernetPort, ConfigurationIsChecked) {
    EXPECT_EQ(ethernet_init(nullptr), VLTR_ERR_INVALID_ARG);
    ethernet_config c{};
    c.isolate_mii = ethernet_isolate_mii(2);
    EXPECT_EQ(ethernet_init(&c), VLTR_ERR_INVALID_ARG);
    EXPECT_EQ(ethernet_is_phy_broadr_reach(), 0);   // nothing answers at PHY address 0
    sim::board::eth_phy_set_address(0);
    sim::board::eth_phy_set_id(0x0143, 0xDC48);
    EXPECT_EQ(ethernet_is_phy_broadr_reach(), 1);
}

TEST_F(EthernetPort, StatisticsComeFromTheMmcCountersAndReset) {
    sim::chip::gmac_register_set(0x118, 7);
    sim::chip::gmac_register_set(0x168, 6);
    sim::chip::gmac_register_set(0x180, 5);
    sim::chip::gmac_register_set(0x194, 1);
    mibstat_ethMib_t m{};
    ASSERT_EQ(mibstat_get_ethMib(&m), VLTR_OK);
    EXPECT_EQ(m.ethTxFrameCnt, 7u);
    EXPECT_EQ(m.ethTxGoodFrameCnt, 6u);
    EXPECT_EQ(m.ethRxFrameCnt, 5u);
    EXPECT_EQ(m.ethRxCrcErrorCnt, 1u);
    EXPECT_EQ(mibstat_reset_ethMib(), VLTR_OK);
    ASSERT_EQ(mibstat_get_ethMib(&m), VLTR_OK);
    EXPECT_EQ(m.ethTxFrameCnt + m.ethTxGoodFrameCnt + m.ethRxFrameCnt + m.ethRxCrcErrorCnt, 0u);
    EXPECT_EQ(mibstat_get_ethMib(nullptr), VLTR_ERR_INVALID_ARG);
}

// The driver, enabled on a pool of its own, with the MAC looping frames back: 1,514 bytes with
// the header go, 1,515 do not; a sent frame comes back through the receive ring and the
// deferred processing; a frame that finds the pool empty is dropped and its descriptors keep
// receiving.
TEST_F(EthernetPort, DriverRingsSendReceiveAndDropWhenThePoolIsEmpty) {
    bring_up();
    static NX_PACKET_POOL pool;
    alignas(16) static unsigned char memory[96 * 1024];
    ASSERT_EQ(nx_packet_pool_create(&pool, "driver test", 1536, memory, sizeof memory), NX_SUCCESS);
    static NX_IP ip;
    ip.nx_ip_default_packet_pool = &pool;
    NX_INTERFACE iface{};
    NX_IP_DRIVER req{};
    req.nx_ip_driver_ptr = &ip;
    req.nx_ip_driver_interface = &iface;
    auto request = [&](UINT cmd, NX_PACKET* p = nullptr) {
        req.nx_ip_driver_command = cmd;
        req.nx_ip_driver_packet = p;
        nx_driver_stm32f2xx(&req);
        return req.nx_ip_driver_status;
    };
    NX_PACKET* p = nullptr;
    ASSERT_EQ(nx_packet_allocate(&pool, &p, NX_IP_PACKET, NX_NO_WAIT), NX_SUCCESS);
    EXPECT_EQ(request(NX_LINK_PACKET_SEND, p), NX_DRIVER_ERROR);   // not enabled yet
    EXPECT_EQ(request(NX_INTERFACE_ATTACH), NX_SUCCESS);
    EXPECT_EQ(request(NX_LINK_INITIALIZE), NX_SUCCESS);
    EXPECT_EQ(pool.nx_packet_pool_total - pool.nx_packet_pool_available, 32u);   // the receive ring
    EXPECT_EQ(request(NX_LINK_ENABLE), NX_SUCCESS);
    EXPECT_EQ(iface.nx_interface_ip_mtu_size, 1500u);
    EXPECT_EQ(iface.nx_interface_link_up, 1u);
    EXPECT_EQ(request(NX_LINK_ENABLE), NX_ALREADY_ENABLED);
    chip_modify32(ETH_BASE + ETH_MACCR, 0, 1u << 12);   // MAC loopback

    ULONG ring = pool.nx_packet_pool_available;
    size_t sent_before = sim::chip::gmac_sent_frames().size();
    for (ULONG payload : {1500ul, 1501ul}) {
        // Only the Ethernet header's room before the payload: the packet holds 1520 bytes.
        ASSERT_EQ(nx_packet_allocate(&pool, &p, NX_PHYSICAL_HEADER, NX_NO_WAIT), NX_SUCCESS);
        ASSERT_LE(p->nx_packet_prepend_ptr + payload, p->nx_packet_data_end);
        std::memset(p->nx_packet_prepend_ptr, 0x5A, payload);
        p->nx_packet_append_ptr = p->nx_packet_prepend_ptr + payload;
        p->nx_packet_length = payload;
        req.nx_ip_driver_physical_address_msw = 0x0200;
        req.nx_ip_driver_physical_address_lsw = 0x00000003;
        EXPECT_EQ(request(NX_LINK_PACKET_SEND, p), payload == 1500 ? NX_SUCCESS : NX_DRIVER_ERROR) << payload;
    }
    auto sent = sim::chip::gmac_sent_frames();
    ASSERT_EQ(sent.size(), sent_before + 1);
    const auto& frame = sent.back();
    ASSERT_EQ(frame.size(), 1514u);
    EXPECT_EQ(frame[0], 0x02);   // destination from the request
    EXPECT_EQ(frame[5], 0x03);
    EXPECT_EQ(frame[12], 0x08);  // IPv4
    EXPECT_EQ(frame[13], 0x00);
    EXPECT_EQ(frame[14], 0x5A);

    // The interrupt recorded both events; the deferred processing releases the sent packet and
    // delivers the frame that came back, header taken off.
    tx_thread_sleep(1);
    EXPECT_EQ(nx_driver_information.nx_driver_information_deferred_events, 5u);
    EXPECT_EQ(request(NX_LINK_DEFERRED_PROCESSING), NX_SUCCESS);
    EXPECT_EQ(ip.nx_ip_packets_received, 1u);
    EXPECT_EQ(pool.nx_packet_pool_available, ring) << "every packet back in the pool or the ring";

    // An empty pool: the frame is dropped, the ring keeps its packets and receives the next one.
    std::vector<NX_PACKET*> hoard;
    while (nx_packet_allocate(&pool, &p, NX_RECEIVE_PACKET, NX_NO_WAIT) == NX_SUCCESS) hoard.push_back(p);
    std::vector<uint8_t> arp(60, 0);
    arp[12] = 0x08;
    arp[13] = 0x06;
    ASSERT_TRUE(sim::chip::gmac_receive(arp.data(), arp.size()));
    tx_thread_sleep(1);
    EXPECT_EQ(request(NX_LINK_DEFERRED_PROCESSING), NX_SUCCESS);
    EXPECT_EQ(nx_driver_counters.receive_drops, 1u);
    EXPECT_EQ(ip.nx_ip_packets_received, 1u);
    for (NX_PACKET* q : hoard) nx_packet_release(q);
    ASSERT_TRUE(sim::chip::gmac_receive(arp.data(), arp.size()));
    tx_thread_sleep(1);
    EXPECT_EQ(request(NX_LINK_DEFERRED_PROCESSING), NX_SUCCESS);
    EXPECT_EQ(ip.nx_ip_packets_received, 2u);

    // Raw frames (the WAVE bridge's): a VLAN-tagged frame may be 4 bytes longer, as Ethernet's.
    struct RawCase {
        ULONG length;
        bool tagged;
        UINT status;
    } raw_cases[] = {{1518, true, NX_SUCCESS}, {1519, true, NX_DRIVER_ERROR}, {1515, false, NX_DRIVER_ERROR},
                     {3018, true, NX_DRIVER_ERROR}};
    const ULONG refused_before = nx_driver_counters.frames_refused;
    const uint32_t oversize = eth_read(0x1A8);   // the MMC's Rx oversize count
    for (const RawCase& c : raw_cases) {
        ASSERT_EQ(nx_packet_allocate(&pool, &p, NX_PHYSICAL_HEADER, NX_NO_WAIT), NX_SUCCESS);
        p->nx_packet_prepend_ptr = p->nx_packet_data_start;
        ULONG fits = std::min<ULONG>(c.length, ULONG(p->nx_packet_data_end - p->nx_packet_prepend_ptr));
        std::memset(p->nx_packet_prepend_ptr, 0x11, fits);
        p->nx_packet_prepend_ptr[12] = c.tagged ? 0x81 : 0x86;
        p->nx_packet_prepend_ptr[13] = c.tagged ? 0x00 : 0xDD;
        p->nx_packet_append_ptr = p->nx_packet_prepend_ptr + fits;
        p->nx_packet_length = c.length;
        EXPECT_EQ(request(NX_LINK_RAW_PACKET_SEND, p), c.status) << c.length;
    }
    EXPECT_EQ(nx_driver_counters.frames_refused - refused_before, 3u);
    sent = sim::chip::gmac_sent_frames();
    ASSERT_EQ(sent.size(), sent_before + 2);
    EXPECT_EQ(sent.back().size(), 1518u);
    tx_thread_sleep(1);
    EXPECT_EQ(request(NX_LINK_DEFERRED_PROCESSING), NX_SUCCESS);   // the tagged frame comes back whole
    EXPECT_EQ(ip.nx_ip_packets_received, 3u);
    EXPECT_EQ(nx_driver_counters.receive_length_errors, 0u);
    EXPECT_EQ(eth_read(0x1A8), oversize);
    // A received frame longer than Ethernet's is counted by the MAC (Rx oversize) and by the
    // driver, which drops it.
    std::vector<uint8_t> giant(1519, 0x22);
    giant[12] = 0x81;
    giant[13] = 0x00;
    ASSERT_TRUE(sim::chip::gmac_receive(giant.data(), giant.size()));
    tx_thread_sleep(1);
    EXPECT_EQ(request(NX_LINK_DEFERRED_PROCESSING), NX_SUCCESS);
    EXPECT_EQ(nx_driver_counters.receive_length_errors, 1u);
    EXPECT_EQ(eth_read(0x1A8), oversize + 1);

    EXPECT_EQ(request(99), NX_DRIVER_ERROR);
    EXPECT_EQ(request(NX_LINK_DISABLE), NX_SUCCESS);
    EXPECT_EQ(iface.nx_interface_link_up, 0u);
    chip_modify32(ETH_BASE + ETH_MACCR, 1u << 12, 0);
}

// The "eth dump" command through a libcli instance.
std::vector<std::string> cli_lines;
void cli_capture(cli_def*, const char* text) { cli_lines.emplace_back(text); }

TEST_F(EthernetPort, EthDumpPrintsEachUnitAndResetsTheMmcCounters) {
    bring_up();
    cli_def* cli = cli_init();
    ASSERT_NE(cli, nullptr);
    cli_print_callback(cli, cli_capture);
    auto dump = [&](const char* unit) {
        cli_lines.clear();
        char arg[16];
        std::snprintf(arg, sizeof arg, "%s", unit);
        char* argv[] = {arg, nullptr};
        return ethernet_info_cli(cli, "eth dump", argv, unit[0] ? 1 : 0);
    };
    struct {
        const char* unit;
        size_t lines;   // with the banner
    } units[] = {{"mac", 20}, {"ts", 13}, {"dma0", 15}, {"mii", 20}, {"mmc", 78}};
    sim::chip::gmac_register_set(0x118, 9);
    for (const auto& u : units) {
        EXPECT_EQ(dump(u.unit), 0) << u.unit;
        EXPECT_EQ(cli_lines.size(), u.lines) << u.unit;
    }
    mibstat_ethMib_t m{};
    mibstat_get_ethMib(&m);
    EXPECT_EQ(m.ethTxFrameCnt, 0u);   // reset after the mmc dump
    dump("mii");
    EXPECT_EQ(cli_lines[4], "Phy Id (03) (0x0003) = 0x1561");
    dump("mac");
    EXPECT_EQ(cli_lines[9], "GMAC Version (0x0020) = 0x00001037");
    EXPECT_EQ(dump("usb"), -1);
    EXPECT_EQ(dump(""), 0);   // the usage
    EXPECT_GE(cli_lines.size(), 2u);
    char* none[] = {nullptr};
    EXPECT_EQ(ethernet_info_cli(cli, "eth show", none, 0), -1);
    cli_done(cli);
}

}  // namespace
