// Periodic alarms: a handler run every period, in a thread of its own at the priority of the
// given attributes (never in timer context). A kernel timer marks each period; expiries that
// arrive while the handler runs merge into one.
#pragma once

#include <cstdint>

#include "tarvel/platform/vltr_os.h"
#include "tx_api.h"

struct _periodic_alarm;
typedef void (*periodic_alarm_handler_t)(struct _periodic_alarm* alarm);

typedef struct _periodic_alarm {
    vltr_thread_t thread;
    periodic_alarm_handler_t handler;
    TX_TIMER timer;
    TX_EVENT_FLAGS_GROUP event;
    uint64_t period_us;
} periodic_alarm_t;

struct periodic_alarm_attr_t {
    const vltr_thread_attr_t* thread_attr;
    uint64_t alarm_period_us;
};

#define PERIODIC_ALARM_EVENT_PERIOD 0x1u
#define PERIODIC_ALARM_EVENT_STOP 0x2u

vltr_rc_t periodic_alarm_start(periodic_alarm_t* alarm, const periodic_alarm_attr_t* attr,
                               periodic_alarm_handler_t handler);
// From another thread than the alarm's own: stops the timer and joins the alarm's thread.
void periodic_alarm_stop(periodic_alarm_t* alarm);
void periodic_alarm_change(periodic_alarm_t* alarm, uint64_t period_us);
