// What the receiver drivers' starts share: the dispatcher, the navigation MIB's leap seconds
// and antenna offset, the fix assembly and the NMEA link.
#pragma once

#include "gnss/gnss.h"

// Leap seconds since 2004 as a driver uses them, from the MIB's value.
typedef int32_t (*gnss_leap_seconds_t)(int32_t mib_leap_seconds);

// The start's first steps; `leap_seconds` null takes the MIB's value as it is.
vltr_rc_t gnss_driver_link_open(const gnss_config_t* config, gnss_nmea_t* gnss_nmea, gnss_leap_seconds_t leap_seconds);
