// What the flash partitions call in modules that have no header of their own yet: the
// hardware and GNSS watchdogs, kept alive through long rewrites.
#pragma once

#include <cstdint>

// The watchdog driver and the GNSS watchdog join the build later. Until they are linked the
// kicks are left out (weak references, null while absent); once linked they run.
void wd_hw_kick(void) __attribute__((weak));
void gnss_wd_kick(uint32_t timeout_ms) __attribute__((weak));
