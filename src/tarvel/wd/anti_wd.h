// The anti-watchdog: feeds an external watchdog by toggling a GPIO from an alarm thread.
#pragma once

#include <cstdint>

#include "tarvel/alarm/periodic_alarm.h"
#include "tarvel/gpio/gpio.h"
#include "tarvel/platform/vltr_os.h"
#include "tarvel/platform/vltr_rc.h"

#define ANTI_WD_INTERVAL_MSEC_MAX 1600

struct anti_wd_config_t {
    gpio_num_t anti_wd_gpio;        // GPIO_NUM_NONE: none
    uint32_t interval_msec;         // below ANTI_WD_INTERVAL_MSEC_MAX
    vltr_thread_sched_t toggle_sched;
    void (*first_callback)();       // called once after the first toggle, when set
};

vltr_rc_t anti_wd_init(const anti_wd_config_t* config);
void anti_wd_toggle_handler(periodic_alarm_t* alarm);
void anti_wd_kick_enable_set(int enable);
int anti_wd_is_active();
vltr_rc_t anti_wd_change_priority(unsigned new_priority, unsigned* old_priority);
