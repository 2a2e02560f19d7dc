// The signal phase and timing message (SPAT): intersection states, movement states and events,
// advisory speeds and connection maneuver assists.
#pragma once

#include <cstddef>
#include <cstdint>

#include "j2735/intersection_reference.h"
#include "j2735/intersection_regional.h"

// Declares the records of a SPAT message and the functions that convert them. A message holds
// intersections, these hold movement states, and these hold events with optional timing and
// speeds; maneuver assists can hang from an intersection or from a movement state. A list is a
// pointer with a count beside it, and optional members have a mask bit that encoding reads and
// decoding sets. Decoding allocates the arrays, and j2735r63_spat_free_struct releases them.
typedef struct IntersectionState IntersectionState_t;
typedef struct MovementState MovementState_t;
typedef struct MovementEvent MovementEvent_t;
typedef struct AdvisorySpeed AdvisorySpeed_t;
typedef struct ConnectionManeuverAssist ConnectionManeuverAssist_t;

typedef struct connection_maneuver_assist_str {
    // Encoding ignores a member whose mask bit is 0, even if it holds a value.
    uint8_t mask_queue_length : 1;
    uint8_t mask_available_storage_length : 1;
    uint8_t mask_wait_on_stop : 1;
    uint8_t mask_ped_bicycle_detect : 1;
    uint8_t mask_regional : 1;
    uint8_t rest : 3;
    uint8_t connection_id;              // LaneConnectionID
    // Both lengths are accepted from 0 to 10000 when sent.
    uint32_t queue_length;              // ZoneLength
    uint32_t available_storage_length;  // ZoneLength
    uint8_t wait_on_stop;               // 0 or 1
    uint8_t ped_bicycle_detect;         // 0 or 1
    // Must be 1 to 4 when mask_regional is set.
    uint8_t regional_num;
    reg_connection_maneuver_assist_item* regional;
} connection_maneuver_assist_item;

typedef struct advisory_speed_str {
    uint8_t mask_speed : 1;
    uint8_t mask_confidence : 1;
    uint8_t mask_distance : 1;
    uint8_t mask_as_class : 1;
    uint8_t mask_regional : 1;
    uint8_t rest : 3;
    // Mandatory, 0 to 3.
    uint8_t type;        // AdvisorySpeedType
    // 125 means 12.5 m/s; the largest value sent is 500, or 50.0 m/s.
    uint32_t speed;      // SpeedAdvice, 0.1 m/s
    // Accepted from 0 to 7.
    uint8_t confidence;  // SpeedConfidence
    uint32_t distance;   // ZoneLength, m
    uint8_t as_class;    // RestrictionClassID
} advisory_speed_item;

typedef struct time_change_details_str {
    uint8_t mask_start_time : 1;
    uint8_t mask_max_end_time : 1;
    uint8_t mask_likely_time : 1;
    uint8_t mask_confidence : 1;
    uint8_t mask_next_time : 1;
    uint8_t rest : 3;
    // 6005 is 600.5 s, ten minutes and half a second past the hour. The other time marks use the
    // same unit, and encoding refuses values above 36001.
    uint32_t start_time;  // TimeMark, 1/10 s of the hour
    // The only time without a mask bit, because it is sent whenever the timing is.
    uint32_t min_end_time;
    uint32_t max_end_time;
    uint32_t likely_time;
    // Accepted from 0 to 15.
    uint8_t confidence;  // TimeIntervalConfidence
    uint32_t next_time;
} time_change_details_item;

typedef struct movement_event_str {
    uint8_t mask_timing : 1;
    uint8_t mask_speeds : 1;
    uint8_t mask_regional : 1;
    uint8_t rest : 5;
    // Mandatory, 0 to 9.
    uint8_t event_state;  // MovementPhaseState
    // Held inline, so it needs no allocation; its contents count only when mask_timing is set.
    time_change_details_item timing;
    // Must be 1 to 16 when mask_speeds is set.
    uint8_t speeds_num;
    advisory_speed_item* speeds;
} movement_event_item;

typedef struct movement_state_str {
    uint8_t mask_movement_name : 1;
    uint8_t mask_maneuver_assist_list : 1;
    uint8_t mask_regional : 1;
    uint8_t rest : 5;
    char movement_name[64];
    uint8_t signal_group;
    // Must be 1 to 16. The events have no mask bit because a movement state cannot be sent without
    // them.
    uint8_t state_time_speed_num;
    movement_event_item* state_time_speed;
    // Must be 1 to 16 when its mask bit is set.
    uint8_t maneuver_assist_list_num;
    connection_maneuver_assist_item* maneuver_assist_list;
} movement_state_item;

typedef struct intersection_state_str {
    uint8_t mask_name : 1;
    uint8_t mask_moy : 1;
    uint8_t mask_time_stamp : 1;
    uint8_t mask_enabled_lanes : 1;
    uint8_t mask_maneuver_assist_list : 1;
    uint8_t mask_regional : 1;
    uint8_t rest : 2;
    char name[64];
    intersection_reference_id_item id;
    // Only 0 to 127 is accepted, although the byte could hold more.
    uint8_t revision;
    uint16_t status;  // IntersectionStatusObject, first bit most significant
    uint32_t moy;     // MinuteOfTheYear
    // Wider than the element: values above 65535 are refused when sent.
    uint32_t time_stamp;  // DSecond
    uint8_t enabled_lanes_num;
    // One lane number per byte, 1 to 16 of them when masked in.
    uint8_t* enabled_lanes;
    // Mandatory, at least 1.
    uint8_t states_num;
    movement_state_item* states;
    uint8_t maneuver_assist_list_num;
    connection_maneuver_assist_item* maneuver_assist_list;
    uint8_t regional_num;
    reg_intersection_state_item* regional;
} intersection_state_item;

typedef struct spat_standard_item_str {
    uint8_t mask_time_stamp : 1;
    uint8_t mask_name : 1;
    uint8_t mask_regional : 1;
    uint8_t rest : 5;
    uint8_t message_id;
    uint32_t time_stamp;
    char name[64];
    // Must be 1 to 32 for encoding.
    uint8_t intersections_num;
    intersection_state_item* intersections;
} spat_standard_item;

int j2735r63_spat_encode(spat_standard_item* encode_item, unsigned char* encode_buf, size_t input_buf_size,
                         size_t* output_buf_size, unsigned char print_level);
int j2735r63_spat_decode(spat_standard_item* return_decoded_item, unsigned char* decode_buf, size_t decode_buf_size,
                         unsigned char print_level);
// Call this after decoding, once the nested arrays are no longer needed; pointers taken from the
// record are invalid afterwards.
void j2735r63_spat_free_struct(spat_standard_item* free_spat_item);
int dump_spat(size_t size, unsigned char* dump_data);

// The converters from here on handle one nested frame each, and refuse a null record or structure
// with -FAIL.
int j2735r63_intersection_state_encode(IntersectionState_t* output_data, intersection_state_item* input_item);
int j2735r63_intersection_state_decode(intersection_state_item* output_item, IntersectionState_t* input_data);
int j2735r63_movement_state_encode(MovementState_t* output_data, movement_state_item* input_item);
int j2735r63_movement_state_decode(movement_state_item* output_item, MovementState_t* input_data);
int j2735r63_movement_event_encode(MovementEvent_t* output_data, movement_event_item* input_item);
int j2735r63_movement_event_decode(movement_event_item* output_item, MovementEvent_t* input_data);
int j2735r63_advisory_speed_encode(AdvisorySpeed_t* output_data, advisory_speed_item* input_item);
int j2735r63_advisory_speed_decode(advisory_speed_item* output_item, AdvisorySpeed_t* input_data);
int j2735r63_connection_maneuver_assist_encode(ConnectionManeuverAssist_t* output_data,
                                               connection_maneuver_assist_item* input_item);
int j2735r63_connection_maneuver_assist_decode(connection_maneuver_assist_item* output_item,
                                               ConnectionManeuverAssist_t* input_data);
