// Fix assembly: the parsed sentences of one GNSS epoch become one navigation fix and one
// satellite report, published when the sentence that ends the epoch arrives, or, when that
// sentence is the first of its epoch (a receiver that sends RMC first) or never comes, on the
// sentence the receiver's epochs end with once that is known, else once a sentence of the next
// epoch's time shows the epoch complete. A fix never mixes two epochs: each of its fields is its
// own epoch's or not known. Units are converted, the receiver's UTC offset and its trust give the
// fix's TAI time and time error, and the antenna position is moved to the vehicle's reference
// point.
#pragma once

#include <cstddef>
#include <cstdint>

#include "coord/coord.h"
#include "gnss/gnss_model.h"
#include "navigation/nav_service.h"
#include "nmea/nmea.h"

typedef uint8_t nmea_nav_utc_time_status_t;
enum : nmea_nav_utc_time_status_t {
    NMEA_NAV_UTC_TIME_STATUS_NOT_VALID = 0,
    NMEA_NAV_UTC_TIME_STATUS_VALID = 1,
    NMEA_NAV_UTC_TIME_STATUS_NA = 2,
};

typedef uint8_t nmea_nav_utc_offset_status_t;
enum : nmea_nav_utc_offset_status_t {
    NMEA_NAV_UTC_OFFSET_STATUS_NOT_VALID = 0,
    NMEA_NAV_UTC_OFFSET_STATUS_FIRMWARE_DEFAULT = 1,
    NMEA_NAV_UTC_OFFSET_STATUS_READ_FROM_NVM = 2,
    NMEA_NAV_UTC_OFFSET_STATUS_SET_BY_USER = 3,
    NMEA_NAV_UTC_OFFSET_STATUS_VALID = 4,
    NMEA_NAV_UTC_OFFSET_STATUS_NA = 5,
};

struct nmea_nav_timestamp_t {
    nmea_time_t utc_time;
    nmea_date_t utc_date;
    nmea_nav_utc_time_status_t utc_time_status;
    nmea_int_t utc_offset_sec;   // the receiver's GPS - UTC, seconds
    nmea_nav_utc_offset_status_t utc_offset_status;
};

// A sentence without a time (GSA, GSV, VTG, $PSTMTG, $PSTMKFCOV, $PSTMDRCOV) that waits to learn
// its epoch: it joins the epoch when a sentence of that epoch's time follows it.
struct nmea_nav_pending_t {
    nmea_address_t address;
    union {
        nmea_data_gsa_t gsa;
        nmea_data_gsv_t gsv;
        nmea_data_vtg_t vtg;
        nmea_data_stm_tg_t tg;
        nmea_data_stm_kfcov_t kfcov;
        nmea_data_stm_drcov_t drcov;
    } record;
};
constexpr size_t NMEA_NAV_PENDING_MAX = 32;

// Which sentence a sentence is, for learning the one that ends a receiver's epochs: its address,
// and for GSV whether it is the last of its set.
typedef uint32_t nmea_nav_sentence_key_t;
constexpr nmea_nav_sentence_key_t NMEA_NAV_SENTENCE_NONE = UINT32_MAX;

// The epoch under assembly: its time (the first sentence's that carried one), what came of it.
struct nmea_nav_epoch_t {
    nmea_time_t time;               // all -1 until a sentence gave one
    uint32_t sentences;             // sentences of the epoch
    uint32_t after_ender;           // of them, after an ender that came first
    bool published;                 // its fix went out: later sentences without a time join no epoch
    bool ender_first;               // its ender was its first sentence: published once complete
    bool ender_followed;            // in the last complete epoch sentences followed a first ender
    bool by_order;                  // published on the sentence that ends the receiver's epochs
    bool strays;                    // after that, sentences without a time came
    bool went_on;                   // after that, sentences of its time came
    nmea_nav_sentence_key_t first;  // its first sentence
    nmea_nav_sentence_key_t last;   // its last sentence so far
    nav_fix_mode_t gga_mode;        // the mode its GGA's fix quality and altitude give
    nmea_int_t leap_offset;         // in a 23:59:60 epoch: the offset before the leap second
};

struct nmea_nav_t {
    nmea_address_t cycle_ender_10hz;
    nmea_address_t cycle_ender_1hz;
    nmea_nav_epoch_t epoch;
    // The sentence the receiver's epochs that begin with their ender end with, learned from the
    // last such epoch that was complete, so that the next ones go out on their own last sentence.
    nmea_nav_sentence_key_t order_last;
    nmea_nav_pending_t pending[NMEA_NAV_PENDING_MAX];
    size_t pending_cnt;
    int date_second;   // the second of the day at which timestamp.utc_date was given; -1: none
    nav_fix_t fix;
    nav_satellite_report_t sat;
    nmea_nav_timestamp_t timestamp;
    coord_ego_t ant_offset;
    double last_heading_deg;
    double min_speed_mps;
    int stm_tg_used;
    gnss_model_t gnss_model;
    nav_data_handler_t handler;
    nav_service_t* service;
};

struct nmea_nav_config_t {
    nmea_t* nmea;
    nmea_int_t utc_offset_sec;
    coord_ego_t ant_offset;
    double min_speed_mps;
    gnss_model_t gnss_model;
    nav_data_handler_t handler;
    nav_service_t* service;
};

vltr_rc_t nmea_nav_init(nmea_nav_t* nmea_nav, const nmea_nav_config_t* config);
vltr_rc_t nmea_nav_cycle_enders_init(nmea_nav_t* nmea_nav, const char* ender_10hz, const char* ender_1hz);
vltr_rc_t nav_data_callback(const char* sentence, const nmea_address_t* address, const void* record, void* nmea_nav);
// 2 when a part is missing or out of range.
vltr_rc_t nmea_to_nav_fix_time(nav_time_t* time, const nmea_nav_timestamp_t* timestamp);
