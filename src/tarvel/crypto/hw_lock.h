// The lock of a crypto hardware block: a failure to take or give it is a broken invariant,
// logged on behalf of the driver's lock function and then fatal.
#pragma once

#include "tarvel/platform/vltr_os.h"

// file and func name the driver's lock function in the log line.
void hw_lock_take(vltr_mutex_t* mutex, const char* file, const char* func);
void hw_lock_give(vltr_mutex_t* mutex, const char* file, const char* func);
