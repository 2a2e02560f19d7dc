// The Teseo dead-reckoning feeder: reverse gear, a one-axis gyro and the rear wheel speeds
// from the vehicle side, averaged over each period of 66.7 ms and sent to the receiver as
// "$PSTMDRSENMSG" sentences. Nothing in the system starts it; a vehicle integration calls
// gnss_teseo_sou_init and the feeds.
#pragma once

#include <climits>
#include <cstdint>

#include "tarvel/platform/vltr_rc.h"

typedef int32_t sensor_value_t;
constexpr sensor_value_t SENSOR_VALUE_NA = INT_MIN;

typedef uint8_t sensor_units_t;
enum : sensor_units_t { SENSOR_UNITS_MPS = 0, SENSOR_UNITS_RADPS = 1, SENSOR_UNITS_NA = 255 };

struct sensor_value_params_t {
    sensor_units_t units;
    sensor_value_t min;
    sensor_value_t max;
    uint16_t inverse_scaling;
};

struct sensor_wheels_speed_t {
    sensor_value_t rear_left;
    sensor_value_t rear_right;
    sensor_value_t front_left;
    sensor_value_t front_right;
};

typedef uint8_t gnss_teseo_sou_operating_mode_t;
enum : gnss_teseo_sou_operating_mode_t {
    GNSS_TESEO_SOU_OPERATING_MODE_20 = 20,
    GNSS_TESEO_SOU_OPERATING_MODE_NA = 255,
};

struct gnss_teseo_sou_config_t {
    gnss_teseo_sou_operating_mode_t operating_mode;
    const sensor_value_params_t* gyro_1axis_params_ptr;
    const sensor_value_params_t* wheels_speed_params_ptr;
    vltr_thread_sched_t sched_params;
};

struct teseo_sou_stats_t {
    uint32_t gyro_1axis_data_na_cnt;
    uint32_t wheels_speed_data_na_cnt;
    uint32_t gyro_1axis_scaling_underflow_cnt;
    uint32_t gyro_1axis_scaling_overflow_cnt;
};

typedef uint8_t teseo_sou_msg_id_t;
enum : teseo_sou_msg_id_t {
    TESEO_SOU_MSG_ID_REVERSE_GEAR = 2,
    TESEO_SOU_MSG_ID_GYRO_1AXIS = 4,
    TESEO_SOU_MSG_ID_REAR_WHEELS_SPEED = 18,
};

struct teseo_sou_data {
    int reverse_gear_status;
    uint16_t scaled_gyro_1axis_avg;
    uint16_t wheel_speed_rear_left_avg;
    uint16_t wheel_speed_rear_right_avg;
    uint64_t data_is_set;   // bit n: message n is to be sent
};

vltr_rc_t gnss_teseo_sou_init(const gnss_teseo_sou_config_t* config);
// Not initialised: 0 and nothing.
vltr_rc_t teseo_sou_start();
vltr_rc_t teseo_sou_stop();
// Dropped (0) unless started; SENSOR_VALUE_NA gives 9.
vltr_rc_t gnss_teseo_sou_reverse_gear_data_feed(int value);
vltr_rc_t gnss_teseo_sou_gyro_1axis_data_feed(sensor_value_t value);
vltr_rc_t gnss_teseo_sou_wheels_speed_data_feed(const sensor_wheels_speed_t* speed);
vltr_rc_t teseo_sou_stats_get(teseo_sou_stats_t* stats);
vltr_rc_t teseo_sou_stats_reset();
vltr_rc_t teseo_sou_message_send(teseo_sou_msg_id_t id, const teseo_sou_data* data);
