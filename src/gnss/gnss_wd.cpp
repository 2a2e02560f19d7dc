// The GNSS watchdog: every poll interval it compares the NMEA link's sentence counter with the
// one it saw last; a counter that stands still resets the receiver through the board's hook,
// at most `retries_max` times, after which it waits for sentences to come back.
#include <atomic>

#include "gnss/gnss.h"
#include "tarvel/alarm/periodic_alarm.h"
#include "tarvel/log/log.h"

namespace {

// Runs a small state machine from a periodic alarm that judges the receiver by whether its
// sentence count moves between polls. INIT lets a grace period pass and then falls into OK in the
// same poll; OK falls into RESET when the count stands still, and RESET ends in OK or FAILED. The
// handler and gnss_wd_kick share `wd`, where the atomic state tells the handler what to do next.
// gnss_wd_init has to succeed before a kick has an effect.
constexpr size_t kStackBytes = 4096;

struct gnss_wd {
    gnss_hw_reset_t hw_reset;
    uint32_t poll_interval_ms;
    uint32_t retries_max;
    uint32_t retries_cnt;
    // Polls to let pass in INIT before counting starts; zero except after a kick, and cleared once
    // the grace period is used up.
    uint32_t init_state_max;
    uint32_t init_state_cnt;
    uint32_t rx_nmea_sentence_cnt;
    std::atomic<gnss_wd_state_t> state;
};

gnss_wd wd;
bool wd_enabled;
periodic_alarm_t wd_alarm;
alignas(8) uint8_t stack[kStackBytes];

// Each successful read also becomes the new baseline, so a call compares with the previous poll.
// When the statistics cannot be read it returns false and leaves both `moved` and the baseline
// alone.
bool counter_moved(bool* moved) {
    nmea_io_stats_t stats;
    vltr_rc_t rc = gnss_stats_get(&stats);
    if (rc != VLTR_OK) {
        VLTR_LOG_AT(LOG_ERR, "gnss_wd.cpp", "gnss_wd_handler", "gnss_stats_get failed (rc=%d)", rc);
        return false;
    }
    *moved = stats.rx_nmea_sentence_cnt != wd.rx_nmea_sentence_cnt;
    wd.rx_nmea_sentence_cnt = stats.rx_nmea_sentence_cnt;
    return true;
}

void gnss_wd_handler(periodic_alarm_t*) {
    // While input polling is off the counter cannot be expected to move, so the state goes back to
    // INIT and no reset is fired, for example during a firmware transfer.
    if (!gnss_input_poll_enabled()) {
        wd.state = GNSS_WD_STATE_INIT;
        return;
    }
    bool moved = false;
    switch (wd.state.load()) {
    case GNSS_WD_STATE_INIT:
        if (wd.init_state_cnt < wd.init_state_max) {
            ++wd.init_state_cnt;
            return;
        }
        wd.retries_cnt = 0;
        wd.init_state_max = 0;
        // With a baseline of zero, a counter that already stands above zero counts as moved, while
        // one still at zero leads to a reset in this same poll.
        wd.rx_nmea_sentence_cnt = 0;
        wd.state = GNSS_WD_STATE_OK;
        [[fallthrough]];
    case GNSS_WD_STATE_OK:
        if (!counter_moved(&moved)) return;
        if (moved) {
            wd.retries_cnt = 0;
            return;
        }
        VLTR_LOG(LOG_WARNING, "No change in RX NMEA counter!");
        wd.state = GNSS_WD_STATE_RESET;
        [[fallthrough]];
    case GNSS_WD_STATE_RESET: {
        // Compared before the increment: with `retries_max` 3, three silent polls each fire a
        // reset and the fourth ends in FAILED.
        if (wd.retries_cnt == wd.retries_max) {
            VLTR_LOG(LOG_ERR, "GNSS HW reset attempts maxed out at %lu", (unsigned long)wd.retries_max);
            wd.state = GNSS_WD_STATE_FAILED;
            return;
        }
        ++wd.retries_cnt;
        VLTR_LOG(LOG_NOTICE, "GNSS HW reset attempt %lu/%lu", (unsigned long)wd.retries_cnt,
                 (unsigned long)wd.retries_max);
        vltr_rc_t rc = wd.hw_reset();
        if (rc != VLTR_OK) VLTR_LOG(LOG_ERR, "GNSS HW reset failed (rc=%d)", rc);
        // Goes back to OK even when the hook failed; the next poll's counter decides whether
        // another attempt follows.
        wd.state = GNSS_WD_STATE_OK;
        return;
    }
    case GNSS_WD_STATE_FAILED:
        if (counter_moved(&moved) && moved) wd.state = GNSS_WD_STATE_INIT;
        return;
    default:
        BUG_ON(true);
    }
}

}  // namespace

vltr_rc_t gnss_wd_init(const gnss_wd_config_t* config) {
    if (wd_enabled) {
        VLTR_LOG(LOG_NOTICE, "GNSS WD is already initialized");
        return VLTR_OK;
    }
    if (!config || !config->hw_reset) {
        VLTR_LOG(LOG_ERR, "Mandatory function argument is missing");
        return VLTR_ERR_INVALID_ARG;
    }
    // Zero retries would reach FAILED without one reset, and a zero interval gives the alarm no
    // period.
    BUG_ON(config->retries_max == 0 || config->poll_interval_ms == 0);
    wd.hw_reset = config->hw_reset;
    wd.poll_interval_ms = config->poll_interval_ms;
    wd.retries_max = config->retries_max;
    wd.state = GNSS_WD_STATE_INIT;
    static vltr_thread_attr_t attr;
    attr = vltr_thread_attr_t{"GNSS: WD", stack, sizeof stack, vltr_thread_prio_t(config->sched_params.priority),
                              uint32_t(config->sched_params.time_slice), 0};
    // Widened before the multiplication, since milliseconds times 1000 overflows 32 bits above
    // 4294967 ms.
    periodic_alarm_attr_t alarm_attr{&attr, uint64_t(config->poll_interval_ms) * 1000};
    vltr_rc_t rc = periodic_alarm_start(&wd_alarm, &alarm_attr, gnss_wd_handler);
    if (rc != VLTR_OK) {
        VLTR_LOG(LOG_ERR, "periodic_alarm_start failed (rc=%d)", rc);
        return rc;
    }
    wd_enabled = true;
    return VLTR_OK;
}

vltr_rc_t gnss_wd_kick(uint32_t interval_ms) {
    if (!wd_enabled) return VLTR_OK;
    if (interval_ms == 0) {
        VLTR_LOG(LOG_ERR, "Interval is not specified");
        return VLTR_ERR_INVALID_ARG;
    }
    // Rounded up to whole polls: 10000 ms at a 3000 ms interval gives 12999 / 3000 = 4 polls let
    // pass.
    wd.init_state_max = wd.poll_interval_ms ? (interval_ms + wd.poll_interval_ms - 1) / wd.poll_interval_ms : 0;
    wd.init_state_cnt = 0;
    wd.state = GNSS_WD_STATE_INIT;
    return VLTR_OK;
}

gnss_wd_state_t gnss_wd_state_get() { return wd.state; }
