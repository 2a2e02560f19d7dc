// Phantom power of an external GNSS antenna: switches its DC supply on and watches its fault
// line, logging when the fault sets and clears.
#pragma once

#include "tarvel/gpio/gpio.h"
#include "tarvel/platform/vltr_rc.h"

struct phantom_power_config_t {
    gpio_num_t power_gpio;  // 255: not fitted
    gpio_num_t fault_gpio;  // 255: not fitted
};

vltr_rc_t phantom_power_init(const phantom_power_config_t* config);
