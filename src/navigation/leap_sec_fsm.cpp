// The leap-second state machine (see leap_sec_fsm.h).
#include "navigation/leap_sec_fsm.h"

#include "navigation/nav_mib.h"
#include "tarvel/log/log.h"
#include "tarvel/platform/bug.h"

namespace {

// Decides when a leap-second count reported with a fix replaces the known one. Each call carries
// one report and runs the state loop until a state returns, so a single report can pass through
// several states. The initial state only loads the known count from the MIB; later calls compare
// their report against it. An accepted count is written to the MIB, saved, and becomes the new
// reference.
constexpr const char* kStateNames[] = {"INIT", "UP_TO_DATE", "UPDATE", "MAYBE_NOT_UPDATED"};

// The state indexes kStateNames, so that table and the enum must keep the same order.
void go(leap_sec_fsm* fsm, leap_sec_fsm_state state) {
    if (fsm->state != state && fsm->trace)
        VLTR_LOG_AT(LOG_INFO, "leap_sec_fsm.cpp", "leap_sec_fsm_process", "Changed leap sec FSM state to: %s",
                    kStateNames[state]);
    fsm->state = state;
}

}  // namespace

vltr_rc_t leap_sec_fsm_process(leap_sec_fsm* fsm, int16_t reported) {
    if (!fsm) {
        VLTR_LOG(LOG_ERR, "Mandatory argument is missing");
        return VLTR_ERR_INVALID_ARG;
    }
    BUG_ON(!fsm->mib_service);
    // INIT returns without using this, because last_leap_sec is not loaded until then.
    const int diff = reported - fsm->last_leap_sec;
    for (;;) {
        switch (fsm->state) {
        case LEAP_SEC_FSM_STATE_INIT: {
            int32_t known = 0;
            vltr_rc_t rc = mib_get_navSysTimeLeapSeconds(fsm->mib_service, &known);
            if (rc != VLTR_OK) {
                VLTR_LOG(LOG_ERR, "mib_get_navSysTimeLeapSeconds: %s", vltr_rc_to_str(rc));
                return rc;
            }
            fsm->last_leap_sec = int16_t(known);
            go(fsm, LEAP_SEC_FSM_STATE_UP_TO_DATE);
            return VLTR_OK;
        }
        case LEAP_SEC_FSM_STATE_UP_TO_DATE:
            if (diff == 0) return VLTR_OK;
            if (diff == 1) {
                go(fsm, LEAP_SEC_FSM_STATE_UPDATE);
                break;
            }
            VLTR_LOG(LOG_NOTICE, "Abnormal leap sec reported, known: %d, reported: %d)", fsm->last_leap_sec, reported);
            fsm->diff_leap_sec = int16_t(diff);
            go(fsm, LEAP_SEC_FSM_STATE_MAYBE_NOT_UPDATED);
            break;
        case LEAP_SEC_FSM_STATE_UPDATE: {
            vltr_rc_t rc = mib_set_navSysTimeLeapSeconds(fsm->mib_service, reported);
            if (rc != VLTR_OK) {
                VLTR_LOG(LOG_ERR, "mib_set_navSysTimeLeapSeconds: %s", vltr_rc_to_str(rc));
                // The state stays UPDATE, so the next call tries the set again with the value
                // reported then.
                return rc;
            }
            rc = mib_set_navConfigSaveStatus(fsm->mib_service, MIB_ConfigSaveStatus_save);
            // A failed save is only logged: the MIB already holds the count, so it is adopted all
            // the same.
            if (rc == VLTR_OK)
                VLTR_LOG(LOG_INFO, "Saved leap second value to nav-mib.conf");
            else
                VLTR_LOG(LOG_ERR, "mib_set_navConfigSaveStatus: %s", vltr_rc_to_str(rc));
            fsm->last_leap_sec = reported;
            VLTR_LOG(LOG_NOTICE, "Leap second event! New leap seconds: %d", reported);
            go(fsm, LEAP_SEC_FSM_STATE_UP_TO_DATE);
            return VLTR_OK;
        }
        case LEAP_SEC_FSM_STATE_MAYBE_NOT_UPDATED:
            // With a minimum of 3, the report that enters this state counts 1; the fourth equal
            // one counts 4 and moves on to UPDATE.
            ++fsm->maybe_not_updated_cnt;
            if (diff == fsm->diff_leap_sec) {
                if (fsm->maybe_not_updated_cnt <= fsm->maybe_not_updated_cnt_min) {
                    if (fsm->trace)
                        VLTR_LOG(LOG_INFO, "State 'maybe not updated' cnt: %d", fsm->maybe_not_updated_cnt);
                    return VLTR_OK;
                }
                go(fsm, LEAP_SEC_FSM_STATE_UPDATE);
            } else {
                // The loop then judges this same report afresh against the known count: it may
                // match, be a step of one, or start a new count.
                go(fsm, LEAP_SEC_FSM_STATE_UP_TO_DATE);
            }
            fsm->maybe_not_updated_cnt = 0;
            break;
        default:
            VLTR_LOG(LOG_ERR, "Unknown leap sec FSM state: %d", fsm->state);
            BUG_ON(true);
            return VLTR_ERR_INVALID_STATE;
        }
    }
}
