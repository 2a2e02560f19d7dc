// What the flash partitions call in modules that have no header of their own yet: the
// hardware and GNSS watchdogs, kept alive through long rewrites.
#pragma once

#include <cstdint>

void wd_hw_kick(void);
// The GNSS watchdog joins the build with navigation. Until it is linked the kick is left out
// (a weak reference, null while absent); once linked it runs.
void gnss_wd_kick(uint32_t timeout_ms) __attribute__((weak));
