// The transceiver's channel start and tuning on the transceiver model: every operating frequency
// calibrated to the model's capbank and VCO-bias targets (moved away from their defaults, so the
// searches are checked against the model and not against the driver), the bandwidth tuner's codes,
// the presets as the model decodes them, the stored results reused, the tuner and search faults,
// and the arithmetic in tables. The 700 MHz and dual-transceiver programs run on a register fake.

#include <map>
#include <string>

#include "tarvel/rf/mavrin_ch.h"
#include "tarvel/rf/mavrin_tune.h"
#include "tests/src/tarvel/rf/rf_fixture.h"
#include "tests/support/console_capture.h"

namespace {

using sim::board::MavrinBwCodes;
using sim::board::MavrinFault;

// Most tests set targets in the transceiver model, run the driver's channel start or tuning, and
// compare the stored results and registers with what the model reports. A channel start fills the
// per-frequency entries and bandwidth codes in the chip structure, and a later set_channel reuses
// an entry whose frequency matches exactly or calibrates anew. Tests that depend on stored results
// therefore start the channel first. The chip structure outlives a single test, so the fixture
// resets the part that would suppress a LUT load. The frequencies here are in the order of the
// band_5g9 entries, since the tests pair them by index.
constexpr std::array<uint32_t, 7> kFreqs = {5860, 5870, 5880, 5890, 5900, 5910, 5920};

bool logged(const std::string& text) {
    for (const std::string& line : test_console::syslog_lines())
        if (line.find(text) != std::string::npos) return true;
    return false;
}

struct TuneTest : rf_test::RfTest {
    // The chip is initialised once per process and then shared by the tests, which use it through
    // the chip and ops members.
    static void SetUpTestSuite() {
        rf_test::RfTest::SetUpTestSuite();
        static bool once = false;
        if (once) return;
        once = true;
        ASSERT_EQ(mavrin_chip_init(mavrin_chip_get(0), RF_BAND_5GHZ, mavrin_chip_ops_get(0)), 0);
    }
    void SetUp() override {
        rf_test::RfTest::SetUp();
        test_console::clear();
        // The driver skips the TX LUT when the range is the one it loaded last. A pointer left by
        // an earlier test could hide a load that the next test expects.
        for (mavrin_ch_state& s : chip->rf_ch_state) s.last_configured_lut = nullptr;
    }
    // Targets and codes away from the model's defaults, different per channel.
    static void move_targets() {
        sim::board::mavrin_tuning_targets_set(0, 23, 88);
        sim::board::mavrin_tuning_targets_set(1, 61, 35);
        sim::board::mavrin_bw_codes_set(0, 0, {0x31, 0x07});
        sim::board::mavrin_bw_codes_set(0, 1, {0x3A, 0x12});
        sim::board::mavrin_bw_codes_set(1, 0, {0x29, 0x05});
        sim::board::mavrin_bw_codes_set(1, 1, {0x2E, 0x16});
    }
    mavrin_rf_chip* chip = mavrin_chip_get(0);
    const mavrin_reg_access_ops* ops = mavrin_chip_ops_get(0);
};

// The expected values are asked of the model for each frequency, because its targets vary with
// frequency as well as with channel.
TEST_F(TuneTest, ChannelStartCalibratesEveryFrequencyToTheModelsTargets) {
    move_targets();
    for (wlan_rf_channel_t ch : {WLAN_RF_CHANNEL_A, WLAN_RF_CHANNEL_B}) {
        SCOPED_TRACE(int(ch));
        ASSERT_EQ(mavrin_ch_start(chip, ch, RF_BAND_5GHZ, ops), 0);
        const mavrin_ch_state& s = chip->rf_ch_state[ch];
        for (size_t i = 0; i < kFreqs.size(); ++i) {
            const freq_tuning_params& e = s.freq_calib_params.band_5g9[i];
            const auto [capbank, bias] = sim::board::mavrin_tuning_targets(int(ch), kFreqs[i]);
            EXPECT_EQ(e.freq, kFreqs[i]);
            EXPECT_EQ(e.capbank, uint32_t(capbank)) << kFreqs[i];
            EXPECT_EQ(e.vco_bias, uint32_t(bias)) << kFreqs[i];
            EXPECT_EQ(e.ref_div, 512u);
            EXPECT_EQ(e.unlock_detect_div_ratio, mavrin_unlock_detect_divisor(kFreqs[i]));
        }
        for (uint32_t bw : {0u, 1u}) {
            const MavrinBwCodes want = sim::board::mavrin_bw_codes(int(ch), int(bw));
            EXPECT_EQ(s.bw_tune_result[bw].rx_bb, want.rx_bb) << bw;
            EXPECT_EQ(s.bw_tune_result[bw].tx_bb, want.tx_bb) << bw;
        }
        // The last frequency calibrated stays on preset 0 and is copied into preset 1.
        EXPECT_NEAR(sim::board::mavrin_preset_frequency_mhz(int(ch), 0), 5920.0, 1e-3);
        EXPECT_NEAR(sim::board::mavrin_preset_frequency_mhz(int(ch), 1), 5920.0, 1e-3);
        // Calibration runs on preset 0 and must leave it active, although preset 1 now holds the
        // same frequency.
        EXPECT_EQ(sim::board::mavrin_active_preset(int(ch)), 0);
        EXPECT_EQ(sim::board::mavrin_register(kMavrinChannelPage[ch], 0x40), 0x0105u);
        EXPECT_EQ(sim::board::mavrin_register(kMavrinChannelPage[ch], 0x47), 0x810Fu);
        EXPECT_EQ(sim::board::mavrin_register(kMavrinChannelPage[ch], 0x50), 0x1900u) << "B0's RX gain table";
        EXPECT_EQ(sim::board::mavrin_register(kMavrinChannelPage[ch], 0x6F), 0x9292u);
        EXPECT_EQ(sim::board::mavrin_register(0, ch == WLAN_RF_CHANNEL_A ? 0x29 : 0x2A), 0xA000u | 1184u)
            << "lock detector of 5920 MHz";
    }
    // A return code of 0 is not enough here: a failed capbank search only logs, stores a fallback
    // value and lets the start go on.
    EXPECT_FALSE(logged("Lock check failed"));
    EXPECT_FALSE(logged("procedure failed"));
}

TEST_F(TuneTest, TuningReusesStoredResultsAndCalibratesOtherFrequencies) {
    move_targets();
    ASSERT_EQ(mavrin_ch_start(chip, WLAN_RF_CHANNEL_A, RF_BAND_5GHZ, ops), 0);
    // A stored frequency on preset 1: the stored values, and the model decodes 5870 there.
    sim::board::mavrin_tuning_targets_set(0, 70, 10);   // a search now would find other values
    // The fourth value of the inner braces picks the preset, here 1, and the last value is the
    // bandwidth in MHz.
    vltr_channel_extended_t req{{5870, 0, 0, 1, 0}, 10};
    ASSERT_EQ(set_channel(chip, WLAN_RF_CHANNEL_A, &req, true), 0);
    EXPECT_NEAR(sim::board::mavrin_preset_frequency_mhz(0, 1), 5870.0, 1e-3);
    const freq_tuning_params& e5870 = chip->rf_ch_state[0].freq_calib_params.band_5g9[1];
    // Page 12 is channel A's synthesiser page for preset 1. Its register 0x42 holds the capbank in
    // bits 0 to 6 and the VCO bias in bits 9 to 15.
    EXPECT_EQ(sim::board::mavrin_register(12, 0x42) & 0x7F, e5870.capbank);
    EXPECT_EQ(uint32_t(sim::board::mavrin_register(12, 0x42) >> 9), e5870.vco_bias);
    // The base target was 23 and 5870 MHz lies one step above it. A new search would have followed
    // the base of 70 set after the start.
    EXPECT_EQ(e5870.capbank, uint32_t(23 + 1)) << "the stored entry is not touched";
    EXPECT_EQ(sim::board::mavrin_register(7, 0x43), 0x31u) << "10 MHz code";
    EXPECT_EQ(sim::board::mavrin_register(9, 0x41), 0x07u);
    EXPECT_EQ(sim::board::mavrin_register(1, 0x42) >> 1 & 7, 3u) << "LNA bias at 5870";
    uint16_t p = 0, q = 0;
    mavrin_pna_bias(&e5870, true, &p, &q);
    EXPECT_EQ(sim::board::mavrin_register(1, 0x43) & 0x3F, q);
    EXPECT_EQ(sim::board::mavrin_register(1, 0x43) >> 8 & 0x1F, p);

    // 5875 has no stored entry: a full calibration on the preset, against the moved targets.
    ASSERT_EQ(mavrin_phy_mode_set(chip, WLAN_RF_CHANNEL_A, 1), 0);
    req = {{5875, 0, 0, 1, 0}, 20};
    ASSERT_EQ(set_channel(chip, WLAN_RF_CHANNEL_A, &req, false), 0);
    EXPECT_NEAR(sim::board::mavrin_frequency_mhz(0), 5875.0, 1e-3);
    const auto [capbank, bias] = sim::board::mavrin_tuning_targets(0, 5875);
    EXPECT_EQ(sim::board::mavrin_register(12, 0x42) & 0x7F, uint32_t(capbank));
    EXPECT_EQ(uint32_t(sim::board::mavrin_register(12, 0x42) >> 9), uint32_t(bias));
    EXPECT_EQ(sim::board::mavrin_register(7, 0x43), 0x3Au) << "20 MHz code";
    EXPECT_EQ(sim::board::mavrin_register(7, 0x42) >> 15, 1u);
    EXPECT_EQ(sim::board::mavrin_register(9, 0x42) >> 8 & 1, 1u);
    // The frequency was calibrated but has no table entry to take a bias from, so the fixed value
    // applies, as in the last rows of the table in Arithmetic.
    EXPECT_EQ(sim::board::mavrin_register(1, 0x43) & 0x3F, 31u) << "no stored entry: q = 31";
}

TEST_F(TuneTest, TxLutIsLoadedOncePerRange) {
    // Tunes channel B on preset 0 with 10 MHz; only the centre frequency changes, so the LUT range
    // is the one thing that varies between calls.
    const auto tune = [&](uint32_t cf) {
        vltr_channel_extended_t req{{cf, 0, 0, 0, 0}, 10};
        return set_channel(chip, WLAN_RF_CHANNEL_B, &req, false);
    };
    ASSERT_EQ(mavrin_ch_start(chip, WLAN_RF_CHANNEL_B, RF_BAND_5GHZ, ops), 0);
    ASSERT_EQ(tune(5860), 0);
    EXPECT_EQ(sim::board::mavrin_register(0x14, 0x6F), 3586u) << "range 6";
    // The zero is a marker: if the driver loaded the table again for 5880 MHz, 3586 would return
    // to this register.
    sim::board::mavrin_register_set(0x14, 0x6F, 0);
    ASSERT_EQ(tune(5880), 0);
    EXPECT_EQ(sim::board::mavrin_register(0x14, 0x6F), 0u) << "same range: not written again";
    ASSERT_EQ(tune(5800), 0);
    EXPECT_EQ(sim::board::mavrin_register(0x14, 0x40), 8128u);
    EXPECT_EQ(sim::board::mavrin_register(0x14, 0x6F), 3667u) << "range 5";
    EXPECT_EQ(sim::board::mavrin_register(0x14, 0x60), 2306u);
    // Has to come before the 5925 MHz request, which logs this very text.
    EXPECT_FALSE(logged("No TX LUT table matches"));
    ASSERT_EQ(tune(5925), 0);
    EXPECT_EQ(sim::board::mavrin_register(0x14, 0x6F), 3586u) << "above every range: the last";
    EXPECT_TRUE(logged("No TX LUT table matches frequency 5925"));
}

TEST_F(TuneTest, LutSelectionByFrequency) {
    // The rows probe both sides of a range's edge, such as 5350 and 5355, and a frequency above
    // the last range. The index counts from 0, so index 5 is what the load test calls range 6.
    struct {
        uint32_t freq;
        size_t range;
    } const cases[] = {{5180, 0}, {5350, 0}, {5355, 1}, {5500, 1}, {5600, 2}, {5751, 4}, {5860, 5}, {5920, 5}, {5925, 5}};
    for (const auto& c : cases)
        EXPECT_EQ(mavrin_tx_lut_select(chip, c.freq), &tx_5_g_lut_config_b0[c.range]) << c.freq;
}

TEST_F(TuneTest, Arithmetic) {
    // The carrier is divided by 60, or by 50 on channel B, and the remainder is kept as a fraction
    // of 2^22, rounded down. 5860 / 60 is 97 and two thirds, and two thirds of 4194304 gives
    // 2796202. For 760 MHz the dividend is 8 * 760 = 6080, so both rows give 101 and 1398101.
    struct {
        wlan_rf_channel_t ch;
        uint32_t freq, integer, fraction;
    } const ratios[] = {
        {WLAN_RF_CHANNEL_A, 5860, 97, 2796202},   // 5860 / 60
        {WLAN_RF_CHANNEL_A, 5920, 98, 2796202},
        {WLAN_RF_CHANNEL_A, 5880, 98, 0},
        {WLAN_RF_CHANNEL_B, 5920, 118, 1677721},  // B0 channel B: 5920 / 50
        {WLAN_RF_CHANNEL_B, 5900, 118, 0},
        {WLAN_RF_CHANNEL_A, 760, 101, 1398101},   // 700 MHz: eight times the carrier
        {WLAN_RF_CHANNEL_A, 6080, 101, 1398101},
    };
    for (const auto& r : ratios) {
        freq_div_ratio got{};
        ASSERT_EQ(mavrin_calc_div_ratio(chip, r.ch, r.freq, &got), 0);
        EXPECT_EQ(got.integer, r.integer) << r.freq;
        EXPECT_EQ(got.fraction, r.fraction) << r.freq;
    }
    freq_div_ratio unused{};
    EXPECT_EQ(mavrin_calc_div_ratio(chip, wlan_rf_channel_t(2), 5860, &unused), -22);

    // The divisor is the frequency over 5, again after the factor of eight for 700 MHz: 5860 / 5 =
    // 1172 and 6080 / 5 = 1216.
    struct {
        uint32_t freq, divisor;
    } const divisors[] = {{5860, 1172}, {5920, 1184}, {760, 1216}, {6080, 1216}};
    for (const auto& d : divisors) EXPECT_EQ(mavrin_unlock_detect_divisor(d.freq), d.divisor) << d.freq;

    // The bias falls as the frequency rises, and a limit belongs to the lower range: 5390 still
    // gives 7 and 5391 gives 6.
    struct {
        uint32_t freq;
        uint16_t lna;
    } const lna[] = {{5180, 7}, {5390, 7}, {5391, 6}, {5500, 6}, {5640, 5}, {5800, 4}, {5801, 3}, {5920, 3}, {5925, 3}};
    for (const auto& l : lna) EXPECT_EQ(mavrin_lna_bias(l.freq), l.lna) << l.freq;

    // With a stored entry on B0 the pair follows the VCO bias, and q is twice p. Without an entry,
    // or on another revision, the bias is ignored and the pair is fixed at 15 and 31.
    struct {
        bool stored, b0;
        uint32_t bias;
        uint16_t p, q;
    } const pna[] = {{true, true, 20, 8, 16}, {true, true, 0, 7, 14}, {true, true, 127, 36, 72},
                     {false, true, 20, 15, 31}, {true, false, 20, 15, 31}};
    for (const auto& c : pna) {
        freq_tuning_params e{};
        e.vco_bias = c.bias;
        uint16_t p = 0, q = 0;
        mavrin_pna_bias(c.stored ? &e : nullptr, c.b0, &p, &q);
        EXPECT_EQ(p, c.p) << c.bias;
        EXPECT_EQ(q, c.q) << c.bias;
    }
    // Each channel has two neighbouring pages, one per preset: 11 and 12 for A, 13 and 14 for B.
    EXPECT_EQ(mavrin_get_page_synth(WLAN_RF_CHANNEL_A, 0), 11);
    EXPECT_EQ(mavrin_get_page_synth(WLAN_RF_CHANNEL_B, 1), 14);
}

// Unlike a capbank search that does not settle, an unfinished bandwidth tune ends the start, and
// the same -11 reaches the caller. The 10 MHz tune of the channel is the one reported.
TEST_F(TuneTest, ATunerThatNeverFinishesFailsTheStart) {
    sim::board::mavrin_fault_set(MavrinFault::bw_tuner_stuck, true);
    EXPECT_EQ(mavrin_ch_start(chip, WLAN_RF_CHANNEL_A, RF_BAND_5GHZ, ops), -11);
    EXPECT_TRUE(logged("mavrin_bw_start_tune: failed to finish bandwidth tune"));
    EXPECT_TRUE(logged("BW tune failed for ch0 band=10Mhz"));
    EXPECT_TRUE(logged("Failed to probe mavrin ch rc=-11"));
}

// 63 is stored for each frequency, and the VCO-bias search still runs afterwards and reaches the
// model's targets.
TEST_F(TuneTest, ACapbankSearchThatNeverSettlesStores63AndGoesOn) {
    sim::board::mavrin_fault_set(MavrinFault::capbank_unsettled, true);
    ASSERT_EQ(mavrin_ch_start(chip, WLAN_RF_CHANNEL_B, RF_BAND_5GHZ, ops), 0);
    for (const freq_tuning_params& e : chip->rf_ch_state[1].freq_calib_params.band_5g9) {
        EXPECT_EQ(e.capbank, 63u) << e.freq;
        EXPECT_EQ(e.vco_bias, uint32_t(sim::board::mavrin_tuning_targets(1, e.freq).second)) << e.freq;
    }
    EXPECT_TRUE(logged("capbank procedure failed, restore to initial value"));
}

// The refused data frame is the first mode LUT write, so the error has to pass from the register
// access up through the start unchanged.
TEST_F(TuneTest, ARefusedFrameEndsTheStart) {
    sim::board::mavrin_inject_nack(sim::board::MavrinNack::data_frame);
    EXPECT_EQ(mavrin_ch_start(chip, WLAN_RF_CHANNEL_A, RF_BAND_5GHZ, ops), -1);
    EXPECT_TRUE(logged("mavrin_mode_lut_config: Failed write page 0x10, reg 0x40, lut 0x105"));
    EXPECT_TRUE(logged("failed to set mode lut table rc=-1"));
    // The mutex was released: the next start runs.
    EXPECT_EQ(mavrin_ch_start(chip, WLAN_RF_CHANNEL_A, RF_BAND_5GHZ, ops), 0);
}

TEST_F(TuneTest, ArgumentsAreChecked) {
    EXPECT_EQ(mavrin_ch_start(chip, WLAN_RF_CHANNEL_A, RF_BAND_5GHZ, nullptr), -22);
    EXPECT_EQ(mavrin_ch_start(chip, WLAN_RF_CHANNEL_A, RF_BAND_UNDEF, ops), -22);
    EXPECT_EQ(mavrin_probe_ch(chip, wlan_rf_channel_t(2)), -22);
    EXPECT_EQ(mavrin_bandwidth_calib_set(chip, WLAN_RF_CHANNEL_A, 2), -22);
    vltr_channel_extended_t zero{{0, 0, 0, 0, 0}, 10};
    EXPECT_EQ(set_channel(chip, WLAN_RF_CHANNEL_A, &zero, false), -22);
    EXPECT_TRUE(logged("Illegal freq 0"));
    // Presets are 0 and 1, so 2 is the first value out of range.
    EXPECT_EQ(mavrin_ch_freq_set(chip, WLAN_RF_CHANNEL_A, 2, 5860, nullptr, false), -22);
}

// Each source register gets a value made of its own page and number, so a copy from the wrong page
// or offset shows. On page 0x13, 0x1370 from register 0x70 must arrive in 0x78.
TEST_F(TuneTest, DcocCopyFillsPresetOne) {
    for (uint8_t page : {0x10, 0x13})
        for (uint8_t r = 0x70; r < 0x78; ++r) sim::board::mavrin_register_set(page, r, uint16_t(page << 8 | r));
    ASSERT_EQ(mavrin_copy_dcoc_regs(chip, WLAN_RF_CHANNEL_A), 0);
    for (uint8_t page : {0x10, 0x13})
        for (uint8_t r = 0x78; r < 0x80; ++r) EXPECT_EQ(sim::board::mavrin_register(page, r), uint16_t(page << 8 | (r - 8)));
}

// A register fake: storage, the tuner done at once, the tuning status settled.
std::map<std::pair<uint8_t, uint8_t>, uint16_t> fake_regs;
// Registers below 64 are unpaged and share one key whatever page is passed. The map's index
// operator creates a zero entry even on a read, so a count of 0 later means the register was
// neither written nor read through this path.
int fake_read(mavrin_rf_chip*, uint8_t page, uint8_t reg, uint16_t* v) {
    *v = reg == 0x33 && page == 0 ? 0x8 : fake_regs[{reg < 64 ? 0 : page, reg}];
    return 0;
}
int fake_write(mavrin_rf_chip*, uint8_t page, uint8_t reg, uint16_t v) {
    fake_regs[{reg < 64 ? 0 : page, reg}] = v;
    return 0;
}
// A bit number of 16 or more leaves the value as it is but still writes it back, like the driver's
// own operation.
int fake_set(mavrin_rf_chip* c, uint8_t page, uint8_t reg, uint8_t bit) {
    uint16_t v = 0;
    fake_read(c, page, reg, &v);
    return fake_write(c, page, reg, uint16_t(v | (bit < 16 ? 1u << bit : 0)));
}
int fake_clear(mavrin_rf_chip* c, uint8_t page, uint8_t reg, uint8_t bit) {
    uint16_t v = 0;
    fake_read(c, page, reg, &v);
    return fake_write(c, page, reg, uint16_t(v & ~(bit < 16 ? 1u << bit : 0)));
}
// Value bits beyond the field are masked off. Writing 0x1A to 4 bits at shift 4 of 0x8F0E uses the
// mask 0x00F0 and gives 0x8FAE.
int fake_field(mavrin_rf_chip* c, uint8_t page, uint8_t reg, uint8_t shift, uint8_t bits, uint16_t value) {
    uint16_t v = 0;
    fake_read(c, page, reg, &v);
    const uint16_t mask = uint16_t(((1u << bits) - 1) << shift);
    return fake_write(c, page, reg, uint16_t((v & ~mask) | (value << shift & mask)));
}
// The entries are matched by position. Set and clear have the same signature, so swapping them
// would still compile.
constexpr mavrin_reg_access_ops kFake = {fake_read, fake_write, fake_set, fake_clear, fake_field};

TEST_F(TuneTest, Band700ProgramsOnARegisterFake) {
    // The RX gain table depends on the number of transceivers, so the same start runs once for one
    // chip and once for two.
    struct {
        uint8_t chips;
        std::array<uint16_t, 4> rx_gain;
    } const cases[] = {{1, {0x0000, 0x0000, 0x0909, 0x0B0B}}, {2, {0x0000, 0x0000, 0x0000, 0x0900}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.chips));
        fake_regs.clear();
        mavrin_chip_count_set(c.chips);
        // Static because ThreadX keeps a created mutex linked by its control block, which must
        // therefore stay in place. Creating it a second time would return an error, hence the
        // flag.
        static mavrin_rf_chip fake{};
        static bool made = false;
        if (!made) {
            ASSERT_EQ(tx_mutex_create(&fake.lock, const_cast<CHAR*>("fake"), TX_INHERIT), TX_SUCCESS);
            made = true;
        }
        fake.id = 1;
        fake.band = RF_BAND_700MHZ;
        fake.ops = &kFake;
        fake.rf_ch_state[0].freq_calib_params.band_700m[0].freq = 760;
        // The structure carries over from the first case while the registers are cleared. Without
        // this reset the second case could skip the LUT load and fail the checks at the end.
        fake.rf_ch_state[0].last_configured_lut = nullptr;
        ASSERT_EQ(mavrin_ch_start(&fake, WLAN_RF_CHANNEL_A, RF_BAND_700MHZ, &kFake), 0);
        EXPECT_EQ((fake_regs[{0x10, 0x40}]), 0x0121u);
        EXPECT_EQ((fake_regs[{0x10, 0x41}]), 0x01C3u);
        EXPECT_EQ(fake_regs.count({0x10, 0x42}), 0u) << "two mode registers only";
        for (uint8_t i = 0; i < 4; ++i) EXPECT_EQ((fake_regs[{0x10, uint8_t(0x50 + i)}]), c.rx_gain[i]);
        EXPECT_EQ((fake_regs[{5, 0x40}]), 0x080Fu);
        EXPECT_EQ((fake_regs[{5, 0x42}]), 0x1678u);
        EXPECT_EQ((fake_regs[{6, 0x40}]), 0x021Fu);
        EXPECT_EQ((fake_regs[{6, 0x41}]), 0x0303u);
        EXPECT_EQ((fake_regs[{5, 0x43}]), 81u) << "the WBPLL register of 700 MHz";
        EXPECT_EQ((fake_regs[{11, 0x42}]) >> 7 & 3, 2u);
        const freq_tuning_params& e = fake.rf_ch_state[0].freq_calib_params.band_700m[0];
        EXPECT_EQ(e.div_ratio.integer, 101u);
        EXPECT_EQ(e.div_ratio.fraction, 1398101u);
        EXPECT_EQ(e.unlock_detect_div_ratio, 1216u);
        // The lookup key is the carrier itself: 6080, the multiplied value used for the divider,
        // finds nothing.
        EXPECT_EQ(mavrin_ch_freq_param_get(&fake, WLAN_RF_CHANNEL_B, 760), &e) << "700 MHz looks up channel A";
        EXPECT_EQ(mavrin_ch_freq_param_get(&fake, WLAN_RF_CHANNEL_A, 6080), nullptr) << "exact key";
        vltr_channel_extended_t req{{760, 0, 0, 0, 0}, 10};
        ASSERT_EQ(set_channel(&fake, WLAN_RF_CHANNEL_A, &req, false), 0);
        EXPECT_EQ((fake_regs[{0x11, 0x40}]), 739u) << "the 700 MHz TX LUT";
        EXPECT_EQ((fake_regs[{0x11, 0x6F}]), 129u);
    }
    // The count is shared by the whole process, and other tests expect a single transceiver.
    mavrin_chip_count_set(1);
}

}  // namespace
