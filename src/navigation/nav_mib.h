// The navigation MIB: managed variables of navigation and time. Each getter is mib_get_ plus
// the variable's name, each setter mib_set_ plus it, with the MIB service handle first; 2 for a
// null service or value. Several values live elsewhere and are passed through: leap seconds,
// time status and accuracy in the time base, the PPS sync mode in the radio.
#pragma once

#include <cstdint>

#include "mibconf/mib_service.h"
#include "mibconf/mib_types.h"
#include "tarvel/antenna/ant.h"
#include "tarvel/timer/timestd.h"

enum mib_InetAddressType_t : uint8_t { MIB_InetAddressType_ipv4 = 1 };

vltr_rc_t mib_get_navDataSource(mib_service_t* service, mib_navDataSource_t* value);
// Switches the source (nav_source_set) and marks the configuration on success.
vltr_rc_t mib_set_navDataSource(mib_service_t* service, mib_navDataSource_t value);
vltr_rc_t mib_get_navSysTimeStatus(mib_service_t* service, mib_navSysTimeStatus_t* value);
// notSet or set; set only once the time of day has been set (the system-time machine's), else 4.
vltr_rc_t mib_set_navSysTimeStatus(mib_service_t* service, mib_navSysTimeStatus_t value);
vltr_rc_t mib_get_navSysTimeAccuracy(mib_service_t* service, mib_navSysTimeAccuracy_t* value);
// One of the enumeration's values (41, 47, 48, 49, 254), else 2.
vltr_rc_t mib_set_navSysTimeAccuracy(mib_service_t* service, mib_navSysTimeAccuracy_t value);
vltr_rc_t mib_get_navSysTimeLeapSeconds(mib_service_t* service, int32_t* value);
// A count of leap seconds since 2004 lies in 0..255; others give 10 and change nothing.
constexpr int32_t NAV_LEAP_SECONDS_MIN = 0;
constexpr int32_t NAV_LEAP_SECONDS_MAX = 255;
vltr_rc_t mib_set_navSysTimeLeapSeconds(mib_service_t* service, int32_t value);
vltr_rc_t mib_get_navSysTimePpsSyncEnabled(mib_service_t* service, int* value);
vltr_rc_t mib_set_navSysTimePpsSyncEnabled(mib_service_t* service, int value);
// Centimetres; the offset is kept in metres and read back rounded to the nearest centimetre.
// An offset beyond the Earth's equatorial radius (6,378,137 m) in any axis gives 2 and changes
// nothing: the antenna is on the vehicle.
constexpr int32_t NAV_ANTENNA_OFFSET_MAX_CM = 637813700;
vltr_rc_t mib_get_navGnssAntennaOffsetX(mib_service_t* service, int32_t* value);
vltr_rc_t mib_set_navGnssAntennaOffsetX(mib_service_t* service, int32_t value);
vltr_rc_t mib_get_navGnssAntennaOffsetY(mib_service_t* service, int32_t* value);
vltr_rc_t mib_set_navGnssAntennaOffsetY(mib_service_t* service, int32_t value);
vltr_rc_t mib_get_navGnssAntennaOffsetZ(mib_service_t* service, int32_t* value);
vltr_rc_t mib_set_navGnssAntennaOffsetZ(mib_service_t* service, int32_t value);
vltr_rc_t mib_get_navFixAvailable(mib_service_t* service, int* value);
vltr_rc_t mib_set_navFixAvailable(mib_service_t* service, int value);
vltr_rc_t mib_get_navSysTimeUpdateEnabled(mib_service_t* service, int* value);
vltr_rc_t mib_set_navSysTimeUpdateEnabled(mib_service_t* service, int value);
vltr_rc_t mib_get_navSysTimePpsCnt(mib_service_t* service, uint32_t* value);
vltr_rc_t mib_get_navGpsdServerIpAddressType(mib_service_t* service, mib_InetAddressType_t* value);
vltr_rc_t mib_get_navGpsdServerIpAddressIPv4(mib_service_t* service, uint32_t* value);
vltr_rc_t mib_set_navGpsdServerIpAddressIPv4(mib_service_t* service, uint32_t value);
vltr_rc_t mib_get_navGpsdServerPort(mib_service_t* service, uint16_t* value);
vltr_rc_t mib_set_navGpsdServerPort(mib_service_t* service, uint16_t value);
vltr_rc_t mib_get_navGnssInputDeviceIndex(mib_service_t* service, uint16_t* value);
vltr_rc_t mib_set_navGnssInputDeviceIndex(mib_service_t* service, uint16_t value);
vltr_rc_t mib_get_navGpsSatelliteCnt(mib_service_t* service, uint32_t* value);
vltr_rc_t mib_set_navGpsSatelliteCnt(mib_service_t* service, uint32_t value);
vltr_rc_t mib_get_navGlonassSatelliteCnt(mib_service_t* service, uint32_t* value);
vltr_rc_t mib_set_navGlonassSatelliteCnt(mib_service_t* service, uint32_t value);
vltr_rc_t mib_get_navGnssAntennaStatus(mib_service_t* service, mib_AntennaStatus_t* value);
vltr_rc_t mib_get_navGnssRxBytesCnt(mib_service_t* service, uint32_t* value);
vltr_rc_t mib_get_navGnssRxNmeaSentencesCnt(mib_service_t* service, uint32_t* value);
vltr_rc_t mib_get_navGnssRxNmeaSentencesErrorCnt(mib_service_t* service, uint32_t* value);
vltr_rc_t mib_get_navGnssTxBytesCnt(mib_service_t* service, uint32_t* value);
vltr_rc_t mib_get_navGnssTxNmeaSentencesCnt(mib_service_t* service, uint32_t* value);
vltr_rc_t mib_get_navGnssTxNmeaSentencesErrorCnt(mib_service_t* service, uint32_t* value);
vltr_rc_t mib_get_navConfigSaveStatus(mib_service_t* service, mib_ConfigSaveStatus_t* value);
// Only save (2) is accepted: writes "B:/nav-mib.conf" and returns the writer's code.
vltr_rc_t mib_set_navConfigSaveStatus(mib_service_t* service, mib_ConfigSaveStatus_t value);

// The system's own setter of the save status: notSupported is final; save runs the save.
vltr_rc_t nav_mib_config_save_status_set(mib_service_t* service, mib_ConfigSaveStatus_t status);

// The navigation module's MIB file over the live accessors: every value written, and a file's
// values applied through the setters.
vltr_rc_t mibconf_save_navMib(const char* path, mib_service_t* service);
vltr_rc_t mibconf_load_navMib(const char* path, mib_service_t* service);

constexpr const char* NAV_MIB_CONFIG_PATH = "B:/nav-mib.conf";

// Stores the source without switching anything (the start-up, before the manager runs).
void nav_mib_data_src_set(mib_navDataSource_t source);
mib_navDataSource_t nav_mib_data_src_get();
// Plain helpers over the same values, without a service; they leave the save status alone.
void nav_mib_set_fix_available(int value);
void nav_mib_set_sys_time_status(mib_navSysTimeStatus_t status);
void nav_mib_set_sys_time_accuracy(mib_navSysTimeAccuracy_t accuracy);
void nav_mib_set_systime_leap_seconds_since_2004(int32_t leap_seconds);
int get_nav_update_enabled();
void set_nav_update_enabled(int enabled);
