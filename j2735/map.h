// The MAP message (MapData): intersections, road segments, data parameters, restriction
// classes and the group C extension.
#pragma once

#include <cstddef>
#include <cstdint>

#include "j2735/intersection_geometry.h"
#include "j2735/intersection_regional.h"

// These forward declarations let the converters below take ASN.1 pointers without pulling in the
// generated headers; the struct tags must match the generated ones.
typedef struct RestrictionClassAssignment RestrictionClassAssignment_t;
typedef struct RestrictionUserType RestrictionUserType_t;

// Values for users_choice. The converters map them to the ASN.1 present values by explicit tests,
// not by a cast, and 0 is what a cleared item holds.
typedef enum RESTRICTION_USER_TYPE_ENUM {
    RESTRICTION_USER_TYPE_NOTHING = 0,
    RESTRICTION_USER_TYPE_BASICTYPE = 1,
    RESTRICTION_USER_TYPE_REGIONAL = 2,
} RESTRICTION_USER_TYPE_ENUM;

typedef struct restriction_user_type_str {
    uint8_t users_choice;
    uint8_t basic_type;  // RestrictionAppliesTo
    // Entries used in regional: 1 to 4 when the regional choice is encoded, 0 after a basic type
    // is decoded.
    uint8_t regional_num;
    reg_restriction_user_type_item regional[4];
} restriction_user_type_item;

typedef struct restriction_class_assignment_str {
    uint8_t id;  // RestrictionClassID
    uint8_t users_num;
    // Array of users_num entries, 1 to 16 for an encode. After a decode, j2735r63_map_free_struct
    // frees it.
    restriction_user_type_item* users;
} restriction_class_assignment_item;

// A text is sent only when its mask bit is 1 and must then have 1 to 255 characters, which leaves
// one of the 256 bytes for the terminator.
typedef struct data_parameters_str {
    uint8_t mask_process_method : 1;
    uint8_t mask_process_agency : 1;
    uint8_t mask_last_checked_date : 1;
    uint8_t mask_geoid_used : 1;
    uint8_t rest : 4;
    char process_method[256];
    char process_agency[256];
    char last_checked_date[256];
    char geoid_used[256];
} data_parameters_item;

// A mask bit decides whether its field is encoded; a pointer or count without its bit is ignored.
// After a decode, the bit of a list is 1 exactly when its pointer is not null. The revision has no
// bit because it is part of every MAP.
typedef struct map_standard_item_str {
    uint8_t mask_time_stamp : 1;
    uint8_t mask_layer_type : 1;
    uint8_t mask_layer_id : 1;
    uint8_t mask_intersections : 1;
    uint8_t mask_road_segments : 1;
    uint8_t mask_data_parameters : 1;
    uint8_t mask_restriction_list : 1;
    uint8_t mask_regional : 1;
    uint8_t message_id;
    uint32_t time_stamp;  // MinuteOfTheYear
    uint8_t msg_issue_revision;
    uint8_t layer_type;
    uint8_t layer_id;
    uint8_t intersections_num;
    intersection_geometry_item* intersections;
    uint8_t road_segments_num;
    road_segment_item* road_segments;
    data_parameters_item data_parameters;
    uint8_t restriction_list_num;
    restriction_class_assignment_item* restriction_list;
    uint8_t regional_num;
    reg_map_data_item* regional;
} map_standard_item;

int j2735r63_map_encode(map_standard_item* encode_item, unsigned char* encode_buf, size_t input_buf_size,
                        size_t* output_buf_size, unsigned char print_level);
int j2735r63_map_decode(map_standard_item* return_decoded_item, unsigned char* decode_buf, size_t decode_buf_size,
                        unsigned char print_level);
void j2735r63_map_free_struct(map_standard_item* free_map_item);
int dump_map(size_t size, unsigned char* dump_data);

int j2735r63_restriction_class_assignment_encode(RestrictionClassAssignment_t* output_data,
                                                 restriction_class_assignment_item* input_item);
int j2735r63_restriction_class_assignment_decode(restriction_class_assignment_item* output_item,
                                                 RestrictionClassAssignment_t* input_data);
int j2735r63_restriction_user_type_encode(RestrictionUserType_t* output_data, restriction_user_type_item* input_item);
int j2735r63_restriction_user_type_decode(restriction_user_type_item* output_item, RestrictionUserType_t* input_data);
