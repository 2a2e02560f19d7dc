// Return codes, waits and the kernel object wrappers.

#include <gtest/gtest.h>
#include <sys/time.h>

#include <atomic>
#include <climits>

#include "tarvel/platform/vltr_os.h"

TEST(VltrRc, TextsAndErrnoMapping) {
    EXPECT_STREQ(vltr_rc_to_str(0), "Operation successful");
    // 20 is the last code with a text and 21 the first without, so a new code moves these limits.
    EXPECT_STREQ(vltr_rc_to_str(19), "Buffer is too small");
    EXPECT_STREQ(vltr_rc_to_str(20), "Input/output error");
    EXPECT_STREQ(vltr_rc_to_str(21), "Unknown error code");
    EXPECT_STREQ(vltr_rc_to_str(0xFFFFFFFFu), "Unknown error code");
    // The errno values are written as plain numbers. Those with no counterpart, including negative
    // ones, all map to 1.
    struct {
        int err;
        vltr_rc_t rc;
    } const cases[] = {{0, 0}, {5, 20}, {11, 7}, {12, 11}, {22, 2}, {33, 9}, {34, 10}, {104, 14},
                       {111, 13}, {112, 12}, {116, 8}, {1, 1}, {115, 1}, {117, 1}, {-1, 1}, {INT_MAX, 1}};
    for (const auto& c : cases) EXPECT_EQ(errno_to_vltr_rc(c.err), c.rc) << "errno " << c.err;
}

TEST(VltrRc, WaitsRoundUpToTicks) {
    // A tick is 500 microseconds: 500 gives (500 + 499) / 500 = 1 and 501 gives 2. For the largest
    // interval the sum no longer fits 32 bits, so the expected 8589935 is computed in 64 bits.
    struct {
        vltr_wait_t wait;
        unsigned long ticks;
    } const cases[] = {
        {{VLTR_WAIT_INTERVAL, 0}, 0},      {{VLTR_WAIT_INTERVAL, 1}, 1},
        {{VLTR_WAIT_INTERVAL, 500}, 1},    {{VLTR_WAIT_INTERVAL, 501}, 2},
        {{VLTR_WAIT_INTERVAL, 0xFFFFFFFFu}, (0xFFFFFFFFull + 499) / 500},
        {{VLTR_WAIT_FOREVER, 0}, TX_WAIT_FOREVER},
    };
    for (const auto& c : cases) EXPECT_EQ(vltr_wait_to_tx_wait(&c.wait), c.ticks) << c.wait.wait_usec;
    // A null wait means not waiting at all.
    EXPECT_EQ(vltr_wait_to_tx_wait(nullptr), 0u);
}

namespace {

alignas(16) unsigned char stack_a[4096];

void quick_entry(void* arg) { static_cast<std::atomic<int>*>(arg)->fetch_add(1); }

}  // namespace

TEST(VltrThread, CreateChecksAndJoin) {
    static vltr_thread_t t;
    std::atomic<int> ran{0};
    vltr_thread_attr_t attr{"quick", stack_a, sizeof stack_a, 10, 0, 0};
    EXPECT_EQ(vltr_thread_create(nullptr, &attr, quick_entry, &ran), VLTR_ERR_INVALID_ARG);
    // Each bad attribute set is a copy with a single field changed, so a refusal can be due to
    // that field only. The refused calls must leave t unused, because the valid creation below
    // needs it.
    vltr_thread_attr_t no_stack = attr;
    no_stack.stack = nullptr;
    EXPECT_EQ(vltr_thread_create(&t, &no_stack, quick_entry, &ran), VLTR_ERR_INVALID_ARG);
    vltr_thread_attr_t small = attr;
    small.stack_size = 1023;
    EXPECT_EQ(vltr_thread_create(&t, &small, quick_entry, &ran), VLTR_ERR_INVALID_ARG);
    vltr_thread_attr_t bad_prio = attr;
    bad_prio.priority = 64;
    EXPECT_EQ(vltr_thread_create(&t, &bad_prio, quick_entry, &ran), VLTR_ERR_INVALID_ARG);

    // Priority 40 is less urgent than the test runner: it runs when we join.
    attr.priority = 40;
    ASSERT_EQ(vltr_thread_create(&t, &attr, quick_entry, &ran), VLTR_OK);
    // The object is in use until it is joined, even though its thread has not run yet.
    EXPECT_EQ(vltr_thread_create(&t, &attr, quick_entry, &ran), VLTR_ERR_INVALID_STATE);
    EXPECT_EQ(ran.load(), 0);
    vltr_thread_join(&t);
    EXPECT_EQ(ran.load(), 1);
    // Join clears this mark, which is what lets the same object and stack be used again below.
    EXPECT_EQ(t.created, 0);
    // A joined object can be created again.
    ASSERT_EQ(vltr_thread_create(&t, &attr, quick_entry, &ran), VLTR_OK);
    vltr_thread_join(&t);
    EXPECT_EQ(ran.load(), 2);
}

TEST(VltrCond, TimedWaitAndBroadcastAreNotRemembered) {
    static vltr_mutex_t m;
    static vltr_cond_t c;
    ASSERT_EQ(vltr_mutex_create(&m, "m"), VLTR_OK);
    ASSERT_EQ(vltr_cond_create(&c, "c"), VLTR_OK);
    EXPECT_EQ(vltr_cond_create(&c, "c"), VLTR_ERR_INVALID_STATE);
    vltr_mutex_lock(&m);
    timeval zero{0, 999};  // under a millisecond: no wait at all
    EXPECT_EQ(vltr_cond_rel_timedwait(&c, &m, &zero), VLTR_ERR_TIMEOUT);
    // If the condition kept this broadcast for later, the next wait would return at once instead
    // of timing out.
    vltr_cond_broadcast(&c);  // nobody waits
    timeval short_wait{0, 5000};
    ULONG t0 = tx_time_get();
    EXPECT_EQ(vltr_cond_rel_timedwait(&c, &m, &short_wait), VLTR_ERR_TIMEOUT);
    // 5000 microseconds at 500 a tick are 10 ticks. Only the lower limit is checked, as a wait may
    // run longer.
    EXPECT_GE(tx_time_get() - t0, 10u);
    vltr_mutex_unlock(&m);

    // A broadcast wakes every waiter, which then take the mutex in turn.
    static std::atomic<int> woken;
    woken = 0;
    static vltr_thread_t w[2];
    static unsigned char stacks[2][4096];
    for (int i = 0; i < 2; i++) {
        // Both waiters must be inside the wait before the broadcast, because one that came later
        // would miss it and the join would never return. Priority 20 is more urgent than the test
        // thread, so each runs up to its wait as soon as it is created.
        vltr_thread_attr_t attr{"waiter", stacks[i], sizeof stacks[i], 20, 0, 0};
        ASSERT_EQ(vltr_thread_create(&w[i], &attr, [](void*) {
            vltr_mutex_lock(&m);
            vltr_cond_wait(&c, &m);
            woken++;
            vltr_mutex_unlock(&m);
        }, nullptr), VLTR_OK);
    }
    EXPECT_EQ(woken.load(), 0);
    // The broadcast is made with the mutex held, so a woken waiter cannot leave its wait before
    // the unlock. Each needs the mutex again before it can count itself.
    vltr_mutex_lock(&m);
    vltr_cond_broadcast(&c);
    vltr_mutex_unlock(&m);
    for (auto& t : w) vltr_thread_join(&t);
    EXPECT_EQ(woken.load(), 2);
    // The joins above make sure that nobody still uses the condition or the mutex when they are
    // destroyed.
    vltr_cond_destroy(&c);
    vltr_mutex_destroy(&m);
}

TEST(VltrOnce, RunsOnceAndLateCallersWaitForTheEnd) {
    static vltr_once_t once{};
    static std::atomic<int> runs, finished_seen;
    runs = 0;
    finished_seen = 0;
    static vltr_thread_t other;
    static unsigned char stack[4096];
    // Static, so that the lambdas below can call it without a capture. Only a lambda without
    // captures converts to the plain function pointer that vltr_once_run takes.
    static auto routine = [] {
        runs++;
        tx_thread_sleep(4);  // the other caller arrives meanwhile
    };
    // Priority 33 is less urgent than the test thread, which therefore gets to vltr_once_run
    // first. The second thread runs when the routine sleeps, and finds the once object in
    // progress.
    vltr_thread_attr_t attr{"second", stack, sizeof stack, 33, 0, 0};
    ASSERT_EQ(vltr_thread_create(&other, &attr, [](void*) {
        vltr_once_run(&once, +[] { routine(); });
        finished_seen = runs.load();
    }, nullptr), VLTR_OK);
    EXPECT_EQ(vltr_once_run(&once, +[] { routine(); }), VLTR_OK);
    vltr_thread_join(&other);
    // Two calls were made on the same object, but the routine may have run only once.
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(finished_seen.load(), 1);  // it returned only after the routine had finished
    EXPECT_EQ(vltr_once_run(nullptr, +[] {}), VLTR_ERR_INVALID_ARG);
}
