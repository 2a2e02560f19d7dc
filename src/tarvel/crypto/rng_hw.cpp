/*
 * Fills caller buffers with random words, read one at a time from the generator's data register
 * after polling a ready bit. Start-up runs through a once-object whose state doubles as the
 * "initialised" flag, and it also creates the mutex that serialises readers. So rng_hw_init must
 * have finished before rng_hw_get, which otherwise returns an invalid-state error without touching
 * a register.
 */
#include "tarvel/crypto/rng_hw.h"

#include "chip_bus.h"
#include "tarvel/crypto/hw_lock.h"
#include "tarvel/log/log.h"
#include "tarvel/platform/vltr_os.h"

namespace {

constexpr uint32_t RNGDATA = 0x41016200;
constexpr uint32_t RNGCSR = 0x41016278;
constexpr uint32_t TAICSR = 0x41016380;
constexpr uint32_t RNGCSR_READY = 1u << 2;
constexpr uint32_t RNGCSR_ERROR = 1u << 23;

vltr_once_t rng_hw_once;
vltr_mutex_t rng_hw_mutex;

void rng_hw_start() {
    const vltr_rc_t rc = vltr_mutex_create(&rng_hw_mutex, "RNG HW Lock");
    BUG_ON(rc != VLTR_OK);
    chip_write32(TAICSR, 1);
    chip_write32(TAICSR, 0);
    chip_write32(RNGCSR, 0);
}

// Only FINISHED counts, so a caller arriving while the start is still running is refused before it
// can take a mutex that may not exist yet.
bool rng_hw_started() {
    const UINT posture = tx_interrupt_control(TX_INT_DISABLE);
    const bool started = rng_hw_once.state == VLTR_ONCE_S_FINISHED;
    tx_interrupt_control(posture);
    return started;
}

void rng_hw_lock() { hw_lock_take(&rng_hw_mutex, vltr_basename(__FILE__), __func__); }

void rng_hw_unlock() { hw_lock_give(&rng_hw_mutex, vltr_basename(__FILE__), __func__); }

}  // namespace

vltr_rc_t rng_hw_init() { return vltr_once_run(&rng_hw_once, rng_hw_start); }

vltr_rc_t rng_hw_get(uint32_t* vector, size_t size) {
    if (!vector || size == 0) {
        VLTR_LOG(LOG_ERR, "Mandatory function argument is not specified");
        return VLTR_ERR_INVALID_ARG;
    }
    if (reinterpret_cast<uintptr_t>(vector) % sizeof(uint32_t)) {
        VLTR_LOG(LOG_ERR, "Only word aligned transfers are currently supported");
        return VLTR_ERR_NOT_SUPPORTED;
    }
    if (!rng_hw_started()) {
        VLTR_LOG(LOG_ERR, "RNG module is not initialized");
        return VLTR_ERR_INVALID_STATE;
    }
    rng_hw_lock();
    for (size_t i = 0; i < size; ++i) {
        while (!(chip_read32(RNGCSR) & RNGCSR_READY)) {
        }
        vector[i] = chip_read32(RNGDATA);
    }
    // Sampled once, after the last word and still under the lock. On an error the buffer has
    // already been overwritten, so its words must be discarded.
    const uint32_t csr = chip_read32(RNGCSR);
    rng_hw_unlock();
    return (csr & RNGCSR_ERROR) ? VLTR_ERR_UNSPECIFIED : VLTR_OK;
}
