// Services of neighbouring modules that the records and watchdog code call: boot parameters,
// periodic alarms and GPIO pins. The modules that own them replace the weak definitions in
// neighbours.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tarvel/platform/vltr_os.h"
#include "tarvel/platform/vltr_rc.h"
#include "tx_api.h"

// Boot parameters: *size is the capacity of value on entry.
vltr_rc_t bootparam_get(const char* name, char* value, size_t* size);

// Periodic alarms: a handler run every period in a thread of its own.
struct _periodic_alarm;
typedef void (*periodic_alarm_handler_t)(struct _periodic_alarm* alarm);
struct _periodic_alarm {
    vltr_thread_t thread;
    periodic_alarm_handler_t handler;
    TX_TIMER timer;
    TX_EVENT_FLAGS_GROUP event;
    uint64_t period_us;
};
typedef struct _periodic_alarm periodic_alarm_t;
struct periodic_alarm_attr_t {
    vltr_thread_attr_t* thread_attr;
    uint64_t alarm_period_us;
};
vltr_rc_t periodic_alarm_start(periodic_alarm_t* alarm, const periodic_alarm_attr_t* attr,
                               periodic_alarm_handler_t handler);
void periodic_alarm_stop(periodic_alarm_t* alarm);

// GPIO pins.
typedef uint8_t gpio_num_t;
#define GPIO_NUM_NONE 255
enum gpio_dir_t { GPIO_INPUT = 0, GPIO_OUTPUT = 1 };
vltr_rc_t gpio_dir_set(gpio_num_t pin, gpio_dir_t direction);
vltr_rc_t gpio_data_set(gpio_num_t pin, int level);
vltr_rc_t gpio_data_get(gpio_num_t pin, uint32_t* level);
