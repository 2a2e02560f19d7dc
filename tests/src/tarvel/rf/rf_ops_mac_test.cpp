// The RF API's operations that reach the MAC driver or the GRFI path, on both devices started
// by the MAC tests' user: diversity (device 0 drives device 1's PHY, the MAC keeps the flag), the
// transceiver register through the GRFI, the TX event's delay, the signal mapping and the
// TX-signals word.

#include <gtest/gtest.h>

#include "sim_chip.h"
#include "tarvel/rf/rf_api.h"
#include "tarvel/rf/rf_ops.h"
#include "tarvel/rf/tssi.h"
#include "tests/src/tarvel/wlan/mac_test_user.h"

namespace {

// Drives RF API operations on two running devices and checks their effect in the PHY and GRFI
// models as well as through the API's own getters. The suite set-up brings the platform up and
// starts both devices, and the cases then share that running state. For that reason they switch
// diversity off again and put the signal mapping and the TX-signals word back before they end.
struct RfOpsMacTest : ::testing::Test {
    static void SetUpTestSuite() {
        // gtest runs the suite set-up again when tests are repeated in one process; the flag keeps
        // the running devices from being started twice.
        static bool once = false;
        if (once) return;
        once = true;
        mac_test::platform_up();
        mac_test::StartOptions o;
        o.address = {{{0x02, 0, 0, 0, 0, 1}, {0x02, 0, 0, 0, 0, 2}}};
        const auto rc = mac_test::start(o);
        ASSERT_EQ(rc[0], VLTR_OK);
        ASSERT_EQ(rc[1], VLTR_OK);
    }
};

uint32_t phy(unsigned dev, uint32_t reg) { return sim::chip::phy_register(dev, reg); }

TEST_F(RfOpsMacTest, TxDiversityByTheCyclicShift) {
    struct Case {
        uint8_t csd;
        uint32_t spread;
    };
    for (const Case& c : {Case{0, 0x3F}, Case{1, 0x03}, Case{4, 0x0F}, Case{2, 0x07}}) {
        SCOPED_TRACE(int(c.csd));
        // Diversity stays on between rounds, so from the second case on this changes the shift of
        // a running set-up.
        ASSERT_EQ(rf_set_diversity_csd(c.csd), 0);
        ASSERT_EQ(rf_set_tx_diversity(1), 0);
        // The shift binds tighter than &, so this takes bits 14 to 12 and the next line bits 9 to
        // 4. For csd 4 they hold 4 and 0x0F, together 0x40F0.
        EXPECT_EQ(phy(0, 396) >> 12 & 7, uint32_t(c.csd & 7));
        EXPECT_EQ(phy(0, 396) >> 4 & 0x3F, c.spread);
        EXPECT_EQ(phy(1, 396) & 2, 2u);
        EXPECT_EQ(phy(1, 410), 0x40404040u);
        EXPECT_EQ(phy(1, 411), 0x40404040u);
        int32_t on = 0;
        EXPECT_EQ(rf_get_tx_diversity(&on), 0);
        EXPECT_EQ(on, 1);
    }
    // A new shift while diversity is on is applied at once.
    ASSERT_EQ(rf_set_diversity_csd(1), 0);
    EXPECT_EQ(phy(0, 396) >> 4 & 0x3F, 0x03u);
    ASSERT_EQ(rf_set_tx_diversity(0), 0);
    EXPECT_EQ(phy(1, 396) & 2, 0u);
    EXPECT_EQ(phy(1, 410), 0x33300000u);
    EXPECT_EQ(phy(1, 411), 0x403C3936u);
    int32_t on = 1;
    EXPECT_EQ(rf_get_tx_diversity(&on), 0);
    EXPECT_EQ(on, 0);
    // Switching diversity off keeps the chosen shift.
    uint8_t csd = 0;
    EXPECT_EQ(rf_get_diversity_csd(&csd), 0);
    EXPECT_EQ(csd, 1);
}

TEST_F(RfOpsMacTest, RxDiversityAndItsCounter) {
    ASSERT_EQ(rf_set_rx_diversity(1), 0);
    EXPECT_EQ(phy(0, 396) & 1, 1u);
    EXPECT_EQ(phy(1, 396) & 1, 1u);
    int on = 0;
    EXPECT_EQ(rf_get_rx_diversity(&on), 0);
    EXPECT_EQ(on, 1);
    ASSERT_EQ(rf_set_rx_diversity(0), 0);
    EXPECT_EQ(phy(1, 396) & 1, 0u);
    // 210 is 0xD2, so its upper four bits select counter 13.
    sim::chip::phy_counter_set(0, (210 >> 4) & 0xF, 77);
    uint32_t count = 0;
    EXPECT_EQ(rf_get_diversity_counter(&count), 0);
    EXPECT_EQ(count, 77u);
    EXPECT_EQ(phy(0, 275), 0u);
}

TEST_F(RfOpsMacTest, TheGrfiPath) {
    EXPECT_EQ(read_RF_reg(0, 0x20), 0x00B0u) << "the transceiver's revision through GRFI 0";
    uint8_t delay = 0;
    ASSERT_EQ(rf_grfi_write_delay(1, 10), 0);
    ASSERT_EQ(rf_grfi_read_delay(1, &delay), 0);
    EXPECT_EQ(delay, 10);
    // An id of 2 gets 1 here but 5 from the TX-signals setter below, so the error codes differ by
    // call.
    EXPECT_EQ(rf_grfi_read_delay(2, &delay), 1);
    int32_t cfg = 0;
    ASSERT_EQ(rf_set_grfi_sig_mapping_cfg(0, GRFI_SIG_MAPPING_EXT_LNA), 0);
    ASSERT_EQ(rf_get_grfi_sig_mapping_cfg(0, &cfg), 0);
    EXPECT_EQ(cfg, GRFI_SIG_MAPPING_EXT_LNA);
    rf_set_grfi_sig_mapping_cfg(0, GRFI_SIG_MAPPING_DEFAULT);
    // Saved because device 1 would otherwise stay silenced for whatever runs next.
    uint32_t kept = 0, word = 0;
    ASSERT_EQ(rf_get_grfi_tx_signals(1, &kept), 0);
    ASSERT_EQ(rf_set_grfi_tx_signals(1, 0x80000000u), 0);
    EXPECT_TRUE(sim::chip::grfi_tx_silenced(1));
    EXPECT_EQ(rf_get_grfi_tx_signals(1, &word), 0);
    EXPECT_EQ(word, 0x80000000u);
    ASSERT_EQ(rf_set_grfi_tx_signals(1, kept), 0);
    EXPECT_FALSE(sim::chip::grfi_tx_silenced(1));
    EXPECT_EQ(rf_set_grfi_tx_signals(2, 0), 5);
}

}  // namespace
