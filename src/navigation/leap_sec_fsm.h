// The leap-second state machine: compares the leap seconds each fix reports with the known
// count. A step of exactly one is taken at once; any other difference only once the same
// difference has been reported on more than `maybe_not_updated_cnt_min` consecutive fixes.
// An adopted count goes to the MIB and "B:/nav-mib.conf" is saved at once.
#pragma once

#include <cstdint>

#include "mibconf/mib_service.h"
#include "tarvel/platform/vltr_rc.h"

enum leap_sec_fsm_state : uint8_t {
    LEAP_SEC_FSM_STATE_INIT = 0,
    LEAP_SEC_FSM_STATE_UP_TO_DATE = 1,
    LEAP_SEC_FSM_STATE_UPDATE = 2,
    LEAP_SEC_FSM_STATE_MAYBE_NOT_UPDATED = 3,
};

struct leap_sec_fsm {
    leap_sec_fsm_state state;
    mib_service_t* mib_service;
    uint8_t maybe_not_updated_cnt_min;
    uint8_t maybe_not_updated_cnt;
    int16_t diff_leap_sec;
    int16_t last_leap_sec;
    int trace;        // state changes traced at level 6
};

// One fix's report: 0, 2 for a null machine, or a failing MIB access's code.
vltr_rc_t leap_sec_fsm_process(leap_sec_fsm* fsm, int16_t leap_seconds);
