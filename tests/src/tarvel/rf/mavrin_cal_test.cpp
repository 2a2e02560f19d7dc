// TX IQ and LO-leakage calibration over the transceiver model's loop-back: the hidden LO leakage
// and TX IQ imbalance (moved from their defaults) are found within one search step, gains below
// the lowest calibrated take its value, both banks agree, the set-up is undone, an ADC that never
// finishes ends at its bound, and the PHY's IQ register formats in a table.

#include <cmath>

#include "sim_chip.h"
#include "tarvel/rf/grfi.h"
#include "tarvel/rf/mavrin_cal.h"
#include "tarvel/rf/tssi.h"
#include "tests/src/tarvel/rf/rf_start_fixture.h"

namespace {

// The calibration tests plant an error in the transceiver model, let the driver search for it, and
// compare the correction left in the registers with the planted one. LO leakage results are read
// from the transceiver's registers, TX IQ results from the PHY's. The other tests check ADC reads,
// a single-register read and the PHY's number formats. They share chip 0 and one model.
constexpr uint32_t kPhy0 = 0x41005000, kPhy1 = 0x411CD000;

// Sign-extends a 4-bit field by moving it to the top of a byte and shifting it back
// arithmetically. With v = 0xD000 and shift 12, 0xD becomes 0xD0, which is -48, and the result is
// -3.
int nib(uint16_t v, unsigned shift) { return int8_t(uint8_t((v >> shift & 0xF) << 4)) >> 4; }
sim::board::MavrinLo correction(uint16_t v) { return {4 * nib(v, 12) + nib(v, 8), 4 * nib(v, 4) + nib(v, 0)}; }

bool logged(const std::string& text) {
    for (const std::string& line : test_console::syslog_lines())
        if (line.find(text) != std::string::npos) return true;
    return false;
}

struct CalTest : rf_test::RfStartedTest {
    // Hides the base's function, so it must call it. The flag is set before the assertions, so the
    // TSSI tables are set up at most once per process, even when the suite is repeated.
    static void SetUpTestSuite() {
        rf_test::RfStartedTest::SetUpTestSuite();
        static bool once = false;
        if (once) return;
        once = true;
        static constexpr tssi_init_params kParams = {72, -8157, 70, -8000, 0, RF_FEM_TYPE_NONE};
        for (int dev : {0, 1}) ASSERT_NE(tssi_init_db(dev, &kParams), nullptr);
    }
    mavrin_rf_chip* chip = mavrin_chip_get(0);
};

TEST_F(CalTest, LoLeakageFindsTheHiddenCorrectionOnEveryGain) {
    // Coarse I at -3 on channel A (found by the downward search), and another on B.
    const std::array<sim::board::MavrinLo, 2> hidden = {{{-12, 11}, {19, -26}}};
    for (int ch : {0, 1}) sim::board::mavrin_lo_set(ch, hidden[size_t(ch)]);
    for (wlan_rf_channel_t ch : {WLAN_RF_CHANNEL_A, WLAN_RF_CHANNEL_B}) {
        SCOPED_TRACE(int(ch));
        const uint32_t tx_signals = grfi_tx_signals_get(ch);
        const uint16_t adc_ctrl = sim::board::mavrin_register(0, 0x35);
        ASSERT_EQ(mavrin_lo_leakage(chip, ch, 6, 15), 0);
        const uint8_t page = lo_leakage_page(ch);
        for (uint32_t g = 6; g < 16; ++g) {
            const sim::board::MavrinLo got = correction(sim::board::mavrin_register(page, lo_leakage_reg(0, g)));
            EXPECT_LE(std::abs(got.i - hidden[ch].i), 1) << g;
            EXPECT_LE(std::abs(got.q - hidden[ch].q), 1) << g;
        }
        // Only gains 6 to 15 were calibrated, so gain 2, for example, must hold gain 6's value in
        // both banks.
        for (uint32_t g = 0; g < 16; ++g) {
            const uint16_t want = sim::board::mavrin_register(page, lo_leakage_reg(0, g < 6 ? 6 : g));
            EXPECT_EQ(sim::board::mavrin_register(page, lo_leakage_reg(0, g)), want) << g;
            EXPECT_EQ(sim::board::mavrin_register(page, lo_leakage_reg(1, g)), want) << "the other bank, " << g;
        }
        EXPECT_EQ(grfi_tx_signals_get(ch), tx_signals) << "set-up undone";
        EXPECT_EQ(sim::board::mavrin_register(0, 0x35), adc_ctrl);
        EXPECT_EQ(sim::chip::phy_register(unsigned(ch), 211), 0u) << "the tone off";
    }
    // The sum alone does not prove which coarse step was found: -12 is -3 * 4 + 0 but also -2 * 4
    // - 4. This pins the coarse nibble of channel A's gain 15, the register that the getter must
    // return below.
    EXPECT_EQ(nib(sim::board::mavrin_register(0x12, 0x4F), 12), -3);
    uint16_t v = 0;
    EXPECT_EQ(lo_leakage_reg_get(chip, WLAN_RF_CHANNEL_A, 15, &v), 0);
    EXPECT_EQ(v, sim::board::mavrin_register(0x12, 0x4F));
    EXPECT_EQ(lo_leakage_reg_get(nullptr, WLAN_RF_CHANNEL_A, 15, &v), 2);
    EXPECT_EQ(lo_leakage_reg_get(chip, WLAN_RF_CHANNEL_A, 15, nullptr), 2);
}

TEST_F(CalTest, TxIqFindsTheHiddenImbalance) {
    const std::array<sim::board::MavrinTxIq, 2> hidden = {{{-4.0, 1.05}, {5.5, 0.94}}};
    for (int ch : {0, 1}) sim::board::mavrin_tx_iq_set(ch, hidden[size_t(ch)]);
    for (wlan_rf_channel_t ch : {WLAN_RF_CHANNEL_A, WLAN_RF_CHANNEL_B}) {
        SCOPED_TRACE(int(ch));
        mavrin_iq_tx(chip, ch, 16, 6);
        double phase = 0, amp = 0;
        ASSERT_EQ(mavrin_tx_iq_phase_reg_get(phy_base_get(int(ch)), &phase), 0);
        ASSERT_EQ(mavrin_tx_iq_amplitude_reg_get(phy_base_get(int(ch)), &amp), 0);
        EXPECT_LE(std::fabs(phase - hidden[ch].phase_deg), 0.5 + 0.1) << phase;   // a step and the register's 10 bits
        // 1.0 is stored as 256, so one code is about 0.004 and half a code the 0.002 added to the
        // search step of 0.01.
        EXPECT_LE(std::fabs(amp - hidden[ch].amplitude), 0.01 + 0.002) << amp;
    }
}

TEST_F(CalTest, AnAdcThatNeverFinishesEndsAtItsBound) {
    sim::board::mavrin_fault_set(sim::board::MavrinFault::adc_stuck, true);
    (void)read_adc(chip, WLAN_RF_CHANNEL_A);
    // Cleared before the checks, because the second read needs a conversion that finishes.
    sim::board::mavrin_fault_set(sim::board::MavrinFault::adc_stuck, false);
    EXPECT_TRUE(logged("read_adc: ADC conversion did not finish"));
    // Outside the loop-back the converter reads the temperature sensor: 16834 is 0x41C2, bits 4..15 0x41C.
    EXPECT_NEAR(read_adc(chip, WLAN_RF_CHANNEL_A), 300.0 * 0x41C / 4095, 1e-9);
}

TEST_F(CalTest, ReadActiveReadsPageZeroRegister1A) {
    // An 8-bit register of the transceiver (channel B's synthesiser mode).
    const uint16_t before = sim::board::mavrin_register(0, 0x1A);
    sim::board::mavrin_register_set(0, 0x1A, 0xA5);
    EXPECT_EQ(mavrin_read_active(chip), 0xA5);
    sim::board::mavrin_register_set(0, 0x1A, before);
    EXPECT_EQ(mavrin_read_active(nullptr), 0);
}

TEST_F(CalTest, IqRegisterFormats) {
    // The ratio is scaled by 256 into a 10-bit two's complement field and limited to 511 either
    // way: -0.5 is -128, stored as 896, and -2.5 stops at -511, stored as 513.
    struct {
        double ratio;
        uint32_t reg;
    } const amp[] = {{1.0, 256}, {2.0, 511}, {-0.5, 896}, {-2.5, 513}, {0.93, 238}};
    for (const auto& c : amp) {
        ASSERT_EQ(mavrin_tx_iq_amplitude_reg_set(kPhy1, c.ratio), 0);
        EXPECT_EQ(sim::chip::phy_register(1, 330), c.reg) << c.ratio;
    }
    // The cosine sits in the upper half and the sine in the lower, each scaled by 512, limited to
    // 511 either way and kept in 10 bits. For -7 degrees they are 508 (0x1FC) and -62 (0x3C2).
    struct {
        double deg;
        uint32_t reg;
    } const phase[] = {{0, 0x01FF0000}, {90, 0x000001FF}, {-90, 0x00000201}, {30, 0x01BB0100}, {-7, 0x01FC03C2}};
    for (const auto& c : phase) {
        ASSERT_EQ(mavrin_tx_iq_phase_reg_set(kPhy1, c.deg), 0);
        EXPECT_EQ(sim::chip::phy_register(1, 331), c.reg) << c.deg;
    }
    double d = 0;
    // Reads back the last table row; the rounded pair 508 and -62 stands for about -6.96 degrees,
    // hence the tolerance.
    ASSERT_EQ(mavrin_tx_iq_phase_reg_get(kPhy1, &d), 0);
    EXPECT_NEAR(d, -7.0, 0.1);
    EXPECT_EQ(mavrin_tx_iq_phase_reg_set(0, 1.0), 2);
    EXPECT_EQ(mavrin_tx_iq_amplitude_reg_get(0, &d), 2);
    for (int tenths : {-30, 0, 15, 60}) {
        int back = 0;
        ASSERT_EQ(mavrin_rx_iq_amplitude_reg_set(kPhy0, tenths), 0);
        ASSERT_EQ(mavrin_rx_iq_amplitude_reg_get(kPhy0, &back), 0);
        EXPECT_NEAR(back, tenths, 1) << tenths;
    }
}

}  // namespace
