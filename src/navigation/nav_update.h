// The navigation update: a thread "NAV: Nav-update" takes each fix, publishes fix availability
// and satellite counts into the navigation MIB, and runs the leap-second machine and the
// system-time machine. The latter sets the time of day (the radios' TSF, applied at the next
// PPS pulse) once the PPS counter and a good fix agree, watches the lock and grades the accuracy.
#pragma once

#include <cstdint>

#include "mibconf/mib_service.h"
#include "navigation/nav_service.h"
#include "tarvel/gpio/gpio.h"
#include "tarvel/timer/timestd.h"

struct nav_update_config_t {
    vltr_thread_sched_t sched_params;
    gpio_num_t pps_gpio_num;   // 255: not connected
    uint8_t leap_sec_cnt_min;
    uint8_t sys_time_cnt_min;
    int trace_enabled;
};

enum sys_time_fsm_state : uint8_t {
    SYS_TIME_FSM_STATE_INIT = 0,
    SYS_TIME_FSM_STATE_PPS_INACTIVE = 1,
    SYS_TIME_FSM_STATE_UPDATE = 2,
    SYS_TIME_FSM_STATE_LOCKED = 3,
    SYS_TIME_FSM_STATE_MAYBE_NOT_LOCKED = 4,
};

struct sys_time_fsm {
    sys_time_fsm_state state;
    mib_service_t* mib_service;
    uint8_t maybe_not_locked_cnt_min;
    uint8_t maybe_not_locked_cnt;
    int32_t diff_utc_seconds;
    int last_pps_cnt;
    mib_navSysTimeAccuracy_t last_accuracy;
};

extern int nav_update_trace_enabled;
// The update thread's registration with the file system, made first thing in the thread (the
// leap-second machine saves "B:/nav-mib.conf"); the start-up installs it, unit tests run without.
extern int (*nav_update_fs_enable)();

vltr_rc_t nav_update_init(const nav_update_config_t* config);
vltr_rc_t nav_update_pps_cnt_get(uint32_t* count);
// One sample: 0; 1 when reading or setting the time of day failed; 2 for a null argument; or
// a MIB setter's code.
vltr_rc_t sys_time_fsm_process(sys_time_fsm* fsm, const nav_time_t* time, double error_time_s, int pps_cnt);
mib_navSysTimeAccuracy_t error_time_s_to_sys_time_accuracy(double error_time_s);
