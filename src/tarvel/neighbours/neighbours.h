// A service of a neighbouring module that the records and watchdog code call: reading a boot
// parameter. The module that owns it replaces the weak definition in neighbours.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tarvel/platform/vltr_rc.h"

// Boot parameters: *size is the capacity of value on entry.
vltr_rc_t bootparam_get(const char* name, char* value, size_t* size);
