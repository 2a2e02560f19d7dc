// Services of other modules that the network start-up calls when they are linked: boot
// parameters from the active store (else the boot loader's area), the MII pin multiplexing
// and the PHY's reset line. Until a module is in the build its call is passed over.
#pragma once

#include <cstddef>

#include "tarvel/bootparam/bootparam_shm.h"
#include "tarvel/platform/vltr_rc.h"

vltr_rc_t bootparam_get(const char* name, char* value, size_t* size) __attribute__((weak));
vltr_rc_t iomux_mii_enable() __attribute__((weak));
void tarvel_ether_phy_rst(unsigned gpio_id) __attribute__((weak));

// The value of boot parameter `name` (capacity *size): 0, or the store's code.
static inline vltr_rc_t net_bootparam_get(const char* name, char* value, size_t* size) {
    return bootparam_get ? bootparam_get(name, value, size) : bootparam_shm_get(name, value, size);
}
