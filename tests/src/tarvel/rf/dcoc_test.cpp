// DC-offset correction on the models: the start's bisection against the model's hidden optima
// (moved from their defaults), the thread following a drifting LOW optimum one step per interval,
// the threshold, the enabled flag, saturation, the thread's copy after a calibration, crossed I
// and Q, the status and the device checks.

#include <cstdlib>
#include <cstring>

#include "tarvel/rf/dcoc.h"
#include "tarvel/rf/mavrin_ch.h"
#include "tests/src/tarvel/rf/rf_start_fixture.h"

namespace {

using sim::board::MavrinDac;

// The start's configuration with a one-second interval.
constexpr dcoc_ioctl kFastDcoc = {0, {1, 60, 60, 60, 50}, {}, 0};
// Register page of each channel, indexed by channel number.
constexpr std::array<uint8_t, 2> kPage = {0x10, 0x13};
// Indexed by channel, then gain, each entry being {real, imaginary}. Gains 0, 1 and 2 belong to
// registers 0x70, 0x74 and 0x76, and gain 2 is the LOW one the thread follows. Keep new values
// within -102 to 101, as the status cases below expect 3 beyond that range.
constexpr std::array<std::array<MavrinDac, 3>, 2> kOptima = {{{{{-61, 44}, {37, -88}, {71, 9}}}, {{{93, -2}, {-47, -66}, {-15, 82}}}}};

// Reads a DAC pair straight from the model, past the driver. The low byte is the real part and the
// high byte the imaginary part, both signed: 0xA825 gives {37, -88}.
MavrinDac dac(int ch, uint8_t reg) {
    const uint16_t v = sim::board::mavrin_register(kPage[size_t(ch)], reg);
    return {int8_t(v & 0xFF), int8_t(v >> 8)};
}
// Inverse of dac(). The casts to uint8_t stop a negative real part from spreading its sign bits
// over the high byte: pack(-128, 127) is 0x7F80.
uint16_t pack(int real, int imaginary) { return uint16_t(uint8_t(int8_t(real)) | uint8_t(int8_t(imaginary)) << 8); }

// One tick is half a millisecond, so 2000 ticks make one interval of the one-second configuration.
void wait_ticks(ULONG ticks) { tx_thread_sleep(ticks); }

// Shares one running DCOC instance per device among all the cases. Registers, optima and the
// crossing flag carry over from one case to the next; only the enabled flag and the forced
// readings are put back around each.
struct DcocTest : rf_test::RfStartedTest {
    static void SetUpTestSuite() {
        rf_test::RfStartedTest::SetUpTestSuite();
        // googletest calls the suite setup again on a repeated run in the same process, while the
        // devices must be initialised and configured only once.
        static bool once = false;
        if (once) return;
        once = true;
        // The optima have to be in place before the configuration below, because that is where the
        // start calibration searches for them.
        for (int ch : {0, 1})
            for (int g = 0; g < 3; ++g) sim::board::mavrin_dc_optimum_set(ch, g, kOptima[size_t(ch)][size_t(g)]);
        for (int dev : {0, 1}) {
            ASSERT_EQ(dcoc_init(dev), 0);
            ASSERT_EQ(vltr_dcoc_configuration(dev, mavrin_chip_get(0), &kFastDcoc, RF_FEM_TYPE_NONE), 0);
        }
    }
    void SetUp() override {
        rf_test::RfStartedTest::SetUp();
        ASSERT_EQ(dcoc_set_enabled(0, 0), 0);   // the cases below step by hand unless they say
        ASSERT_EQ(dcoc_set_enabled(1, 0), 0);
    }
    // Takes the forced readings away so that the next case measures the model again. It runs even
    // when a case stops at a failed ASSERT, which is why the cases don't clear their own
    // overrides.
    void TearDown() override {
        sim::chip::phy_wfp_override(0, std::nullopt);
        sim::chip::phy_wfp_override(1, std::nullopt);
    }
};

// Calls no calibration itself but reads what the configuration in SetUpTestSuite left in the DACs.
// It compares with kOptima, so it has to run before the cases that move channel 0's LOW optimum or
// overwrite register 0x76.
TEST_F(DcocTest, StartCalibrationFindsTheModelsOptima) {
    for (int ch : {0, 1}) {
        SCOPED_TRACE(ch);
        constexpr std::array<uint8_t, 3> kReg = {0x70, 0x74, 0x76};
        for (size_t g = 0; g < 3; ++g) {
            const MavrinDac got = dac(ch, kReg[g]), want = kOptima[size_t(ch)][g];
            EXPECT_LE(std::abs(got.real - want.real), 1) << g;
            EXPECT_LE(std::abs(got.imaginary - want.imaginary), 1) << g;
            // Preset 1 of each gain sits 8 registers higher: 0x70 pairs with 0x78, 0x74 with 0x7C
            // and 0x76 with 0x7E.
            const MavrinDac p1 = dac(ch, uint8_t(kReg[g] + 8));
            EXPECT_EQ(p1.real, got.real) << "preset 1 of gain " << g;
            EXPECT_EQ(p1.imaginary, got.imaginary);
        }
        EXPECT_EQ(dcoc_get_status(ch), MIB_wlanDcocStatus_success);
    }
    EXPECT_TRUE(rf_test::thread_named("RF: DCOC #0"));
    EXPECT_TRUE(rf_test::thread_named("RF: DCOC #1"));
    // The start's copy into preset 1 (the driver's own copy of the DACs) keeps them so.
    ASSERT_EQ(mavrin_copy_dcoc_regs(mavrin_chip_get(0), WLAN_RF_CHANNEL_A), 0);
    EXPECT_EQ(sim::board::mavrin_register(0x10, 0x7E), sim::board::mavrin_register(0x10, 0x76));
}

TEST_F(DcocTest, TheThreadFollowsADriftingLowOptimumOneStepPerInterval) {
    const MavrinDac start = dac(0, 0x76);
    // Relative to the calibrated value, not to kOptima, because the calibration may end one off.
    // The larger distance, 3, sets the number of steps: (+1, -1), (+2, -2), (+3, -2).
    const MavrinDac target{start.real + 3, start.imaginary - 2};
    sim::board::mavrin_dc_optimum_set(0, 2, target);
    const MavrinDac high_before = dac(0, 0x70);
    ASSERT_EQ(dcoc_set_enabled(0, 1), 0);
    // Holds only changes, beginning with the start value, so its size is the number of steps plus
    // one.
    std::vector<MavrinDac> seen = {start};
    // Generous bound: one step a second, five steps at most, on a loaded machine.
    for (int i = 0; i < 60 * 20 && (seen.back().real != target.real || seen.back().imaginary != target.imaginary); ++i) {
        // Polling about twenty times per interval catches every step on its own; 60 * 20 polls of
        // 50 ms give up after about a minute.
        wait_ticks(100);   // 50 ms
        const MavrinDac now = dac(0, 0x76);
        if (now.real != seen.back().real || now.imaginary != seen.back().imaginary) seen.push_back(now);
    }
    ASSERT_EQ(dcoc_set_enabled(0, 0), 0);
    ASSERT_EQ(seen.back().real, target.real);
    ASSERT_EQ(seen.back().imaginary, target.imaginary);
    for (size_t i = 1; i < seen.size(); ++i) {
        EXPECT_LE(std::abs(seen[i].real - seen[i - 1].real), 1) << i;
        EXPECT_LE(std::abs(seen[i].imaginary - seen[i - 1].imaginary), 1) << i;
    }
    EXPECT_EQ(seen.size(), 4u) << "three steps: both parts move together while both are off";
    EXPECT_EQ(dac(0, 0x70).real, high_before.real) << "only LOW moves";
    EXPECT_EQ(sim::board::mavrin_register(0x10, 0x7E), pack(start.real, start.imaginary)) << "preset 1 is not active";
}

TEST_F(DcocTest, DisabledTouchesNoRegister) {
    // Leaves the real part 10 away from its optimum, so an enabled thread would have something to
    // correct.
    sim::board::mavrin_dc_optimum_set(0, 2, {dac(0, 0x76).real + 10, 0});
    // Both logs are emptied here, so whatever they hold after the wait was written during it.
    rf_test::frames();
    sim::chip::phy_writes_take(0);
    wait_ticks(2000 * 3);   // three intervals
    EXPECT_EQ(rf_test::frames(), std::vector<std::string>{});
    EXPECT_EQ(sim::chip::phy_writes_take(0), (std::vector<std::pair<uint32_t, uint32_t>>{}));
}

TEST_F(DcocTest, ThresholdSaturationAndCrossedIq) {
    dcoc_ctrl* r = dcoc_device_get(0);
    ASSERT_NE(r, nullptr);
    // Forces the next reading of channel 0 and runs a single step in the test's own thread. The
    // periodic thread is disabled by SetUp and can't add a step of its own.
    const auto step_with = [&](int real, int imaginary, uint32_t count) {
        sim::chip::phy_wfp_override(0, sim::chip::PhyWfp{real, imaginary, count});
        dcoc_periodic_step(r);
    };
    // A step works from its copy of the register and would not notice a value set directly in the
    // model. Setting the crossing flag, even to its present value, makes the next step read the
    // register afresh.
    const auto set_low = [&](uint16_t v) {
        sim::board::mavrin_register_set(0x10, 0x76, v);
        ASSERT_EQ(dcoc_set_iq_cross(0, r->iq_cross_enable), 0);   // the copy is read again
    };
    // A positive DC lowers its DAC part by one and a negative DC raises it. 513 over 5 samples is
    // about 120,234, halved 60,117, just over the threshold. In the saturation rows a step would
    // carry 127 to 128 or -128 to -129, so the register must stay as it was.
    struct {
        uint16_t before;
        int real, imaginary;
        uint32_t count;
        uint16_t after;
        const char* what;
    } const cases[] = {
        // 512 over 5 samples: 120,000, halved: exactly the threshold of 60,000.
        {pack(10, 20), 512, -512, 5, pack(10, 20), "at the threshold: nothing"},
        {pack(10, 20), 513, -513, 5, pack(9, 21), "just above: one step toward zero DC each"},
        {pack(10, 20), 513, 0, 5, pack(9, 20), "only the part above moves"},
        {pack(127, -128), -30000, 30000, 32, pack(127, -128), "saturated, not wrapped"},
        {pack(-128, 127), 30000, -30000, 32, pack(-128, 127), "saturated the other way"},
    };
    for (const auto& c : cases) {
        set_low(c.before);
        step_with(c.real, c.imaginary, c.count);
        EXPECT_EQ(sim::board::mavrin_register(0x10, 0x76), c.after) << c.what;
    }
    // Crossed I and Q: the real part lives in the high byte for reads and writes alike.
    ASSERT_EQ(dcoc_set_iq_cross(0, 1), 0);
    sim::board::mavrin_register_set(0x10, 0x76, pack(10, 20));   // real 20 (high), imaginary 10 (low)
    // The negative real DC raises the high byte from 20 to 21, and the zero imaginary DC leaves
    // the low byte alone. Without crossing, the result would be pack(11, 20).
    step_with(-30000, 0, 32);
    EXPECT_EQ(sim::board::mavrin_register(0x10, 0x76), pack(10, 21));
    // SetUp does not reset this flag, so it is put back here for the cases that follow.
    ASSERT_EQ(dcoc_set_iq_cross(0, 0), 0);
}

TEST_F(DcocTest, ACalibrationRefreshesTheThreadsCopy) {
    dcoc_ctrl* r = dcoc_device_get(0);
    dcoc_periodic_step(r);   // the copy is taken
    // {71 - 30, 9 + 25} = {41, 34}, far enough from the old optimum to tell a fresh copy from a
    // stale one.
    const MavrinDac moved{kOptima[0][2].real - 30, kOptima[0][2].imaginary + 25};
    sim::board::mavrin_dc_optimum_set(0, 2, moved);
    ASSERT_EQ(dcoc_calibrate(0), 0);
    const MavrinDac calibrated = dac(0, 0x76);
    EXPECT_LE(std::abs(calibrated.real - moved.real), 1);
    EXPECT_LE(std::abs(calibrated.imaginary - moved.imaginary), 1);
    // Forced only after the calibration, which has to measure the model. -30000 over 32 samples is
    // far beyond the threshold, so real moves up by one and imaginary stays.
    sim::chip::phy_wfp_override(0, sim::chip::PhyWfp{-30000, 0, 32});
    dcoc_periodic_step(r);
    EXPECT_EQ(sim::board::mavrin_register(0x10, 0x76), pack(calibrated.real + 1, calibrated.imaginary))
        << "one step from the calibration, not from the old copy";
}

TEST_F(DcocTest, StatusDevicesAndConversion) {
    // Both bytes count, each as a signed value: -102 (0x9A) to 101 (0x65) gives 2, while 102
    // (0x66) or -103 (0x99) in either byte gives 3.
    struct {
        uint8_t reg;
        uint16_t value;
        int status;
    } const cases[] = {{0x70, 0x0066, 3}, {0x70, 0x0099, 3}, {0x70, 0x0065, 2}, {0x70, 0x009A, 2},
                       {0x71, 0x6600, 3}, {0x74, 0x1299, 3}, {0x76, 0x659A, 2}, {0x76, 0x7F80, 3}};
    for (const auto& c : cases) {
        // Put back after each case, so that only one register at a time is out of the ordinary.
        const uint16_t saved = sim::board::mavrin_register(0x13, c.reg);
        sim::board::mavrin_register_set(0x13, c.reg, c.value);
        EXPECT_EQ(dcoc_get_status(1), c.status) << std::hex << int(c.reg) << " " << c.value;
        sim::board::mavrin_register_set(0x13, c.reg, saved);
    }
    int enabled = 0;
    uint32_t seconds = 0;
    dc_parameter dc{};
    dc_hw_entry entry{};
    // The nearest numbers on either side of the valid devices 0 and 1; each entry point has to
    // check both ends.
    for (int dev : {-1, 2}) {
        EXPECT_EQ(dcoc_read_average_wfp(dev, 0, &dc), -22);
        EXPECT_EQ(dcoc_high_mid_table_to_user(dev, 27, &entry), -22);
        EXPECT_EQ(dcoc_wfp_to_user(dev, &entry, 0), -22);
        EXPECT_EQ(dcoc_get_wfp_interval(dev, &seconds), -22);
        EXPECT_EQ(dcoc_set_wfp_interval(dev, 5), -22);
        EXPECT_EQ(dcoc_set_enabled(dev, 1), -22);
        EXPECT_EQ(dcoc_get_enabled(dev, &enabled), -22);
        EXPECT_EQ(dcoc_set_iq_cross(dev, 1), -22);
        EXPECT_EQ(dcoc_calibrate(dev), -22);
        EXPECT_EQ(dcoc_calibrate_low(dev, 0), -22);
        EXPECT_EQ(dcoc_get_status(dev), -22);
        EXPECT_EQ(vltr_dcoc_configuration(dev, mavrin_chip_get(0), &kFastDcoc, RF_FEM_TYPE_NONE), -22);
    }
    // The rows fit sum * 1,200,000 / (1024 * count), halved outside calibration and cut toward
    // zero: -1 over 32 is -18.3 and becomes -18. A count of 0 yields 0 instead of a division.
    struct {
        int16_t sum;
        uint32_t count;
        bool calibration;
        int64_t dc;
    } const conv[] = {{512, 5, true, 120000}, {512, 5, false, 60000}, {-512, 5, false, -60000},
                      {1, 32, true, 36}, {-1, 32, false, -18}, {100, 0, true, 0}, {32767, 32, true, 1199963}};
    for (const auto& c : conv) EXPECT_EQ(dcoc_convert(c.sum, c.count, c.calibration), c.dc) << c.sum << "/" << c.count;
    dc_hw_entry e{};
    ASSERT_EQ(dcoc_high_mid_table_to_user(1, 27, &e), 0);
    EXPECT_EQ(e.cnt, 32u);
    // The device is valid here, so this refusal comes from the index 35.
    EXPECT_EQ(dcoc_high_mid_table_to_user(1, 35, &e), -22);
}

// The long-term WFP average for the command line: halved outside calibration mode, and a negative
// DC stays negative in the entry (not its low 32 bits zero-extended, 4,294,907,296).
TEST_F(DcocTest, TheLongTermWfpAverageKeepsItsSign) {
    // Halved like the periodic readings: -1 over 5 samples is -117.2, cut to -117, and -32768 over
    // 32 samples is exactly -600,000.
    struct {
        int real, imaginary;
        int64_t want_real, want_img;
    } const cases[] = {{-512, 512, -60000, 60000}, {512, -1, 60000, -117}, {-32768, -32768, -600000, -600000}};
    for (const auto& c : cases) {
        sim::chip::phy_wfp_override(0, sim::chip::PhyWfp{c.real, c.imaginary, c.real == -32768 ? 32u : 5u});
        dc_hw_entry e{};
        ASSERT_EQ(dcoc_wfp_to_user(0, &e, DCOC_GAIN_LOW), 0);
        EXPECT_EQ(e.real, c.want_real) << c.real;
        EXPECT_EQ(e.img, c.want_img) << c.imaginary;
    }
    dc_hw_entry e{};
    EXPECT_EQ(dcoc_wfp_to_user(2, &e, DCOC_GAIN_LOW), -22);
    EXPECT_EQ(dcoc_wfp_to_user(-1, &e, DCOC_GAIN_LOW), -22);
}

}  // namespace
