/*
 * Wraps ThreadX mutex get and put for the crypto drivers: taking blocks without a timeout, and a
 * status other than TX_SUCCESS is logged under the caller's file and function names, then hits
 * BUG_ON.
 */
#include "tarvel/crypto/hw_lock.h"

#include "tarvel/log/log.h"

void hw_lock_take(vltr_mutex_t* mutex, const char* file, const char* func) {
    const UINT rc = tx_mutex_get(&mutex->mutex, TX_WAIT_FOREVER);
    if (rc != TX_SUCCESS) {
        fw::syslog(LOG_ERR, "(%s) %s: Failed to lock mutex (rc=%d)", file, func, static_cast<int>(rc));
        BUG_ON(rc != TX_SUCCESS);
    }
}

void hw_lock_give(vltr_mutex_t* mutex, const char* file, const char* func) {
    const UINT rc = tx_mutex_put(&mutex->mutex);
    if (rc != TX_SUCCESS) {
        fw::syslog(LOG_ERR, "(%s) %s: Failed to unlock mutex (rc=%d)", file, func, static_cast<int>(rc));
        BUG_ON(rc != TX_SUCCESS);
    }
}
