// RX out-of-band measurements. The hook fills the cells in the device's event thread; the
// collection thread reads them only after it has removed the hook.
#include "tarvel/wlan/wlan_rxoob.h"

#include <array>
#include <cmath>

#include "tarvel/log/log.h"
#include "tarvel/platform/bug.h"
#include "tarvel/platform/vltr_os.h"
#include "tx_api.h"

namespace {

// Collects power and EVM samples of received frames and reduces them to statistics. rxoob_start
// fills the shared control block, installs the hook and wakes the thread; rxoob_cb_handler stores
// one cell per frame and counts down. At zero or at the deadline the thread removes the hook, adds
// up the cells and sets the status that rxoob_poll reports. There is one control block for both
// devices, so a start is refused while another measurement is active.
struct rxoob_cell {
    int16_t power_dbm8;
    uint32_t evm_out, evm_nbin_ce;
};

struct rxoob_control_block {
    std::array<rxoob_cell, RXOOB_MAX_SAMPLES> cells_memory_space;
    volatile int cells_left_to_read;
    uint32_t next_cell_to_write;
    uint32_t num_of_samples;
    uint32_t seconds_to_wait;
    rxoob_statistics rssi, evm;
    vltr_sem_t sem;
    // Kept apart from the status, so EVM reading can be switched without a measurement.
    volatile int evm_mode;
    volatile rxoob_status status;
    int dev_id;
};

rxoob_control_block cb{};
vltr_thread_t thread;
std::array<uint8_t, 4096> thread_stack;
bool created = false;

// The start limits are reversed extremes, so the first ordinary sample replaces both.
void statistic_reset(rxoob_statistics& s) { s = {2147483647.0, -2147483648.0, 0, 0, 0}; }

void datapoint_add(rxoob_statistics& s, double x) {
    BUG_ON(std::isnan(x));
    s.min = std::min(s.min, x);
    s.max = std::max(s.max, x);
    // Count, sum and sum of squares are enough for mean and variance: samples 2 and 4 give 2, 6
    // and 20, so a mean of 3 and a variance of 20/2 - 9 = 1.
    s.s0 += 1;
    s.s1 += x;
    s.s2 += x * x;
}

void thread_entry(void*) {
    for (;;) {
        vltr_sem_wait(&cb.sem);
        uint32_t n = cb.num_of_samples;
        const ULONG deadline = tx_time_get() + 2000u * cb.seconds_to_wait;
        bool timed_out = false;
        while (cb.cells_left_to_read > 0) {
            tx_thread_sleep(20);
            // The signed difference still orders the two times when the tick counter wraps.
            if (int32_t(tx_time_get() - deadline) > 0 && cb.cells_left_to_read > 0) {
                // Only cells really written are evaluated: 100 requested with 40 outstanding
                // leaves 60. Zeroing the counter then ends the wait and makes the handler refuse
                // more samples.
                n -= uint32_t(cb.cells_left_to_read);
                cb.cells_left_to_read = 0;
                timed_out = true;
            }
        }
        wlan_rxoob_register_callback(cb.dev_id, nullptr, nullptr);
        statistic_reset(cb.rssi);
        statistic_reset(cb.evm);
        for (uint32_t i = 0; i < n; ++i) {
            const rxoob_cell& c = cb.cells_memory_space[i];
            // Eighths of a dBm become milliwatts, so that the sums are linear: -576 is -72 dBm, or
            // 10^-7.2 mW.
            datapoint_add(cb.rssi, std::pow(10.0, (double(c.power_dbm8) / 8.0) / 10.0));
            const double bins = double((c.evm_nbin_ce >> 20) & 0x3F) * double(c.evm_nbin_ce & 0x1FFFF);
            const double e = (double(c.evm_out & 0x0FFFFFFF) / 256.0) / bins;
            // A zero or undefined ratio has no finite logarithm and is left out, so the EVM count
            // can be lower than the RSSI count.
            if (std::isfinite(10.0 * std::log10(e))) datapoint_add(cb.evm, e);
        }
        // Set last, because a poll copies the statistics as soon as it sees READY.
        rxoob_mode_set(timed_out ? RXOOB_STATUS_TIMEOUT : RXOOB_STATUS_READY);
    }
}

vltr_rc_t module_init() {
    vltr_rc_t rc = vltr_sem_create(&cb.sem, "RXOOB semaphore", 0);
    if (rc != VLTR_OK) {
        VLTR_LOG_AT(LOG_ERR, vltr_basename(__FILE__), "rxoob_module_init", "Cannot create RXOOB semaphore, error %lx",
                    static_cast<unsigned long>(rc));
        return rc;
    }
    const vltr_thread_attr_t attr{"MAC: RXOOB", thread_stack.data(), thread_stack.size(), 22, 0, 0};
    rc = vltr_thread_create(&thread, &attr, thread_entry, nullptr);
    if (rc != VLTR_OK) {
        VLTR_LOG_AT(LOG_ERR, vltr_basename(__FILE__), "rxoob_module_init", "Cannot start RXOOB thread, error 0x%lx",
                    static_cast<unsigned long>(rc));
        // Removed again so that the next rxoob_start can repeat the whole setup.
        vltr_sem_destroy(&cb.sem);
    }
    return rc;
}

}  // namespace

vltr_rc_t rxoob_start(int dev_id, uint32_t samples, uint32_t seconds) {
    if (dev_id < 0 || dev_id > 1) {
        VLTR_LOG(LOG_ERR, "Invalid WLAN device ID");
        return VLTR_ERR_INVALID_ARG;
    }
    if (samples > RXOOB_MAX_SAMPLES) {
        VLTR_LOG(LOG_ERR, "Invalid number of samples");
        return VLTR_ERR_INVALID_ARG;
    }
    if (!created) {
        const vltr_rc_t rc = module_init();
        if (rc != VLTR_OK) {
            VLTR_LOG(LOG_ERR, "RXOOB module init failed, rc=%d", int(rc));
            return VLTR_ERR_UNSPECIFIED;
        }
        created = true;
    }
    if (cb.status == RXOOB_STATUS_ACTIVE) {
        VLTR_LOG(LOG_ERR, "RXOOB module is busy");
        return VLTR_ERR_NOT_READY;
    }
    rxoob_mode_set(RXOOB_STATUS_ACTIVE);
    cb.num_of_samples = samples;
    cb.cells_left_to_read = int(samples);
    cb.next_cell_to_write = 0;
    cb.seconds_to_wait = seconds;
    cb.dev_id = dev_id;
    // The hook comes after the counters, which it uses from its first frame on.
    wlan_rxoob_register_callback(dev_id, rxoob_cb_handler, nullptr);
    vltr_sem_post(&cb.sem);
    return VLTR_OK;
}

vltr_rc_t rxoob_poll(int, rxoob_result* result) {
    if (!result) {
        VLTR_LOG(LOG_ERR, "result variable is NULL");
        return VLTR_ERR_INVALID_ARG;
    }
    result->status = cb.status;
    // After a timeout only the status is reported; the caller's statistics stay as they were.
    if (result->status == RXOOB_STATUS_READY) {
        result->evm = cb.evm;
        result->rssi = cb.rssi;
    }
    return VLTR_OK;
}

int rxoob_is_active() { return cb.status == RXOOB_STATUS_ACTIVE; }

void rxoob_mode_set(rxoob_status status) {
    cb.status = status;
    // Any status other than ACTIVE turns EVM reading off, overriding an earlier
    // rxoob_evm_mode_set.
    cb.evm_mode = status == RXOOB_STATUS_ACTIVE;
}

void rxoob_evm_mode_set(int on) { cb.evm_mode = on; }

int rxoob_is_evm_enabled() { return cb.evm_mode; }

void rxoob_cb_handler(const rxoob_info_t* sample, void*) {
    if (cb.cells_left_to_read <= 0 || cb.next_cell_to_write >= RXOOB_MAX_SAMPLES) return;
    cb.cells_memory_space[cb.next_cell_to_write++] = {sample->rssi, sample->evm_out, sample->evm_nbin_ce};
    // Lowered after the cell is written, since the thread takes 0 to mean that the cells are
    // complete.
    cb.cells_left_to_read = cb.cells_left_to_read - 1;
}
