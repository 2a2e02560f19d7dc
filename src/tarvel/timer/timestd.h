// The navigation subsystem's view of system time: leap seconds since 2004, the system-time
// status and its accuracy. Plain stores and loads.
#pragma once

#include <cstdint>

enum mib_navSysTimeStatus_t : uint8_t {
    MIB_navSysTimeStatus_notSet = 0,
    MIB_navSysTimeStatus_set = 1,
};

enum mib_navSysTimeAccuracy_t : uint8_t {
    MIB_navSysTimeAccuracy_milliSec1 = 41,
    MIB_navSysTimeAccuracy_second1 = 47,
    MIB_navSysTimeAccuracy_second10 = 48,
    MIB_navSysTimeAccuracy_secondGreater10 = 49,
    MIB_navSysTimeAccuracy_notKnown = 254,
};

void set_leap_seconds_since_2004(int leap_seconds);
int get_leap_seconds_since_2004();
// 1 once a count has been set (from the navigation MIB file or a receiver), 0 while the
// built-in start value stands.
int leap_seconds_since_2004_given();
void nav_sys_time_status_set(mib_navSysTimeStatus_t status);
mib_navSysTimeStatus_t nav_sys_time_status_get();
void nav_sys_time_accuracy_set(mib_navSysTimeAccuracy_t accuracy);
mib_navSysTimeAccuracy_t nav_sys_time_accuracy_get();
