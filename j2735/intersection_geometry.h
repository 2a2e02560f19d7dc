// The MAP geometry: intersections, road segments, lanes with their attributes and connections,
// and signal control zones. Bit strings are held as integers whose most significant of the N
// bits is the string's first bit.
#pragma once

#include <cstdint>

#include "j2735/intersection_reference.h"
#include "j2735/node_list.h"
#include "j2735/position_frames.h"

// Forward declarations of the asn1c structures: enough for the pointer and reference parameters
// below, while code that creates or reads one must include its generated header.
typedef struct IntersectionGeometry IntersectionGeometry_t;
typedef struct RoadSegment RoadSegment_t;
typedef struct GenericLane GenericLane_t;
typedef struct Connection Connection_t;
typedef struct SignalControlZone SignalControlZone_t;
typedef struct RoadSegmentReferenceID RoadSegmentReferenceID_t;

// An alias, not a new type: the compiler accepts either kind of reference where the other is
// meant, and two overloads that differ only in this type would clash. Hence the separately named
// functions at the end.
typedef intersection_reference_id_item road_segment_reference_id_item;  // RoadSegmentReferenceID

// Selects the meaning of the union in lane_type_attributes_item. Zero means no type chosen, so a
// cleared record does not pass for a vehicle lane.
typedef enum LANE_TYPE_ATTRIBUTES_ENUM {
    LANE_TYPE_ATTRIBUTES_NOTHING = 0,
    LANE_TYPE_ATTRIBUTES_VEHICLE = 1,
    LANE_TYPE_ATTRIBUTES_CROSSWALK = 2,
    LANE_TYPE_ATTRIBUTES_BIKELANE = 3,
    LANE_TYPE_ATTRIBUTES_SIDEWALK = 4,
    LANE_TYPE_ATTRIBUTES_MEDIAN = 5,
    LANE_TYPE_ATTRIBUTES_STRIPING = 6,
    LANE_TYPE_ATTRIBUTES_TRACKEDVEHICLE = 7,
    LANE_TYPE_ATTRIBUTES_PARKING = 8,
} LANE_TYPE_ATTRIBUTES_ENUM;

// A tagged union: the members share the same 16 bits, so changing lane_type_choice without
// rewriting the value gives the old bits a new meaning.
typedef struct lane_type_attributes_str {
    uint8_t lane_type_choice;
    union {  // 16-bit strings, the vehicle type too
        uint16_t vehicle;
        uint16_t crosswalk;
        uint16_t bike_lane;
        uint16_t sidewalk;
        uint16_t median;
        uint16_t striping;
        uint16_t tracked_vehicle;
        uint16_t parking;
    };
} lane_type_attributes_item;

// In this and the following records the mask bits say which optional fields are present, and rest
// pads them to a whole byte. Clearing a record therefore marks its optional parts absent.
typedef struct lane_attributes_str {
    uint8_t mask_regional : 1;
    uint8_t rest : 7;
    // The first bit of the string is the higher one, so 2 (binary 10) is ingress, 1 (binary 01) is
    // egress and 3 sets both.
    uint8_t directional_use;  // 2 bits: 2 ingress path, 1 egress path
    // With 10 bits the first bit of the string is 0x200 and the last is 0x001; bits above 0x3FF
    // have no place in it.
    uint16_t shared_with;     // 10 bits
    lane_type_attributes_item lane_type;
} lane_attributes_item;

typedef struct connecting_lane_str {
    uint8_t mask_maneuver : 1;
    uint8_t rest : 7;
    uint8_t lane;       // LaneID
    // Counts only with mask_maneuver set. With 12 bits the string's first bit is 0x800, and 0x0800
    // is carried as the octets 80 00, the last four bits being unused.
    uint16_t maneuver;  // 12 bits
} connecting_lane_item;

// The connecting lane has no mask and must be filled in; the other four parts count only with
// their own mask set.
typedef struct connection_str {
    uint8_t mask_remote_intersection : 1;
    uint8_t mask_signal_group : 1;
    uint8_t mask_user_class : 1;
    uint8_t mask_connection_id : 1;
    uint8_t rest : 4;
    connecting_lane_item connecting_lane;
    intersection_reference_id_item remote_intersection;
    uint8_t signal_group;
    uint8_t user_class;
    uint8_t connection_id;
} connection_item;

// lane_id, lane_attributes and node_list have no mask and belong to every lane. The two lists are
// held by pointer, so copying this struct shares the arrays between the copies, and only one of
// them may release them.
typedef struct generic_lane_str {
    uint8_t mask_name : 1;
    uint8_t mask_ingress_approach : 1;
    uint8_t mask_egress_approach : 1;
    uint8_t mask_maneuvers : 1;
    uint8_t mask_connects_to : 1;
    uint8_t mask_overlays : 1;
    uint8_t mask_regional : 1;
    uint8_t rest : 1;
    uint8_t lane_id;
    char name[64];
    uint8_t ingress_approach;
    uint8_t egress_approach;
    lane_attributes_item lane_attributes;
    uint16_t maneuvers;  // 12 bits
    node_listXY_item node_list;
    // An 8-bit count, at most 255; it must match the array behind connects_to and goes with
    // mask_connects_to.
    uint8_t connects_to_num;
    connection_item* connects_to;
    uint8_t overlays_num;
    // An array of overlays_num lane ids, one byte each, not a text: zero does not end it.
    uint8_t* overlays;
} generic_lane_item;

typedef struct signal_control_zone_str {
    regional_extension_item zone;
} signal_control_zone_item;

// The top of an ownership tree: the record points to its lanes, and they point to their
// connections and overlays. Release the inner arrays before lane_set, since the pointers to them
// are stored in it; intersection_geometry_free serves this purpose for decoded records.
typedef struct intersection_geometry_str {
    uint8_t mask_name : 1;
    uint8_t mask_lane_width : 1;
    uint8_t mask_speed_limits : 1;
    uint8_t mask_preempt_priority_data : 1;
    uint8_t mask_regional : 1;
    uint8_t rest : 3;
    char name[64];
    intersection_reference_id_item id;
    uint8_t revision;
    // Per J2735, the offsets in the lanes' node lists start from this anchor, so changing it alone
    // shifts the lanes drawn by such offsets.
    position3d_2_item ref_point;
    uint16_t lane_width;
    uint8_t speed_limits_num;
    regulatory_speed_limit_item* speed_limits;
    // The lane set has no mask, unlike the speed limits and the preemption data: it is a required
    // part of an intersection.
    uint8_t lane_set_num;
    generic_lane_item* lane_set;
    uint8_t preempt_priority_data_num;
    signal_control_zone_item* preempt_priority_data;
} intersection_geometry_item;

// Close to intersection_geometry_item but not interchangeable with it: there is no preemption
// data, so mask_regional sits at a different bit and the list members have different offsets. Do
// not cast one to the other.
typedef struct road_segment_str {
    uint8_t mask_name : 1;
    uint8_t mask_lane_width : 1;
    uint8_t mask_speed_limits : 1;
    uint8_t mask_regional : 1;
    uint8_t rest : 4;
    char name[64];
    road_segment_reference_id_item id;
    uint8_t revision;
    position3d_2_item ref_point;
    uint16_t lane_width;
    uint8_t speed_limits_num;
    regulatory_speed_limit_item* speed_limits;
    uint8_t road_lane_set_num;
    generic_lane_item* road_lane_set;
} road_segment_item;

// The destination comes first in both directions, so the two argument types swap places between an
// encode and its decode.
int j2735r63_intersection_geometry_encode(IntersectionGeometry_t* output_data, intersection_geometry_item* input_item);
int j2735r63_intersection_geometry_decode(intersection_geometry_item* output_item, IntersectionGeometry_t* input_data);
int j2735r63_road_segment_encode(RoadSegment_t* output_data, road_segment_item* input_item);
int j2735r63_road_segment_decode(road_segment_item* output_item, RoadSegment_t* input_data);
int j2735r63_generic_lane_encode(GenericLane_t* output_data, generic_lane_item* input_item);
int j2735r63_generic_lane_decode(generic_lane_item* output_item, GenericLane_t* input_data);
int j2735r63_connection_encode(Connection_t* output_data, connection_item* input_item);
int j2735r63_connection_decode(connection_item* output_item, Connection_t* input_data);
int j2735r63_signal_control_zone_encode(SignalControlZone_t* output_data, signal_control_zone_item* input_item);
int j2735r63_signal_control_zone_decode(signal_control_zone_item* output_item, SignalControlZone_t* input_data);

namespace j2735 {
// An intersection reference checked with the caller's labels ("(2-1)region", "(2-2)id").
int intersection_reference_encode(IntersectionReferenceID_t& output_data, const intersection_reference_id_item& input_item,
                                  const char* region_label, const char* id_label);
// A road segment reference (the geographical path's id), checked with the caller's labels.
int road_segment_reference_encode(RoadSegmentReferenceID_t& output_data, const road_segment_reference_id_item& input_item,
                                  const char* region_label, const char* id_label);
// Reports no status, unlike the encoder above, which has ranges to check.
void road_segment_reference_decode(road_segment_reference_id_item& output_item, const RoadSegmentReferenceID_t& input_data);
// Releases what a decoded intersection or road segment owns (not the record itself).
void intersection_geometry_free(intersection_geometry_item* item);
void road_segment_free(road_segment_item* item);
}  // namespace j2735
