// The GNSS layer: the one owner of the receiver. It holds the receiver's NMEA link, dispatcher
// and fix assembly in one record, picks the driver by receiver model, and offers the
// model-independent operations (firmware version, reset, input polling, counters, antenna
// offset). A watchdog resets the receiver through the board's hook when sentences stop.
#pragma once

#include <cstddef>
#include <cstdint>

#include "coord/coord.h"
#include "gnss/gnss_model.h"
#include "navigation/nav_service.h"
#include "navigation/nmea_nav.h"
#include "nmea/nmea.h"
#include "nmea/nmea_io.h"
#include "tarvel/platform/vltr_rc.h"

typedef vltr_rc_t (*gnss_hw_reset_t)();

struct gnss_config_t {
    gnss_model_t model;
    gnss_hw_reset_t hw_reset;
    int wd_enabled;
    vltr_thread_sched_t wd_sched_params;
    const char* dev_name;
    uart_speed_bps_t nmea_speed_bps;
    const char* nmea_cycle_ender_10hz;
    const char* nmea_cycle_ender_1hz;
    vltr_thread_sched_t sched_params;
    nav_data_handler_t handler;
    nav_service_t* service;
};

struct gnss_nmea_t {
    nmea_io_t nmea_io;
    nmea_t nmea;
    nmea_nav_t nmea_nav;
};

typedef uint8_t gnss_reset_type_t;
enum : gnss_reset_type_t {
    GNSS_RESET_TYPE_HW = 0,
    GNSS_RESET_TYPE_SW = 1,
    GNSS_RESET_TYPE_GNSS_ONLY = 2,
    GNSS_RESET_TYPE_NA = 3,
};
typedef uint8_t gnss_start_type_t;
enum : gnss_start_type_t {
    GNSS_START_TYPE_HOT = 0,
    GNSS_START_TYPE_WARM = 1,
    GNSS_START_TYPE_COLD = 2,
    GNSS_START_TYPE_NA = 3,
};
struct gnss_reset_params_t {
    gnss_reset_type_t reset_type;
    gnss_start_type_t start_type;
    uint32_t cold_start_flags;
};

struct gnss_vtable_t {
    vltr_rc_t (*init)(const gnss_config_t* config, gnss_nmea_t* gnss_nmea);
    vltr_rc_t (*fw_version_get)(char* buf, size_t* size, const vltr_wait_t* wait, gnss_nmea_t* gnss_nmea);
    vltr_rc_t (*reset)(const gnss_reset_params_t* params, const vltr_wait_t* wait, gnss_nmea_t* gnss_nmea);
};

extern const vltr_wait_t gnss_default_wait;   // {interval, 1 s}

// Unless said otherwise: 2 for a null argument, 4 before gnss_init.
vltr_rc_t gnss_init(const gnss_config_t* config);
vltr_rc_t gnss_fw_version_get(char* buf, size_t* size, const vltr_wait_t* wait);
vltr_rc_t gnss_reset(const gnss_reset_params_t* params, const vltr_wait_t* wait);
// Counts the receiver's resets and firmware updates: what was read from the receiver before the
// count moved (its firmware version) may no longer hold.
uint32_t gnss_receiver_epoch();
void gnss_receiver_changed();
vltr_rc_t gnss_input_poll_start();
vltr_rc_t gnss_input_poll_stop();
int gnss_input_poll_enabled();
vltr_rc_t gnss_stats_get(nmea_io_stats_t* stats);
vltr_rc_t gnss_stats_reset();
nmea_io_t* gnss_nmea_io_get();
// The offset is handed over whole; a NaN component gives 2 and keeps the old one.
vltr_rc_t gnss_antenna_offset_set(const coord_ego_t* offset);
vltr_rc_t gnss_antenna_offset_get(coord_ego_t* offset);
vltr_rc_t gnss_cycle_enders_get(nmea_address_t* ender_10hz, nmea_address_t* ender_1hz);

// The watchdog.
typedef uint8_t gnss_wd_state_t;
enum : gnss_wd_state_t {
    GNSS_WD_STATE_INIT = 0,
    GNSS_WD_STATE_OK = 1,
    GNSS_WD_STATE_RESET = 2,
    GNSS_WD_STATE_FAILED = 3,
};
struct gnss_wd_config_t {
    gnss_hw_reset_t hw_reset;
    uint32_t retries_max;
    uint32_t poll_interval_ms;
    vltr_thread_sched_t sched_params;
};
vltr_rc_t gnss_wd_init(const gnss_wd_config_t* config);
// Restarts the grace period: `interval_ms` of watching without resets.
vltr_rc_t gnss_wd_kick(uint32_t interval_ms);
gnss_wd_state_t gnss_wd_state_get();
