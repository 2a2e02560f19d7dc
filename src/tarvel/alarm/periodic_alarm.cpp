// Periodic alarms: a kernel timer sets an event bit each period; the alarm's thread waits for
// it and runs the handler.

#include "tarvel/alarm/periodic_alarm.h"

#include "tarvel/log/log.h"
#include "tarvel/platform/bug.h"

namespace {

// Runs a handler once per period on a thread of its own, woken through event flags by a kernel
// timer. Start creates the flags, the thread and the timer in that order, and stop takes them down
// so that nothing uses an object already deleted. Periods are rounded up to ticks of 500
// microseconds: 1,200 becomes 3 ticks.
ULONG period_ticks(uint64_t period_us) { return ULONG(uint32_t((period_us + 499) / 500)); }

// Runs in the timer's context, so it only sets a flag and leaves the handler's work to the alarm
// thread.
void period_elapsed(ULONG input) {
    auto* alarm = reinterpret_cast<periodic_alarm_t*>(input);
    UINT rc = tx_event_flags_set(&alarm->event, PERIODIC_ALARM_EVENT_PERIOD, TX_OR);
    BUG_ON(rc != TX_SUCCESS);
}

void alarm_loop(void* arg) {
    auto* alarm = static_cast<periodic_alarm_t*>(arg);
    for (;;) {
        ULONG events = 0;
        // Reading clears the flags. Periods that pass while the handler is busy merge into one
        // flag and lead to a single further run.
        UINT rc = tx_event_flags_get(&alarm->event, PERIODIC_ALARM_EVENT_PERIOD | PERIODIC_ALARM_EVENT_STOP,
                                     TX_OR_CLEAR, &events, TX_WAIT_FOREVER);
        BUG_ON(rc != TX_SUCCESS);
        // Tested first, so a period pending together with the stop is not handled any more.
        if (events & PERIODIC_ALARM_EVENT_STOP) return;
        alarm->handler(alarm);
    }
}

}  // namespace

vltr_rc_t periodic_alarm_start(periodic_alarm_t* alarm, const periodic_alarm_attr_t* attr,
                               periodic_alarm_handler_t handler) {
    alarm->handler = handler;
    alarm->period_us = attr->alarm_period_us;
    UINT trc = tx_event_flags_create(&alarm->event, const_cast<CHAR*>("period_alarm.event"));
    BUG_ON(trc != TX_SUCCESS);
    vltr_rc_t rc = vltr_thread_create(&alarm->thread, attr->thread_attr, alarm_loop, alarm);
    if (rc != VLTR_OK) {
        VLTR_LOG(LOG_ERR, "Failed vltr_thread_create (%d)", int(rc));
        return rc;
    }
    // The first expiry comes after 1 tick, not after a full period.
    trc = tx_timer_create(&alarm->timer, const_cast<CHAR*>("periodic_alarm.timer"), period_elapsed,
                          reinterpret_cast<ULONG>(alarm), 1, period_ticks(alarm->period_us), TX_AUTO_ACTIVATE);
    BUG_ON(trc != TX_SUCCESS);
    return VLTR_OK;
}

void periodic_alarm_stop(periodic_alarm_t* alarm) {
    // The timer goes first, since its callback sets the flags. The flags go last, after the join,
    // because the thread waits on them until it has seen the stop.
    UINT rc = tx_timer_deactivate(&alarm->timer);
    BUG_ON(rc != TX_SUCCESS);
    rc = tx_timer_delete(&alarm->timer);
    BUG_ON(rc != TX_SUCCESS);
    rc = tx_event_flags_set(&alarm->event, PERIODIC_ALARM_EVENT_STOP, TX_OR);
    BUG_ON(rc != TX_SUCCESS);
    vltr_thread_join(&alarm->thread);
    rc = tx_event_flags_delete(&alarm->event);
    BUG_ON(rc != TX_SUCCESS);
}

void periodic_alarm_change(periodic_alarm_t* alarm, uint64_t period_us) {
    // ThreadX changes only a timer that is not active, hence the deactivation before and the
    // activation after. The next expiry again comes after 1 tick, then at the new period.
    UINT rc = tx_timer_deactivate(&alarm->timer);
    BUG_ON(rc != TX_SUCCESS);
    rc = tx_timer_change(&alarm->timer, 1, period_ticks(period_us));
    BUG_ON(rc != TX_SUCCESS);
    rc = tx_timer_activate(&alarm->timer);
    BUG_ON(rc != TX_SUCCESS);
    alarm->period_us = period_us;
}
