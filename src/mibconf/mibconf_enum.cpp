// The range check of enumeration attributes, shared by every binding.

#include <cstdio>

#include "mibconf/mibconf_record_binding.h"
#include "tarvel/log/log.h"

// Both bounds are inclusive: with 0 to 5, the value 5 passes and 6 is logged and rejected.
vltr_rc_t mibconf_binding::enum_range_check(const char* attr_name, long long value, long long min, long long max) {
    if (value >= min && value <= max) return VLTR_OK;
    // Room for the four characters of "set_", a name of 40 and the terminator, 45 bytes; snprintf
    // cuts a longer name.
    char set_name[MIBCONF_ATTR_NAME_MAX + 5];
    std::snprintf(set_name, sizeof set_name, "set_%s", attr_name);
    if (value > max)
        fw::syslog(LOG_ERR, "(%s) %s: Value too large: maximum %d, got %lld", vltr_basename(__FILE__), set_name,
                   static_cast<int>(max), value);
    else
        fw::syslog(LOG_ERR, "(%s) %s: Value too large: minimum %d, got %lld", vltr_basename(__FILE__), set_name,
                   static_cast<int>(min), value);
    return VLTR_ERR_PROTOCOL;
}
