/*
 * Keeps one shared copy of the reserved-space settings, all zero until a caller supplies them.
 */
#include "tarvel/nvm/nor_reserved_space.h"

namespace {
t_nor_flash_reserved_space g_reservation{};
}

void ftl_init(const t_nor_flash_reserved_space* reservation) {
    if (reservation) g_reservation = *reservation;
}

const t_nor_flash_reserved_space* get_reserved_space_configuration(void) { return &g_reservation; }
