// The RF benchmarks' platform: the chip and board models mapped, interrupts and the I2C master
// running, as the start-up leaves them before the radios start. Ends the process on failure.
#pragma once

#include <unistd.h>

#include "sim_chip.h"
#include "tarvel/cpu/reset.h"
#include "tarvel/i2c/i2c.h"
#include "tarvel/irq/irq.h"

inline void bench_rf_models_up() {
    sim::chip::install_models();
    tarvel_vic_init();
    arm_low_level_init();
    if (sys_init_i2c() != VLTR_OK) _exit(1);
}
