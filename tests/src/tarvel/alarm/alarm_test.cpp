// Periodic alarms: the handler runs in its own thread at its period, first one tick after the
// start, and stopping ends the thread.

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "tarvel/alarm/periodic_alarm.h"
#include "tx_api.h"

namespace {

struct Counting {
    periodic_alarm_t alarm{};
    std::vector<ULONG> at;   // tick of each call
    bool in_thread = true;
    TX_THREAD* thread = nullptr;
};

Counting* current;

void count(periodic_alarm_t*) {
    current->at.push_back(tx_time_get());
    current->in_thread = current->in_thread && tx_thread_in_timer_context() == 0 &&
                         tx_thread_system_state_get() == 0;
    current->thread = tx_thread_identify();
}

alignas(16) unsigned char alarm_stack[8192];

}  // namespace

TEST(PeriodicAlarm, RunsInItsThreadEveryPeriodUntilStopped) {
    Counting c;
    current = &c;
    vltr_thread_attr_t thread_attr{"alarm test", alarm_stack, sizeof alarm_stack, 20, 0, 0};
    periodic_alarm_attr_t attr{&thread_attr, 5000};   // 10 ticks
    ULONG start = tx_time_get();
    ASSERT_EQ(periodic_alarm_start(&c.alarm, &attr, count), VLTR_OK);
    EXPECT_EQ(c.alarm.timer.tx_timer_reschedule_ticks, 10u);
    tx_thread_sleep(45);
    periodic_alarm_stop(&c.alarm);
    ULONG end = tx_time_get();
    // Expiries due at start + 1, + 11, + 21 ... A late tick delivers several at once, and those
    // merge into one call, so only the schedule's bounds are firm.
    size_t calls = c.at.size();
    ASSERT_GE(calls, 1u);
    EXPECT_LE(calls, (end - start - 1) / 10 + 1);
    for (size_t i = 0; i < calls; ++i) EXPECT_GE(c.at[i] - start, 1 + 10 * i) << i;
    EXPECT_TRUE(c.in_thread);
    EXPECT_EQ(c.thread, &c.alarm.thread.thread);
    EXPECT_EQ(c.alarm.thread.created, 0);   // joined
    tx_thread_sleep(25);
    EXPECT_EQ(c.at.size(), calls);
}

TEST(PeriodicAlarm, PeriodRoundsUpToTicks) {
    struct {
        uint64_t period_us;
        ULONG ticks;
    } const cases[] = {{1000000, 2000}, {500, 1}, {501, 2}};
    for (const auto& c : cases) {
        Counting counting;
        current = &counting;
        vltr_thread_attr_t thread_attr{"alarm period", alarm_stack, sizeof alarm_stack, 20, 0, 0};
        periodic_alarm_attr_t attr{&thread_attr, c.period_us};
        ASSERT_EQ(periodic_alarm_start(&counting.alarm, &attr, count), VLTR_OK);
        EXPECT_EQ(counting.alarm.timer.tx_timer_reschedule_ticks, c.ticks) << c.period_us;
        periodic_alarm_change(&counting.alarm, 2 * c.period_us);
        EXPECT_EQ(counting.alarm.period_us, 2 * c.period_us);
        periodic_alarm_stop(&counting.alarm);
    }
}

TEST(PeriodicAlarm, ThreadCreationFailureIsReturned) {
    periodic_alarm_t alarm{};
    vltr_thread_attr_t thread_attr{"too small", alarm_stack, 100, 20, 0, 0};
    periodic_alarm_attr_t attr{&thread_attr, 1000};
    EXPECT_EQ(periodic_alarm_start(&alarm, &attr, count), VLTR_ERR_INVALID_ARG);
    tx_event_flags_delete(&alarm.event);
}
