// Node lists: a lane or a path as nodes (offsets from the previous node, or absolute positions,
// with optional attributes) or as a lane computed from a reference lane; the lane data
// attribute that both attribute sets carry. The list-level rules (choice, node count, computed
// lane) belong to the converter that owns the list, which passes its own lines.
#pragma once

#include <cstdint>

#include "j2735/j2735_common.h"
#include "j2735/regional.h"

typedef struct NodeXY NodeXY_t;
typedef struct NodeLL NodeLL_t;
typedef struct NodeListXY NodeListXY_t;
typedef struct NodeListLL NodeListLL_t;
typedef struct NodeOffsetPointXY NodeOffsetPointXY_t;
typedef struct LaneDataAttribute LaneDataAttribute_t;
typedef struct RegulatorySpeedLimit RegulatorySpeedLimit_t;

// A regulatory speed limit (also the intersection's and road segment's speed limits).
typedef struct regulatory_speed_limit_str {
    uint8_t type;    // SpeedLimitType
    uint32_t speed;  // Velocity, 0.02 m/s
} regulatory_speed_limit_item;

typedef enum LANE_DATA_ATTRIBUTE_ENUM {
    LANE_DATA_ATTRIBUTE_NOTHING = 0,
    LANE_DATA_ATTRIBUTE_PATHENDPOINTANGLE = 1,
    LANE_DATA_ATTRIBUTE_LANECROWNPOINTCENTER = 2,
    LANE_DATA_ATTRIBUTE_LANECROWNPOINTLEFT = 3,
    LANE_DATA_ATTRIBUTE_LANECROWNPOINTRIGHT = 4,
    LANE_DATA_ATTRIBUTE_LANEANGLE = 5,
    LANE_DATA_ATTRIBUTE_SPEEDLIMITS = 6,
    LANE_DATA_ATTRIBUTE_REGIONAL = 7,
} LANE_DATA_ATTRIBUTE_ENUM;

typedef struct reg_lane_data_attribute_str {
    uint8_t region_id;
} reg_lane_data_attribute_item;

typedef struct lane_data_attribute_str {
    uint8_t lane_data_attribute_choice;
    int32_t path_end_point_angle;
    int32_t lane_crown_point_center;
    int32_t lane_crown_point_left;
    int32_t lane_crown_point_right;
    int32_t lane_angle;
    uint8_t speed_limits_num;
    regulatory_speed_limit_item* speed_limits;
    uint8_t regional_num;
    reg_lane_data_attribute_item* regional;
} lane_data_attribute_item;

typedef enum NODE_OFFSET_POINT_XY_ENUM {
    NODE_OFFSET_POINTXY_NOTHING = 0,
    NODE_OFFSET_POINTXY_XY1 = 1,
    NODE_OFFSET_POINTXY_XY2 = 2,
    NODE_OFFSET_POINTXY_XY3 = 3,
    NODE_OFFSET_POINTXY_XY4 = 4,
    NODE_OFFSET_POINTXY_XY5 = 5,
    NODE_OFFSET_POINTXY_XY6 = 6,
    NODE_OFFSET_POINTXY_LATLON = 7,
    NODE_OFFSET_POINTXY_REGIONAL = 8,
} NODE_OFFSET_POINT_XY_ENUM;

typedef struct node_xy_str {
    int32_t x;  // cm east of the previous node
    int32_t y;  // cm north
} node_xy_item;

typedef struct node_lat_lon_str {
    int32_t lon;  // 1/10 micro-degree
    int32_t lat;
} node_lat_lon_item;

typedef struct node_offset_pointXY_str {
    uint8_t choice;
    node_xy_item node_xy1, node_xy2, node_xy3, node_xy4, node_xy5, node_xy6;
    node_lat_lon_item node_lat_lon;
} node_offset_pointXY_item;

typedef struct node_attribute_setXY_str {
    uint8_t mask_local_node : 1;
    uint8_t mask_disabled : 1;
    uint8_t mask_enabled : 1;
    uint8_t mask_data : 1;
    uint8_t mask_d_width : 1;
    uint8_t mask_d_elevation : 1;
    uint8_t mask_regional : 1;
    uint8_t rest : 1;
    uint8_t local_node_num;
    uint8_t* local_node;  // NodeAttributeXY
    uint8_t disabled_num;
    uint8_t* disabled;  // SegmentAttributeXY
    uint8_t enabled_num;
    uint8_t* enabled;
    uint8_t data_num;
    lane_data_attribute_item* data;
    int32_t d_width;      // Offset-B10
    int32_t d_elevation;  // Offset-B10
} node_attribute_setXY_item;

typedef struct nodeXY_str {
    uint8_t mask_attributes : 1;
    uint8_t rest : 7;
    node_offset_pointXY_item delta;
    node_attribute_setXY_item attributes;
} nodeXY_item;

typedef enum OFFSET_XAXIS_ENUM { OFFSET_XAXIS_NOTHING = 0, OFFSET_XAXIS_SMALL = 1, OFFSET_XAXIS_LARGE = 2 } OFFSET_XAXIS_ENUM;
typedef enum OFFSET_YAXIS_ENUM { OFFSET_YAXIS_NOTHING = 0, OFFSET_YAXIS_SMALL = 1, OFFSET_YAXIS_LARGE = 2 } OFFSET_YAXIS_ENUM;

typedef struct offset_xaxis_str {
    uint8_t offset_xaxis_choice;
    int32_t small;  // DrivenLineOffsetSm
    int32_t large;  // DrivenLineOffsetLg
} offset_xaxis_item_t;

typedef struct offset_yaxis_str {
    uint8_t offset_yaxis_choice;
    int32_t small;
    int32_t large;
} offset_yaxis_item_t;

typedef struct computed_lane_str {
    uint8_t mask_rotate_xy : 1;
    uint8_t mask_scale_xaxis : 1;
    uint8_t mask_scale_yaxis : 1;
    uint8_t mask_regional : 1;
    uint8_t rest : 4;
    uint8_t reference_lane_id;
    offset_xaxis_item_t offset_xaxis_item;
    offset_yaxis_item_t offset_yaxis_item;
    uint32_t rotate_xy;   // Angle
    int32_t scale_xaxis;  // Scale-B12
    int32_t scale_yaxis;
} computed_lane_item;

typedef enum NODE_LISTXY_ENUM { NODE_LISTXY_NOTHING = 0, NODE_LISTXY_NODES = 1, NODE_LISTXY_COMPUTED = 2 } NODE_LISTXY_ENUM;

typedef struct node_listXY_str {
    uint8_t node_list_choice;
    uint8_t nodes_num;
    nodeXY_item* nodes;
    computed_lane_item computed;
} node_listXY_item;

typedef enum NODE_OFFSET_POINT_LL_ENUM {
    NODE_OFFSET_POINTLL_NOTHING = 0,
    NODE_OFFSET_POINTLL_LL1 = 1,
    NODE_OFFSET_POINTLL_LL2 = 2,
    NODE_OFFSET_POINTLL_LL3 = 3,
    NODE_OFFSET_POINTLL_LL4 = 4,
    NODE_OFFSET_POINTLL_LL5 = 5,
    NODE_OFFSET_POINTLL_LL6 = 6,
    NODE_OFFSET_POINTLL_LATLON = 7,
    NODE_OFFSET_POINTLL_REGIONAL = 8,
} NODE_OFFSET_POINT_LL_ENUM;

typedef struct node_ll16_str {
    int16_t lon;
    int16_t lat;
} node_ll16_item;

typedef struct node_offset_pointLL_str {
    uint8_t choice;
    node_ll16_item node_ll1, node_ll2;
    node_lat_lon_item node_ll3, node_ll4, node_ll5, node_ll6;
    node_lat_lon_item node_lat_lon;
    regional_extension_item regional;
} node_offset_pointLL_item;

typedef struct node_attribute_setLL_str {
    uint8_t mask_local_node : 1;
    uint8_t mask_disabled : 1;
    uint8_t mask_enabled : 1;
    uint8_t mask_data : 1;
    uint8_t mask_d_width : 1;
    uint8_t mask_d_elevation : 1;
    uint8_t mask_regional : 1;
    uint8_t rest : 1;
    uint8_t local_node_num;
    uint8_t* local_node;  // NodeAttributeLL
    uint8_t disabled_num;
    uint8_t* disabled;  // SegmentAttributeLL
    uint8_t enabled_num;
    uint8_t* enabled;
    uint8_t data_num;
    lane_data_attribute_item* data;
    int32_t d_width;
    int32_t d_elevation;
    uint8_t regional_num;
    regional_extension_item regional[4];
} node_attribute_setLL_item;

typedef struct nodeLL_str {
    uint8_t mask_attributes : 1;
    uint8_t rest : 7;
    node_offset_pointLL_item delta;
    node_attribute_setLL_item attributes;
} nodeLL_item;

typedef enum NODE_LISTLL_ENUM { NODE_LISTLL_NOTHING = 0, NODE_LISTLL_NODES = 1 } NODE_LISTLL_ENUM;

typedef struct node_listLL_str {
    uint8_t node_list_choice;
    uint8_t nodes_num;
    nodeLL_item* nodes;
} node_listLL_item;

int j2735r63_node_xy_encode(NodeXY_t* output_data, nodeXY_item* input_item);
int j2735r63_node_xy_decode(nodeXY_item* output_item, NodeXY_t* input_data);
int j2735r63_node_ll_encode(NodeLL_t* output_data, nodeLL_item* input_item);
int j2735r63_node_ll_decode(nodeLL_item* output_item, NodeLL_t* input_data);
int j2735r63_lane_data_attribute_encode(LaneDataAttribute_t* output_data, lane_data_attribute_item* input_item);
int j2735r63_lane_data_attribute_decode(lane_data_attribute_item* output_item, LaneDataAttribute_t* input_data);
int j2735r63_regulatory_speed_limit_encode(RegulatorySpeedLimit_t* output_data, regulatory_speed_limit_item* input_item);
int j2735r63_regulatory_speed_limit_decode(regulatory_speed_limit_item* output_item, RegulatorySpeedLimit_t* input_data);

namespace j2735 {

// The lines a node list's owner prints for the list-level rules.
struct node_list_lines {
    const char* bad_count;     // "Error: nodes SEQUENCE OF input is error"
    const char* node_error;    // "Error: NodeXY_encode error"
    const char* append_fail;   // "ASN_SEQUENCE_ADD: nodes Fail"
    const char* small_format;  // x offset small, a printf format of one %d; then y, large x, large y
    const char* small_y_format;
    const char* large_format;
    const char* large_y_format;
    const char* rotate_format;
    const char* scale_x_format;
    const char* scale_y_format;
};
extern const node_list_lines kGenericLaneNodeLines;

// The node list rules: choice 1 nodes (2..63), choice 2 a computed lane, others empty.
int node_list_xy_encode(NodeListXY_t* output_data, node_listXY_item* input_item, const node_list_lines& lines);
int node_list_xy_decode(node_listXY_item* output_item, NodeListXY_t* input_data);
void node_list_xy_free(node_listXY_item* item);
int node_list_ll_encode(NodeListLL_t* output_data, node_listLL_item* input_item, const node_list_lines& lines);
int node_list_ll_decode(node_listLL_item* output_item, NodeListLL_t* input_data);
void node_list_ll_free(node_listLL_item* item);

// An XY node offset (node, signal head location, RSU offset): the choice's ranges and lines.
int node_offset_xy_encode(NodeOffsetPointXY_t* output_data, const node_offset_pointXY_item* input_item);
void node_offset_xy_decode(node_offset_pointXY_item* output_item, const NodeOffsetPointXY_t* input_data);

}  // namespace j2735
