// The navigation data-source manager: fixes come from the local GNSS receiver, a remote gpsd
// or nowhere. A switch moves GNSS input polling, the radio's PPS synchronisation and the
// remote gpsd source together.
#pragma once

#include "gpsd/nav_remote_gpsd.h"
#include "mibconf/mib_types.h"
#include "navigation/nav_service.h"

vltr_rc_t nav_manager_init(const nav_remote_gpsd_config_t* config, mib_navDataSource_t source,
                           nav_service_t* service);
// 0, or the first failing step's code with the current source unchanged.
vltr_rc_t nav_source_set(mib_navDataSource_t source);
mib_navDataSource_t nav_source_get();
