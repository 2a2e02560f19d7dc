// What the file-system glue calls in modules of the platform that have no header of their own
// yet: boot parameters, the syslog file sink, the hardware watchdog.
#pragma once

#include <cstddef>

#include "tarvel/bootparam/bootparam.h"

void wd_hw_kick(void);

// The syslog file sink joins the build later. Until it is linked the call is left out (a weak
// reference, null while absent); once linked it runs.
void syslog_fat_init(void) __attribute__((weak));

static inline void fs_syslog_fat_init() {
    if (syslog_fat_init) syslog_fat_init();
}
