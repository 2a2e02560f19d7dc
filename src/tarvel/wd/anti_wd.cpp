// The anti-watchdog toggle. Nothing in the system starts it; the command line's MIB save raises
// its thread's priority while it is active.

#include "tarvel/wd/anti_wd.h"

#include "tarvel/log/log.h"
#include "tarvel/platform/bug.h"

namespace {

// Feeds an external watchdog by inverting a GPIO on every enabled run of a periodic alarm. Init
// checks the configuration, makes the pin an output, stores it in the shared state and then starts
// the alarm, whose handler works from that state. Clearing the kick flag holds the pin still while
// the alarm keeps running. The priority change acts on the alarm's own thread, so it needs a
// completed init.
constexpr size_t kToggleStack = 1024;

struct anti_wd_state {
    int kick_enabled = 1;
    gpio_num_t gpio = GPIO_NUM_NONE;
    int first_toggle_pending = 1;
    void (*first_callback)() = nullptr;
    int active = 0;
    periodic_alarm_t alarm{};
};

anti_wd_state state;
alignas(8) unsigned char toggle_stack[kToggleStack];

}  // namespace

vltr_rc_t anti_wd_init(const anti_wd_config_t* config) {
    if (!config) {
        VLTR_LOG(LOG_ERR, "Must receive configuration descriptor");
        return VLTR_ERR_INVALID_ARG;
    }
    // The limit itself is refused: 1599 passes, 1600 does not.
    if (config->interval_msec >= ANTI_WD_INTERVAL_MSEC_MAX) {
        VLTR_LOG(LOG_ERR, "GPIO interval value[%lu] must be smaller than[%d]",
                 static_cast<unsigned long>(config->interval_msec), ANTI_WD_INTERVAL_MSEC_MAX);
        return VLTR_ERR_INVALID_ARG;
    }
    if (config->anti_wd_gpio == GPIO_NUM_NONE) {
        VLTR_LOG(LOG_ERR, "GPIO set to NA");
        return VLTR_ERR_INVALID_ARG;
    }
    vltr_rc_t rc = gpio_dir_set(config->anti_wd_gpio, GPIO_OUTPUT);
    if (rc != VLTR_OK) {
        VLTR_LOG(LOG_ERR, "gpio_dir_set [%d] failed , rc = %d", config->anti_wd_gpio, rc);
        return rc;
    }
    state.gpio = config->anti_wd_gpio;
    // A null callback leaves one set by an earlier init in place.
    if (config->first_callback) state.first_callback = config->first_callback;
    static vltr_thread_attr_t attr;
    attr = vltr_thread_attr_t{"WD: Anti-WD toggle", toggle_stack, sizeof toggle_stack,
                              vltr_thread_prio_t(config->toggle_sched.priority),
                              uint32_t(config->toggle_sched.time_slice), 0};
    // Widened to 64 bits before the step to microseconds: 500 ms becomes 500000.
    periodic_alarm_attr_t alarm_attr{&attr, uint64_t(config->interval_msec) * 1000};
    rc = periodic_alarm_start(&state.alarm, &alarm_attr, anti_wd_toggle_handler);
    BUG_ON(rc != VLTR_OK);
    state.active = 1;
    return VLTR_OK;
}

// The next level comes from the pin, not from a stored copy: a read of 1 writes 0. A GPIO error is
// fatal.
void anti_wd_toggle_handler(periodic_alarm_t*) {
    if (!state.kick_enabled) return;
    uint32_t level = 0;
    vltr_rc_t rc = gpio_data_get(state.gpio, &level);
    if (rc != VLTR_OK) {
        VLTR_LOG(LOG_ERR, "gpio_data_get failed, rc = %d", rc);
        BUG();
    }
    rc = gpio_data_set(state.gpio, level ? 0 : 1);
    if (rc != VLTR_OK) {
        VLTR_LOG(LOG_ERR, "gpio_data_set failed, rc = %d", rc);
        BUG();
    }
    // Reached only after a successful write, so the first toggle stays pending while kicks are
    // disabled. Clearing the flag before the call keeps the callback to one run.
    if (state.first_toggle_pending) {
        state.first_toggle_pending = 0;
        if (state.first_callback) state.first_callback();
    }
}

void anti_wd_kick_enable_set(int enable) { state.kick_enabled = enable; }

int anti_wd_is_active() { return state.active; }

// *old_priority is written only on success.
vltr_rc_t anti_wd_change_priority(unsigned new_priority, unsigned* old_priority) {
    if (!old_priority) {
        VLTR_LOG(LOG_ERR, "Mandatory argument is missing");
        return VLTR_ERR_INVALID_ARG;
    }
    UINT old = 0;
    UINT rv = tx_thread_priority_change(&state.alarm.thread.thread, new_priority, &old);
    if (rv != TX_SUCCESS) {
        VLTR_LOG(LOG_ERR, "Failed to change thread priority, rv = %x", rv);
        return VLTR_ERR_UNSPECIFIED;
    }
    *old_priority = old;
    return VLTR_OK;
}
