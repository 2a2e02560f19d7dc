// The chip's one-time-programmable fuse area.
#pragma once

#include <cstdint>

// Bus address of the fuse area, which the fuse control register places at 0x411CF000 or
// 0x411CF080.
uint32_t efuse_addr_get();
