// The remote gpsd source: fixes from a gpsd server over TCP, published into the navigation
// service by a thread of its own while the data source is gpsd.
#pragma once

#include <cstdint>

#include "navigation/nav_service.h"
#include "tarvel/platform/vltr_rc.h"

struct nav_remote_gpsd_config_t {
    char ip[16];
    char port[7];
    vltr_thread_sched_t sched_params;
};

typedef uint8_t nav_remote_gpsd_status_t;
enum : nav_remote_gpsd_status_t { NAV_REMOTE_GPSD_OFF = 0, NAV_REMOTE_GPSD_ON = 1 };

vltr_rc_t nav_remote_gpsd_init(const nav_remote_gpsd_config_t* config, nav_service_t* service);
// ON or OFF (2 for anything else); OFF makes a running thread end.
vltr_rc_t nav_remote_gpsd_switch(nav_remote_gpsd_status_t status);
uint32_t nav_remote_gpsd_get_ip();   // network byte order
vltr_rc_t nav_remote_gpsd_set_ip(uint32_t ip);
uint16_t nav_remote_gpsd_get_port();
vltr_rc_t nav_remote_gpsd_set_port(uint16_t port);
int nav_remote_gpsd_is_data_source();
