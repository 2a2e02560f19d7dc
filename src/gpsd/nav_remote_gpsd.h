// The remote gpsd source: fixes from a gpsd server over TCP (libgps, through gps_port.h),
// published into the navigation service by the thread "NAV: Remote GPSD" while the data source
// is gpsd. A change of the server's address or port makes it reconnect.
#pragma once

#include <cstdint>

#include "gps_port.h"
#include "navigation/nav_service.h"
#include "tarvel/platform/vltr_rc.h"

struct nav_remote_gpsd_config_t {
    char ip[16];
    char port[7];
    vltr_thread_sched_t sched_params;
};

typedef uint8_t nav_remote_gpsd_status_t;
enum : nav_remote_gpsd_status_t { NAV_REMOTE_GPSD_OFF = 0, NAV_REMOTE_GPSD_ON = 1 };

// Starts the client thread (a previous one is ended first and never publishes again); 2 for a
// null argument.
vltr_rc_t nav_remote_gpsd_init(const nav_remote_gpsd_config_t* config, nav_service_t* service);
// ON or OFF (2 for anything else); OFF makes a running thread end.
vltr_rc_t nav_remote_gpsd_switch(nav_remote_gpsd_status_t status);
uint32_t nav_remote_gpsd_get_ip();   // network byte order
vltr_rc_t nav_remote_gpsd_set_ip(uint32_t ip);
uint16_t nav_remote_gpsd_get_port();
vltr_rc_t nav_remote_gpsd_set_port(uint16_t port);
int nav_remote_gpsd_is_data_source();
// One gpsd report into a fix: the time with the time base's leap seconds; without a fix
// (status 0, or a status above 2) only the time. Satellites used: PRN 1-63 GPS, 64-96 GLONASS.
vltr_rc_t nav_fix_build(const gps_port::report& report, nav_fix_t* fix);
