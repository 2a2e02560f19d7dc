// What the file-system glue calls in modules of the platform that have no header of their own
// yet: boot parameters, the syslog file sink, the hardware watchdog.
#pragma once

#include <cstddef>

#include "tarvel/bootparam/bootparam.h"

// The syslog file sink and the watchdog driver join the build later. Until they are linked the
// calls are left out (weak references, null while absent); once linked they run.
void syslog_fat_init(void) __attribute__((weak));
void wd_hw_kick(void) __attribute__((weak));

static inline void fs_syslog_fat_init() {
    if (syslog_fat_init) syslog_fat_init();
}

static inline void fs_wd_hw_kick() {
    if (wd_hw_kick) wd_hw_kick();
}
