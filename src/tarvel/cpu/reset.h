// From reset to the first running thread.
#pragma once

#include <cstdint>

#include "tarvel/base/low_level_init.h"
#include "tx_api.h"

// Reset entry: the boot loader passes its parameter area's address and entry count.
[[noreturn]] void start(uint32_t bootparam_addr, uint32_t bootparam_entries);
[[noreturn]] void tarvel_main();
void tarvel_init_thread(ULONG arg);

// The system initialisation sequence, run by "System: ARM init" when it is linked in.
void tarvel_sys_init();
