// Driver statistics on the MAC models: 32-bit counts extended from the MAC's 16-bit counts
// across a wrap, reads as differences, the statistics unit's slots, and the PPS sync mode.

#include <gtest/gtest.h>

#include <cstring>

#include "chip_bus.h"
#include "sim_chip.h"
#include "tarvel/wlan/wlan_stats.h"
#include "tarvel/wlan/wlan_tsf.h"

namespace {

// The destructor clears both TSF configuration registers after each test, so a sync bit set by one
// test is not found by the next. Counts may carry over, which is why the tests note a starting
// value, set one, or read once beforehand.
struct WlanStatsTest : ::testing::Test {
    static void SetUpTestSuite() { sim::chip::install_models(); }
    void SetUp() override { vltr_drv_stats_init(); }
    ~WlanStatsTest() override {
        chip_write32(WLAN_MAC_BLOCK_1 + WLAN_TSF_CONFIG, 0);
        chip_write32(WLAN_MAC_BLOCK_2 + WLAN_TSF_CONFIG, 0);
    }
};

// Compares the whole record at once, so a count that moved unexpectedly is caught even if no test
// names it.
bool all_zero(const vltr_statistics_t& s) {
    static const vltr_statistics_t zero{};
    return std::memcmp(&s, &zero, sizeof s) == 0;
}

TEST_F(WlanStatsTest, SixteenBitCountsExtendAcrossAWrap) {
    for (int dev : {0, 1}) {
        SCOPED_TRACE(dev);
        // One 32-bit word holds both counts of a device: received frames in the upper half, sent
        // frames in the lower.
        const uint32_t counts = dev == 0 ? WLAN_MAC_BLOCK_1 + 0x024 : WLAN_MAC_BLOCK_2 + 0x024;
        vltr_statistics_t* s = vltr_drv_stats(dev);
        chip_write32(counts, 0xFFF0u << 16 | 0xFFFE);
        handle_16bits_hw_tx_counters(dev);
        handle_16bits_hw_rx_counters(dev);
        const uint32_t tx_before = s->total_mon_stats[MON_TX], rx_before = s->total_mon_stats[MON_RX];
        // Only the lower 16 bits are fixed by the register; the upper ones depend on the wraps
        // counted earlier.
        EXPECT_EQ(tx_before & 0xFFFF, 0xFFFEu);
        // Sent goes from 0xFFFE to 0x0003, 5 steps; received goes from 0xFFF0 to 0x0001, 0x11
        // steps. Both change in a single write, so the next check can show that the transmit
        // handler leaves the receive total alone.
        chip_write32(counts, 0x0001u << 16 | 0x0003);   // both wrapped
        handle_16bits_hw_tx_counters(dev);
        EXPECT_EQ(s->total_mon_stats[MON_TX], tx_before + 5);
        EXPECT_EQ(s->total_mon_stats[MON_RX], rx_before) << "the receive count waits for its completion";
        handle_16bits_hw_rx_counters(dev);
        EXPECT_EQ(s->total_mon_stats[MON_RX], rx_before + 0x11);
        // A second call on an unchanged register must add nothing; taking equal values for a wrap
        // would add 65536.
        handle_16bits_hw_tx_counters(dev);
        EXPECT_EQ(s->total_mon_stats[MON_TX], tx_before + 5) << "no change, no wrap";
        uint32_t v = 0;
        EXPECT_EQ(vltr_stat_read_mac_counter(dev, MAC_TX_CNT, &v), VLTR_OK);
        EXPECT_EQ(v, tx_before + 5);
    }
}

TEST_F(WlanStatsTest, FirstWrapMovesZeroFFFEToOneZeroZeroZeroThree) {
    // A fresh device record: counts from 0.
    vltr_statistics_t* s = vltr_drv_stats(1);
    // vltr_drv_stats() gives access to the live record, so the total can be set directly. From 0,
    // the totals can be checked as absolute numbers: 0xFFFE + 5 = 0x10003.
    s->total_mon_stats[MON_TX] = 0;
    chip_write32(WLAN_MAC_BLOCK_2 + 0x024, 0xFFFE);
    handle_16bits_hw_tx_counters(1);
    EXPECT_EQ(s->total_mon_stats[MON_TX], 0x0000FFFEu);
    chip_write32(WLAN_MAC_BLOCK_2 + 0x024, 0x0003);
    handle_16bits_hw_tx_counters(1);
    EXPECT_EQ(s->total_mon_stats[MON_TX], 0x00010003u);
}

TEST_F(WlanStatsTest, ReadsAreDifferencesAndTheUnitsSlotsCount) {
    vltr_statistics_t d;
    // The first read takes up whatever was counted before this test and moves the reference point;
    // only the second has to be zero.
    vltr_statistics_get(0, &d);
    vltr_statistics_get(0, &d);
    EXPECT_TRUE(all_zero(d)) << "two reads in a row";

    vltr_statistics_t* s = vltr_drv_stats(0);
    // The counts come from three places: the driver's record, a MAC register (0x08C, FCS failures)
    // and the model's own CRC-ok count. One read must return the growth of all of them.
    s->drv_stats_cntrs[DRV_TX_FAILED] += 3;
    s->dot4_cntrs[1][8] += 2;
    s->drv_rts_cntrs[0] = 7;   // copied as it stands
    s->drv_rts_cntrs[2] += 4;
    chip_write32(WLAN_MAC_BLOCK_1 + 0x08C, chip_read32(WLAN_MAC_BLOCK_1 + 0x08C) + 6);
    sim::chip::mac_count(0, sim::chip::MacCount::crc_ok, 9);
    vltr_statistics_get(0, &d);
    EXPECT_EQ(d.drv_stats_cntrs[DRV_TX_FAILED], 3u);
    EXPECT_EQ(d.dot4_cntrs[1][8], 2u);
    EXPECT_EQ(d.drv_rts_cntrs[0], 7u);
    EXPECT_EQ(d.drv_rts_cntrs[2], 4u);
    EXPECT_EQ(d.total_mon_stats[MON_FCS_FAIL], 6u);
    EXPECT_EQ(d.total_mon_stats[MON_RX_CRC_OK], 9u);
    uint32_t fcs = 0;
    EXPECT_EQ(vltr_stat_read_mac_counter(0, MAC_RX_FCS_FAIL, &fcs), VLTR_OK);
    // Unlike the record, this call returns the running total of the register, not the difference
    // since the last read.
    EXPECT_EQ(fcs, chip_read32(WLAN_MAC_BLOCK_1 + 0x08C));
    EXPECT_EQ(vltr_stat_read_mac_counter(0, MAC_RX_CRC_OK_CNT, &fcs), VLTR_ERR_NOT_SUPPORTED);

    // The default map: slot 0 counts interface 1's TTL discards, slot 5 interface 2's frames.
    uint32_t before[TARVEL_STATISTICS_SLOTS], after[TARVEL_STATISTICS_SLOTS];
    // Slots are compared before and after, since they may already hold counts from earlier.
    tarvel_statistics_get_all(before);
    sim::chip::mac_count(0, sim::chip::MacCount::ttl_discard, 2);
    sim::chip::mac_count(1, sim::chip::MacCount::sent, 5);
    tarvel_statistics_get_all(after);
    EXPECT_EQ(after[0] - before[0], 2u);
    EXPECT_EQ(after[5] - before[5], 5u);
    EXPECT_EQ(after[2] - before[2], 0u);
    // Looks up the slot a counter is mapped to: counter 66 sits in slot 6, counter 1 in none,
    // which gives -1.
    EXPECT_EQ(tarvel_statistics_get_id(66), 6);
    EXPECT_EQ(tarvel_statistics_get_id(1), -1);
    vltr_statistics_get(0, &d);
    EXPECT_EQ(d.drv_rts_cntrs[0], 7u) << "copied at every read";
    // This element is a copy and not a difference, so it is cleared in the local record before the
    // rest is compared with zero. The discards counted above do not show in it.
    d.drv_rts_cntrs[0] = 0;
    EXPECT_TRUE(all_zero(d)) << "two reads in a row, after counting";
}

TEST_F(WlanStatsTest, PpsSyncMode) {
    wlan_pps_sync_mode_t mode = WLAN_PPS_ENABLED;
    // Other bits are set beforehand to show that the mode changes only 0x1000: 0x0A0 becomes
    // 0x10A0 and later 0x0A0 again.
    chip_write32(WLAN_MAC_BLOCK_1 + WLAN_TSF_CONFIG, 0x0A0);
    EXPECT_EQ(wlan_pps_sync_mode_set(WLAN_PPS_ENABLED), VLTR_OK);
    EXPECT_EQ(chip_read32(WLAN_MAC_BLOCK_1 + WLAN_TSF_CONFIG), 0x10A0u) << "the other bits kept";
    // One call sets both blocks. Block 2 started from 0, so only the mode bit is there.
    EXPECT_EQ(chip_read32(WLAN_MAC_BLOCK_2 + WLAN_TSF_CONFIG), 0x1000u);
    EXPECT_EQ(wlan_pps_sync_mode_set(wlan_pps_sync_mode_t(2)), VLTR_ERR_INVALID_ARG);
    EXPECT_EQ(chip_read32(WLAN_MAC_BLOCK_1 + WLAN_TSF_CONFIG), 0x10A0u) << "2 changes nothing";
    EXPECT_EQ(wlan_pps_sync_mode_get(&mode), VLTR_OK);
    EXPECT_EQ(mode, WLAN_PPS_ENABLED);
    EXPECT_EQ(wlan_pps_sync_mode_set(WLAN_PPS_DISABLED), VLTR_OK);
    EXPECT_EQ(chip_read32(WLAN_MAC_BLOCK_1 + WLAN_TSF_CONFIG), 0x0A0u);
    EXPECT_EQ(wlan_pps_sync_mode_get(&mode), VLTR_OK);
    EXPECT_EQ(mode, WLAN_PPS_DISABLED);
    EXPECT_EQ(wlan_pps_sync_mode_get(nullptr), VLTR_ERR_INVALID_ARG);
}

}  // namespace
