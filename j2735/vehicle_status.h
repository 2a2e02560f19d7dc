// Records and converters of the vehicle status (a probe vehicle's snapshot) and the vehicle
// identity.
#pragma once

#include <cstdint>

#include "j2735/j2735_common.h"
#include "j2735/position_frames.h"
#include "j2735/signal_frames.h"
#include "j2735/vehicle_frames.h"

// Defines plain C records for a vehicle's status and its identity, and declares the functions that
// convert them to and from the message types VehicleStatus_t and VehicleIdent_t. Optional members
// have a mask_ bit at the head of their record, so a reader checks the bit before the value and a
// writer sets both. Members without a bit have no way to be marked absent. The status embeds its
// small parts and reaches the larger ones by pointer, among them an identity record, which can
// also be converted by itself.
typedef struct VehicleStatus VehicleStatus_t;
typedef struct VehicleIdent VehicleIdent_t;

// The value 0 selects no alternative, so a zero-filled identity record starts without a class.
typedef enum VEHICLE_CLASS_ENUM {
    VEHICLE_CLASS_NOTHING = 0,
    VEHICLE_CLASS_VGROUP = 1,
    VEHICLE_CLASS_RGROUP = 2,
    VEHICLE_CLASS_REQUIP = 3,
} VEHICLE_CLASS_ENUM;

typedef struct vehicle_ident_str {
    // Six flags and two spare bits make up eight. A new flag should take its bit from rest, or the
    // members after it may move.
    uint8_t mask_name : 1;
    uint8_t mask_vin : 1;
    uint8_t mask_owner_code : 1;
    uint8_t mask_id : 1;
    uint8_t mask_vehicle_type : 1;
    uint8_t mask_vehicle_class : 1;
    uint8_t rest : 2;
    char name[64];
    // A VIN has 17 characters, so 18 bytes leave room for a terminating zero.
    char vin[18];
    char owner_code[33];
    vehicle_id_item id;
    uint8_t vehicle_type;
    // Tells which alternative of the class the number in vehicle_class belongs to. The
    // alternatives share that one member, so the number means nothing without the choice.
    uint8_t vehicle_class_choice;
    uint32_t vehicle_class;
} vehicle_ident_item;

// The vehicle status's wipers are a WiperSet.
typedef wiper_set_item wipers_item;

typedef struct steering_str {
    uint8_t mask_confidence : 1;
    uint8_t mask_rate : 1;
    uint8_t mask_wheels : 1;
    uint8_t rest : 5;
    // The angle has no mask bit, unlike the three members after it: a steering record cannot leave
    // it out.
    int8_t angle;
    uint8_t confidence;
    int8_t rate;
    int8_t wheels;
} steering_item;

// There are no mask bits here, so the three confidences are present or absent together, through
// mask_accel_confidence of the set that holds them.
typedef struct accel_steer_yaw_rate_confidence_str {
    uint8_t yaw_rate;
    uint8_t acceleration;
    uint8_t steering_wheel_angle;
} accel_steer_yaw_rate_confidence_item;

typedef struct confidence_set_str {
    uint8_t mask_accel_confidence : 1;
    uint8_t mask_speed_confidence : 1;
    uint8_t mask_time_confidence : 1;
    uint8_t mask_pos_confidence : 1;
    uint8_t mask_steer_confidence : 1;
    uint8_t mask_heading_confidence : 1;
    uint8_t mask_throttle_confidence : 1;
    uint8_t rest : 1;
    accel_steer_yaw_rate_confidence_item accel_confidence;
    speed_heading_throttle_confidence_item speed_confidence;
    uint8_t time_confidence;
    position_confidence_set_item pos_confidence;
    uint8_t steer_confidence;
    uint8_t heading_confidence;
    uint8_t throttle_confidence;
} confidence_set_item;

typedef struct accel_sets_str {
    uint8_t mask_accel_4way : 1;
    uint8_t mask_vert_accel_thres : 1;
    uint8_t mask_yaw_rate_con : 1;
    uint8_t mask_hoz_accel_con : 1;
    uint8_t mask_confidence_set : 1;
    uint8_t rest : 3;
    acceleration_set_4way_item accel_4way;
    uint8_t vert_accel_thres;  // VerticalAccelerationThreshold, 5 bits
    uint8_t yaw_rate_con;
    uint8_t hoz_accel_con;
    confidence_set_item confidence_set;
} accel_sets_item;

typedef struct object_str {
    uint32_t ob_dist;
    uint32_t ob_direct;
    ddate_time_item date_time;
} object_item;

// No member is optional by itself. The status marks the whole record with mask_vehicle_data.
typedef struct pvd_vehicle_data_str {
    uint8_t height;
    bumper_heights_item bumpers;
    uint8_t mass;
    uint16_t trailer_weight;
    uint8_t type;
} pvd_vehicle_data_item;

typedef struct tires_str {
    uint8_t mask_location : 1;
    uint8_t mask_pressure : 1;
    uint8_t mask_temp : 1;
    uint8_t mask_wheel_sensor_status : 1;
    uint8_t mask_wheel_end_elect_fault : 1;
    uint8_t mask_leakage_rate : 1;
    uint8_t mask_detection : 1;
    uint8_t rest : 1;
    uint8_t location;
    uint8_t pressure;
    // Signed, unlike the other readings of a tire, so it can go below zero.
    int32_t temp;
    uint8_t wheel_sensor_status;
    uint8_t wheel_end_elect_fault;
    uint16_t leakage_rate;
    uint8_t detection;
} tires_item;

typedef struct axle_str {
    uint8_t mask_location : 1;
    uint8_t mask_weight : 1;
    uint8_t rest : 6;
    uint8_t location;
    uint16_t weight;
} axle_item;

typedef struct j1939_data_str {
    // Ten flags and six spare bits make 16, so the flags run on into a second byte: the first
    // eight end with mask_steering_axle_lube_pressure, and mask_tires starts the next.
    uint8_t mask_trailer_weight : 1;
    uint8_t mask_cargo_weight : 1;
    uint8_t mask_steering_axle_temperature : 1;
    uint8_t mask_drive_axle_location : 1;
    uint8_t mask_drive_axle_lift_air_pressure : 1;
    uint8_t mask_drive_axle_temperature : 1;
    uint8_t mask_drive_axle_lube_pressure : 1;
    uint8_t mask_steering_axle_lube_pressure : 1;
    uint8_t mask_tires : 1;
    uint8_t mask_axle : 1;
    uint8_t rest : 6;
    // Number of elements behind tires. The pointer carries no length, so the two must change
    // together, and an 8-bit count ends at 255. The same holds for axle_num and axle.
    uint8_t tires_num;
    tires_item* tires;
    uint8_t axle_num;
    axle_item* axle;
    uint16_t trailer_weight;
    uint16_t cargo_weight;
    int16_t steering_axle_temperature;
    uint8_t drive_axle_location;
    uint16_t drive_axle_lift_air_pressure;
    int16_t drive_axle_temperature;
    uint8_t drive_axle_lube_pressure;
    uint8_t steering_axle_lube_pressure;
} j1939_data_item;

typedef struct pvd_weather_report_str {
    uint8_t mask_rain_rate : 1;
    uint8_t mask_precip_situation : 1;
    uint8_t mask_solar_radiation : 1;
    uint8_t mask_friction : 1;
    uint8_t rest : 4;
    // Has no mask bit: a weather report states this even when its four optional members are
    // absent.
    uint8_t is_raining;
    uint16_t rain_rate;
    uint8_t precip_situation;
    uint16_t solar_radiation;
    uint8_t friction;
} pvd_weather_report_item;

typedef struct vehicle_status_str {
    // The 22 flags and two spare bits make 24, or three bytes.
    uint8_t mask_lights : 1;
    uint8_t mask_light_bar : 1;
    uint8_t mask_wipers : 1;
    uint8_t mask_brake_status : 1;
    uint8_t mask_brake_pressure : 1;
    uint8_t mask_road_friction : 1;
    uint8_t mask_sun_data : 1;
    uint8_t mask_rain_data : 1;
    uint8_t mask_air_temp : 1;
    uint8_t mask_air_pres : 1;
    uint8_t mask_steering : 1;
    uint8_t mask_accel_sets : 1;
    uint8_t mask_object : 1;
    uint8_t mask_full_pos : 1;
    uint8_t mask_throttle_pos : 1;
    uint8_t mask_speed_head_c : 1;
    uint8_t mask_speed_c : 1;
    uint8_t mask_vehicle_data : 1;
    uint8_t mask_vehicle_ident : 1;
    uint8_t mask_j1939_data : 1;
    uint8_t mask_weather_report : 1;
    uint8_t mask_gps_status : 1;
    uint8_t rest : 2;
    uint16_t lights;
    uint8_t light_bar;
    wipers_item wipers;
    brake_system_status_item brake_status;
    uint8_t brake_pressure;
    uint8_t road_friction;
    uint16_t sun_data;
    uint8_t rain_data;
    uint8_t air_temp;
    uint8_t air_pres;
    steering_item steering;
    // Held by pointer, as are the object, position, vehicle data, identity, J1939 data and weather
    // report. Assigning one status to another copies just the addresses, so both then share these
    // records.
    accel_sets_item* accel_sets;
    object_item* object;
    full_position_vector_item* full_pos;
    uint8_t throttle_pos;
    speed_heading_throttle_confidence_item speed_head_c;
    uint8_t speed_c;
    pvd_vehicle_data_item* vehicle_data;
    vehicle_ident_item* vehicle_ident;
    j1939_data_item* j1939_data;
    pvd_weather_report_item* weather_report;
    uint8_t gps_status;
} vehicle_status_item;

// The destination comes first, in the encoder and the decoder alike.
int j2735r63_vehicle_status_encode(VehicleStatus_t* output_data, vehicle_status_item* input_item);
int j2735r63_vehicle_status_decode(vehicle_status_item* output_item, VehicleStatus_t* input_data);
// Takes the plain record, not the message it was converted from or to.
void j2735r63_vehicle_status_free_struct(vehicle_status_item* item);

int j2735r63_vehicle_ident_encode(VehicleIdent_t* output_data, vehicle_ident_item* input_item);
int j2735r63_vehicle_ident_decode(vehicle_ident_item* output_item, VehicleIdent_t* input_data);
void j2735r63_vehicle_ident_free_struct(vehicle_ident_item* item);
