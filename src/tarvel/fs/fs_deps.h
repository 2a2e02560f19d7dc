// What the file-system glue calls in modules of the platform that have no header of their own
// yet: boot parameters, the syslog file sink, the hardware watchdog.
#pragma once

#include <cstddef>

#include "tarvel/bootparam/bootparam.h"

void wd_hw_kick(void);

// The syslog file sink, opened once the volumes are up (its result is the sink's own business:
// it logs a failure and stays off).
int syslog_fat_init();

static inline void fs_syslog_fat_init() { syslog_fat_init(); }
