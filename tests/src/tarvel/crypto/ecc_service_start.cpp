/*
 * Starts the simulated chip and its interrupt controllers, then the random and curve models, then
 * the drivers and the service that use them, checking on the way which initialisations are refused
 * and with what code.
 */
#include "ecc_service_start.h"

#include <gtest/gtest.h>

#include "sim/chip/crypto/crypto_models.h"
#include "sim_chip.h"
#include "tarvel/cpu/reset.h"
#include "tarvel/irq/irq.h"
#include "tarvel/crypto/ecc_driver.h"
#include "tarvel/crypto/ecc_hw_service.h"
#include "tarvel/crypto/rng_hw.h"

namespace ecc_test {

void ecc_service_start() {
    static bool started = false;
    if (started) return;
    // Set before the steps, so a start that fails an assertion, which returns from here, is not
    // repeated.
    started = true;
    // The cores complete through the interrupt controllers, as at start-up.
    sim::chip::install_models();
    tarvel_vic_init();
    arm_low_level_init();
    sim::crypto::rng_start();
    sim::crypto::ecc_cores_start();
    ASSERT_EQ(rng_hw_init(), 0u);
    const ecc_driver_config_t config = {.sched_params = {.priority = 10, .time_slice = 0}};
    ASSERT_EQ(ecc_driver_init(nullptr), 2u);
    ASSERT_EQ(ecc_driver_init(&config), 0u);
    ASSERT_EQ(ecc_hw_service_init(&config), 3u);
    ASSERT_EQ(ecc_hw_service_init(nullptr), 0u);
    ASSERT_EQ(ecc_hw_service_init(nullptr), 4u);   // one service
}

}  // namespace ecc_test
