// The group C (regionId 3) extensions of connection maneuver assists, intersection states,
// restriction user types and MapData, and the small frames only they carry: each extension's
// own structure is UPER-encoded and carried as the RegionalExtension's value.
#pragma once

#include <cstdint>

#include "j2735/node_list.h"

// Forward declarations suffice for the pointer parameters below; code that creates or reads these
// structures needs their generated headers.
typedef struct RegionalExtension RegionalExtension_t;
typedef struct SignalHeadLocation SignalHeadLocation_t;
typedef struct VehicleToLanePosition VehicleToLanePosition_t;
typedef struct PrioritizationResponse PrioritizationResponse_t;

typedef struct vehicle_to_lane_position_str {
    uint32_t station_id;  // StationID
    uint8_t lane_id;      // LaneID
} vehicle_to_lane_position_item;

// The one extension record here that keeps its list in place, so its positions need no separate
// allocation or release. The price is the fixed limit of five, which the encoder's bounds and the
// decoder's clamp both repeat.
typedef struct reg_connection_maneuver_assist_str {
    uint8_t mask_rsu_distance_from_anchor : 1;
    uint8_t rest : 7;
    uint8_t region_id;  // 3
    uint8_t vehicle_to_lane_positions_num;
    vehicle_to_lane_position_item vehicle_to_lane_positions[5];
    node_offset_pointXY_item rsu_distance_from_anchor;  // rsuGNSSOffset
} reg_connection_maneuver_assist_item;

typedef struct prioritization_response_str {
    uint32_t station_id;
    // Must be 0 to 7 to be encoded.
    uint8_t prior_state;  // PrioritizationResponseStatus
    uint8_t signal_group;
} prioritization_response_item;

// Set mask, count and pointer together: the encoder looks at the list only when the mask is 1, and
// its bounds are 1 to 10 entries. After decoding, the mask is 1 exactly when the pointer is not
// null.
typedef struct reg_intersection_state_str {
    uint8_t mask_active_prioritizations : 1;
    uint8_t rest : 7;
    // Must be 3 for encoding, otherwise the result is -FAIL. The decoder stores the number it
    // finds, so a different value here means that the content was not read.
    uint8_t region_id;  // 3
    uint8_t active_prioritizations_num;
    prioritization_response_item* active_prioritizations;
} reg_intersection_state_item;

typedef struct reg_restriction_user_type_str {
    uint8_t mask_emission : 1;
    uint8_t rest : 7;
    uint8_t region_id;  // 3
    // 0 to 4, valid only with mask_emission set, since a cleared record also shows 0.
    uint8_t emission;   // EmissionType
} reg_restriction_user_type_item;

typedef struct signal_head_location_str {
    node_offset_pointXY_item node;
    uint8_t signal_group_id;
} signal_head_location_item;

// The locations, 1 to 20 for the encoder, live outside the record: a plain copy of the struct
// shares the array instead of duplicating it.
typedef struct reg_map_data_str {
    uint8_t mask_signal_head_locations : 1;
    uint8_t rest : 7;
    uint8_t region_id;  // 3
    uint8_t signal_head_locations_num;
    signal_head_location_item* signal_head_locations;
} reg_map_data_item;

// The four reg_ pairs handle whole extensions and check the region. The functions after them code
// single list elements and serve those pairs as callbacks; they return -FAIL on a null argument.
int j2735r63_reg_connection_maneuver_assist_encode(RegionalExtension_t* output_data, reg_connection_maneuver_assist_item* input_item);
int j2735r63_reg_connection_maneuver_assist_decode(reg_connection_maneuver_assist_item* output_item, RegionalExtension_t* input_data);
int j2735r63_reg_intersection_state_encode(RegionalExtension_t* output_data, reg_intersection_state_item* input_item);
int j2735r63_reg_intersection_state_decode(reg_intersection_state_item* output_item, RegionalExtension_t* input_data);
int j2735r63_reg_restriction_user_type_encode(RegionalExtension_t* output_data, reg_restriction_user_type_item* input_item);
int j2735r63_reg_restriction_user_type_decode(reg_restriction_user_type_item* output_item, RegionalExtension_t* input_data);
int j2735r63_reg_map_data_encode(RegionalExtension_t* output_data, reg_map_data_item* input_item);
int j2735r63_reg_map_data_decode(reg_map_data_item* output_item, RegionalExtension_t* input_data);
int j2735r63_signal_head_location_encode(SignalHeadLocation_t* output_data, signal_head_location_item* input_item);
int j2735r63_signal_head_location_decode(signal_head_location_item* output_item, SignalHeadLocation_t* input_data);
int j2735r63_vehicle_to_lane_position_encode(VehicleToLanePosition_t* output_data, vehicle_to_lane_position_item* input_item);
int j2735r63_vehicle_to_lane_position_decode(vehicle_to_lane_position_item* output_item, VehicleToLanePosition_t* input_data);
int j2735r63_prioritization_response_encode(PrioritizationResponse_t* output_data, prioritization_response_item* input_item);
int j2735r63_prioritization_response_decode(prioritization_response_item* output_item, PrioritizationResponse_t* input_data);
