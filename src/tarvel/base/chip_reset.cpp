// The chip reset through the ARM watchdog.

#include "tarvel/base/chip_reset.h"

#include "tarvel/base/io.h"

void wd_chip_reset() {
    tarvel_reg_write(WD_CONTROL, WD_CONTROL_RESTART);
    tarvel_reg_write(WD_LOAD, 1);
    for (;;) cpu_nop();
}
