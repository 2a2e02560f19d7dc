// The board's GNSS receiver reset (see gnss_hw_reset.h).
#include "gnss/gnss_hw_reset.h"

#include "gnss/gnss.h"

#include "tarvel/gpio/gpio.h"
#include "tarvel/log/log.h"
#include "tx_api.h"

namespace {
// Drives the reset pin low, waits, drives it high and announces the changed receiver; a failure
// before the pulse returns early.
constexpr gpio_num_t kResetPin = 16;
constexpr ULONG kLowTicks = 20;   // 10 ms
}  // namespace

vltr_rc_t user_gnss_hw_reset() {
    vltr_rc_t rc = gpio_dir_set(kResetPin, GPIO_OUTPUT);
    if (rc != VLTR_OK) {
        VLTR_LOG(LOG_ERR, "gpio_dir_set failed (rc=%d)", rc);
        return rc;
    }
    rc = gpio_data_set(kResetPin, 0);
    if (rc != VLTR_OK) {
        VLTR_LOG(LOG_ERR, "gpio_data_set failed (rc=%d)", rc);
        return rc;
    }
    tx_thread_sleep(kLowTicks);
    rc = gpio_data_set(kResetPin, 1);
    if (rc != VLTR_OK) VLTR_LOG(LOG_ERR, "gpio_data_set failed (rc=%d)", rc);
    // Runs even when releasing the pin failed, because the receiver has been held in reset by
    // then.
    gnss_receiver_changed();
    return rc;
}
