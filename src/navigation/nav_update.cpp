// The navigation update thread and the system-time machine (see nav_update.h).
#include "navigation/nav_update.h"

#include <sys/time.h>

#include <cerrno>
#include <cmath>

#include "navigation/leap_sec_fsm.h"
#include "navigation/nav_mib.h"
#include "tarvel/log/log.h"
#include "tarvel/timer/time_of_day.h"
#include "tarvel/timer/timestd.h"
#include "tx_api.h"

// Turns received fixes into published navigation values and keeps the system clock on GNSS time.
// nav_update_init stores the configuration, subscribes to fixes, arms the PPS interrupt and starts
// one thread; the interrupt only counts pulses. For each fix the thread publishes availability and
// satellite counts, runs the leap-second machine, then passes the fix time and the pulse count to
// sys_time_fsm_process. The configuration, MIB service and subscriber are written before the
// thread starts and only read by it, while the pulse counter is shared with the interrupt and
// therefore accessed atomically.
int nav_update_trace_enabled;
int (*nav_update_fs_enable)();

namespace {

constexpr size_t kStackBytes = 16 * 1024;
constexpr ULONG kIdleTicks = 500;   // 250 ms
constexpr uint32_t kFixWaitUs = 250000;
// Unix time of 2004-01-01 00:00:00 UTC, which moves a count of seconds since 2004 onto the scale
// of gettimeofday.
constexpr double kPosixAt2004 = 1072915200.0;
constexpr double kMaxFraction = 0.05;

nav_update_config_t config;
// Only ever counts up, even across state_reset, so users must work with differences and not with
// the value itself.
vltr_atomic_t gnss_pps_cnt;
bool initialized;
mib_service_t* mib_service;
nav_fix_subscriber_t* subscriber;
vltr_thread_t thread;
alignas(8) uint8_t stack[kStackBytes];

// Indexed by sys_time_fsm_state, so the order must follow the enum's values.
constexpr const char* kStateNames[] = {"INIT", "PPS_INACTIVE", "UPDATE", "LOCKED", "MAYBE_NOT_LOCKED"};

// The do/while makes the macro a single statement, which its uses directly after if and else rely
// on. The arguments are evaluated only while tracing is on, so they must have no side effects.
#define TRACE(fmt, ...)                                                        \
    do {                                                                       \
        if (nav_update_trace_enabled) VLTR_LOG(LOG_INFO, fmt, ##__VA_ARGS__); \
    } while (0)

const char* accuracy_name(mib_navSysTimeAccuracy_t a) {
    struct Name {
        mib_navSysTimeAccuracy_t accuracy;
        const char* name;
    };
    static constexpr Name kNames[] = {{MIB_navSysTimeAccuracy_milliSec1, "'milliSec1'"},
                                      {MIB_navSysTimeAccuracy_second1, "'second1'"},
                                      {MIB_navSysTimeAccuracy_second10, "'second10'"},
                                      {MIB_navSysTimeAccuracy_secondGreater10, "'secondGreater10'"},
                                      {MIB_navSysTimeAccuracy_notKnown, "'notKnown'"}};
    for (const Name& n : kNames)
        if (n.accuracy == a) return n.name;
    return "?";
}

// Writes to the MIB only when the grade differs from the last one written. last_accuracy moves
// only after a successful write, so a refused value is tried again when the same grade next comes
// up. A value written by another caller goes unnoticed and stays until the grade changes.
vltr_rc_t sys_time_accuracy_set(sys_time_fsm* fsm, mib_navSysTimeAccuracy_t accuracy) {
    if (accuracy == fsm->last_accuracy) return VLTR_OK;
    vltr_rc_t rc = mib_set_navSysTimeAccuracy(fsm->mib_service, accuracy);
    if (rc != VLTR_OK) {
        VLTR_LOG(LOG_ERR, "mib_set_navSysTimeAccuracy: %s", vltr_rc_to_str(rc));
        return rc;
    }
    fsm->last_accuracy = accuracy;
    TRACE("Changed navSysTimeAccuracy to: %s", accuracy_name(accuracy));
    return VLTR_OK;
}

// Changes nothing but the state: whoever leaves MAYBE_NOT_LOCKED has to clear maybe_not_locked_cnt
// itself.
void go(sys_time_fsm* fsm, sys_time_fsm_state state) {
    if (fsm->state != state) TRACE("Changed sys time FSM state to: %s", kStateNames[state]);
    fsm->state = state;
}

irqreturn_t pps_isr(unsigned int gpio_num, void*) {
    // The pin is compared with the stored configuration, so config must be filled in before the
    // handler is installed.
    BUG_ON(gpio_num != config.pps_gpio_num);
    BUG_ON(gpio_irq_mask_set(config.pps_gpio_num, GPIO_MASKED) != VLTR_OK);
    BUG_ON(gpio_irq_clear(config.pps_gpio_num) != VLTR_OK);
    __atomic_add_fetch(&gnss_pps_cnt.counter, 1, __ATOMIC_SEQ_CST);
    BUG_ON(gpio_irq_mask_set(config.pps_gpio_num, GPIO_UNMASKED) != VLTR_OK);
    return IRQ_HANDLED;
}

vltr_rc_t pps_gpio_configure(gpio_num_t pin) {
    struct Step {
        vltr_rc_t rc;
        const char* what;
    };
    // The calls run in the order listed while the table is being built, before the loop looks at
    // any result; the loop then reports the first failure. Unmasking comes last, so that edge,
    // event and handler are set up before interrupts are let through.
    const Step steps[] = {
        {gpio_dir_set(pin, GPIO_INPUT), "gpio_dir_set"},
        {gpio_irq_sense_set(pin, GPIO_SENSE_EDGE), "gpio_irq_sense_set"},
        {gpio_irq_edge_set(pin, GPIO_EDGE_ONE), "gpio_irq_edge_set"},
        {gpio_irq_event_set(pin, GPIO_EVENT_RISING_OR_HIGH), "gpio_irq_event_set"},
        {gpio_irq_handler_set(pin, pps_isr, nullptr), "gpio_irq_handler_set"},
        {gpio_irq_mask_set(pin, GPIO_UNMASKED), "gpio_irq_mask_set"},
    };
    for (const Step& s : steps) {
        if (s.rc != VLTR_OK) {
            VLTR_LOG(LOG_ERR, "%s: %s", s.what, vltr_rc_to_str(s.rc));
            return s.rc;
        }
    }
    return VLTR_OK;
}

// Clears the published values and both machines; 0 or the failing setter's code.
vltr_rc_t state_reset(leap_sec_fsm* leap, sys_time_fsm* sys) {
    struct Step {
        vltr_rc_t rc;
        const char* what;
    };
    // As in pps_gpio_configure, all the setters run before the results are checked. If one failed,
    // both machines keep their old state and the caller repeats the reset on a later pass.
    const Step steps[] = {
        {mib_set_navFixAvailable(mib_service, 0), "mib_set_navFixAvailable"},
        {mib_set_navGpsSatelliteCnt(mib_service, 0), "nav_mib_navGpsSatelliteCnt_set"},
        {mib_set_navGlonassSatelliteCnt(mib_service, 0), "nav_mib_navGlonassSatelliteCnt_set"},
        {mib_set_navSysTimeStatus(mib_service, MIB_navSysTimeStatus_notSet), "mib_set_navSysTimeStatus"},
        {mib_set_navSysTimeAccuracy(mib_service, MIB_navSysTimeAccuracy_notKnown), "mib_set_navSysTimeAccuracy"},
    };
    for (const Step& s : steps) {
        if (s.rc != VLTR_OK) {
            VLTR_LOG(LOG_ERR, "%s: %s", s.what, vltr_rc_to_str(s.rc));
            return s.rc;
        }
    }
    *leap = {LEAP_SEC_FSM_STATE_INIT, mib_service, config.leap_sec_cnt_min, 0, 0, 0, nav_update_trace_enabled};
    *sys = {SYS_TIME_FSM_STATE_INIT, mib_service, config.sys_time_cnt_min, 0, 0, 0, MIB_navSysTimeAccuracy_notKnown};
    TRACE("Nav-update state has been reset");
    return VLTR_OK;
}

void nav_update_thread(void*) {
    if (nav_update_fs_enable) {
        const int fs = nav_update_fs_enable();
        if (fs != 0) {
            VLTR_LOG(LOG_ERR, "Failed to enable FS access (rv=%d)", fs);
            return;
        }
    }
    leap_sec_fsm leap{};
    sys_time_fsm sys{};
    int previous_enabled = 0;
    // Forces a reset on the first pass even if updating is disabled, where enabled equals the
    // initial previous_enabled of 0.
    bool first = true;
    for (;;) {
        nav_fix_t fix;
        nav_fix_init(&fix);
        int enabled = 0;
        vltr_rc_t rc = mib_get_navSysTimeUpdateEnabled(mib_service, &enabled);
        if (rc != VLTR_OK) VLTR_LOG(LOG_ERR, "mib_get_navSysTimeUpdateEnabled: %s", vltr_rc_to_str(rc));
        // Runs on both edges: switching off clears the published values, switching on starts both
        // machines from INIT. previous_enabled is taken over only after a successful reset, so a
        // failed one is repeated on the next pass.
        if (rc == VLTR_OK && (enabled != previous_enabled || first)) {
            rc = state_reset(&leap, &sys);
            if (rc == VLTR_OK) {
                previous_enabled = enabled;
                first = false;
            }
        }
        if (rc == VLTR_OK && !enabled) {
            tx_thread_sleep(kIdleTicks);
            continue;
        }
        // The code may come from reading the enable value or from the reset; either way the pass
        // is repeated after 250 ms.
        if (rc == VLTR_ERR_NOT_READY) {
            tx_thread_sleep(kIdleTicks);
            continue;
        }
        if (rc != VLTR_OK) VLTR_LOG(LOG_ERR, "nav_update_enabled: %s", vltr_rc_to_str(rc));
        const vltr_wait_t wait = {VLTR_WAIT_INTERVAL, kFixWaitUs};
        // The wait is limited so that the loop returns to the enable value about every 250 ms even
        // when no fixes arrive.
        rc = nav_fix_receive(subscriber, &fix, &wait);
        if (rc != VLTR_OK) {
            TRACE("nav_fix_receive: %s", vltr_rc_to_str(rc));
            continue;
        }
        // An estimated fix counts in whatever mode it has, any other only in 3D, and neither
        // without a latitude.
        const bool available = (fix.mode == NAV_FIX_MODE_3D || (fix.data_source & NAV_FIX_DATA_SOURCE_ESTIMATED)) &&
                               !std::isnan(fix.position_latitude_deg);
        // From here on a failing step is only logged, so one refused value does not keep the time
        // machines from seeing the fix.
        if ((rc = mib_set_navFixAvailable(mib_service, available)) != VLTR_OK)
            VLTR_LOG(LOG_ERR, "mib_set_navFixAvailable: %s", vltr_rc_to_str(rc));
        if ((rc = mib_set_navGpsSatelliteCnt(mib_service, fix.satellites_num[0])) != VLTR_OK)
            VLTR_LOG(LOG_ERR, "mib_set_navGpsSatelliteCnt: %s", vltr_rc_to_str(rc));
        if ((rc = mib_set_navGlonassSatelliteCnt(mib_service, fix.satellites_num[1])) != VLTR_OK)
            VLTR_LOG(LOG_ERR, "mib_set_navGlonassSatelliteCnt: %s", vltr_rc_to_str(rc));
        // The leap-second machine holds its own copy of the flag, so it is refreshed for each fix
        // to follow a change made at run time.
        leap.trace = nav_update_trace_enabled;
        if ((rc = leap_sec_fsm_process(&leap, fix.time.leap_seconds_since_2004)) != VLTR_OK)
            VLTR_LOG(LOG_ERR, "leap_sec_fsm_process: %s", vltr_rc_to_str(rc));
        const int pps = __atomic_load_n(&gnss_pps_cnt.counter, __ATOMIC_SEQ_CST);
        if ((rc = sys_time_fsm_process(&sys, &fix.time, fix.error_time_s, pps)) != VLTR_OK)
            VLTR_LOG(LOG_ERR, "sys_time_fsm_process: %s", vltr_rc_to_str(rc));
    }
}

}  // namespace

mib_navSysTimeAccuracy_t error_time_s_to_sys_time_accuracy(double e) {
    // NaN has to be tested first: it compares false with every limit and would end up as
    // secondGreater10. The limits lie slightly above the nominal values, so an error of exactly
    // 0.001, 1 or 10 s still gets the better grade.
    if (std::isnan(e)) return MIB_navSysTimeAccuracy_notKnown;
    if (e < 0.0011) return MIB_navSysTimeAccuracy_milliSec1;
    if (e < 1.0001) return MIB_navSysTimeAccuracy_second1;
    if (e < 10.0001) return MIB_navSysTimeAccuracy_second10;
    return MIB_navSysTimeAccuracy_secondGreater10;
}

// Takes one sample. Inside the loop, return ends the sample, while break goes round again in the
// new state with the same time, clock reading and pulse difference. One sample can thus pass from
// PPS_INACTIVE through UPDATE to LOCKED.
vltr_rc_t sys_time_fsm_process(sys_time_fsm* fsm, const nav_time_t* time, double error_time_s, int pps_cnt) {
    if (!fsm || !time) {
        VLTR_LOG(LOG_ERR, "Mandatory argument is missing");
        return VLTR_ERR_INVALID_ARG;
    }
    BUG_ON(!fsm->mib_service);
    // UTC by the system's own count of leap seconds, so that a time set writes the fix's TAI
    // second into the TSF whatever count the fix carries: the TSF and the time of day never part.
    const double utc = time->tai_seconds_since_2004 - get_leap_seconds_since_2004() + kPosixAt2004;
    if (std::isnan(utc)) return VLTR_OK;
    // The whole second the epoch names, whose PPS pulse marked it: the nearest one, so that an
    // epoch stamped hh:mm:ss.99 names the next second.
    const double nearest = std::floor(utc + 0.5);
    // Keeps only fixes within 50 ms of a whole second: a fraction of .97 passes as the next
    // second, .90 is dropped. This return must stay ahead of the pulse bookkeeping. With ten fixes
    // a second, the nine in between leave last_pps_cnt alone, so the difference from one whole
    // second to the next is 1.
    if (std::fabs(utc - nearest) > kMaxFraction) return VLTR_OK;
    const uint32_t floored = uint32_t(nearest);
    struct timeval tv;
    if (fw::gettimeofday(&tv, nullptr) != 0) {
        VLTR_LOG(LOG_ERR, "gettimeofday failed, errno %d", errno);
        return VLTR_ERR_UNSPECIFIED;
    }
    const uint32_t system_s = uint32_t(tv.tv_sec);
    const long delta = long(pps_cnt) - fsm->last_pps_cnt;
    fsm->last_pps_cnt = pps_cnt;
    for (;;) {
        switch (fsm->state) {
        // The first sample after a reset only provides the baseline. last_pps_cnt was 0, so with a
        // counter at 5000 the difference would be a meaningless 5000; the next sample is measured
        // from 5000.
        case SYS_TIME_FSM_STATE_INIT:
            go(fsm, SYS_TIME_FSM_STATE_PPS_INACTIVE);
            return sys_time_accuracy_set(fsm, MIB_navSysTimeAccuracy_secondGreater10);
        case SYS_TIME_FSM_STATE_PPS_INACTIVE: {
            if (delta == 0) {
                TRACE("No change in PPS counter");
                return VLTR_OK;
            }
            // Exactly one pulse ties the fix to its second. If the count goes from 40 to 42, the
            // sample is passed over, but the baseline is already 42, so 43 on the next sample is
            // accepted.
            if (delta != 1) {
                TRACE("Abnormal PPS counter change: %ld", delta);
                return VLTR_OK;
            }
            const mib_navSysTimeAccuracy_t c = error_time_s_to_sys_time_accuracy(error_time_s);
            // Setting the clock needs a time error below 1.0001 s. An unknown error grades as
            // notKnown and is refused too.
            if (c != MIB_navSysTimeAccuracy_milliSec1 && c != MIB_navSysTimeAccuracy_second1) {
                TRACE("Fix time error is too large: %.3f sec", error_time_s);
                return VLTR_OK;
            }
            go(fsm, SYS_TIME_FSM_STATE_UPDATE);
            break;
        }
        case SYS_TIME_FSM_STATE_UPDATE: {
            struct timeval set = {time_t(floored), 0};
            // On failure the state stays UPDATE, so the next usable sample tries again with its
            // own second.
            if (fw::settimeofday(&set, nullptr) != 0) {
                VLTR_LOG(LOG_ERR, "settimeofday failed, errno %d", errno);
                return VLTR_ERR_UNSPECIFIED;
            }
            TRACE("Set TSF with UTC time %lu seconds", (unsigned long)floored);
            go(fsm, SYS_TIME_FSM_STATE_LOCKED);
            vltr_rc_t rc = mib_set_navSysTimeStatus(fsm->mib_service, MIB_navSysTimeStatus_set);
            if (rc != VLTR_OK) {
                VLTR_LOG(LOG_ERR, "mib_set_navSysTimeStatus: %s", vltr_rc_to_str(rc));
                return rc;
            }
            TRACE("Changed navSysTimeStatus to: %s", "'set'");
            // Ends the sample instead of going on to LOCKED, because system_s was read before the
            // clock was set and would no longer be a fair comparison.
            return VLTR_OK;
        }
        case SYS_TIME_FSM_STATE_LOCKED: {
            mib_navSysTimeAccuracy_t c = error_time_s_to_sys_time_accuracy(error_time_s);
            if (floored == system_s) return sys_time_accuracy_set(fsm, c);
            // While the seconds differ, a millisecond grade cannot be claimed, however good the
            // fix is; worse grades are kept.
            if (c == MIB_navSysTimeAccuracy_milliSec1) c = MIB_navSysTimeAccuracy_second1;
            vltr_rc_t rc = sys_time_accuracy_set(fsm, c);
            if (rc != VLTR_OK) return rc;
            TRACE("TSF might not be locked, tv.tv_sec: %lu, floored_utc_s: %lu", (unsigned long)system_s,
                  (unsigned long)floored);
            // The unsigned difference is converted to signed, so a clock that runs ahead gives a
            // negative value: 1000 against 1001 is stored as -1.
            fsm->diff_utc_seconds = int32_t(floored - system_s);
            go(fsm, SYS_TIME_FSM_STATE_MAYBE_NOT_LOCKED);
            break;
        }
        case SYS_TIME_FSM_STATE_MAYBE_NOT_LOCKED:
            ++fsm->maybe_not_locked_cnt;
            if (int32_t(floored - system_s) == fsm->diff_utc_seconds) {
                // Only a steady difference counts as a lost lock. With the start-up's minimum of
                // 5, samples one to five return here, the first being the one that left LOCKED.
                // The sixth falls back to PPS_INACTIVE and, if its pulse and time error are good,
                // sets the clock at once.
                if (fsm->maybe_not_locked_cnt <= fsm->maybe_not_locked_cnt_min) {
                    TRACE("State 'maybe not locked' cnt: %d", fsm->maybe_not_locked_cnt);
                    return VLTR_OK;
                }
                go(fsm, SYS_TIME_FSM_STATE_PPS_INACTIVE);
                fsm->maybe_not_locked_cnt = 0;
                TRACE("Number of consecutive samples with no TSF lock: %d", fsm->maybe_not_locked_cnt_min);
                vltr_rc_t rc = sys_time_accuracy_set(fsm, MIB_navSysTimeAccuracy_second10);
                if (rc != VLTR_OK) return rc;
            } else {
                // The difference changed or vanished, so LOCKED judges the same sample again:
                // equal seconds end the episode, and a new difference is stored and counted from
                // 1. It matches on that second visit, so the loop cannot go round endlessly.
                go(fsm, SYS_TIME_FSM_STATE_LOCKED);
                fsm->maybe_not_locked_cnt = 0;
            }
            break;
        default:
            VLTR_LOG(LOG_ERR, "Unknown sys time FSM state: %d", fsm->state);
            BUG_ON(true);
            return VLTR_ERR_INVALID_STATE;
        }
    }
}

// Gives the running total of pulses; on an error the caller's variable is left unwritten.
vltr_rc_t nav_update_pps_cnt_get(uint32_t* count) {
    if (!count) return VLTR_ERR_INVALID_ARG;
    if (!initialized) {
        VLTR_LOG(LOG_ERR, "Nav-update is not initialized");
        return VLTR_ERR_INVALID_STATE;
    }
    *count = uint32_t(__atomic_load_n(&gnss_pps_cnt.counter, __ATOMIC_SEQ_CST));
    return VLTR_OK;
}

vltr_rc_t nav_update_init(const nav_update_config_t* cfg) {
    if (!cfg) {
        VLTR_LOG(LOG_ERR, "Mandatory argument is missing");
        return VLTR_ERR_INVALID_ARG;
    }
    // Refused before anything is stored or subscribed, so a configuration without a PPS pin leaves
    // no trace.
    if (cfg->pps_gpio_num >= GPIO_NUM_NONE) {
        VLTR_LOG(LOG_ERR, "PPS must be connected to TARVEL GPIO");
        return VLTR_ERR_NOT_SUPPORTED;
    }
    if (initialized) {
        VLTR_LOG(LOG_ERR, "Nav-update is already initialized");
        return VLTR_ERR_INVALID_STATE;
    }
    // Copied because the caller's structure may be a local one, while the interrupt and the thread
    // go on using these values.
    config = *cfg;
    nav_update_trace_enabled = cfg->trace_enabled;
    TRACE("Nav-update tracing enabled");
    nav_service_t* service = nullptr;
    vltr_rc_t rc = nav_default_service_get(&service);
    if (rc != VLTR_OK) {
        VLTR_LOG(LOG_ERR, "nav_default_service_get: %s", vltr_rc_to_str(rc));
        return rc;
    }
    rc = nav_fix_subscriber_create(service, &subscriber);
    if (rc != VLTR_OK) {
        VLTR_LOG(LOG_ERR, "nav_fix_subscriber_create: %s", vltr_rc_to_str(rc));
        return rc;
    }
    rc = mib_default_service_get(&mib_service);
    if (rc == VLTR_OK) {
        rc = pps_gpio_configure(config.pps_gpio_num);
        if (rc != VLTR_OK) VLTR_LOG(LOG_ERR, "pps_gpio_configure: %s", vltr_rc_to_str(rc));
        else TRACE("PPS GPIO is configured");
    } else {
        VLTR_LOG(LOG_ERR, "mib_default_service_get: %s", vltr_rc_to_str(rc));
    }
    // Common exit for a missing MIB service and a failed pin setup. The subscriber is released and
    // the pointers cleared, and initialized is still false, so a later call can start afresh.
    if (rc != VLTR_OK) {
        nav_fix_subscriber_delete(subscriber);
        subscriber = nullptr;
        mib_service = nullptr;
        return rc;
    }
    vltr_thread_attr_t attr = {"NAV: Nav-update", stack, sizeof stack, vltr_thread_prio_t(config.sched_params.priority),
                               uint32_t(config.sched_params.time_slice), 0};
    // Comes after all other setup, since the thread may run at once and uses the subscriber, the
    // MIB service and the configuration.
    rc = vltr_thread_create(&thread, &attr, nav_update_thread, nullptr);
    BUG_ON(rc != VLTR_OK);
    initialized = true;
    return VLTR_OK;
}
