// The GNSS layer (see gnss.h): the driver table by model and the model-independent operations.
#include "gnss/gnss.h"

#include <atomic>
#include <cmath>

#include "gnss/max.h"
#include "gnss/teseo.h"
#include "tarvel/log/log.h"

// Puts one set of model-independent calls in front of the receiver drivers. gnss_init selects a
// driver by model, copies its function table and starts it on the single gnss_nmea record. Later
// calls go either through that table or straight to the link and fix data inside the record. The
// initialized flag is set only once every start step has succeeded, and most operations refuse to
// run before that. A separate counter tells readers when the receiver was reset.
const vltr_wait_t gnss_default_wait = {VLTR_WAIT_INTERVAL, 1000000};

namespace {

// These three values are fixed here rather than taken from gnss_config_t; the start grace spans
// five poll intervals (10000 / 2000).
constexpr uint32_t kWdRetriesMax = 5;
constexpr uint32_t kWdPollIntervalMs = 2000;
constexpr uint32_t kWdStartGraceMs = 10000;

gnss_nmea_t gnss_nmea = {NMEA_IO_INIT, {}, {}};
gnss_vtable_t vtable;
bool initialized;

// Driver slots by model.
struct Driver {
    gnss_model_t model;
    gnss_vtable_t table;
};
// Models of one family share the same functions. The initialisers are positional: init, version,
// reset. A new model needs a row here, and if its number lies above GNSS_MODEL_UBLOX_MAX_M8, the
// bound in gnss_init must move too.
constexpr Driver kDrivers[] = {
    {GNSS_MODEL_STMICRO_TESEO_II, {teseo_init, teseo_fw_version_get, teseo_reset}},
    {GNSS_MODEL_STMICRO_TESEO_III, {teseo_init, teseo_fw_version_get, teseo_reset}},
    {GNSS_MODEL_UBLOX_MAX_7, {max_init, max_fw_version_get, max_reset}},
    {GNSS_MODEL_UBLOX_MAX_M8, {max_init, max_fw_version_get, max_reset}},
};

// The result points into the static table, so it stays valid; null means that the model has no
// row.
const gnss_vtable_t* driver_of(gnss_model_t model) {
    for (const Driver& d : kDrivers)
        if (d.model == model) return &d.table;
    return nullptr;
}

}  // namespace

vltr_rc_t gnss_init(const gnss_config_t* config) {
    if (!config) {
        VLTR_LOG(LOG_ERR, "Mandatory function argument is not specified");
        return VLTR_ERR_INVALID_ARG;
    }
    // A repeated call succeeds but ignores its config, even if that differs from the first one.
    if (initialized) {
        VLTR_LOG(LOG_WARNING, "GNSS is already initialized");
        return VLTR_OK;
    }
    // No receiver is configured: start-up counts as successful, yet initialized stays false, so
    // operations that test it return VLTR_ERR_INVALID_STATE.
    if (config->model == GNSS_MODEL_NA) return VLTR_OK;
    if (config->model > GNSS_MODEL_UBLOX_MAX_M8) {
        VLTR_LOG(LOG_ERR, "GNSS model %d is not supported", config->model);
        return VLTR_ERR_NOT_SUPPORTED;
    }
    const bool max = config->model == GNSS_MODEL_UBLOX_MAX_7 || config->model == GNSS_MODEL_UBLOX_MAX_M8;
    // Refused before the driver table or the shared record is touched.
    if (max && config->wd_enabled) {
        VLTR_LOG(LOG_ERR, "GNSS WD is not currently supported with U-Blox");
        return VLTR_ERR_NOT_SUPPORTED;
    }
    const gnss_vtable_t* driver = driver_of(config->model);
    // Catches a number within the bound above that still has no row in kDrivers.
    if (!driver) {
        VLTR_LOG(LOG_ERR, "GNSS model %d is not supported", config->model);
        return VLTR_ERR_NOT_SUPPORTED;
    }
    vtable = *driver;
    // Must come before the driver's init: gnss_driver_link_open takes the parsed cycle enders from
    // nmea_nav and puts them back after setting up the rest.
    vltr_rc_t rc = nmea_nav_cycle_enders_init(&gnss_nmea.nmea_nav, config->nmea_cycle_ender_10hz,
                                              config->nmea_cycle_ender_1hz);
    if (rc != VLTR_OK) {
        VLTR_LOG(LOG_ERR, "NMEA cycle enders init failed (rc=%d)", rc);
        return rc;
    }
    rc = vtable.init(config, &gnss_nmea);
    if (rc != VLTR_OK) {
        VLTR_LOG(LOG_ERR, "GNSS init failed (rc=%d)", rc);
        return rc;
    }
    // The watchdog starts after the driver, and the kick follows at once to give the receiver its
    // 10 s grace period before silence can lead to a reset.
    if (config->wd_enabled) {
        gnss_wd_config_t wd = {config->hw_reset, kWdRetriesMax, kWdPollIntervalMs, config->wd_sched_params};
        rc = gnss_wd_init(&wd);
        if (rc != VLTR_OK) {
            VLTR_LOG(LOG_ERR, "GNSS WD init failed (rc=%d)", rc);
            return rc;
        }
        rc = gnss_wd_kick(kWdStartGraceMs);
        if (rc != VLTR_OK) {
            VLTR_LOG(LOG_ERR, "GNSS WD kick failed (rc=%d)", rc);
            return rc;
        }
    }
    // Last on purpose: an early return above leaves the flag false, so the operations that test it
    // stay closed after a failed start.
    initialized = true;
    return VLTR_OK;
}

namespace {
// Atomic, so the count can be read in one thread while another moves it. Compare it only for
// equality, as it wraps after 2^32 changes.
std::atomic<uint32_t> receiver_epoch{0};
}  // namespace

// Take the count before reading something from the receiver and compare it later; a difference
// means that the value should be read again.
uint32_t gnss_receiver_epoch() { return receiver_epoch.load(); }
void gnss_receiver_changed() { receiver_epoch.fetch_add(1); }

vltr_rc_t gnss_fw_version_get(char* buf, size_t* size, const vltr_wait_t* wait) {
    if (!buf || !size) {
        VLTR_LOG(LOG_ERR, "Mandatory function argument is not specified");
        return VLTR_ERR_INVALID_ARG;
    }
    if (!initialized) return VLTR_ERR_INVALID_STATE;
    // On entry *size is the capacity of buf; with 1 byte there would be room for the terminator
    // only.
    if (*size <= 1) {
        VLTR_LOG(LOG_ERR, "FW version buffer size is too small");
        return VLTR_ERR_INVALID_ARG;
    }
    if (!vtable.fw_version_get) {
        VLTR_LOG(LOG_ERR, "GNSS FW version getter is not supported");
        return VLTR_ERR_NOT_SUPPORTED;
    }
    return vtable.fw_version_get(buf, size, wait, &gnss_nmea);
}

vltr_rc_t gnss_reset(const gnss_reset_params_t* params, const vltr_wait_t* wait) {
    if (!params) {
        VLTR_LOG(LOG_ERR, "Mandatory function argument is not specified");
        return VLTR_ERR_INVALID_ARG;
    }
    if (!initialized) return VLTR_ERR_INVALID_STATE;
    // The NA value, 3, is one past the last valid type, so this refuses 3 and everything above it.
    if (params->reset_type >= GNSS_RESET_TYPE_NA) {
        VLTR_LOG(LOG_ERR, "Invalid GNSS reset type %d", params->reset_type);
        return VLTR_ERR_INVALID_ARG;
    }
    if (params->start_type >= GNSS_START_TYPE_NA) {
        VLTR_LOG(LOG_ERR, "Invalid GNSS start type %d", params->start_type);
        return VLTR_ERR_INVALID_ARG;
    }
    if (!vtable.reset) {
        VLTR_LOG(LOG_ERR, "GNSS reset is not supported");
        return VLTR_ERR_NOT_SUPPORTED;
    }
    vltr_rc_t rc = vtable.reset(params, wait, &gnss_nmea);
    // The count moves only when the driver reports success; a failed reset leaves it as it was.
    if (rc == VLTR_OK) gnss_receiver_changed();
    return rc;
}

vltr_rc_t gnss_input_poll_start() {
    if (!initialized) return VLTR_ERR_INVALID_STATE;
    return nmea_io_input_poll_start(&gnss_nmea.nmea_io);
}

vltr_rc_t gnss_input_poll_stop() {
    if (!initialized) return VLTR_ERR_INVALID_STATE;
    return nmea_io_input_poll_stop(&gnss_nmea.nmea_io);
}

// Has no initialized test: before gnss_init it asks the link in its NMEA_IO_INIT state.
int gnss_input_poll_enabled() { return nmea_io_input_poll_enabled(&gnss_nmea.nmea_io); }

vltr_rc_t gnss_stats_get(nmea_io_stats_t* stats) {
    if (!stats) {
        VLTR_LOG(LOG_ERR, "Mandatory function argument is not specified");
        return VLTR_ERR_INVALID_ARG;
    }
    if (!initialized) return VLTR_ERR_INVALID_STATE;
    return nmea_io_stats_get(&gnss_nmea.nmea_io, stats);
}

vltr_rc_t gnss_stats_reset() {
    if (!initialized) return VLTR_ERR_INVALID_STATE;
    return nmea_io_stats_reset(&gnss_nmea.nmea_io);
}

// Never null, as the record is static, but it is also handed out before gnss_init; the caller gets
// the link itself, not a copy.
nmea_io_t* gnss_nmea_io_get() { return &gnss_nmea.nmea_io; }

vltr_rc_t gnss_antenna_offset_set(const coord_ego_t* offset) {
    if (!offset) {
        VLTR_LOG(LOG_ERR, "Mandatory function argument is not specified");
        return VLTR_ERR_INVALID_ARG;
    }
    if (!initialized) return VLTR_ERR_INVALID_STATE;
    // All three components are tested before the assignment, so a refused offset never replaces
    // part of the old one.
    if (std::isnan(offset->x_m) || std::isnan(offset->y_m) || std::isnan(offset->z_m)) {
        VLTR_LOG(LOG_ERR, "Antenna offset contains NAN value");
        return VLTR_ERR_INVALID_ARG;
    }
    gnss_nmea.nmea_nav.ant_offset = *offset;
    return VLTR_OK;
}

vltr_rc_t gnss_antenna_offset_get(coord_ego_t* offset) {
    if (!offset) {
        VLTR_LOG(LOG_ERR, "Mandatory function argument is not specified");
        return VLTR_ERR_INVALID_ARG;
    }
    if (!initialized) return VLTR_ERR_INVALID_STATE;
    *offset = gnss_nmea.nmea_nav.ant_offset;
    return VLTR_OK;
}

vltr_rc_t gnss_cycle_enders_get(nmea_address_t* ender_10hz, nmea_address_t* ender_1hz) {
    if (!ender_10hz || !ender_1hz) {
        VLTR_LOG(LOG_ERR, "Mandatory function argument is not specified");
        return VLTR_ERR_INVALID_ARG;
    }
    if (!initialized) return VLTR_ERR_INVALID_STATE;
    *ender_10hz = gnss_nmea.nmea_nav.cycle_ender_10hz;
    *ender_1hz = gnss_nmea.nmea_nav.cycle_ender_1hz;
    return VLTR_OK;
}
