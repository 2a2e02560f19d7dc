// The navigation MIB (see nav_mib.h).
#include "navigation/nav_mib.h"

#include <cmath>

#include "coord/coord.h"
#include "gnss/gnss.h"
#include "gpsd/nav_remote_gpsd.h"
#include "navigation/nav_manager.h"
#include "navigation/nav_update.h"
#include "tarvel/log/log.h"
#include "tarvel/timer/time_of_day.h"
#include "tarvel/wlan/wlan_stats.h"

namespace {

// Answers reads and writes of the navigation MIB. Some values live here in the file-wide state,
// while others are fetched from or forwarded to the time, GNSS, gpsd, WLAN and source-manager
// code. Accessors check their pointers first, and setters with a limited range check the value
// before storing or forwarding it. Setters of saved settings call mark(), and a save request
// writes the file through save(), which moves the save status along. The plain functions at the
// end reach the same state without a service pointer.
struct satellite_info_t {
    // The satellite count itself: satellites_get returns it, and satellites_set stores it if it
    // lies within the two bounds below, both included.
    uint8_t idx;
    uint8_t count_min_val;
    uint8_t count_max_val;
};

struct nav_mib {
    int fix_available = 0;
    // The MIB's own copy of the source, separate from the one the navigation manager keeps;
    // mib_set_navDataSource changes it only after the manager has switched.
    mib_navDataSource_t data_src = MIB_navDataSource_none;
    int nav_update_enabled = 1;
    satellite_info_t satellite[2] = {{0, 0, 255}, {0, 0, 255}};   // GPS, GLONASS
    // Kept in metres, while the MIB accessors speak in whole centimetres.
    coord_ego_t ant_offset = {0, 0, 0};
};
nav_mib mib;
uint16_t gnss_input_device_index = 1;
// Changes go to notUpToDate through mark(); a save passes through saveInProgress to upToDate or
// saveError. Once the status is notSupported, no function here moves it away again.
mib_ConfigSaveStatus_t nav_configuration = MIB_ConfigSaveStatus_upToDate;

// Marks the configuration as changed, unless saving is not supported.
void mark() {
    if (nav_configuration != MIB_ConfigSaveStatus_notSupported) nav_configuration = MIB_ConfigSaveStatus_notUpToDate;
}

// Takes the accessor's name so that the log points to the accessor that was called and not to this
// helper.
bool service_ok(const char* func, mib_service_t* service) {
    if (service) return true;
    VLTR_LOG_AT(LOG_ERR, "nav_mib.cpp", func, "Invalid MIB service");
    return false;
}

bool value_ok(const char* func, const void* value) {
    if (value) return true;
    VLTR_LOG_AT(LOG_ERR, "nav_mib.cpp", func, "Mandatory argument 'value' is not specified");
    return false;
}

// Returns from the accessor that uses it, and __func__ expands there, giving the log that
// accessor's name. The service is tested first and ends the check, so one bad call logs one
// message.
#define CHECK_GET(service, value)                                                      \
    if (!service_ok(__func__, service) || !value_ok(__func__, value)) return VLTR_ERR_INVALID_ARG
#define CHECK_SET(service) \
    if (!service_ok(__func__, service)) return VLTR_ERR_INVALID_ARG

// One body serves the three axes, chosen by the member pointer. Rounding is needed for a value to
// read back as it was set: 29 cm is stored as 0.29 m, and 0.29 * 100.0 comes out just under 29,
// which a plain cast would cut to 28.
vltr_rc_t offset_get(mib_service_t* service, int32_t* value, double coord_ego_t::*axis, const char* func) {
    if (!service_ok(func, service) || !value_ok(func, value)) return VLTR_ERR_INVALID_ARG;
    *value = int32_t(std::lround(mib.ant_offset.*axis * 100.0));
    return VLTR_OK;
}

// Both limits are themselves allowed, and a refused value leaves the stored offset as it was. The
// division is by 100.0 to keep the centimetres: 150 becomes 1.5 m.
vltr_rc_t offset_set(mib_service_t* service, int32_t value, double coord_ego_t::*axis, const char* func) {
    if (!service_ok(func, service)) return VLTR_ERR_INVALID_ARG;
    if (value < -NAV_ANTENNA_OFFSET_MAX_CM || value > NAV_ANTENNA_OFFSET_MAX_CM) {
        VLTR_LOG_AT(LOG_ERR, "nav_mib.cpp", func, "Antenna offset (%ld cm) is out of range", (long)value);
        return VLTR_ERR_INVALID_ARG;
    }
    mib.ant_offset.*axis = value / 100.0;
    // The whole offset goes along, so the other two axes are passed again with their stored
    // values.
    gnss_antenna_offset_set(&mib.ant_offset);   // before the GNSS layer starts, only stored
    return VLTR_OK;
}

// The system is an index into mib.satellite: 0 for GPS, 1 for GLONASS.
vltr_rc_t satellites_get(mib_service_t* service, uint32_t* value, int system, const char* func) {
    if (!service_ok(func, service) || !value_ok(func, value)) return VLTR_ERR_INVALID_ARG;
    *value = mib.satellite[system].idx;
    return VLTR_OK;
}

vltr_rc_t satellites_set(mib_service_t* service, uint32_t value, int system, const char* func) {
    if (!service_ok(func, service)) return VLTR_ERR_INVALID_ARG;
    satellite_info_t& s = mib.satellite[system];
    // Compared at full 32-bit width before the cast below. With the default bounds 255 is stored
    // and 256 is refused, where a cast first would have turned 256 into 0.
    if (value < s.count_min_val || value > s.count_max_val) {
        VLTR_LOG_AT(LOG_ERR, "nav_mib.cpp", func, "Number of satellite (%lu) is out of range", (unsigned long)value);
        return VLTR_ERR_INVALID_ARG;
    }
    s.idx = uint8_t(value);
    return VLTR_OK;
}

// Fetches the full statistics on each call and picks one member, so two counters read one after
// the other may come from different moments. On failure the caller's value is left untouched.
vltr_rc_t counter_get(mib_service_t* service, uint32_t* value, uint32_t nmea_io_stats_t::*counter, const char* func) {
    if (!service_ok(func, service) || !value_ok(func, value)) return VLTR_ERR_INVALID_ARG;
    nmea_io_stats_t stats;
    vltr_rc_t rc = gnss_stats_get(&stats);
    if (rc != VLTR_OK) {
        VLTR_LOG_AT(LOG_ERR, "nav_mib.cpp", func, "gnss_stats_get failed: %d", rc);
        return rc;
    }
    *value = stats.*counter;
    return VLTR_OK;
}

vltr_rc_t save(mib_service_t* service) {
    // Set before the write starts, so a status read during it shows the save under way.
    nav_configuration = MIB_ConfigSaveStatus_saveInProgress;
    vltr_rc_t rc = mibconf_save_navMib(NAV_MIB_CONFIG_PATH, service);
    // After a failed write the status stays at saveError until a later change marks it or another
    // save is tried.
    nav_configuration = rc == VLTR_OK ? MIB_ConfigSaveStatus_upToDate : MIB_ConfigSaveStatus_saveError;
    return rc;
}

}  // namespace

vltr_rc_t mib_get_navDataSource(mib_service_t* service, mib_navDataSource_t* value) {
    CHECK_GET(service, value);
    *value = mib.data_src;
    return VLTR_OK;
}

vltr_rc_t mib_set_navDataSource(mib_service_t* service, mib_navDataSource_t value) {
    CHECK_SET(service);
    // Setting the source already held does nothing: no switch is run and the configuration is not
    // marked. The comparison uses the MIB's copy, not the manager's.
    if (value == mib.data_src) return VLTR_OK;
    if (value > MIB_navDataSource_none) {
        VLTR_LOG(LOG_ERR, "Invalid nav data source ");
        return VLTR_ERR_INVALID_ARG;
    }
    // The switch comes before the store, so a failure leaves the old source in the MIB and the
    // configuration unmarked.
    vltr_rc_t rc = nav_source_set(value);
    if (rc != VLTR_OK) {
        VLTR_LOG(LOG_ERR, "failed to change nav data source rc = %d", rc);
        return rc;
    }
    mib.data_src = value;
    mark();
    return VLTR_OK;
}

vltr_rc_t mib_get_navSysTimeStatus(mib_service_t* service, mib_navSysTimeStatus_t* value) {
    CHECK_GET(service, value);
    *value = nav_sys_time_status_get();
    return VLTR_OK;
}

vltr_rc_t mib_set_navSysTimeStatus(mib_service_t* service, mib_navSysTimeStatus_t value) {
    CHECK_SET(service);
    if (value != MIB_navSysTimeStatus_notSet && value != MIB_navSysTimeStatus_set) {
        VLTR_LOG(LOG_ERR, "Invalid system time status %d", int(value));
        return VLTR_ERR_INVALID_ARG;
    }
    // The status says whether the time was set from a fix: a time never set cannot be "set".
    if (value == MIB_navSysTimeStatus_set && !time_of_day_was_set()) {
        VLTR_LOG(LOG_ERR, "The time of day has not been set");
        return VLTR_ERR_INVALID_STATE;
    }
    nav_sys_time_status_set(value);
    return VLTR_OK;
}

vltr_rc_t mib_get_navSysTimeAccuracy(mib_service_t* service, mib_navSysTimeAccuracy_t* value) {
    CHECK_GET(service, value);
    // No accuracy is known of a time that was never set, whoever wrote one (the WAVE start
    // writes milliSec1 for channel switching, which trusts it).
    *value = nav_sys_time_status_get() == MIB_navSysTimeStatus_set ? nav_sys_time_accuracy_get()
                                                                     : MIB_navSysTimeAccuracy_notKnown;
    return VLTR_OK;
}

vltr_rc_t mib_set_navSysTimeAccuracy(mib_service_t* service, mib_navSysTimeAccuracy_t value) {
    CHECK_SET(service);
    // Values are listed one by one, so a new accuracy must be added here before it can be set.
    switch (value) {
    case MIB_navSysTimeAccuracy_milliSec1:
    case MIB_navSysTimeAccuracy_second1:
    case MIB_navSysTimeAccuracy_second10:
    case MIB_navSysTimeAccuracy_secondGreater10:
    case MIB_navSysTimeAccuracy_notKnown: break;
    default:
        VLTR_LOG(LOG_ERR, "Invalid system time accuracy %d", int(value));
        return VLTR_ERR_INVALID_ARG;
    }
    // Stored whatever the time status is; the getter above reports notKnown until the status is
    // set.
    nav_sys_time_accuracy_set(value);
    return VLTR_OK;
}

// The leap-second state machine reads its starting count through this.
vltr_rc_t mib_get_navSysTimeLeapSeconds(mib_service_t* service, int32_t* value) {
    CHECK_GET(service, value);
    *value = get_leap_seconds_since_2004();
    return VLTR_OK;
}

vltr_rc_t mib_set_navSysTimeLeapSeconds(mib_service_t* service, int32_t value) {
    CHECK_SET(service);
    // Both limits are allowed. A value outside them gives VLTR_ERR_RANGE, and the leap-second
    // state machine hands that code on to its caller.
    if (value < NAV_LEAP_SECONDS_MIN || value > NAV_LEAP_SECONDS_MAX) {
        VLTR_LOG(LOG_ERR, "Leap seconds (%ld) out of range", (long)value);
        return VLTR_ERR_RANGE;
    }
    set_leap_seconds_since_2004(value);
    // The state machine asks for a save right after this set; other callers leave the change
    // marked until someone saves.
    mark();
    return VLTR_OK;
}

vltr_rc_t mib_get_navSysTimePpsSyncEnabled(mib_service_t* service, int* value) {
    CHECK_GET(service, value);
    wlan_pps_sync_mode_t mode = WLAN_PPS_DISABLED;
    vltr_rc_t rc = wlan_pps_sync_mode_get(&mode);
    // Written only on success, so a failed read does not pass the local default off as the real
    // mode.
    if (rc == VLTR_OK) *value = mode;
    return rc;
}

vltr_rc_t mib_set_navSysTimePpsSyncEnabled(mib_service_t* service, int value) {
    CHECK_SET(service);
    // Only the low eight bits are used as the mode, and judging it is left to the WLAN call. If
    // that fails, its code is returned and nothing is marked.
    vltr_rc_t rc = wlan_pps_sync_mode_set(wlan_pps_sync_mode_t(value & 0xFF));
    if (rc == VLTR_OK) mark();
    return rc;
}

vltr_rc_t mib_get_navGnssAntennaOffsetX(mib_service_t* s, int32_t* v) { return offset_get(s, v, &coord_ego_t::x_m, __func__); }
vltr_rc_t mib_set_navGnssAntennaOffsetX(mib_service_t* s, int32_t v) { return offset_set(s, v, &coord_ego_t::x_m, __func__); }
vltr_rc_t mib_get_navGnssAntennaOffsetY(mib_service_t* s, int32_t* v) { return offset_get(s, v, &coord_ego_t::y_m, __func__); }
vltr_rc_t mib_set_navGnssAntennaOffsetY(mib_service_t* s, int32_t v) { return offset_set(s, v, &coord_ego_t::y_m, __func__); }
vltr_rc_t mib_get_navGnssAntennaOffsetZ(mib_service_t* s, int32_t* v) { return offset_get(s, v, &coord_ego_t::z_m, __func__); }
vltr_rc_t mib_set_navGnssAntennaOffsetZ(mib_service_t* s, int32_t v) { return offset_set(s, v, &coord_ego_t::z_m, __func__); }

vltr_rc_t mib_get_navFixAvailable(mib_service_t* service, int* value) {
    CHECK_GET(service, value);
    *value = mib.fix_available;
    return VLTR_OK;
}

vltr_rc_t mib_set_navFixAvailable(mib_service_t* service, int value) {
    CHECK_SET(service);
    // Describes the running state and is not a setting, so the configuration is not marked.
    mib.fix_available = value;
    return VLTR_OK;
}

vltr_rc_t mib_get_navSysTimeUpdateEnabled(mib_service_t* service, int* value) {
    CHECK_GET(service, value);
    *value = mib.nav_update_enabled;
    return VLTR_OK;
}

vltr_rc_t mib_set_navSysTimeUpdateEnabled(mib_service_t* service, int value) {
    CHECK_SET(service);
    mib.nav_update_enabled = value;
    // This marks the change as unsaved, which set_nav_update_enabled at the end does not.
    mark();
    return VLTR_OK;
}

vltr_rc_t mib_get_navSysTimePpsCnt(mib_service_t* service, uint32_t* value) {
    CHECK_GET(service, value);
    return nav_update_pps_cnt_get(value);
}

vltr_rc_t mib_get_navGpsdServerIpAddressType(mib_service_t* service, mib_InetAddressType_t* value) {
    CHECK_GET(service, value);
    *value = MIB_InetAddressType_ipv4;
    return VLTR_OK;
}

vltr_rc_t mib_get_navGpsdServerIpAddressIPv4(mib_service_t* service, uint32_t* value) {
    CHECK_GET(service, value);
    *value = nav_remote_gpsd_get_ip();
    return VLTR_OK;
}

vltr_rc_t mib_set_navGpsdServerIpAddressIPv4(mib_service_t* service, uint32_t value) {
    CHECK_SET(service);
    // The gpsd code keeps the address and the MIB holds no copy; a refused one is not marked as a
    // change.
    vltr_rc_t rc = nav_remote_gpsd_set_ip(value);
    if (rc == VLTR_OK) mark();
    return rc;
}

vltr_rc_t mib_get_navGpsdServerPort(mib_service_t* service, uint16_t* value) {
    CHECK_GET(service, value);
    *value = nav_remote_gpsd_get_port();
    return VLTR_OK;
}

vltr_rc_t mib_set_navGpsdServerPort(mib_service_t* service, uint16_t value) {
    CHECK_SET(service);
    // Handled as the address is: kept by the gpsd code and marked only when accepted.
    vltr_rc_t rc = nav_remote_gpsd_set_port(value);
    if (rc == VLTR_OK) mark();
    return rc;
}

vltr_rc_t mib_get_navGnssInputDeviceIndex(mib_service_t* service, uint16_t* value) {
    CHECK_GET(service, value);
    *value = gnss_input_device_index;
    return VLTR_OK;
}

vltr_rc_t mib_set_navGnssInputDeviceIndex(mib_service_t* service, uint16_t value) {
    CHECK_SET(service);
    // Only devices 1 and 2 exist for the MIB; another index is refused without a log line.
    if (value != 1 && value != 2) return VLTR_ERR_INVALID_ARG;
    gnss_input_device_index = value;
    mark();
    return VLTR_OK;
}

vltr_rc_t mib_get_navGpsSatelliteCnt(mib_service_t* s, uint32_t* v) { return satellites_get(s, v, 0, __func__); }
vltr_rc_t mib_set_navGpsSatelliteCnt(mib_service_t* s, uint32_t v) { return satellites_set(s, v, 0, __func__); }
vltr_rc_t mib_get_navGlonassSatelliteCnt(mib_service_t* s, uint32_t* v) { return satellites_get(s, v, 1, __func__); }
vltr_rc_t mib_set_navGlonassSatelliteCnt(mib_service_t* s, uint32_t v) { return satellites_set(s, v, 1, __func__); }

vltr_rc_t mib_get_navGnssAntennaStatus(mib_service_t* service, mib_AntennaStatus_t* value) {
    CHECK_GET(service, value);
    return ant_status_get(ANT_GNSS, value);
}

// Builds a read-only accessor for one counter. __func__ expands inside the generated function, so
// a failure is logged under that accessor's name.
#define NAV_MIB_COUNTER(variable, counter)                                      \
    vltr_rc_t mib_get_##variable(mib_service_t* s, uint32_t* v) {               \
        return counter_get(s, v, &nmea_io_stats_t::counter, __func__);         \
    }
NAV_MIB_COUNTER(navGnssRxBytesCnt, rx_bytes_cnt)
NAV_MIB_COUNTER(navGnssRxNmeaSentencesCnt, rx_nmea_sentence_cnt)
NAV_MIB_COUNTER(navGnssRxNmeaSentencesErrorCnt, rx_nmea_sentence_error_cnt)
NAV_MIB_COUNTER(navGnssTxBytesCnt, tx_bytes_cnt)
NAV_MIB_COUNTER(navGnssTxNmeaSentencesCnt, tx_nmea_sentence_cnt)
NAV_MIB_COUNTER(navGnssTxNmeaSentencesErrorCnt, tx_nmea_sentence_error_cnt)

vltr_rc_t mib_set_navConfigSaveStatus(mib_service_t* service, mib_ConfigSaveStatus_t value) {
    CHECK_SET(service);
    // Through the MIB the status can only be used to request a save; the other statuses are set
    // with nav_mib_config_save_status_set.
    if (value != MIB_ConfigSaveStatus_save) {
        VLTR_LOG(LOG_ERR, "Invalid status %d", value);
        return VLTR_ERR_INVALID_ARG;
    }
    // An explicit save request fails here, while nav_mib_config_save_status_set quietly accepts
    // one in the same state.
    if (nav_configuration == MIB_ConfigSaveStatus_notSupported) {
        VLTR_LOG(LOG_ERR, "NAV MIB save function is not available");
        return VLTR_ERR_INVALID_ARG;
    }
    return save(service);
}

vltr_rc_t nav_mib_config_save_status_set(mib_service_t* service, mib_ConfigSaveStatus_t status) {
    if (status > MIB_ConfigSaveStatus_notSupported) {
        VLTR_LOG(LOG_ERR, "Invalid status %d", status);
        return VLTR_ERR_INVALID_ARG;
    }
    // Returns success without doing anything, so callers need not know whether saving is
    // supported.
    if (nav_configuration == MIB_ConfigSaveStatus_notSupported) return VLTR_OK;
    // A save is carried out at once and is not stored as a status, so readers see its progress or
    // result instead.
    if (status == MIB_ConfigSaveStatus_save) return save(service);
    nav_configuration = status;
    return VLTR_OK;
}

vltr_rc_t mib_get_navConfigSaveStatus(mib_service_t* service, mib_ConfigSaveStatus_t* value) {
    CHECK_GET(service, value);
    *value = nav_configuration;
    return VLTR_OK;
}

// Changes only the MIB's copy: no source is switched, no range is checked and nothing is marked.
void nav_mib_data_src_set(mib_navDataSource_t source) { mib.data_src = source; }
mib_navDataSource_t nav_mib_data_src_get() { return mib.data_src; }
void nav_mib_set_fix_available(int value) { mib.fix_available = value; }
void nav_mib_set_sys_time_status(mib_navSysTimeStatus_t status) { nav_sys_time_status_set(status); }
void nav_mib_set_sys_time_accuracy(mib_navSysTimeAccuracy_t accuracy) { nav_sys_time_accuracy_set(accuracy); }
// Skips the range check and the mark of mib_set_navSysTimeLeapSeconds, so the caller must pass a
// valid count.
void nav_mib_set_systime_leap_seconds_since_2004(int32_t leap_seconds) { set_leap_seconds_since_2004(leap_seconds); }
int get_nav_update_enabled() { return mib.nav_update_enabled; }
// Takes effect without marking the configuration, so the save status does not show the change.
void set_nav_update_enabled(int enabled) { mib.nav_update_enabled = enabled; }
