// Leap seconds and the system-time status.

#include "tarvel/timer/timestd.h"

namespace {

// Starts with 4 leap seconds, status notSet and accuracy notKnown. There is no lock, so another
// thread can see a new status beside the old accuracy between two setter calls.
struct {
    int32_t leap_seconds = 4;
    bool leap_seconds_given = false;
    mib_navSysTimeStatus_t status = MIB_navSysTimeStatus_notSet;
    mib_navSysTimeAccuracy_t accuracy = MIB_navSysTimeAccuracy_notKnown;
} timestd_status;

}  // namespace

// Marks the count as given even when it equals the starting 4; nothing here sets the flag back to
// false.
void set_leap_seconds_since_2004(int leap_seconds) {
    timestd_status.leap_seconds = leap_seconds;
    timestd_status.leap_seconds_given = true;
}
int leap_seconds_since_2004_given() { return timestd_status.leap_seconds_given ? 1 : 0; }
int get_leap_seconds_since_2004() { return timestd_status.leap_seconds; }
void nav_sys_time_status_set(mib_navSysTimeStatus_t status) { timestd_status.status = status; }
mib_navSysTimeStatus_t nav_sys_time_status_get() { return timestd_status.status; }
void nav_sys_time_accuracy_set(mib_navSysTimeAccuracy_t accuracy) { timestd_status.accuracy = accuracy; }
mib_navSysTimeAccuracy_t nav_sys_time_accuracy_get() { return timestd_status.accuracy; }
