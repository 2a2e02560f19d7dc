// A unit on its one clock: the kernel with timer 0's model as its tick, timer 1, the radio's TSF
// and the watchdog's model with its kick alarm. ctest runs it with the unit's time started a few
// seconds before points where a conversion of the time overflowed or could (--clock-origin): the
// timer model's counts in 64 bits (153.7 s), signed nanoseconds (2^63 ns) and 64-bit nanoseconds
// (2^64). Across the point the tick, sleeps, timer 1's estimate, the TSF and the watchdog's kicks
// go on. On an idle CPU the tick source skips the ticks without work: sleeps still end on time
// and whoever looks finds the ticks that passed.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <thread>
#include <utility>
#include <unistd.h>

#include "chip_bus.h"
#include "records_console.h"
#include "sim_chip.h"
#include "sim_clock.h"
#include "sim_cpu.h"
#include "tarvel/cpu/reset.h"
#include "tarvel/irq/irq.h"
#include "tarvel/timer/timer.h"
#include "tarvel/wd/wd.h"
#include "tx_api.h"

namespace {

constexpr uint64_t kTickNs = 500000;
constexpr uint64_t kMs = 1000000;

std::atomic<uint64_t> g_progress{0};   // bumped whenever a kernel wait of the runner returns
std::atomic<int> g_wd_expiries{0};

void wd_expired(exception_arm_info_t*) { g_wd_expiries++; }

const wd_config_t kCallback{WD_MODE_CB, wd_expired, {}};

// A sleep that never returns (the tick lost) fails the program instead of hanging it. The guard
// watches host time only: a kernel call of its own would count the ticks for the sleeper.
void guard_sleeps() {
    std::thread([] {
        uint64_t seen = g_progress.load();
        for (int quiet = 0;; ) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            uint64_t now = g_progress.load();
            quiet = now == seen ? quiet + 1 : 0;
            seen = now;
            if (quiet >= 60) {
                std::fprintf(stderr, "clock_test: no kernel wait returned for 60 s: the tick stopped\n");
                _exit(1);
            }
        }
    }).detach();
}

ULONG sleep_ticks(ULONG ticks) {
    ULONG t0 = tx_time_get();
    EXPECT_EQ(tx_thread_sleep(ticks), TX_SUCCESS);
    g_progress++;
    return tx_time_get() - t0;
}

// Readings taken between two reads of the clock, so that a busy host widens the window they
// are checked against but never fails them.
struct Bracket {
    uint64_t before, after;
    uint64_t value;
};

template <class Read>
Bracket bracket(Read read) {
    Bracket b{};
    b.before = sim::clock::now_ns();
    b.value = read();
    b.after = sim::clock::now_ns();
    return b;
}

// Between two readings the kernel counted the clock's ticks: exactly, give or take the tick
// being taken, when both were read off an idle CPU; else with the reader's own lag, which only a
// lost tick makes large.
void expect_ticks_follow_the_clock(const Bracket& from, const Bracket& to, bool exact) {
    uint64_t ticks = to.value - from.value;
    if (exact) {
        EXPECT_LE(ticks, (to.after - from.before) / kTickNs + 1);
    }
    EXPECT_GE(ticks + (exact ? 2 : 2000), (to.before - from.after) / kTickNs);
}

// A count of microseconds (timer 1's estimate from its counter and wrap count, the radio's TSF)
// advances with the clock.
void expect_us_follow_the_clock(const Bracket& from, const Bracket& to) {
    uint64_t us = to.value - from.value;
    EXPECT_LE(us, (to.after - from.before) / 1000 + 1);
    EXPECT_GE(us + 1, (to.before - from.after) / 1000);
}

Bracket ticks_now() { return bracket([] { return uint64_t(tx_time_get()); }); }
Bracket estimate_now() { return bracket([] { return get_calculated_tsf(); }); }
Bracket tsf_now() {
    return bracket([] {
        const uint32_t high = chip_read32(0x41000204u);   // the pair's first read latches the low word
        return uint64_t(high) << 32 | chip_read32(0x41000208u);
    });
}

class Clock : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        guard_sleeps();
        records_test::memory_map();
        sim::chip::install_models();
        tarvel_vic_init();
        arm_low_level_init();
        tarvel_timer_init();   // timer 0 takes the tick over
    }
};

// Nothing is due but the sleeps themselves: the tick source sleeps through the ticks between.
TEST_F(Clock, SleepsOnAnIdleCpuEndOnTheirTick) {
    const ULONG cases[] = {1, 2, 7, 100, 1000};
    for (ULONG ticks : cases) {
        Bracket from = ticks_now();
        ULONG slept = sleep_ticks(ticks);
        expect_ticks_follow_the_clock(from, ticks_now(), false);
        EXPECT_GE(slept, ticks) << ticks;
        // A sleep missed by the idle tick would end only at the next tick raised for another
        // reason, or never; a loaded host makes it late by far less.
        EXPECT_LE(slept, ticks + 400) << ticks;
    }
}

TEST_F(Clock, WhoeverLooksAfterAnIdleSpanFindsTheTicksThatPassed) {
    static TX_SEMAPHORE woken;
    ASSERT_EQ(tx_semaphore_create(&woken, "woken", 0), TX_SUCCESS);
    static Bracket outside_before, outside_after;
    ULONG t0 = tx_time_get();
    // A host thread reads the time twice 200 ms apart, then makes the waiting thread ready. It
    // starts reading once the thread waits: only then is the CPU idle.
    std::thread outside([] {
        for (ULONG waiting = 0; waiting == 0;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            tx_semaphore_info_get(&woken, nullptr, nullptr, nullptr, &waiting, nullptr);
        }
        outside_before = ticks_now();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        outside_after = ticks_now();
        tx_semaphore_put(&woken);
    });
    ASSERT_EQ(tx_semaphore_get(&woken, TX_WAIT_FOREVER), TX_SUCCESS);
    g_progress++;
    ULONG woke_at = tx_time_get();
    outside.join();
    expect_ticks_follow_the_clock(outside_before, outside_after, true);
    EXPECT_GE(woke_at, outside_after.value);
    EXPECT_GE(woke_at - t0, 400u - 2);
    // Timer 1's estimate read right after runs with the clock.
    Bracket from = estimate_now();
    sleep_ticks(200);
    expect_us_follow_the_clock(from, estimate_now());
    tx_semaphore_delete(&woken);
}

// Once timer 0 drives the tick, the kernel's ticks fall due on its wraps: a wait that starts
// between a wrap and the tick it marks counts from the wrap that has passed, not from one still
// to come, so it is not a tick long. Timer 0 reads v counts left; its next wrap comes v + 1 counts
// (of 120 MHz) later. A reading whose bracket is wide (the host took the CPU away) is taken again.
TEST_F(Clock, TicksFallDueOnTimerZerosWraps) {
    constexpr uint64_t kHz = 120'000'000, kPeriodCounts = 60001;
    const long double period_ns = (long double)kPeriodCounts * 1e9L / kHz;
    for (int i = 0; i < 20; ++i) {
        uint64_t before = 0, after = 0, due = 0;
        uint32_t left = 0;
        do {
            before = sim::clock::now_ns();
            left = chip_read32(0x41032000u + 0x04);
            due = sim::cpu::tick_next_due();
            after = sim::clock::now_ns();
        } while (after - before > 20'000);
        const long double wrap = (long double)before + (long double)(left + 1) * 1e9L / kHz;
        long double off = std::fmod((long double)due - wrap, period_ns);
        if (off < 0) off += period_ns;
        if (off > period_ns / 2) off -= period_ns;
        EXPECT_LT(std::fabs((double)off), double(after - before) + 1000.0) << "tick " << due << ", wrap " << (double)wrap;
        tx_thread_sleep(1);
    }
}

// Ten seconds of the clock with a periodic timer, the watchdog fed by its kick alarm and the
// radio's TSF: with the origin a few seconds before an overflow point, they run across it.
TEST_F(Clock, TickTimersAndWatchdogKicksGoOnForTenSeconds) {
    static std::atomic<int> fired;
    static TX_TIMER periodic;
    fired = 0;
    ASSERT_EQ(wd_init(&kCallback), VLTR_OK);
    ASSERT_EQ(wd_enabled_set(1), VLTR_OK);
    ASSERT_EQ(tx_timer_create(&periodic, "every 50 ms", [](ULONG) { fired++; }, 0, 100, 100, TX_AUTO_ACTIVATE),
              TX_SUCCESS);
    uint64_t c0 = sim::clock::now_ns();
    Bracket ticks0 = ticks_now(), estimate = estimate_now(), tsf = tsf_now();
    while (sim::clock::now_ns() - c0 < 10000 * kMs) {
        EXPECT_GE(sleep_ticks(200), 200u);
        expect_ticks_follow_the_clock(ticks0, ticks_now(), false);
        for (auto [last, now] : {std::pair{&estimate, estimate_now()}, std::pair{&tsf, tsf_now()}}) {
            expect_us_follow_the_clock(*last, now);
            *last = now;
        }
        if (HasFailure()) break;
    }
    // Every 100 ticks of the kernel's clock, never more often; none lost but to a host that
    // held a tick back for a whole period.
    double periods = double(tx_time_get() - ticks0.value) / 100.0;
    EXPECT_LE(fired.load(), periods + 1);
    EXPECT_GE(fired.load(), periods / 2);
    EXPECT_EQ(g_wd_expiries.load(), 0);
    // Kicked within the last seconds: short of the 4.3 s of a full reload.
    EXPECT_GT(chip_read32(WD_BASE + 0x04), 0xFFFFFFFFu - 3'000'000'000u);
    tx_timer_delete(&periodic);
    wd_enabled_set(0);
}

}  // namespace
