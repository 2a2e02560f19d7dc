// The kernel tick through timer 0's interrupt, the timer-1 estimate across a wrap, and the time
// of day over the TSF counters: conversions with leap seconds, setting, and read failures.

#include <gtest/gtest.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "sim_chip.h"
#include "sim_clock.h"
#include "sim_cpu.h"
#include "sim_host.h"
#include "tarvel/base/io.h"
#include "tarvel/cpu/reset.h"
#include "tarvel/irq/irq.h"
#include "tarvel/timer/time_of_day.h"
#include "tarvel/timer/timer.h"
#include "tarvel/timer/timestd.h"
#include "tarvel/wlan/wlan_tsf.h"
#include "tx_api.h"

namespace {

constexpr uint64_t kPosix2004 = 1072915200;
constexpr uint64_t kWrapUs = (uint64_t(1) << 32) / 120;

struct TimeTest : ::testing::Test {
    static void SetUpTestSuite() {
        sim::host::map_scratch_sram(true);
        sim::chip::install_models();
        tarvel_vic_init();
        arm_low_level_init();
        tarvel_timer_init();
    }
    void SetUp() override {
        set_leap_seconds_since_2004(4);
        set_timeofday_tsf_mode(0);
        settimeofday_func = nullptr;
        wlan_tsf_interface_used_set(1);
        chip_write32(WLAN_MAC_BLOCK_1 + WLAN_TSF_CONFIG, 0);
        chip_write32(WLAN_MAC_BLOCK_2 + WLAN_TSF_CONFIG, 0);
    }
};

uint64_t tsf_of(uint32_t block) {
    uint32_t high = chip_read32(block + WLAN_TSF_HIGH);
    return (uint64_t(high) << 32) | chip_read32(block + WLAN_TSF_LOW);
}

}  // namespace

TEST_F(TimeTest, TickComesFromTimerZeroAndFollowsTheHostClock) {
    // The stand-in tick stopped when timer 0 started: every tick from here on is timer 0's.
    uint64_t host0 = sim::clock::now_ns();
    ULONG tick0 = tx_time_get();
    ASSERT_EQ(tx_thread_sleep(200), TX_SUCCESS);
    double ticks = double(tx_time_get() - tick0);
    double host_ticks = double(sim::clock::now_ns() - host0) / 500000.0;
    EXPECT_GE(ticks, 200);
    EXPECT_NEAR(ticks, host_ticks, host_ticks * 0.25 + 4);
}

TEST_F(TimeTest, UsleepRoundsUpToTicks) {
    struct {
        uint32_t usec;
        ULONG ticks;
    } const cases[] = {{0, 0}, {1, 1}, {500, 1}, {501, 2}, {1000, 2}};
    // Never shorter than asked; never longer than the rounded-up count and the tick in progress.
    // A busy host may run the woken thread late, so the upper bound holds for the shortest of
    // up to 200 sleeps: an over-long rounding makes every one of them too long.
    constexpr int kTries = 200;
    for (const auto& c : cases) {
        ULONG shortest = ~ULONG(0);
        for (int i = 0; i < kTries && shortest > c.ticks + 1; ++i) {
            ULONG t0 = tx_time_get();
            fw::usleep(c.usec);
            ULONG slept = tx_time_get() - t0;
            EXPECT_GE(slept, c.ticks) << c.usec;
            shortest = std::min(shortest, slept);
        }
        EXPECT_LE(shortest, c.ticks + 1) << c.usec;
    }
}

TEST_F(TimeTest, EstimateStaysMonotonicWhenTheCounterWrapsBetweenReads) {
    set_machw_tsf_and_timer_offset(0, 1000000);
    uint32_t wraps = s_timer1_shared()->high;
    uint64_t offset = (uint64_t(s_timer1_shared()->offset_high) << 32) | s_timer1_shared()->offset_low;
    uint64_t before = get_calculated_tsf();
    // The next counter read finds the counter just wrapped, its interrupt not yet taken.
    sim::chip::timer_wrap_on_next_read(1);
    uint64_t after = get_calculated_tsf();
    EXPECT_EQ(s_timer1_shared()->high, wraps + 1);
    EXPECT_GT(after, before);
    EXPECT_NEAR(double(after), double(offset + uint64_t(wraps + 1) * kWrapUs), 1000.0);
}

TEST_F(TimeTest, TsfCountersWrapAsTheChipsDo) {
    // Set just before the signed and the unsigned 64-bit limits, the counter runs on through
    // them: at 2^64 µs it wraps to zero.
    const uint64_t cases[] = {(uint64_t(1) << 63) - 20000, ~uint64_t(0) - 20000};
    for (uint64_t set : cases) {
        uint64_t before_set = sim::clock::now_ns();
        chip_write32(WLAN_MAC_BLOCK_1 + WLAN_TSF_HIGH, uint32_t(set >> 32));
        chip_write32(WLAN_MAC_BLOCK_1 + WLAN_TSF_LOW, uint32_t(set));
        uint64_t after_set = sim::clock::now_ns();
        tx_thread_sleep(100);   // 50 ms
        uint64_t before_read = sim::clock::now_ns();
        uint64_t ran = tsf_of(WLAN_MAC_BLOCK_1) - set;
        uint64_t after_read = sim::clock::now_ns();
        EXPECT_GE(ran + 1, (before_read - after_set) / 1000) << set;
        EXPECT_LE(ran, (after_read - before_set) / 1000 + 1) << set;
        EXPECT_GE(ran, 40000u) << set;
    }
}

TEST_F(TimeTest, LeapSecondsConvertTsfToPosixTime) {
    struct {
        int leap;
        uint64_t tsf_us;
        uint64_t posix;
    } const cases[] = {
        {4, 0, kPosix2004 - 4},
        {4, 999999, kPosix2004 - 4},
        {4, 1000000, kPosix2004 - 3},
        {0, 0, kPosix2004},
        {5, 410313605000000, 1483228800},   // 2017-01-01T00:00:00Z, 5 leap seconds since 2004
    };
    for (const auto& c : cases) {
        set_leap_seconds_since_2004(c.leap);
        EXPECT_EQ(tai_usec_since_2004_to_posix_time(c.tsf_us), c.posix) << c.leap << " " << c.tsf_us;
    }
}

TEST_F(TimeTest, SettingTheTimeNeedsTheRadioSetterAndAValidTime) {
    const time_t base = time_t(kPosix2004 - 4);
    timeval tv{base, 0};
    errno = 0;
    EXPECT_EQ(fw::settimeofday(&tv, nullptr), -1);
    EXPECT_EQ(errno, EPERM);

    settimeofday_func = _settimeofday_r;
    struct {
        timeval tv;
        uint32_t pps_block;   // interface in PPS mode, 0 = none
        int rc, err;
    } const refused[] = {
        {{base - 1, 0}, 0, -1, EINVAL},
        {{base, 1}, WLAN_MAC_BLOCK_1, -1, EINVAL},
    };
    for (const auto& c : refused) {
        if (c.pps_block) chip_write32(c.pps_block + WLAN_TSF_CONFIG, WLAN_TSF_CONFIG_PPS_MODE);
        errno = 0;
        EXPECT_EQ(fw::settimeofday(&c.tv, nullptr), c.rc);
        EXPECT_EQ(errno, c.err);
        if (c.pps_block) chip_write32(c.pps_block + WLAN_TSF_CONFIG, 0);
    }
    struct timezone tz {};
    EXPECT_EQ(_settimeofday_r(nullptr, &tv, &tz), -EINVAL);
    EXPECT_EQ(_settimeofday_r(nullptr, nullptr, nullptr), -EINVAL);

    // At the base time interface 1 starts from 0; interface 2, in PPS mode, takes 1 s at the
    // next PPS edge.
    chip_write32(WLAN_MAC_BLOCK_2 + WLAN_TSF_CONFIG, WLAN_TSF_CONFIG_PPS_MODE);
    ASSERT_EQ(fw::settimeofday(&tv, nullptr), 0);
    sim::chip::tsf_pps_edge();
    EXPECT_LT(tsf_of(WLAN_MAC_BLOCK_1), 100000u);
    uint64_t tsf2 = tsf_of(WLAN_MAC_BLOCK_2);
    EXPECT_GE(tsf2, 1000000u);
    EXPECT_LT(tsf2, 1100000u);
    chip_write32(WLAN_MAC_BLOCK_2 + WLAN_TSF_CONFIG, 0);

    // Interface 1 in PPS mode, the one the time of day reads: the set second waits for a pulse,
    // which comes within a second; until then the time of day is not yet the one set.
    EXPECT_FALSE(time_of_day_set_pending());
    chip_write32(WLAN_MAC_BLOCK_1 + WLAN_TSF_CONFIG, WLAN_TSF_CONFIG_PPS_MODE);
    ASSERT_EQ(fw::settimeofday(&tv, nullptr), 0);
    EXPECT_TRUE(time_of_day_set_pending());
    tx_thread_sleep(2000);   // 1 s
    EXPECT_TRUE(time_of_day_set_pending());
    tx_thread_sleep(200);
    EXPECT_FALSE(time_of_day_set_pending());
    chip_write32(WLAN_MAC_BLOCK_1 + WLAN_TSF_CONFIG, 0);
}

TEST_F(TimeTest, TimeOfDayReadsTheTsfOrTheEstimate) {
    settimeofday_func = _settimeofday_r;
    const time_t when = 1700000000;
    timeval set{when, 250000};
    ASSERT_EQ(fw::settimeofday(&set, nullptr), 0);
    for (int mode : {0, 1}) {
        set_timeofday_tsf_mode(mode);
        timeval now{};
        ASSERT_EQ(fw::gettimeofday(&now, nullptr), 0) << mode;
        double got = double(now.tv_sec) + now.tv_usec / 1e6;
        EXPECT_NEAR(got, double(when) + 0.25, 0.5) << mode;
    }
    set_timeofday_tsf_mode(0);
    EXPECT_NEAR(double(fw::time(nullptr)), double(when), 1.0);
}

TEST_F(TimeTest, UnreadableTsfFailsTheTimeOfDayWithBusy) {
    ASSERT_EQ(wlan_tsf_interface_used_set(3), VLTR_ERR_INVALID_ARG);
    ASSERT_EQ(wlan_tsf_interface_used_set(0), VLTR_OK);   // no such interface: the read fails
    timeval tv{123, 456};
    errno = 0;
    EXPECT_EQ(fw::gettimeofday(&tv, nullptr), -1);
    EXPECT_EQ(errno, EBUSY);
    EXPECT_EQ(tv.tv_sec, 123);
    EXPECT_EQ(fw::time(nullptr), time_t(-1));
}
