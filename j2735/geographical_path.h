// The geographical path (GeographicalPath) of a traveler information data frame: name, road
// segment reference, anchor, lane width, direction of use, heading slice and a description that
// is an offset path (XY or LL node list), a projected circle or an old-style valid region.
#pragma once

#include <cstdint>

#include "j2735/intersection_geometry.h"
#include "j2735/node_list.h"
#include "j2735/regional.h"

typedef struct GeographicalPath GeographicalPath_t;
typedef struct RegionOffsets RegionOffsets_t;
typedef struct Position3D Position3D_t;
typedef struct BIT_STRING_s BIT_STRING_t;

// A 3-D position whose regional entries are one-byte extensions held in the record (the path's
// positions and the road sign's).
typedef struct position3d_str {
    uint8_t mask_elevation : 1;
    uint8_t mask_regional : 1;
    uint8_t rest : 6;
    int32_t lat;        // 1/10 micro-degree
    int32_t longitude;  // 1/10 micro-degree
    int32_t elevation;  // decimetres
    uint8_t regional_num;
    regional_extension_item regional[4];
} position3d_item;

typedef enum OFFSETSYSTEM__OFFSET_ENUM {
    OFFSETSYSTEM__OFFSET_NOTHING = 0,
    OFFSETSYSTEM__OFFSET_XY = 1,
    OFFSETSYSTEM__OFFSET_LL = 2,
} OFFSETSYSTEM__OFFSET_ENUM;

typedef struct offset_system_str {
    uint8_t mask_scale : 1;
    uint8_t rest : 7;
    uint8_t scale;  // Zoom
    uint8_t offset_choice;
    node_listXY_item xy;
    node_listLL_item ll;
} offset_system_item;

typedef struct circle_str {
    position3d_item center;
    uint16_t radius;  // Radius-B12
    uint8_t units;    // DistanceUnits
} circle_item;

typedef struct geometric_projection_str {
    uint8_t mask_extent : 1;
    uint8_t mask_lane_width : 1;
    uint8_t mask_regional : 1;
    uint8_t rest : 5;
    int16_t direction;  // HeadingSlice, first bit most significant
    uint8_t extent;     // Extent
    uint16_t lane_width;
    circle_item circle;
    uint8_t regional_num;
    regional_extension_item regional[4];
} geometric_projection_item;

typedef struct shape_point_set_str {
    uint8_t mask_anchor : 1;
    uint8_t mask_lane_width : 1;
    uint8_t mask_directionality : 1;
    uint8_t rest : 5;
    position3d_item anchor;
    uint16_t lane_width;
    uint8_t directionality;  // DirectionOfUse
    node_listXY_item node_list;
} shape_point_set_item;

typedef struct region_offsets_str {
    uint8_t mask_z_offset : 1;
    uint8_t rest : 7;
    int16_t x_offset;  // OffsetLL-B16
    int16_t y_offset;
    int16_t z_offset;
} region_offsets_item;

typedef struct region_point_set_str {
    uint8_t mask_anchor : 1;
    uint8_t mask_scale : 1;
    uint8_t rest : 6;
    position3d_item anchor;
    uint8_t scale;  // Zoom
    uint8_t node_list_num;
    region_offsets_item* node_list;
} region_point_set_item;

typedef enum VALID_REGION__AREA_ENUM {
    VALID_REGION__AREA_NOTHING = 0,
    VALID_REGION__AREA_SHAPE_POINT_SET = 1,
    VALID_REGION__AREA_CIRCLE = 2,
    VALID_REGION__AREA_REGION_POINT_SET = 3,
} VALID_REGION__AREA_ENUM;

typedef struct valid_region_str {
    uint8_t mask_extent : 1;
    uint8_t rest : 7;
    int16_t direction;  // HeadingSlice
    uint8_t extent;
    uint8_t area_choice;
    shape_point_set_item shape_point_set;
    circle_item circle;
    region_point_set_item region_point_set;
} valid_region_item;

typedef enum GEOGRAPHICALPATH__DESCRIPTION_ENUM {
    GEOGRAPHICALPATH__DESCRIPTION_NOTHING = 0,
    GEOGRAPHICALPATH__DESCRIPTION_PATH = 1,
    GEOGRAPHICALPATH__DESCRIPTION_GEOMETRY = 2,
    GEOGRAPHICALPATH__DESCRIPTION_OLDREGION = 3,
} GEOGRAPHICALPATH__DESCRIPTION_ENUM;

typedef struct geographical_path_str {
    uint8_t mask_name : 1;
    uint8_t mask_id : 1;
    uint8_t mask_anchor : 1;
    uint8_t mask_lane_width : 1;
    uint8_t mask_directionality : 1;
    uint8_t mask_closed_path : 1;
    uint8_t mask_direction : 1;
    uint8_t mask_description : 1;
    uint8_t mask_regional : 1;
    uint8_t reserved : 7;
    char name[64];  // DescriptiveName
    road_segment_reference_id_item id;
    position3d_item anchor;
    uint16_t lane_width;     // LaneWidth, cm
    uint8_t directionality;  // DirectionOfUse
    uint8_t closed_path;
    int16_t direction;  // HeadingSlice
    uint8_t description_choice;
    offset_system_item path;
    geometric_projection_item geometry;
    valid_region_item old_region;
    uint8_t regional_num;
    regional_extension_item regional[4];
} geographical_path_item;

int j2735r63_geographical_path_encode(GeographicalPath_t* output_data, geographical_path_item* input_item);
int j2735r63_geographical_path_decode(geographical_path_item* output_item, GeographicalPath_t* input_data);
int j2735r63_region_offsets_encode(RegionOffsets_t* output_data, region_offsets_item* input_item);
int j2735r63_region_offsets_decode(region_offsets_item* output_item, RegionOffsets_t* input_data);

namespace j2735 {

// The position rule: latitude and longitude refused outside their ranges, the elevation sent
// unchanged in -4096 (unavailable) .. 61439 and as 61440 (which the encoder refuses) outside,
// the regional entries through the one-byte regional encoder.
int position3d_encode(Position3D_t& output_data, position3d_item& input_item);
int position3d_decode(position3d_item& output_item, const Position3D_t& input_data);

// A heading slice: a 16-bit string, high byte first.
bool put_heading_slice(BIT_STRING_t& output_data, int16_t value);
int16_t get_heading_slice(const BIT_STRING_t& input_data);

// Releases the arrays a decoded path owns (not the record itself).
void geographical_path_free(geographical_path_item* item);

}  // namespace j2735
