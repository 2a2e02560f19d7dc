// The Ethernet PHY's register rules: the power-on values, the self-clearing reset, read-only
// status and identifier, link and auto-negotiation in the status word, an empty management
// address reading all ones, and the negotiated mode where each KSZ family reports it.

#include <gtest/gtest.h>

#include "sim_board.h"

namespace {

using sim::board::eth_phy;

struct EthPhyTest : ::testing::Test {
    EthPhyTest() { sim::board::eth_phy_reset_model(); }
    ~EthPhyTest() override { sim::board::eth_phy_reset_model(); }
};

TEST_F(EthPhyTest, PowerOnValuesAndWriteRules) {
    struct {
        unsigned reg;
        uint16_t value;
    } const power_on[] = {{0, 0x1000}, {1, 0x782D}, {2, 0x0022}, {3, 0x1561}, {4, 0x01E1}, {5, 0x45E1}};
    for (const auto& r : power_on) EXPECT_EQ(eth_phy().mdio_read(1, r.reg), r.value) << r.reg;
    EXPECT_EQ(eth_phy().mdio_read(0, 3), 0xFFFF) << "nobody at address 0";
    EXPECT_EQ(eth_phy().mdio_read(1, 32), 0xFFFF);

    for (unsigned reg : {1u, 2u, 3u}) {
        uint16_t before = eth_phy().mdio_read(1, reg);
        eth_phy().mdio_write(1, reg, 0);
        EXPECT_EQ(eth_phy().mdio_read(1, reg), before) << "read-only " << reg;
    }
    eth_phy().mdio_write(0, 4, 0);   // another address: ignored
    EXPECT_EQ(eth_phy().mdio_read(1, 4), 0x01E1);

    eth_phy().mdio_write(1, 0, 0x2100);   // forced 100 Mb/s full duplex
    EXPECT_EQ(eth_phy().mdio_read(1, 0), 0x2100);
    EXPECT_EQ(eth_phy().mdio_read(1, 1) & 0x0020, 0) << "no auto-negotiation";
    eth_phy().mdio_write(1, 0, 0x8000);
    EXPECT_EQ(eth_phy().mdio_read(1, 0), 0x1000) << "reset clears itself and restores auto-negotiation";
    eth_phy().mdio_write(1, 0, 0x1200);
    EXPECT_EQ(eth_phy().mdio_read(1, 0), 0x1000) << "restart clears itself";
    EXPECT_EQ(eth_phy().mdio_read(1, 1) & 0x0024, 0x0024);
}

TEST_F(EthPhyTest, LinkAndTheNegotiatedModeByFamily) {
    struct {
        const char* what;
        uint16_t id2;
        bool link;
        uint16_t mode;
        unsigned reg;
        uint16_t mask, expect;   // of the vendor register
        uint16_t status;         // link and negotiation-complete bits
    } const cases[] = {
        {"0x1560 family, 100 full", 0x1561, true, 6, 30, 0x0007, 6, 0x0024},
        {"0x1550 family, 10 half", 0x1552, true, 1, 30, 0x0007, 1, 0x0024},
        {"0x1450 family", 0x1450, true, 5, 31, 0x0700, 5 << 8, 0x0024},
        {"0x1510 family", 0x1513, true, 2, 31, 0x001C, 2 << 2, 0x0024},
        {"still negotiating", 0x1561, true, 0, 30, 0x0007, 0, 0x0004},
        {"no cable", 0x1561, false, 6, 30, 0x0007, 0, 0x0000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sim::board::eth_phy_reset_model();
        sim::board::eth_phy_set_id(0x0022, c.id2);
        sim::board::eth_phy_set_link(c.link);
        sim::board::eth_phy_set_mode(c.mode);
        EXPECT_EQ(eth_phy().mdio_read(1, 1) & 0x0024, c.status);
        EXPECT_EQ(eth_phy().mdio_read(1, c.reg) & c.mask, c.expect);
        // The rest of the vendor register keeps what the driver wrote (the 50 MHz clock bit).
        eth_phy().mdio_write(1, 31, 0x0080);
        EXPECT_EQ(eth_phy().mdio_read(1, 31) & 0x0080, 0x0080);
    }
    sim::board::eth_phy_reset_model();
    sim::board::eth_phy_set_address(4);
    EXPECT_EQ(eth_phy().mdio_read(1, 2), 0xFFFF);
    EXPECT_EQ(eth_phy().mdio_read(4, 2), 0x0022);
}

}  // namespace
