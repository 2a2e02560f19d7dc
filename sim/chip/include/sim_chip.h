// Set-up of the chip's device models (sim/ only).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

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

// GPIO pins as the board sees them: drive an input pin's level from outside, read a pin.
void gpio_drive(unsigned pin, bool level);
bool gpio_level(unsigned pin);

// Timers, for tests: the next read of the timer's current value finds it just wrapped (its
// interrupt raised), as if the wrap fell between two reads of the firmware.
void timer_wrap_on_next_read(unsigned timer);

// The radios' TSF counters: a PPS edge, which sets counters written in PPS mode.
void tsf_pps_edge();

// The eFuse block: its control word and the first `count` fuse words.
void efuse_set(uint32_t control, const uint32_t* words, size_t count);
// The board's fixed test value, which the fuse area holds from power-on (control word 0): a
// first word, then eight words that the secure element shares as its device-specific key.
constexpr size_t kEfuseTestWords = 9;
extern const uint32_t kEfuseTestValue[kEfuseTestWords];

// The launcher's way out of a halted core (tests): once the core has waited for interrupts with
// interrupts masked for `after_ms`, `leave` is called (null: the halt lasts for good).
void halt_leave_set(uint64_t after_ms, void (*leave)());

// The Ethernet MAC model, for tests: a DMA software reset that never completes, and a register
// (an MMC counter, say) set from outside.
void gmac_set_reset_stuck(bool stuck);
void gmac_register_set(uint32_t offset, uint32_t value);
// A frame arriving from the wire (false when the receive ring had no room), and the last frames
// the MAC sent.
bool gmac_receive(const uint8_t* frame, size_t len);
std::vector<std::vector<uint8_t>> gmac_sent_frames();

}  // namespace sim::chip
