// The WLAN timer object over kernel timers.
#include "tarvel/wlan/wlan_timer.h"

#include "tarvel/log/log.h"

namespace {

// Milliseconds in 500 µs ticks, rounded to the nearest tick.
ULONG ms_to_ticks(unsigned long ms) { return (ms * 1000 + 499) / 500; }

}  // namespace

// The kernel timer takes function, data and expires from the object at this point, so the caller
// must fill them in beforehand. A reschedule value of 0 makes it a one-shot timer, and it stays
// idle until add_timer.
UINT setup_timer(timer_list* timer, void (*)(unsigned long)) {
    UINT rc = tx_timer_create(&timer->tx_timer_handle, const_cast<CHAR*>("wlan_timer"), timer->function, timer->data,
                              ms_to_ticks(timer->expires), 0, TX_NO_ACTIVATE);
    if (rc != TX_SUCCESS) {
        VLTR_LOG(LOG_ERR, "Setup timer failed %d", int(rc));
        return rc;
    }
    timer->in_use = WLAN_TIMER_IN_USE;
    return TX_SUCCESS;
}

UINT add_timer(timer_list* timer) { return tx_timer_activate(&timer->tx_timer_handle); }

UINT del_timer(timer_list* timer) {
    UINT rc = tx_timer_delete(&timer->tx_timer_handle);
    if (rc != TX_SUCCESS) VLTR_LOG(LOG_ERR, "Delete timer failed %d", int(rc));
    timer->in_use = 0;
    return rc;
}

// The timer is stopped first because the kernel applies a changed expiry only to an inactive
// timer; the change also re-arms a one-shot timer that has already expired. 50 ms becomes (50000 +
// 499) / 500 = 100 ticks. If the change or the activation fails, the timer stays stopped.
int mod_timer(timer_list* timer, unsigned long ms) {
    if (tx_timer_deactivate(&timer->tx_timer_handle) != TX_SUCCESS) {
        VLTR_LOG(LOG_ERR, "timer deactivation failed");
        return -1;
    }
    if (tx_timer_change(&timer->tx_timer_handle, ms_to_ticks(ms), 0) != TX_SUCCESS) {
        VLTR_LOG(LOG_ERR, "timer change failed");
        return -1;
    }
    if (tx_timer_activate(&timer->tx_timer_handle) != TX_SUCCESS) {
        VLTR_LOG(LOG_ERR, "timer activation failed");
        return -1;
    }
    return 0;
}

int timer_pending(const timer_list*) { return 0; }
