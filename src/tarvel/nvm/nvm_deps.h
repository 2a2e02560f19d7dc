// What the flash partitions call in modules that have no header of their own yet: the
// hardware and GNSS watchdogs, kept alive through long rewrites.
#pragma once

#include <cstdint>

void wd_hw_kick(void);
void gnss_wd_kick(uint32_t timeout_ms);
