// The boot loader's parameter area, as the reset handler receives it.
#pragma once

#include <cstddef>
#include <cstdint>

// Kept in internal SRAM (0x41142814), never cleared at reset.
struct boot_params {
    uint32_t addr;     // address of the boot loader's parameter area, 0 = none
    uint32_t entries;  // number of "name=value" texts in it
};

#define G_SHARED_BOOT_PARAMS_ADDR 0x41142814u

static inline boot_params* shared_boot_params() {
    return reinterpret_cast<boot_params*>(uintptr_t(G_SHARED_BOOT_PARAMS_ADDR));
}
#define g_shared_boot_params (*shared_boot_params())

// Stores what the boot loader passed in registers; called before memory is cleared.
void early_bootparam_init(uint32_t addr, uint32_t entries);

// The boot loader's area as a store: copies the value of the first entry named `name` into
// `value` (capacity *size on entry; the length with its terminator on return). 0; 2 for a
// missing argument, a capacity of 0, no area or no such entry; 11 when the value does not fit.
unsigned bootparam_shm_get(const char* name, char* value, size_t* size);
