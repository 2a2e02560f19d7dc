// The navigation data-source manager (see nav_manager.h).
#include "navigation/nav_manager.h"

#include "gnss/gnss.h"
#include "tarvel/log/log.h"
#include "tarvel/wlan/wlan_stats.h"

namespace {

// Switches the source of navigation fixes by running a short list of start and stop steps.
// nav_manager_init stores the gpsd configuration and the service, sets PPS to suit the requested
// source and calls nav_source_set. That runs the row of kSteps for the source and records it as
// current once the steps have succeeded.
mib_navDataSource_t current = MIB_navDataSource_none;
// Lets one call that names the current source run its steps anyway. Without it a first request for
// none would return at once, as current starts as none.
int source_set_once = 1;
nav_remote_gpsd_config_t gpsd_config;
nav_service_t* manager_service;

using Step = vltr_rc_t (*)();
vltr_rc_t gpsd_off() { return nav_remote_gpsd_switch(NAV_REMOTE_GPSD_OFF); }
vltr_rc_t gpsd_on() { return nav_remote_gpsd_init(&gpsd_config, manager_service); }
vltr_rc_t pps_on() { return wlan_pps_sync_mode_set(WLAN_PPS_ENABLED); }
vltr_rc_t pps_off() { return wlan_pps_sync_mode_set(WLAN_PPS_DISABLED); }

// The steps of a switch to each source, in order; PPS is left alone when nothing is the source.
constexpr Step kSteps[][3] = {
    {gpsd_off, pps_on, gnss_input_poll_start},    // gnss
    {gnss_input_poll_stop, pps_off, gpsd_on},     // gpsd
    {gnss_input_poll_stop, gpsd_off, nullptr},    // none
};

}  // namespace

vltr_rc_t nav_source_set(mib_navDataSource_t source) {
    if (source == current) {
        if (!source_set_once) return VLTR_OK;
        source_set_once = 0;
    }
    if (source > MIB_navDataSource_none) {
        VLTR_LOG(LOG_ERR, "Invalid data source");
        return VLTR_ERR_INVALID_ARG;
    }
    // The source value picks the row, so the rows must follow the enum's order.
    for (Step step : kSteps[source]) {
        if (!step) break;
        vltr_rc_t rc = step();
        // Steps already taken are not undone, but current is unchanged, so asking for the new
        // source again repeats its row from the start.
        if (rc != VLTR_OK) return rc;
    }
    current = source;
    return VLTR_OK;
}

mib_navDataSource_t nav_source_get() { return current; }

vltr_rc_t nav_manager_init(const nav_remote_gpsd_config_t* config, mib_navDataSource_t source,
                           nav_service_t* service) {
    // Both are stored before nav_source_set runs, because gpsd_on reads them. A null config keeps
    // what was there.
    if (config) gpsd_config = *config;
    manager_service = service;
    vltr_rc_t rc = VLTR_OK;
    switch (source) {
    case MIB_navDataSource_gnss:
        rc = pps_on();
        if (rc != VLTR_OK) VLTR_LOG(LOG_ERR, "Failed to enable WLAN PPS");
        break;
    case MIB_navDataSource_gpsd:
    case MIB_navDataSource_none:
        // The steps for none leave PPS alone, so it is switched off here.
        rc = pps_off();
        if (rc != VLTR_OK) VLTR_LOG(LOG_ERR, "Failed to disable WLAN PPS");
        break;
    default:
        VLTR_LOG(LOG_ERR, "Invalid navigation data source");
        return VLTR_ERR_INVALID_ARG;
    }
    if (rc != VLTR_OK) return rc;
    return nav_source_set(source);
}
