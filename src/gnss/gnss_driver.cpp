// The receiver drivers' shared start (see gnss_driver.h).
#include "gnss/gnss_driver.h"

#include "navigation/nav_mib.h"
#include "tarvel/log/log.h"

namespace {

// Performs the start that receiver drivers have in common, filling the caller's record in a fixed
// order: sentence dispatcher, fix assembly, then the NMEA link. Leap seconds and antenna offset
// are read from the MIB in between, as the fix assembly needs them in its configuration. The link
// opens last because its sentences go to the dispatcher, which must be ready by then. The first
// failing step ends the sequence and its code is returned.
constexpr nmea_int_t kGpsUtcBase = 13;   // GPS - UTC at the start of 2004
constexpr double kMinSpeedMps = 5.0;

// Start-up values from the navigation MIB: leap seconds and the antenna offset.
vltr_rc_t mib_values(int32_t* leap_seconds, coord_ego_t* offset) {
    mib_service_t* service = nullptr;
    vltr_rc_t rc = mib_default_service_get(&service);
    if (rc != VLTR_OK) {
        VLTR_LOG(LOG_ERR, "mib_default_service_get: %s", vltr_rc_to_str(rc));
        return rc;
    }
    rc = mib_get_navSysTimeLeapSeconds(service, leap_seconds);
    if (rc != VLTR_OK) {
        VLTR_LOG(LOG_ERR, "mib_get_navSysTimeLeapSeconds: %s", vltr_rc_to_str(rc));
        return rc;
    }
    struct Axis {
        vltr_rc_t (*get)(mib_service_t*, int32_t*);
        const char* name;
        // A pointer to member lets one loop fill x, y and z.
        double coord_ego_t::*metres;
    };
    static constexpr Axis kAxes[] = {{mib_get_navGnssAntennaOffsetX, "mib_get_navGnssAntennaOffsetX", &coord_ego_t::x_m},
                                     {mib_get_navGnssAntennaOffsetY, "mib_get_navGnssAntennaOffsetY", &coord_ego_t::y_m},
                                     {mib_get_navGnssAntennaOffsetZ, "mib_get_navGnssAntennaOffsetZ", &coord_ego_t::z_m}};
    for (const Axis& a : kAxes) {
        int32_t cm = 0;
        rc = a.get(service, &cm);
        if (rc != VLTR_OK) {
            VLTR_LOG(LOG_ERR, "%s: %s", a.name, vltr_rc_to_str(rc));
            return rc;
        }
        // The MIB holds whole centimetres: 150 becomes 1.5 m. Dividing by 100.0 rather than 100
        // keeps the fraction.
        offset->*a.metres = cm / 100.0;
    }
    mib_service_delete(service);
    return VLTR_OK;
}

}  // namespace

vltr_rc_t gnss_driver_link_open(const gnss_config_t* config, gnss_nmea_t* g, gnss_leap_seconds_t leap_seconds_of) {
    vltr_rc_t rc = nmea_init(&g->nmea);
    if (rc != VLTR_OK) {
        VLTR_LOG_AT(LOG_ERR, "gnss_driver.cpp", "gnss_driver_init", "NMEA init failed (rc=%d)", rc);
        return rc;
    }
    int32_t leap_seconds = 0;
    coord_ego_t offset = {0, 0, 0};
    rc = mib_values(&leap_seconds, &offset);
    if (rc != VLTR_OK) return rc;
    // Optional hook: it receives the MIB value and its result replaces it; with null the MIB value
    // stands.
    if (leap_seconds_of) leap_seconds = leap_seconds_of(leap_seconds);
    // The cycle enders were parsed before the driver starts; nmea_nav_init keeps them.
    const nmea_address_t ender_10hz = g->nmea_nav.cycle_ender_10hz, ender_1hz = g->nmea_nav.cycle_ender_1hz;
    // The MIB value counts from the base, so 5 gives an offset of 5 + 13 = 18 seconds.
    nmea_nav_config_t nav = {&g->nmea, nmea_int_t(leap_seconds + kGpsUtcBase), offset, kMinSpeedMps,
                             config->model, config->handler, config->service};
    rc = nmea_nav_init(&g->nmea_nav, &nav);
    if (rc != VLTR_OK) {
        VLTR_LOG_AT(LOG_ERR, "gnss_driver.cpp", "gnss_driver_init", "NMEA-Nav init failed (rc=%d)", rc);
        return rc;
    }
    // Restored from the copies taken above, so they survive whatever nmea_nav_init writes to the
    // record.
    g->nmea_nav.cycle_ender_10hz = ender_10hz;
    g->nmea_nav.cycle_ender_1hz = ender_1hz;
    // The last two fields are the sentence handler and the dispatcher it works on.
    nmea_io_config_t io = {config->dev_name, config->nmea_speed_bps, config->sched_params, nmea_sentence_process,
                           &g->nmea};
    rc = nmea_io_open(&g->nmea_io, &io);
    if (rc != VLTR_OK) {
        VLTR_LOG_AT(LOG_ERR, "gnss_driver.cpp", "gnss_driver_init", "NMEA I/O open failed (rc=%d)", rc);
        return rc;
    }
    return VLTR_OK;
}
