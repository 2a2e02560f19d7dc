// The kernel kit's POSIX compatibility layer, as far as the system uses it: the start-up
// sequence initialises it over a static area; nothing in the system calls it afterwards.
#pragma once

#include "tx_api.h"

#define TX_POSIX_AREA_SIZE 1049620UL

// Takes the layer's area (TX_POSIX_AREA_SIZE bytes); returns the first byte after what the
// layer keeps, or null when the area is missing or it was initialised before.
VOID* posix_initialize(VOID* posix_memory);
