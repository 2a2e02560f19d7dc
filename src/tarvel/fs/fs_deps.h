// What the file-system glue calls in other modules of the platform (boot parameters, the
// descriptor layer, the syslog file sink, the hardware watchdog).
#pragma once

#include <cstddef>

#include "tarvel/platform/vltr_rc.h"

vltr_rc_t bootparam_get(const char* name, char* value, size_t* size);
void fs_control_init(void);
void syslog_fat_init(void);
void wd_hw_kick(void);
