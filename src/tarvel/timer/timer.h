// The kernel tick from timer 0, and timer 1 as a free-running 120 MHz counter that ties the
// time of day to the radio's TSF between reads of the TSF.
#pragma once

#include <cstdint>

#include "tarvel/irq/irq.h"

// The shared timer record in internal SRAM (section of its own at 0x41142808).
struct timer1_shared_t {
    uint32_t high;          // timer-1 wraps
    uint32_t offset_high;   // TSF in microseconds at timer-1 count 0
    uint32_t offset_low;
};
#define S_TIMER1_SHARED_ADDR 0x41142808u
static inline volatile timer1_shared_t* s_timer1_shared() {
    return reinterpret_cast<volatile timer1_shared_t*>(uintptr_t(S_TIMER1_SHARED_ADDR));
}

// Start-up thread, interrupts off.
void tarvel_timer_init();
void tarvel_timer0_init();
void tarvel_timer1_init();

irqreturn_t timer0_int(unsigned int irq, void* dev);
irqreturn_t timer1_int(unsigned int irq, void* dev);

// The TSF estimate from timer 1: offset + elapsed microseconds.
uint64_t get_calculated_tsf();
void set_machw_tsf_and_timer_offset(uint32_t tsf_high, uint32_t tsf_low);
void timer1_sync_with_tsf();

namespace fw {
// Sleeps (usec + 499) / 500 kernel ticks; 0 does not sleep.
int usleep(uint32_t usec);
}
