// The boot loader's hand-over of its parameter area.

#include "tarvel/bootparam/bootparam_shm.h"

void early_bootparam_init(uint32_t addr, uint32_t entries) {
    g_shared_boot_params.addr = addr;
    g_shared_boot_params.entries = entries;
}
