// Records and converters of the frames that place a vehicle in space and time: date and time,
// full position vector, path history and its points, path prediction.
#pragma once

#include <cstdint>

#include "j2735/j2735_common.h"
#include "j2735/regional.h"

// Declaring the ASN.1 types by name is enough for the pointers below and spares users of this
// header the generated ones.
struct FullPositionVector;
struct PathHistory;
typedef struct PathHistoryPoint PathHistoryPoint_t;
typedef struct Position3D Position3D_t;

// Presence is told by the mask bits alone, since 0 is an accepted value in each field. Reading a
// field without its bit would confuse absent with zero.
typedef struct ddate_time_str {
    uint8_t mask_year : 1;
    uint8_t mask_month : 1;
    uint8_t mask_day : 1;
    uint8_t mask_hour : 1;
    uint8_t mask_minute : 1;
    uint8_t mask_second : 1;
    uint8_t mask_offset : 1;
    uint8_t reserved : 1;
    uint16_t year;
    uint8_t month;
    uint8_t day;
    uint8_t hour;
    uint8_t minute;
    uint16_t second;
    // Signed, unlike the other fields; the encoder accepts -840 to 840.
    int16_t offset;
} ddate_time_item;

// The decoders fill this with a braced list, so the member order is part of the contract.
typedef struct positional_accuracy_str {
    uint8_t semi_major;
    uint8_t semi_minor;
    uint16_t orientation;
} positional_accuracy_item;

// On encoding, the limits handed to the helper are 7 for the state and 8191 for the speed.
typedef struct transmission_speed_str {
    uint8_t transmission_state;
    uint16_t speed;
} transmission_speed_item;

typedef struct position_confidence_set_str {
    uint8_t pos;
    uint8_t elevation;
} position_confidence_set_item;

// Filled by a braced list as well. All three members have the same type, so the compiler would not
// notice a change of order.
typedef struct speed_heading_throttle_confidence_str {
    uint8_t heading;
    uint8_t speed;
    uint8_t throttle;
} speed_heading_throttle_confidence_item;

typedef struct path_prediction_str {
    int32_t radius_of_curve;
    uint8_t confidence;
} path_prediction_item;

// Longitude and latitude have no mask bit and are written to every encoded vector. The eight bits
// fill their byte, so another optional member needs a new one.
typedef struct full_position_vector_str {
    uint8_t mask_utc_time : 1;
    uint8_t mask_elevation : 1;
    uint8_t mask_heading : 1;
    uint8_t mask_speed : 1;
    uint8_t mask_pos_accuracy : 1;
    uint8_t mask_time_confidence : 1;
    uint8_t mask_pos_confidence : 1;
    uint8_t mask_speed_confidence : 1;
    // Memory of its own: allocated by the decoder, supplied by the caller for encoding, and
    // required whenever mask_utc_time is set.
    ddate_time_item* utc_time;
    int32_t longitude;
    int32_t lat;
    int32_t elevation;
    uint16_t heading;
    transmission_speed_item speed;
    positional_accuracy_item pos_accuracy;
    uint8_t time_confidence;
    position_confidence_set_item pos_confidence;
    speed_heading_throttle_confidence_item speed_confidence;
} full_position_vector_item;

// Holds no pointers, which lets a trail be allocated and freed as one flat array. Adding one would
// require the path history free function to visit each point.
typedef struct path_history_point_str {
    uint8_t mask_speed : 1;
    uint8_t mask_pos_accuracy : 1;
    uint8_t mask_heading : 1;
    uint8_t rest : 5;
    int32_t lat_offset;
    int32_t lon_offset;
    int32_t elevation_offset;
    uint16_t time_offset;
    uint16_t speed;
    positional_accuracy_item pos_accuracy;
    uint8_t heading;
} path_history_point_item;

// Owns two separate allocations after decoding, the start position and the points. The points are
// mandatory and therefore have no mask bit.
typedef struct path_history_str {
    uint8_t mask_initial_position : 1;
    uint8_t mask_curr_gps_status : 1;
    uint8_t rest : 6;
    full_position_vector_item* initial_position;
    uint8_t curr_gps_status;
    // Must be 1 to 23 for encoding; a decoded item may also show 0.
    uint8_t crumb_data_num;
    path_history_point_item* crumb_data;
} path_history_item;

// Latitude and longitude are always sent. The regional array needs its mask bit, a pointer and a
// count of 1 to 4 that agree with each other.
typedef struct position3d_2_str {
    uint8_t mask_elevation : 1;
    uint8_t mask_regional : 1;
    uint8_t rest : 6;
    int32_t lat;
    int32_t longitude;
    int32_t elevation;
    uint8_t regional_num;
    reg_position3d_item* regional;
} position3d_2_item;

int j2735r63_full_position_vector_encode(struct FullPositionVector* output_data, full_position_vector_item* input_item);
int j2735r63_full_position_vector_decode(full_position_vector_item* output_item, struct FullPositionVector* input_data);
// Meant for decoded items: it hands utc_time to the library's own release function, so memory from
// another allocator must not be passed in. The item itself is not freed.
void j2735r63_full_position_vector_free_struct(full_position_vector_item* item);

int j2735r63_path_history_encode(struct PathHistory* output_data, path_history_item* input_item);
int j2735r63_path_history_decode(path_history_item* output_item, struct PathHistory* input_data);
// Also frees the start position with its date record. A null item is logged and otherwise ignored.
void j2735r63_path_history_free_struct(path_history_item* item);

// Unlike the other converters here, the two point functions check both arguments for null and
// return -FAIL.
int j2735r63_path_history_point_encode(PathHistoryPoint_t* output_data, path_history_point_item* input_item);
int j2735r63_path_history_point_decode(path_history_point_item* output_item, PathHistoryPoint_t* input_data);

int j2735r63_position_3D_encode(Position3D_t* output_data, position3d_2_item* input_item);
int j2735r63_position_3D_decode(position3d_2_item* output_item, Position3D_t* input_data);
// Call this after a decode, including a failed one, since the extension array may already be
// attached.
void j2735r63_position_3D_free_struct(position3d_2_item* item);
namespace j2735 {
// The 3-D position written without the range checks (callers that check with lines of their own).
int position_3D_fill(Position3D_t* output_data, position3d_2_item* input_item);
}  // namespace j2735

// A path prediction: radius -32767..32767 and confidence 0..200, refused outside with
// "[tag] Error: <path>.radius_of_curve is ..." (or .confidence).
struct PathPrediction;
int j2735r63_path_prediction_encode(struct PathPrediction* output_data, const path_prediction_item* input_item,
                                    const char* tag, const char* path);
void j2735r63_path_prediction_decode(path_prediction_item* output_item, const struct PathPrediction* input_data);

// The date-time part of a frame: checks each present field (lines carry tag and path).
struct DDateTime;
int j2735r63_ddate_time_encode(struct DDateTime* output_data, const ddate_time_item* input_item,
                               const char* tag, const char* path);
void j2735r63_ddate_time_decode(ddate_time_item* output_item, const struct DDateTime* input_data);
