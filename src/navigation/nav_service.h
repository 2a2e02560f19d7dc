// The navigation service: the one meeting point of fixes and satellite reports. Sources publish
// into it; each subscriber takes the newest fix or report, at most once, waiting if it likes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tarvel/platform/vltr_os.h"
#include "tarvel/platform/vltr_rc.h"

struct nav_time_t {
    double tai_seconds_since_2004;     // continuous scale of the radio's TSF
    int16_t leap_seconds_since_2004;   // POSIX = tai - leap + 1072915200
    unsigned int positive_leap_second; // 1 when the fix's UTC second was 60
};

typedef uint8_t nav_fix_mode_t;
enum : nav_fix_mode_t {
    NAV_FIX_MODE_NA = 0,
    NAV_FIX_MODE_NO_FIX = 1,
    NAV_FIX_MODE_TIME_ONLY = 1,
    NAV_FIX_MODE_2D = 2,
    NAV_FIX_MODE_3D = 3,
};

enum : uint32_t {
    NAV_FIX_DATA_SOURCE_GNSS = 1,
    NAV_FIX_DATA_SOURCE_DIFFERENTIAL = 2,
    NAV_FIX_DATA_SOURCE_ESTIMATED = 4,
};

struct nav_fix_user_data_t {
    size_t data_size;
    uint8_t data[100];
};

struct nav_fix_t {
    nav_time_t time;
    double position_latitude_deg;
    double position_longitude_deg;
    double position_altitude_m;
    double movement_horizontal_direction_deg;
    double movement_horizontal_speed_mps;
    double movement_vertical_speed_mps;
    double error_time_s;
    double error_position_horizontal_major_axis_direction_deg;
    double error_position_horizontal_semi_major_axis_length_m;
    double error_position_horizontal_semi_minor_axis_length_m;
    double error_position_altitude_m;
    double error_movement_horizontal_direction_deg;
    double error_movement_horizontal_speed_mps;
    double error_movement_vertical_speed_mps;
    nav_fix_mode_t mode;
    uint32_t data_source;
    double hdop;
    uint8_t satellites_in_use_num;
    uint8_t satellites_num[2];
    nav_fix_user_data_t user_data;
};

typedef uint8_t nav_satellites_t;
enum : nav_satellites_t { NAV_SATELLITES_GPS = 0, NAV_SATELLITES_GLONASS = 1 };

struct nav_satellite_info_t {
    uint16_t prn_num;
    uint16_t azimuth_deg;
    uint8_t elevation_deg;
    uint8_t cnr_db;
    nav_satellites_t satellite_system;
};

constexpr size_t NAV_SATELLITES_MAX = 24;

struct nav_satellite_report_t {
    nav_time_t time;
    nav_satellite_info_t satellite_info_array[NAV_SATELLITES_MAX];
    size_t satellite_info_array_size;
};

enum : uint32_t { NAV_DATA_TYPE_FIX = 1, NAV_DATA_TYPE_SAT = 2 };

struct nav_data_t {
    uint32_t data_type;
    union {
        nav_fix_t fix;
        nav_satellite_report_t sat;
    };
};

typedef void (*nav_fix_processor_t)(nav_fix_t* fix, void* context);

struct nav_service {
    vltr_mutex_t mutex;
    vltr_cond_t cond;
    nav_fix_t fix;
    vltr_atomic_t fix_seq;
    nav_satellite_report_t sat;
    vltr_atomic_t sat_seq;
    nav_fix_processor_t user_callback;
    void* user_context;
};
typedef nav_service nav_service_t;

struct nav_subscriber {
    int fix_seq;
    int sat_seq;
    uint32_t data_mask;
    nav_service_t* service;
};
typedef nav_subscriber nav_data_subscriber_t;
typedef nav_subscriber nav_fix_subscriber_t;

// What a source hands its data to: nav_data_publish and the service.
typedef vltr_rc_t (*nav_data_handler_t)(nav_service_t* service, const nav_data_t* data);

extern nav_service_t* nav_default_service;

// An empty fix: every double NaN, everything else zero; an empty datum holds one (type FIX).
void nav_fix_init(nav_fix_t* fix);
void nav_data_init(nav_data_t* data);

vltr_rc_t nav_local_service_create(nav_service_t** service);
vltr_rc_t nav_default_service_get(nav_service_t** service);
vltr_rc_t nav_service_delete(nav_service_t* service);

vltr_rc_t nav_data_subscriber_create(nav_service_t* service, uint32_t data_mask,
                                     nav_data_subscriber_t** subscriber);
vltr_rc_t nav_fix_subscriber_create(nav_service_t* service, nav_fix_subscriber_t** subscriber);
vltr_rc_t nav_data_subscriber_delete(nav_data_subscriber_t* subscriber);
vltr_rc_t nav_fix_subscriber_delete(nav_fix_subscriber_t* subscriber);

vltr_rc_t nav_data_publish(nav_service_t* service, const nav_data_t* data);
vltr_rc_t nav_fix_publish(nav_service_t* service, const nav_fix_t* fix);

// 0 with a new datum; 7 nothing new and no wait; 8 the wait ran out; 2 bad arguments or wait;
// 4 a subscriber without service. Interval waits count kernel ticks, so a step of the time of
// day neither shortens nor stretches them.
vltr_rc_t nav_data_receive(nav_data_subscriber_t* subscriber, nav_data_t* data, const vltr_wait_t* wait);
vltr_rc_t nav_fix_receive(nav_fix_subscriber_t* subscriber, nav_fix_t* fix, const vltr_wait_t* wait);

int nav_service_fix_seq_get(nav_service_t* service);
int nav_service_sat_seq_get(nav_service_t* service);
vltr_rc_t nav_fix_process_set(nav_service_t* service, nav_fix_processor_t hook, void* context);
