// From reset to the first running thread.
#pragma once

#include <cstdint>

#include "tx_api.h"

// Reset entry: the boot loader passes its parameter area's address and entry count.
[[noreturn]] void start(uint32_t bootparam_addr, uint32_t bootparam_entries);
[[noreturn]] void tarvel_main();
void tarvel_init_thread(ULONG arg);
void arm_low_level_init();

// Base of the chip's register space and the interrupt-layer offsets for this CPU.
struct tarvel_irq_offsets_t {
    uint32_t vic_base, vic_mask, vic_unmask, vic_mode, vic_clear, vic_pending;
    uint32_t pic_mask, pic_unmask, pic_clear, pic_mode, pic_pending;
    uint32_t doorbell_to_main, doorbell_to_arc, doorbell_from_main, doorbell_from_arc;
    uint32_t aw_cache_enable;
};
extern uint32_t g_tarvel_bus_base_p;
extern tarvel_irq_offsets_t g_tarvel_irq_offsets;

// The system initialisation sequence, run by "System: ARM init" when it is linked in.
void tarvel_sys_init();
