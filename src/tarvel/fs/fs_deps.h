// What the file-system glue calls in modules of the platform that have no header of their own
// yet: boot parameters, the syslog file sink, the hardware watchdog.
#pragma once

#include <cstddef>

#include "tarvel/platform/vltr_rc.h"

vltr_rc_t bootparam_get(const char* name, char* value, size_t* size);
void syslog_fat_init(void);
void wd_hw_kick(void);
