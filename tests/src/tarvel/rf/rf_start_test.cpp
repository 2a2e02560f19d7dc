// The RF side of both devices started on the kernel and the models (no MAC engine) in the order the
// MAC start calls it: rf_common_init, rf_interface_init (0, 1), initialize_phy, initialize_rf_chip
// (0, 1), the DC-offset records, rf_start (0, 1). The models' hidden values are moved first, so
// every result is checked against the model: the stored frequencies, the presets, the DC-offset
// DACs, the LO leakage and the TX IQ corrections; then the threads, the pins, the RF state, and a
// second start that sets the channels again without calibrating again.

#include <unistd.h>

#include <cmath>
#include <cstring>

#include "sim_chip.h"
#include "sim_host.h"
#include "tarvel/bootparam/bootparam_shm.h"
#include "tarvel/rf/dcoc.h"
#include "tarvel/rf/mavrin_cal.h"
#include "tarvel/rf/mavrin_ch.h"
#include "tarvel/rf/rf_ops.h"
#include "tarvel/rf/rf_start.h"
#include "tests/src/tarvel/rf/rf_fixture.h"
#include "tests/support/console_capture.h"

// Brings the RF side of both devices up once, against models whose errors were moved beforehand,
// and compares what the driver found with what the models hide. The cases share the started chip
// and depend on their order: the first needs the state straight after the start, while the second
// moves device 0's channel and hidden errors. Register access that fails by page and model faults
// then show which failures end the program, and those run in child processes so the shared state
// survives. This function stands in for the WLAN device API and reports a width of 10 for either
// device.
int wlan_get_bandwidth(int, uint32_t* bw) {
    *bw = 10;
    return 0;
}

namespace {

constexpr std::array<uint32_t, 2> kFreq = {5860, 5920}, kPins = {10, 13};
// The check rebuilds these as 4 * coarse + fine from two signed four-bit fields. A value such as
// -26 does not fit one field (-8 to 7) and needs both, for example 4 * -6 - 2.
constexpr std::array<sim::board::MavrinLo, 2> kLo = {{{-12, 11}, {19, -26}}};
constexpr std::array<sim::board::MavrinTxIq, 2> kIq = {{{-4.0, 1.05}, {5.5, 0.94}}};
// Indexed by device, then gain. Real and imaginary parts must each fit a signed byte, since the
// check reads them from the two halves of one 16-bit register.
constexpr std::array<std::array<sim::board::MavrinDac, 3>, 2> kDc = {{{{{-61, 44}, {37, -88}, {71, 9}}},
                                                                      {{{93, -2}, {-47, -66}, {-15, 82}}}}};

// The boot loader's parameter area with one entry, in internal SRAM as the launcher leaves it.
constexpr uint32_t kBootArea = 0x4115F000;
// Clearing 64 bytes first leaves nothing of a longer earlier entry behind; the new entry and its
// terminator must fit in them. The address is used directly as a pointer, so the memory has to be
// mapped before the call.
void boot_area(const char* entry) {
    std::memset(reinterpret_cast<void*>(uintptr_t(kBootArea)), 0, 64);
    std::strcpy(reinterpret_cast<char*>(uintptr_t(kBootArea)), entry);
    early_bootparam_init(kBootArea, 1);
}

// Sign-extends a four-bit field: the nibble is moved to the top of a byte so that its sign bit
// becomes the byte's, then shifted back. For v = 0xD03F and shift 12, 0xD becomes 0xD0, which is
// -48, and the result is -3.
int nib(uint16_t v, unsigned shift) { return int8_t(uint8_t((v >> shift & 0xF) << 4)) >> 4; }
// Counts lines that contain the text, not occurrences, since the console was last cleared.
size_t count_logged(const std::string& text) {
    size_t n = 0;
    for (const std::string& line : test_console::syslog_lines()) n += line.find(text) != std::string::npos;
    return n;
}

// Fields not set here are zero. The two devices differ only in the front-end pin and in the
// frequency on which the start leaves both presets.
wlan_rf_params params(int dev) {
    wlan_rf_params p{};
    p.tssi_pslope = 72;
    p.tssi_pintercept = -8157;
    p.gpio_id_front_end_control = kPins[size_t(dev)];
    p.sig_delay = 13;
    p.bb_regulator = 1;
    p.tx_power_dbm8 = 160;
    p.band = RF_BAND_5GHZ;
    p.channel_frequency = uint16_t(kFreq[size_t(dev)]);
    return p;
}

struct RfStartTest : rf_test::RfTest {
    static void SetUpTestSuite() {
        static bool once = false;
        if (!once) {
            sim::host::map_scratch_sram(false);
        }
        rf_test::RfTest::SetUpTestSuite();
        if (once) return;
        once = true;
        // Has to be in place before rf_start: the value 0 makes bit 20 of PHY register 337 end up
        // clear, which the first case checks.
        boot_area("wfp_estimator=0");
        sim::board::mavrin_reset();
        sim::board::mavrin_tuning_targets_set(0, 31, 77);
        sim::board::mavrin_tuning_targets_set(1, 58, 42);
        for (int ch : {0, 1}) {
            sim::board::mavrin_lo_set(ch, kLo[size_t(ch)]);
            sim::board::mavrin_tx_iq_set(ch, kIq[size_t(ch)]);
            for (int g = 0; g < 3; ++g) sim::board::mavrin_dc_optimum_set(ch, g, kDc[size_t(ch)][size_t(g)]);
        }
        // Static, so the table pointer handed over stays valid after the set-up returns.
        static const wlan_pant_lut none{};
        const rf_common_init_params_t tables{&none, 0};
        rf_common_init(&tables);
        for (int dev : {0, 1}) {
            const wlan_rf_params p = params(dev);
            ASSERT_EQ(rf_interface_init(dev, &p, MAVRIN_DEFAULT_I2C_ADDRESS, 1), 0);
        }
        for (int dev : {0, 1}) ASSERT_EQ(initialize_phy(dev, 0x1234), VLTR_OK);
        for (int dev : {0, 1}) ASSERT_EQ(initialize_rf_chip(dev), 0);
        // Comes before rf_start, which copies DC-offset values and treats a failed copy as fatal.
        for (int dev : {0, 1}) ASSERT_EQ(dcoc_init(dev), 0);
        // Cleared here so that the first case counts only the calibrations logged by the two
        // rf_start calls.
        test_console::clear();
        for (int dev : {0, 1}) ASSERT_EQ(rf_start(dev), 0);
    }
    // Replaces the base fixture's reset of the transceiver model, which would wipe the calibrated
    // registers the cases read.
    void SetUp() override {}
    // One chip object serves both devices; its per-channel state is indexed by device number.
    mavrin_rf_chip* chip = mavrin_chip_get(0);
};

TEST_F(RfStartTest, EveryCalibrationMeetsTheModel) {
    for (int ch : {0, 1}) {
        SCOPED_TRACE(ch);
        const mavrin_ch_state& s = chip->rf_ch_state[size_t(ch)];
        for (const freq_tuning_params& e : s.freq_calib_params.band_5g9) {
            const auto [capbank, bias] = sim::board::mavrin_tuning_targets(ch, e.freq);
            EXPECT_EQ(e.capbank, uint32_t(capbank)) << e.freq;
            EXPECT_EQ(e.vco_bias, uint32_t(bias)) << e.freq;
        }
        for (int bw : {0, 1}) EXPECT_EQ(s.bw_tune_result[bw].rx_bb, sim::board::mavrin_bw_codes(ch, bw).rx_bb);
        for (int preset : {0, 1})
            EXPECT_NEAR(sim::board::mavrin_preset_frequency_mhz(ch, preset), kFreq[size_t(ch)], 1e-3) << preset;

        // Each channel has its own DAC page. Preset 1's copy of a gain register lies 8 above
        // preset 0's, so 0x70, 0x74 and 0x76 pair with 0x78, 0x7C and 0x7E.
        const uint8_t dc_page = ch == 0 ? 0x10 : 0x13;
        constexpr std::array<uint8_t, 3> kReg = {0x70, 0x74, 0x76};
        for (size_t g = 0; g < 3; ++g) {
            const uint16_t v = sim::board::mavrin_register(dc_page, kReg[g]);
            // The low byte is the real part and the high byte the imaginary one, both signed. The
            // optimum {-61, 44} is 0x2CC3, and one step off in either part still passes.
            EXPECT_LE(std::abs(int8_t(v & 0xFF) - kDc[size_t(ch)][g].real), 1) << g;
            EXPECT_LE(std::abs(int8_t(v >> 8) - kDc[size_t(ch)][g].imaginary), 1) << g;
            EXPECT_EQ(sim::board::mavrin_register(dc_page, uint8_t(kReg[g] + 8)), v) << "preset 1 copied";
        }
        EXPECT_EQ(dcoc_get_status(ch), MIB_wlanDcocStatus_success);

        const uint8_t lo_page = lo_leakage_page(wlan_rf_channel_t(ch));
        for (uint32_t g = 0; g < 16; ++g) {
            const uint16_t v = sim::board::mavrin_register(lo_page, lo_leakage_reg(0, g));
            // From the top, the nibbles are coarse I, fine I, coarse Q and fine Q: 0xD03F gives I
            // = 4 * -3 + 0 = -12 and Q = 4 * 3 - 1 = 11. Several codes give the same sum (-12 is
            // also 4 * -2 - 4), so the sums are compared and not the raw register.
            EXPECT_LE(std::abs(4 * nib(v, 12) + nib(v, 8) - kLo[size_t(ch)].i), 1) << g;
            EXPECT_LE(std::abs(4 * nib(v, 4) + nib(v, 0) - kLo[size_t(ch)].q), 1) << g;
            EXPECT_EQ(sim::board::mavrin_register(lo_page, lo_leakage_reg(1, g)), v) << "both banks";
        }
        double phase = 0, amp = 0;
        mavrin_tx_iq_phase_reg_get(phy_base_get(ch), &phase);
        mavrin_tx_iq_amplitude_reg_get(phy_base_get(ch), &amp);
        // Phase is in degrees and amplitude a ratio around 1. For device 1 this accepts a phase
        // from 4.9 to 6.1.
        EXPECT_LE(std::fabs(phase - kIq[size_t(ch)].phase_deg), 0.6);
        EXPECT_LE(std::fabs(amp - kIq[size_t(ch)].amplitude), 0.012);

        int enabled = 0;
        EXPECT_EQ(rf_status(ch, &enabled), 0);
        EXPECT_EQ(enabled, 1);
        EXPECT_TRUE(sim::chip::gpio_is_output(kPins[size_t(ch)]));
        EXPECT_TRUE(sim::chip::gpio_level(kPins[size_t(ch)]));
    }
    EXPECT_EQ(sim::chip::phy_register(0, 337) & 0x100000, 0u) << "wfp_estimator 0 clears bit 20";
    EXPECT_EQ(sim::chip::phy_register(1, 337) & 0x100000, 0u);
    for (const char* name : {"RF: DCOC #0", "RF: DCOC #1", "RF: TSSI calibration"}) EXPECT_TRUE(rf_test::thread_named(name)) << name;
    EXPECT_EQ(count_logged("Calibrating LO leakage"), 2u);
    EXPECT_EQ(count_logged("Calibrating Tx IQ"), 2u);
}

TEST_F(RfStartTest, ASecondStartSetsTheChannelsButDoesNotCalibrateAgain) {
    test_console::clear();
    // Moved hidden values that a new calibration would follow.
    sim::board::mavrin_lo_set(0, {5, 5});
    sim::board::mavrin_tx_iq_set(0, {6.5, 0.95});
    // One register stands for each calibration: 0x4F on page 0x12 holds channel A's LO-leakage
    // code for gain 15, and PHY register 331 is part of the TX IQ correction.
    const uint16_t lo_before = sim::board::mavrin_register(0x12, 0x4F);
    const uint32_t phase_before = sim::chip::phy_register(0, 331);
    // Names preset 0 alone, so finding preset 1 on 5900 as well shows that the restart sets both,
    // and from this channel instead of the 5860 in the parameters.
    ASSERT_EQ(rf_set_channel_frequency(0, 0, 5900, 0), 0);
    boot_area("wfp_estimator=10");   // too long for the two-byte read: left alone
    ASSERT_EQ(rf_start(0), 0);
    // The first start had left this bit clear, so the earlier 0 does not carry over. With its
    // terminator "10" takes three bytes, where "0" took two.
    EXPECT_NE(sim::chip::phy_register(0, 337) & 0x100000, 0u) << "the PHY's set-up value kept";
    EXPECT_EQ(count_logged("Calibrating"), 0u);
    EXPECT_EQ(sim::board::mavrin_register(0x12, 0x4F), lo_before);
    EXPECT_EQ(sim::chip::phy_register(0, 331), phase_before);
    // The channels set again, both presets on the channel last set.
    for (int preset : {0, 1}) EXPECT_NEAR(sim::board::mavrin_preset_frequency_mhz(0, preset), 5900.0, 1e-3) << preset;
}

TEST_F(RfStartTest, OperationsAfterStart) {
    int celsius = 0;
    EXPECT_EQ(rf_get_temperature(0, &celsius), 0);
    EXPECT_EQ(celsius, 25);
    // The reading falls as the temperature rises: 20.48 * (900 - 1.2 * (60 + 40)) is 15974.4.
    // Adding 1 and clearing bit 0 rounds it to the nearest even number, 15974.
    sim::board::mavrin_temperature_reading_set(uint16_t(2 * 10.24 * (900 - 1.2 * (60 + 40)) + 1) & ~1);
    EXPECT_EQ(rf_get_temperature(1, &celsius), 0);
    EXPECT_EQ(celsius, 60) << "a warmer reading";
    // Puts the model back to 25 degrees: 20.48 * (900 - 1.2 * 65) is 16834.56, and the nearest
    // even number is 16834.
    sim::board::mavrin_temperature_reading_set(16834);

    // Gains go in as tenths and are stored as eighths in 11-bit two's complement: 15 becomes 1.5 *
    // 8 = 12, and -1 becomes -0.8, rounded to -1, which reads 2047. Values out of range are
    // limited to 1023 either way, so -2000 reads 2048 - 1023 = 1025. The entry for 15 comes last
    // because the getter below reads index 1 back.
    struct {
        int index, tenths;
        uint32_t reg, shift, field;
    } const gains[] = {{0, -1, 346, 11, 2047}, {1, 2000, 347, 0, 1023}, {2, -2000, 347, 11, 1025}, {1, 15, 347, 0, 12}};
    for (const auto& g : gains) {
        ASSERT_EQ(rf_set_sample_gain(0, g.index, g.tenths), VLTR_OK);
        EXPECT_EQ(sim::chip::phy_register(0, g.reg) >> g.shift & 0x7FF, g.field) << g.tenths;
    }
    int tenths = 0;
    ASSERT_EQ(rf_get_sample_gain(0, 1, &tenths), 0);
    EXPECT_EQ(tenths, 15);

    // Before RX IQ calibration the getters answer 5, even after a set.
    ASSERT_EQ(rf_set_rx_iq_imbalance_phase(0, 30), 0);
    EXPECT_EQ(rf_get_rx_iq_imbalance_phase(0, &tenths), 5);
    EXPECT_EQ(rf_get_rx_iq_imbalance_amplitude(0, &tenths), 5);
    int done = -1;
    ASSERT_EQ(rf_rx_iq_imbalance_calibrate_status_get(&done), 0);
    EXPECT_EQ(done, 0) << "pending";

    // The stored front-end state: nothing touched.
    rf_test::frames();
    sim::chip::phy_writes_take(0);
    EXPECT_EQ(rf_set_front_end_connected(0, 0), 0);
    EXPECT_EQ(rf_test::frames(), std::vector<std::string>{});
    EXPECT_EQ(sim::chip::phy_writes_take(0), (std::vector<std::pair<uint32_t, uint32_t>>{}));
    EXPECT_TRUE(sim::chip::gpio_level(10));

    uint16_t lo = 0x7777;
    // Gains run from 0 to 15, so 16 is the first index refused.
    EXPECT_EQ(rf_get_lo_leakage(0, &lo, 16), 2);
    EXPECT_EQ(rf_get_lo_leakage(0, &lo, 15), 0);
    EXPECT_EQ(lo, sim::board::mavrin_register(0x12, 0x4F));
    EXPECT_EQ(rf_set_tx_iq_imbalance_phase(1, -35), 0);
    ASSERT_EQ(rf_get_tx_iq_imbalance_phase(1, &tenths), 0);
    // The phase passes through a register of limited resolution, so it may come back one tenth
    // off.
    EXPECT_NEAR(tenths, -35, 1);
    // The upper byte of the address is the page and the lower byte the register: 0x1040 is
    // register 0x40 on page 0x10.
    EXPECT_EQ(read_rf(0, 0x1040), sim::board::mavrin_register(0x10, 0x40));

    // The mode registers of channel B, through device 1: a round trip that rf_status reads.
    uint16_t cfg0 = 0, cfg1 = 0;
    ASSERT_EQ(rf_read_config(WLAN_RF_CHANNEL_B, &cfg0, &cfg1), 0);
    EXPECT_EQ(cfg0, sim::board::mavrin_register(0x13, 0x40));
    EXPECT_EQ(cfg1, sim::board::mavrin_register(0x13, 0x41));
    ASSERT_EQ(rf_write_config(WLAN_RF_CHANNEL_B, cfg0, uint16_t(cfg1 & ~0x8u)), 0);
    EXPECT_EQ(sim::board::mavrin_register(0x13, 0x41), cfg1 & ~0x8u);
    int enabled = 0;
    EXPECT_EQ(rf_status(1, &enabled), 4) << "a mode bit of channel B cleared";
    // Restores the cleared bit, as the started chip is shared with the other cases.
    ASSERT_EQ(rf_write_config(WLAN_RF_CHANNEL_B, cfg0, cfg1), 0);
    EXPECT_EQ(rf_status(1, &enabled), 0);
    EXPECT_EQ(enabled, 1);
    // A null pointer and a channel outside A and B are refused with the same code, 2.
    EXPECT_EQ(rf_read_config(WLAN_RF_CHANNEL_A, nullptr, &cfg1), 2);
    EXPECT_EQ(rf_write_config(wlan_rf_channel_t(2), 0, 0), 2);
}

// Register access that fails on chosen pages and otherwise goes to the transceiver over I2C.
std::array<bool, 256> failing_page{};
// With no page marked, the five wrappers behave like plain I2C access. A marked page answers -1
// without any transfer.
int failing_read(mavrin_rf_chip* c, uint8_t page, uint8_t reg, uint16_t* v) {
    return failing_page[page] ? -1 : mavrin_i2c_read_reg(c, page, reg, v);
}
int failing_write(mavrin_rf_chip* c, uint8_t page, uint8_t reg, uint16_t v) {
    return failing_page[page] ? -1 : mavrin_i2c_write_reg(c, page, reg, v);
}
int failing_set(mavrin_rf_chip* c, uint8_t page, uint8_t reg, uint8_t bit) {
    return failing_page[page] ? -1 : mavrin_i2c_set_bit_reg(c, page, reg, bit);
}
int failing_clear(mavrin_rf_chip* c, uint8_t page, uint8_t reg, uint8_t bit) {
    return failing_page[page] ? -1 : mavrin_i2c_clear_bit_reg(c, page, reg, bit);
}
int failing_field(mavrin_rf_chip* c, uint8_t page, uint8_t reg, uint8_t shift, uint8_t bits, uint16_t v) {
    return failing_page[page] ? -1 : mavrin_i2c_write_field_reg(c, page, reg, shift, bits, v);
}
constexpr mavrin_reg_access_ops kFailing = {failing_read, failing_write, failing_set, failing_clear, failing_field};

TEST_F(RfStartTest, AFailedDcocCopyOrLoLeakageAtStartIsFatal) {
    // The kernel's threads are already running, and a plain fork would copy only the calling one.
    // This style runs the program afresh in the child, so the suite set-up has started both
    // devices there before the statement breaks something.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Device 0 is started although the failing page is channel B's, so the DC-offset copy covers
    // more than the device's own channel.
    EXPECT_DEATH(
        {
            failing_page[0x13] = true;   // channel B's DAC page
            chip->ops = &kFailing;
            rf_start(0);
        },
        "Could not copy DCOC values");
    // Runs in a child of its own, so page 0x13 works again and the start gets past the DC-offset
    // copy. The calibrated flag has to be cleared, or the start would skip the LO-leakage step as
    // on any second start.
    EXPECT_DEATH(
        {
            failing_page[0x12] = true;   // channel A's LO-leakage page
            chip->ops = &kFailing;
            rf_device_get(0)->lo_leakage_calibrated = 0;
            rf_start(0);
        },
        "LO leakage and calibration failed");
}

// Broken hardware invariants stop the unit, in a child process.
TEST_F(RfStartTest, AChannelStartThatFailsIsFatal) {
    // gtest restores its flags after each test, so the style has to be chosen again here.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The same call succeeded in the set-up, so the stuck tuner is what makes it fail.
    EXPECT_DEATH(
        {
            sim::board::mavrin_fault_set(sim::board::MavrinFault::bw_tuner_stuck, true);
            initialize_rf_chip(0);
        },
        "mavrin CH init failed");
    // A refused I2C transfer on the other device ends in the same fatal message as the stuck
    // tuner, so the text alone does not tell the two causes apart.
    EXPECT_DEATH(
        {
            sim::board::mavrin_inject_nack(sim::board::MavrinNack::data_frame);
            initialize_rf_chip(1);
        },
        "mavrin CH init failed");
}

}  // namespace
