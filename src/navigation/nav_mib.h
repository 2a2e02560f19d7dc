// The navigation MIB: managed variables of navigation and time. Each getter is mib_get_ plus
// the variable's name, each setter mib_set_ plus it, with the MIB service handle first; 2 for a
// null service or value. Several values live elsewhere and are passed through: leap seconds,
// time status and accuracy in the time base, the PPS sync mode in the radio.
#pragma once

#include <cstdint>

#include "mibconf/mib_service.h"
#include "mibconf/mib_types.h"
#include "tarvel/timer/timestd.h"

vltr_rc_t mib_get_navDataSource(mib_service_t* service, mib_navDataSource_t* value);
// Switches the source (nav_source_set) and marks the configuration on success.
vltr_rc_t mib_set_navDataSource(mib_service_t* service, mib_navDataSource_t value);
vltr_rc_t mib_get_navSysTimeStatus(mib_service_t* service, mib_navSysTimeStatus_t* value);
vltr_rc_t mib_set_navSysTimeStatus(mib_service_t* service, mib_navSysTimeStatus_t value);
vltr_rc_t mib_get_navSysTimeAccuracy(mib_service_t* service, mib_navSysTimeAccuracy_t* value);
vltr_rc_t mib_set_navSysTimeAccuracy(mib_service_t* service, mib_navSysTimeAccuracy_t value);
vltr_rc_t mib_get_navSysTimeLeapSeconds(mib_service_t* service, int32_t* value);
vltr_rc_t mib_set_navSysTimeLeapSeconds(mib_service_t* service, int32_t value);
vltr_rc_t mib_get_navSysTimePpsSyncEnabled(mib_service_t* service, int* value);
vltr_rc_t mib_set_navSysTimePpsSyncEnabled(mib_service_t* service, int value);
// Centimetres; the offset is kept in metres and read back rounded to the nearest centimetre.
vltr_rc_t mib_get_navGnssAntennaOffsetX(mib_service_t* service, int32_t* value);
vltr_rc_t mib_set_navGnssAntennaOffsetX(mib_service_t* service, int32_t value);
vltr_rc_t mib_get_navGnssAntennaOffsetY(mib_service_t* service, int32_t* value);
vltr_rc_t mib_set_navGnssAntennaOffsetY(mib_service_t* service, int32_t value);
vltr_rc_t mib_get_navGnssAntennaOffsetZ(mib_service_t* service, int32_t* value);
vltr_rc_t mib_set_navGnssAntennaOffsetZ(mib_service_t* service, int32_t value);
vltr_rc_t mib_get_navConfigSaveStatus(mib_service_t* service, mib_ConfigSaveStatus_t* value);

// Stores the source without switching anything (the start-up, before the manager runs).
void nav_mib_data_src_set(mib_navDataSource_t source);
mib_navDataSource_t nav_mib_data_src_get();
