// Channel setting of the two devices on the models: both presets at the start frequencies, the
// fast flip between presets (the mode register, the GRFI commands and the lock detector, no PHY
// width table), a full set on another preset, the width tables programmed once per change, the
// range index and the first set's wide-band PLL calibration, and the front-end pins.

#include <algorithm>

#include "sim_chip.h"
#include "tarvel/rf/mavrin_ch.h"
#include "tarvel/rf/rf_api.h"
#include "tarvel/wlan/wlan_regs.h"
#include "tests/src/tarvel/rf/rf_start_fixture.h"

namespace {

using Writes = std::vector<std::pair<uint32_t, uint32_t>>;
using rf_test::kPins;
using rf_test::kStartFreq;
using rf_test::mac_bw;
using rf_test::wbpll_configured;

std::vector<uint32_t> regs_of(const Writes& w) {
    std::vector<uint32_t> out;
    for (const auto& [reg, value] : w) out.push_back(reg);
    return out;
}

using ChannelTest = rf_test::RfStartedTest;

TEST_F(ChannelTest, StartLeavesBothPresetsOnTheStartFrequencies) {
    for (int dev : {0, 1}) {
        SCOPED_TRACE(dev);
        for (int preset : {0, 1})
            EXPECT_NEAR(sim::board::mavrin_preset_frequency_mhz(dev, preset), kStartFreq[size_t(dev)], 1e-3);
        uint32_t cf = 0;
        EXPECT_EQ(rf_get_current_preset_cf(dev, 0, &cf), 0);
        EXPECT_EQ(cf, kStartFreq[size_t(dev)]);
        EXPECT_EQ(rf_get_current_preset_cf(dev, 1, &cf), 0);
        EXPECT_EQ(cf, kStartFreq[size_t(dev)]);
        int enabled = -1;
        EXPECT_EQ(rf_status(dev, &enabled), 0);
        EXPECT_EQ(enabled, 1);
        EXPECT_TRUE(sim::chip::gpio_is_output(kPins[size_t(dev)]));
        EXPECT_TRUE(sim::chip::gpio_level(kPins[size_t(dev)]));
        EXPECT_EQ(rf_range_band_index_get(dev), 0u);
        EXPECT_TRUE(rf_test::first_set_calibrated_wbpll[size_t(dev)]) << "the first set counts as a range change";
        EXPECT_EQ(sim::board::mavrin_active_preset(dev), 0);
    }
}

TEST_F(ChannelTest, AnotherFrequencyGoesToItsPresetAndAPresetFrequencyOnlyFlips) {
    ASSERT_EQ(rf_set_channel_frequency(0, 1, 5890, 1), 0);
    EXPECT_EQ(sim::board::mavrin_active_preset(0), 1);
    EXPECT_NEAR(sim::board::mavrin_frequency_mhz(0), 5890.0, 1e-3);
    EXPECT_NEAR(sim::board::mavrin_preset_frequency_mhz(0, 0), 5860.0, 1e-3) << "preset 0 kept";
    EXPECT_EQ(rf_active_mavrin_channel_get(0), 1);
    uint32_t cf = 0;
    ASSERT_EQ(rf_get_current_cf(0, &cf), 0);
    EXPECT_EQ(cf, 5890u);
    EXPECT_EQ(regs_of(sim::chip::phy_writes_take(0)), (std::vector<uint32_t>{215, 216})) << "same width";
    rf_test::frames();

    // 5860 is preset 0's: the flip alone, even with another width asked for.
    mac_bw[0] = 20;
    ASSERT_EQ(rf_set_channel_frequency(0, 1, 5860, 1), 0);
    mac_bw[0] = 10;
    EXPECT_EQ(sim::board::mavrin_active_preset(0), 0);
    EXPECT_NEAR(sim::board::mavrin_frequency_mhz(0), 5860.0, 1e-3);
    EXPECT_EQ(rf_active_mavrin_channel_get(0), 0);
    EXPECT_EQ(sim::chip::phy_writes_take(0), Writes{}) << "no PHY write at all";
    // The mode register, then the lock detector with 5860's divisor, one write each.
    EXPECT_EQ(rf_test::frames(), (std::vector<std::string>{"w 12 00 00", "w 29 A4 94"}));
    ASSERT_EQ(rf_get_current_cf(0, &cf), 0);
    EXPECT_EQ(cf, 5860u);

    // Device 1 is untouched by all this.
    EXPECT_NEAR(sim::board::mavrin_frequency_mhz(1), 5920.0, 1e-3);
    cf = 77;
    EXPECT_EQ(rf_get_current_cf(2, &cf), 2);
    EXPECT_EQ(cf, 77u);
    EXPECT_EQ(rf_get_current_cf(0, nullptr), 2);
}

TEST_F(ChannelTest, AWidthChangeProgramsTheTablesOnce) {
    const uint32_t mac = 0x41000000;
    ASSERT_EQ(rf_set_channel_bandwidth(0, 5860, 20), 0);
    EXPECT_EQ(mac_bw[0], 20u) << "the MAC's copy synchronised";
    const std::vector<uint32_t> want20 = {215, 216, 31, 34, 48, 49, 59, 60, 38, 62, 69, 70,
                                          65, 362, 394, 394, 73, 74, 84, 85, 217, 218, 398, 399};
    const Writes w20 = sim::chip::phy_writes_take(0);
    EXPECT_EQ(regs_of(w20), want20);
    EXPECT_EQ(w20[2].second, 133u);
    EXPECT_EQ(w20[9].second, 85u);
    EXPECT_EQ(w20[21].second, 255u);
    EXPECT_EQ(w20.back().second, 0xFFFFFFFFu) << "the 20 MHz short-packet threshold";
    EXPECT_NE(get_machw_regs(0x410150D4, 0) & (1u << 30), 0u);
    EXPECT_EQ(get_machw_regs(0x410150D8, 0) & (1u << 30), 0u) << "channel B's width untouched";
    EXPECT_EQ(get_machw_regs(mac, 0x300), 14u);
    EXPECT_EQ(get_machw_regs(mac, 0x304), 2058u);
    EXPECT_EQ(get_machw_regs(mac, 0x308), 148u) << "EIFS of 20 MHz";
    EXPECT_EQ(get_machw_regs(mac, 0x62C), 3237u);
    EXPECT_EQ(sim::board::mavrin_register(7, 0x42) >> 15, 1u) << "20 MHz filter";

    ASSERT_EQ(rf_set_channel_bandwidth(0, 5860, 20), 0);
    EXPECT_EQ(regs_of(sim::chip::phy_writes_take(0)), (std::vector<uint32_t>{215, 216})) << "same width again";

    ASSERT_EQ(rf_set_channel_bandwidth(0, 5860, 10), 0);
    const std::vector<uint32_t> want10 = {215, 216, 406, 341, 365, 394, 394, 65, 57, 31, 34, 48,
                                          362, 49, 59, 60, 38, 62, 69, 362, 73, 74, 217, 218, 398, 399};
    const Writes w10 = sim::chip::phy_writes_take(0);
    EXPECT_EQ(regs_of(w10), want10);
    EXPECT_EQ(w10[4].second & 0xFFFFF, 105536u);
    EXPECT_EQ(get_machw_regs(0x410150D4, 0) & (1u << 30), 0u);
    EXPECT_EQ(get_machw_regs(mac, 0x300), 26u);
    EXPECT_EQ(get_machw_regs(mac, 0x308), 164u);
    EXPECT_EQ(get_machw_regs(mac, 0x304), 8202u);
}

TEST_F(ChannelTest, RangeIndexAndTheWideBandPll) {
    struct {
        uint32_t cf, index;
    } const cases[] = {{5860, 0}, {5925, 0}, {6080, 0}, {5859, 1}, {5780, 1}, {5779, 2}, {5180, 7}, {5179, 0}};
    for (const auto& c : cases) EXPECT_EQ(rf_range_index(c.cf), c.index) << c.cf;

    // A flip into another range recalibrates the wide-band PLL, as does a full set into one; a
    // stored frequency in the same range does not.
    ASSERT_EQ(rf_set_channel_frequency(1, 1, 5850, 1), 0);   // preset 1, calibrated in full
    EXPECT_EQ(rf_range_band_index_get(1), 1u);
    rf_test::frames();
    ASSERT_EQ(rf_set_channel_frequency(1, 0, 5920, 1), 0);   // a flip to preset 0, range 0
    EXPECT_TRUE(wbpll_configured(rf_test::frames()));
    EXPECT_EQ(rf_range_band_index_get(1), 0u);
    ASSERT_EQ(rf_set_channel_frequency(1, 0, 5850, 1), 0);   // a flip back, range 1
    EXPECT_TRUE(wbpll_configured(rf_test::frames()));
    EXPECT_NEAR(sim::board::mavrin_frequency_mhz(1), 5850.0, 1e-3);
    ASSERT_EQ(rf_set_channel_frequency(1, 1, 5860, 0), 0);   // stored, range 0 again
    EXPECT_TRUE(wbpll_configured(rf_test::frames()));
    ASSERT_EQ(rf_set_channel_frequency(1, 1, 5870, 0), 0);   // stored, same range
    EXPECT_FALSE(wbpll_configured(rf_test::frames()));
    EXPECT_NEAR(sim::board::mavrin_frequency_mhz(1), 5870.0, 1e-3);
    // Back to the start state for the other cases.
    ASSERT_EQ(rf_set_channel_frequency(1, 1, 5920, 0), 0);
    ASSERT_EQ(rf_set_channel_frequency(1, 0, 5920, 0), 0);
}

TEST_F(ChannelTest, PhyConversion) {
    struct {
        uint32_t bw, cf, conv;
    } const cases[] = {{10, 5860, 71}, {10, 5920, 70}, {10, 6080, 549}, {20, 5860, 142}, {20, 5920, 141}};
    for (const auto& c : cases) EXPECT_EQ(calc_phy_conversion(c.bw, c.cf), c.conv) << c.bw << "@" << c.cf;
}

}  // namespace
