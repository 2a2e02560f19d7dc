// Boot parameters for the network start-up: the active store when the boot-parameter module
// is linked, else the boot loader's area; and the PHY's reset line.
#pragma once

#include <cstddef>

#include "tarvel/bootparam/bootparam_shm.h"
#include "tarvel/platform/vltr_rc.h"

vltr_rc_t bootparam_get(const char* name, char* value, size_t* size) __attribute__((weak));
// Pulses the PHY's reset line (GPIO pin gpio_id).
void tarvel_ether_phy_rst(unsigned gpio_id);

// The value of boot parameter `name` (capacity *size): 0, or the store's code.
static inline vltr_rc_t net_bootparam_get(const char* name, char* value, size_t* size) {
    return bootparam_get ? bootparam_get(name, value, size) : bootparam_shm_get(name, value, size);
}
