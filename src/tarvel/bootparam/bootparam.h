// Boot parameters: named text values from one of two stores, chosen once at start-up. With a
// parameter area from the boot loader its entries answer, read-only; without one, the boot
// configuration file's table ("B:/boot.conf") answers and can be changed and saved.
#pragma once

#include <cstddef>

#include "tarvel/platform/vltr_rc.h"

// Chooses the store: the boot loader's area when it handed one over, else the file's table.
void bootparam_handler_init(void);

// The active store's getter: *size is the capacity of value on entry. Readers take any
// non-zero result as a missing parameter.
vltr_rc_t bootparam_get(const char* name, char* value, size_t* size);
// The active store's setter (the boot loader's area refuses with 3).
vltr_rc_t bootparam_set(const char* name, const char* value);

// True when the comma-separated list (a parameter's value) holds `item` as one of its entries.
bool bootparam_list_has(const char* list, const char* item);

// The boot loader's area cannot be changed: always 3.
vltr_rc_t bootparam_shm_set(const char* name, const char* value);
