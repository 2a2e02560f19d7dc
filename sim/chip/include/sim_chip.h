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

// Maps the watchdog model alone (tests that do not need the other models).
void wdt_install();

// The launcher's way out of a halted core (tests): once the core has waited for interrupts with
// interrupts masked for `after_ms`, `leave` is called (null: the halt lasts for good).
void halt_leave_set(uint64_t after_ms, void (*leave)());

}  // namespace sim::chip
