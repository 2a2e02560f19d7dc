// Register access with the barriers the chip's blocks expect: a data synchronisation barrier
// before every write, a data memory barrier after every read.
#pragma once

#include <cstdint>

#include "chip_bus.h"
#include "chip_cp15.h"

static inline void tarvel_reg_write(uint32_t addr, uint32_t value) {
    cpu_dsb();
    chip_write32(addr, value);
}

static inline uint32_t tarvel_reg_read(uint32_t addr) {
    uint32_t v = chip_read32(addr);
    cpu_dsb();
    return v;
}
