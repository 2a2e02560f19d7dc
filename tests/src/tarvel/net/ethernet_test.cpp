// The Ethernet port on the MAC and PHY models: negotiated speed and duplex by PHY family, a
// link that comes later through the retry timer, a hanging software reset, the driver's frame
// size limit and the MAC statistics.

#include <gtest/gtest.h>

#include <string>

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

// The driver, enabled on a pool of its own: 1,514 bytes with the header go, 1,515 do not.
TEST_F(EthernetPort, DriverFramesUpTo1514BytesWithTheirHeader) {
    bring_up();
    static NX_PACKET_POOL pool;
    alignas(16) static unsigned char memory[16 * 1024];
    ASSERT_EQ(nx_packet_pool_create(&pool, "driver test", 1600, memory, sizeof memory), NX_SUCCESS);
    static NX_IP ip;
    ip.nx_ip_default_packet_pool = &pool;
    NX_INTERFACE iface{};
    NX_IP_DRIVER req{};
    req.nx_ip_driver_ptr = &ip;
    req.nx_ip_driver_interface = &iface;
    req.nx_ip_driver_command = NX_LINK_PACKET_SEND;
    NX_PACKET* p = nullptr;
    ASSERT_EQ(nx_packet_allocate(&pool, &p, NX_IP_PACKET, NX_NO_WAIT), NX_SUCCESS);
    req.nx_ip_driver_packet = p;
    nx_driver_stm32f2xx(&req);
    EXPECT_EQ(req.nx_ip_driver_status, NX_DRIVER_ERROR);   // not enabled yet
    for (UINT cmd : {NX_INTERFACE_ATTACH, NX_LINK_INITIALIZE, NX_LINK_ENABLE}) {
        req.nx_ip_driver_command = cmd;
        nx_driver_stm32f2xx(&req);
        EXPECT_EQ(req.nx_ip_driver_status, NX_SUCCESS) << cmd;
    }
    EXPECT_EQ(iface.nx_interface_ip_mtu_size, 1500u);
    EXPECT_EQ(iface.nx_interface_link_up, 1u);
    nx_driver_stm32f2xx(&req);
    EXPECT_EQ(req.nx_ip_driver_status, NX_ALREADY_ENABLED);

    ULONG available = pool.nx_packet_pool_available;
    for (ULONG payload : {1500ul, 1501ul}) {
        ASSERT_EQ(nx_packet_allocate(&pool, &p, NX_IP_PACKET, NX_NO_WAIT), NX_SUCCESS);
        p->nx_packet_append_ptr = p->nx_packet_prepend_ptr + payload;
        p->nx_packet_length = payload;
        req.nx_ip_driver_command = NX_LINK_PACKET_SEND;
        req.nx_ip_driver_packet = p;
        nx_driver_stm32f2xx(&req);
        EXPECT_EQ(req.nx_ip_driver_status, payload == 1500 ? NX_SUCCESS : NX_DRIVER_ERROR) << payload;
        EXPECT_EQ(pool.nx_packet_pool_available, available) << "packet released";
    }
    req.nx_ip_driver_command = 99;
    nx_driver_stm32f2xx(&req);
    EXPECT_EQ(req.nx_ip_driver_status, NX_DRIVER_ERROR);
    req.nx_ip_driver_command = NX_LINK_DISABLE;
    nx_driver_stm32f2xx(&req);
    EXPECT_EQ(iface.nx_interface_link_up, 0u);
}

}  // namespace
