// Base of the chip's register space and the interrupt-layer offsets for this CPU, set before
// the interrupt layer starts.
#pragma once

#include <cstdint>

void arm_low_level_init();

struct tarvel_irq_offsets_t {
    uint32_t vic_base, vic_mask, vic_unmask, vic_mode, vic_clear, vic_pending;
    uint32_t pic_mask, pic_unmask, pic_clear, pic_mode, pic_pending;
    uint32_t doorbell_to_main, doorbell_to_arc, doorbell_from_main, doorbell_from_arc;
    uint32_t aw_cache_enable;
};
extern uint32_t g_tarvel_bus_base_p;
extern tarvel_irq_offsets_t g_tarvel_irq_offsets;
