// The register base and the interrupt-layer offsets of this CPU.

#include "tarvel/base/low_level_init.h"

uint32_t g_tarvel_bus_base_p;
tarvel_irq_offsets_t g_tarvel_irq_offsets;

void arm_low_level_init() {
    g_tarvel_bus_base_p = 0x41000000;
    g_tarvel_irq_offsets = tarvel_irq_offsets_t{
        0x3C000, 0x3C00C, 0x3C010, 0x3C014, 0x3C018, 0x3C01C,
        0x15034, 0x15038, 0x1503C, 0x15040, 0x15044,
        0x150A8, 0x150B0, 0x150AC, 0x150B4,
        0x150C8,
    };
}
