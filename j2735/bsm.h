// The Basic Safety Message: its record, the message converters and the converters of its
// core data and vehicle safety extensions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "j2735/emergency_frames.h"
#include "j2735/j2735_common.h"
#include "j2735/position_frames.h"
#include "j2735/rtcm_records.h"
#include "j2735/vehicle_frames.h"

// Holds the plain records that callers fill for encoding or receive from decoding, with the
// converters that work on them. bsm_standard_item is the root: it embeds the core data and points
// to an array of part II entries, each of which points to one kind of extension record. Optional
// members are paired with a mask bit, which encoders test before reading the member and decoders
// set when the member was present. Records reached through pointers are heap memory after a decode
// and are given back through the free functions.
typedef struct BSMcoreData BSMcoreData_t;
typedef struct VehicleSafetyExtensions VehicleSafetyExtensions_t;

typedef struct vehicle_size_str {
    uint16_t width;
    uint16_t length;
} vehicle_size_item;

// There are no mask bits here because the whole frame is mandatory.
typedef struct bsm_core_data_str {
    uint8_t msg_cnt;
    // Copied as four raw octets, with no byte order applied.
    uint8_t id[4];
    uint16_t sec_mark;
    int32_t lat;
    int32_t longitude;
    int32_t elev;
    positional_accuracy_item accuracy;
    uint8_t transmission_state;
    uint16_t speed;
    uint16_t heading;
    // Values below -126 are encoded as 127.
    int8_t angle;
    acceleration_set_4way_item accel_set;
    brake_system_status_item brakes;
    vehicle_size_item size;
} bsm_core_data;

// The mask bits state which of the members below hold a value.
typedef struct vehicle_safety_extensions_str {
    uint8_t mask_events : 1;
    uint8_t mask_path_history : 1;
    uint8_t mask_path_prediction : 1;
    uint8_t mask_lights : 1;
    uint8_t rest : 4;
    uint16_t events;  // VehicleEventFlags, 13 bits
    path_history_item* path_history;
    path_prediction_item path_prediction;
    uint16_t lights;  // ExteriorLights, 9 bits
} vehicle_safety_extensions_item;

typedef struct event_description_str {
    uint8_t mask_description : 1;
    uint8_t mask_priority : 1;
    uint8_t mask_heading : 1;
    uint8_t mask_extent : 1;
    uint8_t mask_regional : 1;
    uint8_t rest : 3;
    uint16_t type_event;
    // Number of entries used in description. The decoder stores at most 8, the size of the array.
    uint8_t description_num;
    uint16_t description[8];
    uint8_t priority;
    uint16_t heading;  // HeadingSlice, 16 bits
    uint8_t extent;
} event_description_item;

// The encoder refuses ssp_rights above 31.
typedef struct trailer_data_str {
    uint8_t ssp_rights;
    pivot_point_description_item connection;
    // Must be 1 to 8 for encoding; a decoded count of 0 leaves units null.
    uint8_t units_num;
    // After a decode this is a heap array whose elements may own crumb_data;
    // bsm_special_extensions_free releases both.
    trailer_unit_description_item* units;
} trailer_data_item;

typedef struct special_vehicle_extensions_str {
    uint8_t mask_vehicle_alerts : 1;
    uint8_t mask_description : 1;
    uint8_t mask_trailers : 1;
    uint8_t rest : 5;
    emergency_details_item vehicle_alerts;
    event_description_item description;
    trailer_data_item trailers;
} special_vehicle_extensions_item;

// Encoding refuses a height or a bumper height above 127 and a trailer_weight above 64255,
// provided the mask bit is set.
typedef struct vehicle_data_str {
    uint8_t mask_height : 1;
    uint8_t mask_bumpers : 1;
    uint8_t mask_mass : 1;
    uint8_t mask_trailer_weight : 1;
    uint8_t rest : 4;
    uint8_t height;
    bumper_heights_item bumpers;
    uint8_t mass;
    uint16_t trailer_weight;
} vehicle_data_item;

typedef struct weather_report_str {
    uint8_t mask_rain_rate : 1;
    uint8_t mask_precip_situation : 1;
    uint8_t mask_solar_radiation : 1;
    uint8_t mask_friction : 1;
    uint8_t mask_road_friction : 1;
    uint8_t rest : 3;
    // Has no mask bit and is always encoded, with values above 3 passed through a clamp.
    uint8_t is_raining;
    uint16_t rain_rate;
    // Accepted from 1 to 15 when its mask bit is set, so a zeroed field with the bit set fails the
    // encode.
    uint8_t precip_situation;
    uint16_t solar_radiation;
    uint8_t friction;
    uint8_t road_friction;
} weather_report_item;


typedef struct weather_probe_str {
    uint8_t mask_air_temp : 1;
    uint8_t mask_air_pressure : 1;
    uint8_t mask_rain_rates : 1;
    uint8_t rest : 5;
    uint8_t air_temp;
    uint8_t air_pressure;
    wiper_set_item rain_rates;
} weather_probe_item;

// The distance, direction and date_time have no mask bit and are encoded every time.
typedef struct obstacle_detection_str {
    uint8_t mask_description : 1;
    uint8_t mask_location_details : 1;
    uint8_t mask_vert_event : 1;
    uint8_t rest : 5;
    uint16_t ob_dist;
    uint16_t ob_direct;
    uint16_t description;
    // Must lie in 7936 to 8191 when its mask bit is set.
    uint16_t location_details;
    ddate_time_item date_time;
    uint8_t vert_event;  // VerticalAccelerationThreshold, 5 bits
} obstacle_detection_item;

typedef struct disabled_vehicle_str {
    uint8_t mask_location_details : 1;
    uint8_t rest : 7;
    uint16_t status_details;
    uint16_t location_details;
} disabled_vehicle_item;

// The ten mask bits don't fit in one byte; with the six bits of rest they make 16.
typedef struct supplemental_vehicle_extensions_str {
    uint8_t mask_classification : 1;
    uint8_t mask_class_details : 1;
    uint8_t mask_vehicle_data : 1;
    uint8_t mask_weather_report : 1;
    uint8_t mask_weather_probe : 1;
    uint8_t mask_obstacle : 1;
    uint8_t mask_status : 1;
    uint8_t mask_speed_profile : 1;
    uint8_t mask_the_rtcm : 1;
    uint8_t mask_regional : 1;
    uint8_t rest : 6;
    uint8_t classification;
    vehicle_classification_item class_details;
    vehicle_data_item vehicle_data;
    weather_report_item weather_report;
    weather_probe_item weather_probe;
    obstacle_detection_item obstacle;
    disabled_vehicle_item status;
    // Entries used in speed_profile: 1 to 20 for encoding, each of them at most 31.
    uint8_t speed_profile_num;
    uint8_t speed_profile[20];
    // Its msgs pointer is heap memory after a decode, released by
    // bsm_supplemental_extensions_free.
    rtcm_package_item the_rtcm;
} supplemental_vehicle_extensions_item;

// The values are the ids carried in the message and also the row numbers of the converter table in
// bsm.cpp, so they can't be renumbered freely.
typedef enum PARTII_ID {
    VEHICLE_SAFETY_EXT = 0,
    SPECIAL_VEHICLE_EXT = 1,
    SUPPLEMENTAL_VEHICLE_EXT = 2,
} PARTII_ID;

// partII_id decides which of the three pointers is used. Encoding needs that one to be set and
// ignores the others; decoding allocates just that one.
typedef struct partII_str {
    uint8_t partII_id;
    vehicle_safety_extensions_item* vse;
    special_vehicle_extensions_item* spve;
    supplemental_vehicle_extensions_item* suve;
} partII_item;

typedef struct bsm_standard_str {
    uint8_t mask_partII : 1;
    uint8_t mask_regional : 1;
    uint8_t rest : 6;
    uint8_t message_id;
    bsm_core_data core_data;
    // Must be 1 to 8 for encoding when mask_partII is set. After a decode it counts the entries of
    // known ids, which can be fewer than the message carried.
    uint8_t partII_num;
    partII_item* partII;
} bsm_standard_item;

int j2735r63_bsm_encode(bsm_standard_item* encode_item, unsigned char* encode_buf, size_t input_buf_size,
                        size_t* output_buf_size, unsigned char print_level);
int j2735r63_bsm_decode(bsm_standard_item* return_decoded_item, unsigned char* decode_buf, size_t decode_buf_size,
                        unsigned char print_level);
// Releases what a decode allocated below the item: the extension records, their inner arrays and
// the part II array.
void j2735r63_bsm_free_struct(bsm_standard_item* item);
int dump_bsm(size_t size, unsigned char* dump_data);

// Returns 0, or a negative code when the id can't be allocated; errors of the acceleration and
// brake converters are passed on as they are.
int j2735r63_bsm_core_data_encode(BSMcoreData_t* output_data, bsm_core_data* input_item);
int j2735r63_bsm_core_data_decode(bsm_core_data* output_item, BSMcoreData_t* input_data);

int j2735r63_vehicle_safety_extensions_encode(VehicleSafetyExtensions_t* output_data,
                                              vehicle_safety_extensions_item* input_item);
int j2735r63_vehicle_safety_extensions_decode(vehicle_safety_extensions_item* output_item,
                                              VehicleSafetyExtensions_t* input_data);
void j2735r63_vehicle_safety_extensions_free_struct(vehicle_safety_extensions_item* item);
