// The Cortex-R4 system control coprocessor (CP15) and barrier instructions, as the firmware's
// CPU set-up code uses them. On the host a model holds the registers.
#pragma once

#include <cstdint>

enum class cp15_reg : uint8_t {
    SCTLR,   // system control (M bit 0, C bit 2, I bit 12)
    ACTLR,   // auxiliary control
    RGNR,    // MPU region number
    DRBAR,   // MPU region base address (selected region)
    DRSR,    // MPU region size and enable (selected region)
    DRACR,   // MPU region access control (selected region)
    DFSR,    // data fault status
    DFAR,    // data fault address
    IFSR,    // instruction fault status
    IFAR,    // instruction fault address
};

uint32_t cp15_read(cp15_reg reg);
void cp15_write(cp15_reg reg, uint32_t value);

// Data-cache maintenance by virtual address, one 32-byte line.
void cp15_dcache_clean_line(uint32_t mva);
void cp15_dcache_invalidate_line(uint32_t mva);

void cpu_dsb();
void cpu_isb();
void cpu_nop();
// A point in a busy loop where the core takes pending interrupts (and a more urgent thread made
// ready by one runs), as the chip's core does between any two instructions. Loops that poll
// no register and make no kernel call pass one now and then.
void cpu_interrupt_window();
// Wait for interrupt: the core sleeps until an interrupt is pending or a short while has passed.
void cpu_wfi();
