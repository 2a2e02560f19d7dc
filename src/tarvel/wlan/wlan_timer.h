// The WLAN driver's timer object, in the shape of the classic kernel timer_list, over a kernel
// timer. Expiry handlers run in the kernel timer's context.
#pragma once

#include <cstdint>

#include "tx_api.h"

#define WLAN_TIMER_IN_USE 0x13151719ul

struct timer_list {
    unsigned long in_use;                  // WLAN_TIMER_IN_USE once set up, 0 once deleted
    unsigned long expires;                 // milliseconds
    void (*function)(unsigned long data);
    unsigned long data;
    TX_TIMER tx_timer_handle;
};

// Creates the kernel timer "wlan_timer" for `function`(`data`), first expiry `expires` ms, no
// reschedule, not active. The kernel's code (logged) on failure. `handler` is unused.
UINT setup_timer(timer_list* timer, void (*handler)(unsigned long));
UINT add_timer(timer_list* timer);
// Deletes the kernel timer: it must be set up again before reuse.
UINT del_timer(timer_list* timer);
// Restarts the timer with a first expiry of `ms` milliseconds: 0, or -1 (logged).
int mod_timer(timer_list* timer, unsigned long ms);
// Always 0: callers cannot learn whether the timer runs.
int timer_pending(const timer_list* timer);
