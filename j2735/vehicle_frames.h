// Records and converters of the frames that describe a vehicle: acceleration set, brake
// status, bumper heights, pivot point, vehicle classification, trailer units and their
// history points.
#pragma once

#include <cstdint>

#include "j2735/j2735_common.h"

// These forward declarations name the ASN.1 structures without defining them, so the header can be
// included without headers such as WiperSet.h. Code that only passes pointers needs no more. Code
// that reads or fills the fields must include the structure's own header.
typedef struct VehicleClassification VehicleClassification_t;
typedef struct TrailerUnitDescription TrailerUnitDescription_t;
typedef struct TrailerHistoryPoint TrailerHistoryPoint_t;
typedef struct PivotPointDescription PivotPointDescription_t;
typedef struct AccelerationSet4Way AccelerationSet4Way_t;
typedef struct BrakeSystemStatus BrakeSystemStatus_t;
typedef struct WiperSet WiperSet_t;

// Has no mask bits, so the four values travel together. Whether the set is present at all is told
// by its holder, as mask_accel_4way does in the vehicle status frame.
typedef struct acceleration_set_4way_str {
    int16_t longitude;
    int16_t lat;
    int8_t vert;
    int16_t yaw;
} acceleration_set_4way_item;

// Also without mask bits: the holder's own mask, such as mask_brake_status, tells whether these
// six values count.
typedef struct brake_system_status_str {
    uint8_t wheel_brakes;
    uint8_t traction;
    uint8_t abs;
    uint8_t scs;
    uint8_t brake_boost;
    uint8_t aux_brakes;
} brake_system_status_item;

typedef struct bumper_heights_str {
    uint8_t front;
    uint8_t rear;
} bumper_heights_item;

// A trailer unit holds two of these by value. The rear one counts only with mask_rear_pivot set,
// while the front one has no mask and is part of every unit.
typedef struct pivot_point_description_str {
    int16_t pivot_offset;
    uint16_t pivot_angle;
    uint8_t pivots;
} pivot_point_description_item;

typedef struct node_xy_24b_str {
    int32_t x;
    int32_t y;
} node_xy_24b_item;

// Only the rear pair is optional, each half with its own mask bit; the front status and rate have
// none.
typedef struct wiper_set_str {
    uint8_t mask_status_rear : 1;
    uint8_t mask_rate_rear : 1;
    // Pads the flags to a full byte: 1 + 1 + 6 = 8 bits.
    uint8_t rest : 6;
    uint8_t status_front;
    uint8_t rate_front;
    uint8_t status_rear;
    uint8_t rate_rear;
} wiper_set_item;

// Each value below counts only while its mask bit is set, so a zero value with a clear bit means
// absent, not zero.
typedef struct vehicle_classification_str {
    uint8_t mask_key_type : 1;
    uint8_t mask_role : 1;
    uint8_t mask_iso3883 : 1;
    uint8_t mask_hpms_type : 1;
    uint8_t mask_vehicle_type : 1;
    uint8_t mask_response_equip : 1;
    uint8_t mask_responder_type : 1;
    uint8_t mask_fuel_type : 1;
    // The ninth flag starts a second byte, and the 7 bits of rest fill it up to 16. No value field
    // in this record goes with this flag.
    uint8_t mask_regional : 1;
    uint8_t rest : 7;
    uint8_t key_type;
    uint8_t role;
    uint8_t iso3883;
    uint8_t hpms_type;
    uint16_t vehicle_type;
    uint16_t response_equip;
    uint16_t responder_type;
    uint8_t fuel_type;
} vehicle_classification_item;

// The pivot angle, time offset and position offset have no mask and belong to every point. Only
// the elevation offset and heading are optional.
typedef struct trailer_history_point_str {
    uint8_t mask_elevation_offset : 1;
    uint8_t mask_heading : 1;
    uint8_t rest : 6;
    uint16_t pivot_angle;
    uint16_t time_offset;
    node_xy_24b_item position_offset;
    uint8_t elevation_offset;
    uint8_t heading;
} trailer_history_point_item;

// Eight flags fill the first byte exactly, so no padding field is needed. A ninth flag would open
// a new byte and shift the layout.
typedef struct trailer_unit_description_str {
    uint8_t mask_height : 1;
    uint8_t mask_mass : 1;
    uint8_t mask_bumper_heights : 1;
    uint8_t mask_center_of_gravity : 1;
    uint8_t mask_rear_pivot : 1;
    uint8_t mask_rear_wheel_offset : 1;
    uint8_t mask_elevation_offset : 1;
    uint8_t mask_crumb_data : 1;
    uint8_t is_dolly;
    uint16_t width;
    uint16_t length;
    uint8_t height;
    uint8_t mass;
    bumper_heights_item bumper_heights;
    uint8_t center_of_gravity;
    pivot_point_description_item front_pivot;
    pivot_point_description_item rear_pivot;
    int16_t rear_wheel_offset;
    node_xy_24b_item position_offset;
    uint8_t elevation_offset;
    uint8_t crumb_data_num;
    // Points to a separate array of crumb_data_num points, so copying the record copies the
    // pointer and not the points. The mask bit, count and pointer must agree.
    trailer_history_point_item* crumb_data;
} trailer_unit_description_item;

int j2735r63_vehicle_classification_encode(VehicleClassification_t* output_data, vehicle_classification_item* input_item);
int j2735r63_vehicle_classification_decode(vehicle_classification_item* output_item, VehicleClassification_t* input_data);
void j2735r63_vehicle_classification_free_struct(vehicle_classification_item* item);

int j2735r63_trailer_unit_description_encode(TrailerUnitDescription_t* output_data, trailer_unit_description_item* input_item);
int j2735r63_trailer_unit_description_decode(trailer_unit_description_item* output_item, TrailerUnitDescription_t* input_data);

int j2735r63_trailer_history_point_encode(TrailerHistoryPoint_t* output_data, trailer_history_point_item* input_item);
int j2735r63_trailer_history_point_decode(trailer_history_point_item* output_item, TrailerHistoryPoint_t* input_data);

// Shared small frames; lines carry the caller's tag.
int j2735r63_pivot_point_encode(PivotPointDescription_t* output_data, const pivot_point_description_item* input_item,
                                const char* tag);
void j2735r63_pivot_point_decode(pivot_point_description_item* output_item, const PivotPointDescription_t* input_data);
// The tag and path name the caller's place in the message: the vehicle status frame passes
// "VehicleStatus" and "(12-1) accel_4way".
int j2735r63_acceleration_set_4way_encode(AccelerationSet4Way_t* output_data, const acceleration_set_4way_item* input_item,
                                          const char* tag, const char* path);
void j2735r63_acceleration_set_4way_decode(acceleration_set_4way_item* output_item, const AccelerationSet4Way_t* input_data);
int j2735r63_brake_system_status_encode(BrakeSystemStatus_t* output_data, const brake_system_status_item* input_item,
                                        const char* tag, const char* path);
void j2735r63_brake_system_status_decode(brake_system_status_item* output_item, const BrakeSystemStatus_t* input_data);

// A wiper set: statuses above 6 are sent as 0 (front) or left out (rear); rates above 127 are
// refused with "[tag] Error: <rate name> is 0~127, ...".
struct wiper_rate_names {
    // Full labels for the refusal lines, so each caller can show its own numbering, for example
    // "(3-2) wipers->rate_front".
    const char* front;
    const char* rear;
};
// The names come by const reference, so a caller may pass a braced temporary. That temporary lives
// only until the call returns.
int j2735r63_wiper_set_encode(WiperSet_t* output_data, const wiper_set_item* input_item, const char* tag,
                              const wiper_rate_names& names);
void j2735r63_wiper_set_decode(wiper_set_item* output_item, const WiperSet_t* input_data);
