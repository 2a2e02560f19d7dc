// Set-up of the chip's device models (sim/ only).
#pragma once

#include <cstdint>

namespace sim::chip {

// Maps every model of the chip onto the bus; the launcher and firmware tests call it once.
void install_models();

// The system-control block: sample-on-reset straps (bit 5 set selects the 240 MHz clock).
void sysctl_set_strap(uint32_t value);

// CP15 model, for tests: the count of data-cache lines cleaned and invalidated so far.
struct CacheCounters {
    uint64_t cleaned;
    uint64_t invalidated;
};
CacheCounters cp15_cache_counters();

// The Ethernet MAC model, for tests: a DMA software reset that never completes, and a register
// (an MMC counter, say) set from outside.
void gmac_set_reset_stuck(bool stuck);
void gmac_register_set(uint32_t offset, uint32_t value);

}  // namespace sim::chip
