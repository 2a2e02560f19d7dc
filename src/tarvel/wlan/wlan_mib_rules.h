// The WLAN MIB adapter's common rules, shared by its units: the service, value and interface
// checks with their lines, the range check, the save-status mark, and the driver's code.
#pragma once

#include "mibconf/mib_service.h"
#include "tarvel/platform/vltr_rc.h"

namespace wlan_mib_rules {

vltr_rc_t service_check(const char* fn, const mib_service_t* service);
vltr_rc_t value_check(const char* fn, const void* value);
// An interface 1..2 whose RF is enabled; a disabled one answers 5 without a line.
vltr_rc_t interface_check(const char* fn, int32_t if_index);
// "Unsupported 'value' %li" with 3 outside low..high.
vltr_rc_t range_check(const char* fn, long value, long low, long high);
// A setter's success marks the configuration as changed, unless saving is not supported.
void mark();
// A level-3 line under the adapter's file name and the given function.
void log(const char* fn, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// A driver call's result as the adapter's code (the RF side answers ints).
inline vltr_rc_t driver(int rc) { return static_cast<vltr_rc_t>(rc); }

// The getter's checks of an indexed variable, with its default stored first.
template <typename T>
vltr_rc_t indexed_get_checks(const char* fn, mib_service_t* service, int32_t if_index, T* value, const T* fallback) {
    vltr_rc_t rc = service_check(fn, service);
    if (rc == VLTR_OK) rc = value_check(fn, value);
    if (rc != VLTR_OK) return rc;
    if (fallback) *value = *fallback;
    return interface_check(fn, if_index);
}

inline vltr_rc_t indexed_set_checks(const char* fn, mib_service_t* service, int32_t if_index) {
    const vltr_rc_t rc = service_check(fn, service);
    return rc != VLTR_OK ? rc : interface_check(fn, if_index);
}

// An indexed getter: the checks, then the driver's reading of device if_index - 1.
template <typename T, typename Read>
vltr_rc_t indexed_get(const char* fn, mib_service_t* service, int32_t if_index, T* value, Read read) {
    const vltr_rc_t rc = indexed_get_checks<T>(fn, service, if_index, value, nullptr);
    return rc != VLTR_OK ? rc : driver(int(read(if_index - 1, value)));
}

// An indexed setter: the checks, the range, the driver's write to device if_index - 1, the mark.
template <typename Write>
vltr_rc_t indexed_set(const char* fn, mib_service_t* service, int32_t if_index, long value, long low, long high,
                      Write write, bool marks = true) {
    vltr_rc_t rc = indexed_set_checks(fn, service, if_index);
    if (rc == VLTR_OK) rc = range_check(fn, value, low, high);
    if (rc == VLTR_OK) rc = driver(int(write(if_index - 1)));
    if (rc == VLTR_OK && marks) mark();
    return rc;
}

// A getter of a variable that is not indexed.
template <typename T, typename Read>
vltr_rc_t scalar_get(const char* fn, mib_service_t* service, T* value, Read read) {
    vltr_rc_t rc = service_check(fn, service);
    if (rc == VLTR_OK) rc = value_check(fn, value);
    return rc != VLTR_OK ? rc : driver(int(read(value)));
}

}  // namespace wlan_mib_rules
