/*
 * Builds, prints and releases a deeply nested MAP sample and offers it to the shared J2735
 * demonstration through map_member. The fill helpers work from the top down, hanging each new
 * block on the record at once, and report failure as false, which fill_sample turns into an error
 * code. The show helpers walk the same tree and pass down a growing text prefix, so a printed line
 * carries its full path. _cmd_map_free_struct walks it once more, from the leaves up, and relies
 * on pointers and counts rather than mask bits. A new pointer field therefore needs a matching
 * step in fill, show and release.
 */
#include "app/cmd_j2735r63_map.h"

#include <cstring>

#include "app/j2735_demo.h"
#include "wave/dot3_print.h"

// Raised by stop_map_func and reached by the shared routines through its address in map_member. It
// is atomic because the setter may run in another thread or in a timer.
std::atomic<int> stop_map{0};

VOID stop_map_func(ULONG) { stop_map.store(1); }

namespace {

constexpr const char* kUnit = "cmd_j2735r63_map.c";

// Ties allocations in this file to kUnit, the tag map_free also passes. Cleaning up a half-filled
// record reads pointers that were not yet set, so blocks from here have to start zeroed.
template <typename T>
T* new_of(size_t count = 1) {
    return j2735_demo_new<T>(kUnit, count);
}
void map_free(void* block) { j2735_demo_free(kUnit, block); }

// A reference point with one group C altitude.
bool fill_ref_point(position3d_2_item& p, int32_t elevation, int32_t altitude, uint8_t confidence) {
    // The sample point: position and elevation are held in place, while the regional list is one
    // allocated entry. A false return means that allocation failed, with the count left untouched.
    p.mask_elevation = p.mask_regional = 1;
    p.lat = 900000000;
    p.longitude = 1800000000;
    p.elevation = elevation;
    p.regional = new_of<reg_position3d_item>();
    if (!p.regional) return false;
    p.regional_num = 1;
    // The altitude and its confidence are the two values in which the loopback and transmit
    // samples differ for the intersection.
    p.regional[0] = {3, {altitude, confidence}};
    return true;
}

// Takes the count and pointer fields by reference, so the new array belongs to the record as soon
// as it exists and the release code can find it even if a later step fails. The count is set after
// the null test, which keeps a count of 1 from standing beside a null pointer.
bool fill_speed_limit(uint8_t& num, regulatory_speed_limit_item*& limits, uint8_t type, uint32_t speed) {
    limits = new_of<regulatory_speed_limit_item>();
    if (!limits) return false;
    num = 1;
    limits[0] = {type, speed};
    return true;
}

// Makes an array of count equal bytes and hooks it to the record's own fields. For example, count
// 4 and value 11 give num = 4 and the bytes 11, 11, 11, 11.
bool fill_bytes(uint8_t& num, uint8_t*& array, uint8_t count, uint8_t value) {
    array = new_of<uint8_t>(count);
    if (!array) return false;
    num = count;
    std::memset(array, value, count);
    return true;
}

// The arguments of fill_lane under names. Both callers fill it with a positional list, so
// inserting or moving a member shifts the values after it; neighbours of the same integer type
// would swap without a compile error.
struct lane_values {
    uint8_t id;
    const char* name;
    uint8_t approach;
    uint8_t directional_use;
    uint16_t shared_with;
    uint8_t type_choice;
    uint16_t type;
    uint16_t maneuvers;
    uint8_t to_lane;
    uint16_t to_maneuver;
    uint32_t remote_region, remote_id;
    uint8_t signal_group, user_class, connection_id;
    uint8_t overlays, overlay;
};

// The lane's fields but its node list.
bool fill_lane(generic_lane_item& l, const lane_values& v) {
    // Fills what the two sample lanes have in common and allocates the connection and overlay
    // arrays. The node list is left to the caller, because one lane has explicit nodes and the
    // other is computed from a reference lane.
    l.mask_name = l.mask_ingress_approach = l.mask_egress_approach = l.mask_maneuvers = 1;
    l.mask_connects_to = l.mask_overlays = 1;
    l.lane_id = v.id;
    j2735_demo_set_text(l.name, sizeof l.name, v.name);
    // One approach number serves as both ingress and egress, so the intersection lane shows 15
    // twice and the road lane 14 twice.
    l.ingress_approach = l.egress_approach = v.approach;
    l.lane_attributes.directional_use = v.directional_use;
    l.lane_attributes.shared_with = v.shared_with;
    l.lane_attributes.lane_type.lane_type_choice = v.type_choice;
    // The type bits are stored through vehicle whatever the choice is, and show_lane reads them
    // through vehicle as well. Changing the member on one side means changing it on the other.
    l.lane_attributes.lane_type.vehicle = v.type;
    l.maneuvers = v.maneuvers;
    l.connects_to = new_of<connection_item>();
    if (!l.connects_to) return false;
    l.connects_to_num = 1;
    connection_item& c = l.connects_to[0];
    c.mask_remote_intersection = c.mask_signal_group = c.mask_user_class = c.mask_connection_id = 1;
    c.connecting_lane.mask_maneuver = 1;
    c.connecting_lane.lane = v.to_lane;
    c.connecting_lane.maneuver = v.to_maneuver;
    c.remote_intersection.mask_region = 1;
    c.remote_intersection.region = v.remote_region;
    c.remote_intersection.id = v.remote_id;
    c.signal_group = v.signal_group;
    c.user_class = v.user_class;
    c.connection_id = v.connection_id;
    // The last step that can fail also gives the result. With overlays 4 and overlay 5 the lane
    // gets four bytes of value 5; the road lane gets three bytes of value 1.
    return fill_bytes(l.overlays_num, l.overlays, v.overlays, v.overlay);
}

// Fills one node with an XY1 offset and a full set of attributes. On a false return the arrays
// made so far stay attached to the node, and release_lanes frees them from there.
bool fill_node(nodeXY_item& n) {
    n.mask_attributes = 1;
    // The choice and the member written must agree: XY1 goes with node_xy1 here, as XY2 goes with
    // node_xy2 in the signal head location.
    n.delta.choice = NODE_OFFSET_POINTXY_XY1;
    n.delta.node_xy1 = {511, 511};
    node_attribute_setXY_item& a = n.attributes;
    a.mask_local_node = a.mask_disabled = a.mask_enabled = a.mask_data = a.mask_d_width = a.mask_d_elevation = 1;
    a.d_width = 511;
    a.d_elevation = 510;
    // The tests stop at the first failure, so the arrays after it are not attempted and their
    // pointers keep their starting value.
    if (!fill_bytes(a.local_node_num, a.local_node, 4, 11) || !fill_bytes(a.disabled_num, a.disabled, 4, 37) ||
        !fill_bytes(a.enabled_num, a.enabled, 4, 36))
        return false;
    a.data = new_of<lane_data_attribute_item>(4);
    if (!a.data) return false;
    a.data_num = 4;
    for (int k = 0; k < 4; ++k) a.data[k] = {LANE_DATA_ATTRIBUTE_PATHENDPOINTANGLE, 150};
    return true;
}

// Fills an intersection with one lane of two nodes, one speed limit and one control zone. The
// altitude and confidence are passed straight to the reference point; the rest is the same in both
// samples.
bool fill_intersection(intersection_geometry_item& g, int32_t altitude, uint8_t confidence) {
    g.mask_name = g.mask_lane_width = g.mask_speed_limits = g.mask_preempt_priority_data = 1;
    j2735_demo_set_text(g.name, sizeof g.name, "MAP_intersections_name");
    g.id = {1, 0, 65535, 65535};
    g.revision = 127;
    g.lane_width = 32767;
    if (!fill_ref_point(g.ref_point, 61439, altitude, confidence) ||
        !fill_speed_limit(g.speed_limits_num, g.speed_limits, 12, 8191))
        return false;
    g.lane_set = new_of<generic_lane_item>();
    if (!g.lane_set) return false;
    g.lane_set_num = 1;
    generic_lane_item& l = g.lane_set[0];
    // Read against lane_values: lane 255 has approach 15, type bits 1024 and maneuvers 2048, and
    // connects to lane 255 with maneuver 512. The remote intersection is 65535 in region 65535,
    // and the final 4 and 5 are the overlay count and value.
    if (!fill_lane(l, {255, "LaneSet_name", 15, 3, 256, LANE_TYPE_ATTRIBUTES_VEHICLE, 1024, 2048, 255, 512, 65535,
                       65535, 255, 254, 253, 4, 5}))
        return false;
    l.node_list.node_list_choice = NODE_LISTXY_NODES;
    l.node_list.nodes = new_of<nodeXY_item>(2);
    if (!l.node_list.nodes) return false;
    // The count covers both nodes before either is filled. If the second fill fails, release_lanes
    // still visits both, so an unfilled node must hold null pointers and zero counts.
    l.node_list.nodes_num = 2;
    if (!fill_node(l.node_list.nodes[0]) || !fill_node(l.node_list.nodes[1])) return false;
    g.preempt_priority_data = new_of<signal_control_zone_item>();
    if (!g.preempt_priority_data) return false;
    g.preempt_priority_data_num = 1;
    g.preempt_priority_data[0].zone = {251, 5};
    return true;
}

// The road counterpart of fill_intersection, with its own fixed altitude of 800001 and confidence
// 15. Its values sit mostly one below those of the intersection, such as revision 126 against 127,
// so a mix-up between the two shows in the printed output.
bool fill_road_segment(road_segment_item& r) {
    r.mask_name = r.mask_lane_width = r.mask_speed_limits = 1;
    j2735_demo_set_text(r.name, sizeof r.name, "RoadSegments_name");
    r.id = {1, 0, 65535, 65534};
    r.revision = 126;
    r.lane_width = 32766;
    if (!fill_ref_point(r.ref_point, 61438, 800001, 15) || !fill_speed_limit(r.speed_limits_num, r.speed_limits, 11, 8190))
        return false;
    r.road_lane_set = new_of<generic_lane_item>();
    if (!r.road_lane_set) return false;
    r.road_lane_set_num = 1;
    generic_lane_item& l = r.road_lane_set[0];
    // A computed lane takes its shape from lane 254 by offset, rotation and scale, so no node
    // array is allocated. release_lanes looks at nodes whatever the choice, so that pointer has to
    // stay null here.
    l.node_list.node_list_choice = NODE_LISTXY_COMPUTED;
    computed_lane_item& c = l.node_list.computed;
    c.mask_rotate_xy = c.mask_scale_xaxis = c.mask_scale_yaxis = 1;
    c.reference_lane_id = 254;
    c.offset_xaxis_item = {OFFSET_XAXIS_LARGE, 0, 32767};
    c.offset_yaxis_item = {OFFSET_YAXIS_LARGE, 0, 32766};
    c.rotate_xy = 28800;
    c.scale_xaxis = 2047;
    c.scale_yaxis = 2046;
    return fill_lane(l, {254, "RoadLaneSet_name", 14, 1, 16, LANE_TYPE_ATTRIBUTES_CROSSWALK, 512, 8, 254, 2, 65533,
                         65532, 253, 251, 250, 3, 1});
}

// The sample: one intersection, one road segment, data parameters, one restriction class and
// one MapData extension; the intersection's reference altitude differs between the samples.
int fill_sample(map_standard_item& m, int32_t altitude, uint8_t confidence) {
    // Returns 0, or -MEMORY_ALLOCATE_FAIL at the first block that cannot be had. Nothing is undone
    // on that path: finished parts stay attached to the record, and _cmd_map_free_struct is the
    // function that can take them back.
    m.mask_time_stamp = m.mask_layer_type = m.mask_layer_id = m.mask_intersections = 1;
    m.mask_road_segments = m.mask_data_parameters = m.mask_restriction_list = m.mask_regional = 1;
    m.time_stamp = 527040;
    m.msg_issue_revision = 127;
    m.layer_type = 7;
    m.layer_id = 100;
    data_parameters_item& d = m.data_parameters;
    d.mask_process_method = d.mask_process_agency = d.mask_last_checked_date = d.mask_geoid_used = 1;
    j2735_demo_set_text(d.process_method, sizeof d.process_method, "AAAAAAAAAAAAAAAA");
    j2735_demo_set_text(d.process_agency, sizeof d.process_agency, "BBBBBBBBBBBBBBBB");
    j2735_demo_set_text(d.last_checked_date, sizeof d.last_checked_date, "CCCCCCCCCCCCCCCC");
    j2735_demo_set_text(d.geoid_used, sizeof d.geoid_used, "DDDDDDDDDDDDDDDD");
    m.intersections = new_of<intersection_geometry_item>();
    if (!m.intersections) return -MEMORY_ALLOCATE_FAIL;
    m.intersections_num = 1;
    if (!fill_intersection(m.intersections[0], altitude, confidence)) return -MEMORY_ALLOCATE_FAIL;
    m.road_segments = new_of<road_segment_item>();
    if (!m.road_segments) return -MEMORY_ALLOCATE_FAIL;
    // The count is raised before the segment is filled, so that a segment left half done is still
    // visited when the record is released.
    m.road_segments_num = 1;
    if (!fill_road_segment(m.road_segments[0])) return -MEMORY_ALLOCATE_FAIL;
    m.restriction_list = new_of<restriction_class_assignment_item>();
    if (!m.restriction_list) return -MEMORY_ALLOCATE_FAIL;
    m.restriction_list_num = 1;
    restriction_class_assignment_item& rc = m.restriction_list[0];
    rc.id = 255;
    rc.users = new_of<restriction_user_type_item>();
    if (!rc.users) return -MEMORY_ALLOCATE_FAIL;
    rc.users_num = 1;
    rc.users[0].users_choice = RESTRICTION_USER_TYPE_REGIONAL;
    rc.users[0].regional_num = 1;
    // The regional entries lie inside the user element, unlike the lists around them, so this
    // needs no allocation and the release code has no step for it.
    rc.users[0].regional[0] = {1, 0, 3, 4};
    m.regional = new_of<reg_map_data_item>();
    if (!m.regional) return -MEMORY_ALLOCATE_FAIL;
    m.regional_num = 1;
    reg_map_data_item& r = m.regional[0];
    r.mask_signal_head_locations = 1;
    r.region_id = 3;
    r.signal_head_locations = new_of<signal_head_location_item>();
    if (!r.signal_head_locations) return -MEMORY_ALLOCATE_FAIL;
    r.signal_head_locations_num = 1;
    r.signal_head_locations[0].node.choice = NODE_OFFSET_POINTXY_XY2;
    r.signal_head_locations[0].node.node_xy2 = {1023, 1023};
    r.signal_head_locations[0].signal_group_id = 98;
    return 0;
}

// The prefix p must bring its own trailing dot: "road_segments[0]." gives
// "road_segments[0].ref_point.lat".
void show_ref_point(const char* p, const position3d_2_item& r) {
    dot3_printf("%sref_point.lat = %ld\n", p, static_cast<long>(r.lat));
    dot3_printf("%sref_point.longitude = %ld\n", p, static_cast<long>(r.longitude));
    if (r.mask_elevation) dot3_printf("%sref_point.elevation = %ld\n", p, static_cast<long>(r.elevation));
    if (!r.mask_regional || !r.regional) return;
    dot3_printf("%sref_point.regional_num = %d\n", p, r.regional_num);
    for (int i = 0; i < r.regional_num; ++i) {
        dot3_printf("%sref_point.regional[%d].region_id = %d\n", p, i, r.regional[i].region_id);
        dot3_printf("%sref_point.regional[%d].altitude.value = %ld\n", p, i, static_cast<long>(r.regional[i].altitude.value));
        dot3_printf("%sref_point.regional[%d].altitude.confidence = %d\n", p, i, r.regional[i].altitude.confidence);
    }
}

// Serves both the geometry head and the lane data attribute. The count is printed even when the
// array is null; the entries are then left out.
void show_speed_limits(const char* p, uint8_t num, const regulatory_speed_limit_item* limits) {
    dot3_printf("%sspeed_limits_num = %d\n", p, num);
    for (int i = 0; limits && i < num; ++i) {
        dot3_printf("%sspeed_limits[%d].type = %d\n", p, i, limits[i].type);
        dot3_printf("%sspeed_limits[%d].speed = %d\n", p, i, static_cast<int>(limits[i].speed));
    }
}

// Prints a counted byte array under a field name. The sample's local_node gives "local_node_num =
// 4" followed by local_node[0] to local_node[3], each equal to 11.
void show_bytes(const char* p, const char* field, uint8_t num, const uint8_t* values) {
    dot3_printf("%s%s_num = %d\n", p, field, num);
    for (int i = 0; values && i < num; ++i) dot3_printf("%s%s[%d] = %d\n", p, field, i, values[i]);
}

void show_lane_data(const char* p, const lane_data_attribute_item& d) {
    dot3_printf("%slane_data_attribute_choice = %d\n", p, d.lane_data_attribute_choice);
    // The choice says which member holds the value, and only that one is read. A choice without a
    // case prints its number and nothing more.
    switch (d.lane_data_attribute_choice) {
    case LANE_DATA_ATTRIBUTE_PATHENDPOINTANGLE: dot3_printf("%spath_end_point_angle = %d\n", p, d.path_end_point_angle); break;
    case LANE_DATA_ATTRIBUTE_LANECROWNPOINTCENTER: dot3_printf("%slane_crown_point_center = %d\n", p, d.lane_crown_point_center); break;
    case LANE_DATA_ATTRIBUTE_LANECROWNPOINTLEFT: dot3_printf("%slane_crown_point_left = %d\n", p, d.lane_crown_point_left); break;
    case LANE_DATA_ATTRIBUTE_LANECROWNPOINTRIGHT: dot3_printf("%slane_crown_point_right = %d\n", p, d.lane_crown_point_right); break;
    case LANE_DATA_ATTRIBUTE_LANEANGLE: dot3_printf("%slane_angle = %d\n", p, d.lane_angle); break;
    case LANE_DATA_ATTRIBUTE_SPEEDLIMITS: show_speed_limits(p, d.speed_limits_num, d.speed_limits); break;
    case LANE_DATA_ATTRIBUTE_REGIONAL:
        dot3_printf("%sregional_num = %d\n", p, d.regional_num);
        for (int i = 0; d.regional && i < d.regional_num; ++i)
            dot3_printf("%sregional[%d].region_id = %d\n", p, i, d.regional[i].region_id);
        break;
    default: break;
    }
}

void show_node(const char* p, const nodeXY_item& n) {
    // One buffer serves two prefixes in turn, first for the offset and then for the attributes, so
    // the offset must be printed before the second snprintf. A prefix that is too long is cut, not
    // written past the end.
    char q[256];
    std::snprintf(q, sizeof q, "%sdelta.", p);
    j2735_demo_show_node_xy(q, n.delta);
    if (!n.mask_attributes) return;
    const node_attribute_setXY_item& a = n.attributes;
    std::snprintf(q, sizeof q, "%sattributes.", p);
    if (a.mask_local_node) show_bytes(q, "local_node", a.local_node_num, a.local_node);
    if (a.mask_disabled) show_bytes(q, "disabled", a.disabled_num, a.disabled);
    if (a.mask_enabled) show_bytes(q, "enabled", a.enabled_num, a.enabled);
    if (a.mask_data) {
        dot3_printf("%sdata_num = %d\n", q, a.data_num);
        for (int k = 0; a.data && k < a.data_num; ++k) {
            // The deepest prefix in the sample is
            // "intersections[0].lane_set[0].node_list.nodes[1].attributes.data[3].", 67
            // characters, built step by step by the callers above.
            char r[300];
            std::snprintf(r, sizeof r, "%sdata[%d].", q, k);
            show_lane_data(r, a.data[k]);
        }
    }
    if (a.mask_d_width) dot3_printf("%sd_width = %d\n", q, a.d_width);
    if (a.mask_d_elevation) dot3_printf("%sd_elevation = %d\n", q, a.d_elevation);
}

// Indexed by the lane type choice less one, so the order of the names is tied to the choice
// values: 1 prints vehicle, 2 crosswalk and 8 parking.
constexpr const char* kLaneTypes[] = {"vehicle", "crosswalk", "bike_lane", "sidewalk", "median", "striping",
                                      "tracked_vehicle", "parking"};

void show_lane(const char* p, const generic_lane_item& l) {
    // Rewritten for each node, for the computed lane and for each connection. That works because p
    // is separate memory that stays intact, and show_node copies the prefix into its own buffer.
    char q[200];
    dot3_printf("%slane_id = %d\n", p, l.lane_id);
    if (l.mask_name) j2735_demo_show_text(p, "name", l.name, sizeof l.name);
    if (l.mask_ingress_approach) dot3_printf("%singress_approach = %d\n", p, l.ingress_approach);
    if (l.mask_egress_approach) dot3_printf("%segress_approach = %d\n", p, l.egress_approach);
    const lane_attributes_item& a = l.lane_attributes;
    dot3_printf("%slane_attributes.directional_use = %d\n", p, a.directional_use);
    dot3_printf("%slane_attributes.shared_with = %hu\n", p, a.shared_with);
    dot3_printf("%slane_attributes.lane_type.lane_type_choice = %d\n", p, a.lane_type.lane_type_choice);
    // The range test protects the table index; a choice of 0 or 9 prints its number above but no
    // type line.
    if (a.lane_type.lane_type_choice >= 1 && a.lane_type.lane_type_choice <= 8)
        dot3_printf("%slane_attributes.lane_type.%s = %hu\n", p, kLaneTypes[a.lane_type.lane_type_choice - 1],
                    a.lane_type.vehicle);
    if (l.mask_maneuvers) dot3_printf("%smaneuvers = %hu\n", p, l.maneuvers);
    const node_listXY_item& n = l.node_list;
    dot3_printf("%snode_list.node_list_choice = %d\n", p, n.node_list_choice);
    // Only the branch named by the choice is printed; with another value the choice line stands
    // alone.
    if (n.node_list_choice == NODE_LISTXY_NODES) {
        dot3_printf("%snode_list.nodes_num = %d\n", p, n.nodes_num);
        for (int k = 0; n.nodes && k < n.nodes_num; ++k) {
            std::snprintf(q, sizeof q, "%snode_list.nodes[%d].", p, k);
            show_node(q, n.nodes[k]);
        }
    } else if (n.node_list_choice == NODE_LISTXY_COMPUTED) {
        const computed_lane_item& c = n.computed;
        std::snprintf(q, sizeof q, "%snode_list.computed.", p);
        dot3_printf("%sreference_lane_id = %d\n", q, c.reference_lane_id);
        dot3_printf("%soffset_xaxis_item.offset_xaxis_choice = %d\n", q, c.offset_xaxis_item.offset_xaxis_choice);
        // Small and large are alternatives, so just the chosen one appears. The sample's x offset
        // is large and prints 32767.
        if (c.offset_xaxis_item.offset_xaxis_choice == OFFSET_XAXIS_SMALL)
            dot3_printf("%soffset_xaxis_item.small = %d\n", q, c.offset_xaxis_item.small);
        else if (c.offset_xaxis_item.offset_xaxis_choice == OFFSET_XAXIS_LARGE)
            dot3_printf("%soffset_xaxis_item.large = %d\n", q, c.offset_xaxis_item.large);
        if (c.offset_yaxis_item.offset_yaxis_choice == OFFSET_YAXIS_SMALL)
            dot3_printf("%soffset_yaxis_item.small = %d\n", q, c.offset_yaxis_item.small);
        else if (c.offset_yaxis_item.offset_yaxis_choice == OFFSET_YAXIS_LARGE)
            dot3_printf("%soffset_yaxis_item.large = %d\n", q, c.offset_yaxis_item.large);
        if (c.mask_rotate_xy) dot3_printf("%srotate_xy = %d\n", q, static_cast<int>(c.rotate_xy));
        if (c.mask_scale_xaxis) dot3_printf("%sscale_xaxis = %d\n", q, c.scale_xaxis);
        if (c.mask_scale_yaxis) dot3_printf("%sscale_yaxis = %d\n", q, c.scale_yaxis);
    }
    if (l.mask_connects_to) {
        dot3_printf("%sconnects_to_num = %d\n", p, l.connects_to_num);
        for (int k = 0; l.connects_to && k < l.connects_to_num; ++k) {
            const connection_item& c = l.connects_to[k];
            std::snprintf(q, sizeof q, "%sconnects_to[%d].", p, k);
            dot3_printf("%sconnecting_lane.lane = %d\n", q, c.connecting_lane.lane);
            if (c.connecting_lane.mask_maneuver) dot3_printf("%sconnecting_lane.maneuver = %hu\n", q, c.connecting_lane.maneuver);
            // Two levels of presence: the region is optional inside a remote intersection that is
            // itself optional, while the id is printed whenever the intersection is there.
            if (c.mask_remote_intersection) {
                if (c.remote_intersection.mask_region)
                    dot3_printf("%sremote_intersection.region = %d\n", q, static_cast<int>(c.remote_intersection.region));
                dot3_printf("%sremote_intersection.id = %d\n", q, static_cast<int>(c.remote_intersection.id));
            }
            if (c.mask_signal_group) dot3_printf("%ssignal_group = %d\n", q, c.signal_group);
            if (c.mask_user_class) dot3_printf("%suser_class = %d\n", q, c.user_class);
            if (c.mask_connection_id) dot3_printf("%sconnection_id = %d\n", q, c.connection_id);
        }
    }
    if (l.mask_overlays) show_bytes(p, "overlays", l.overlays_num, l.overlays);
}

// The head shared by intersections and road segments: name, reference, revision, reference
// point, lane width and speed limits.
template <typename Geometry>
void show_head(const char* p, const Geometry& g) {
    // Works for both geometry types because they use the same member names; renaming one of these
    // members in a single type breaks the instantiation for it.
    if (g.mask_name) j2735_demo_show_text(p, "name", g.name, sizeof g.name);
    if (g.id.mask_region) dot3_printf("%sid.region = %d\n", p, static_cast<int>(g.id.region));
    dot3_printf("%sid.id = %d\n", p, static_cast<int>(g.id.id));
    dot3_printf("%srevision = %d\n", p, g.revision);
    show_ref_point(p, g.ref_point);
    if (g.mask_lane_width) dot3_printf("%slane_width = %hu\n", p, g.lane_width);
    if (g.mask_speed_limits) show_speed_limits(p, g.speed_limits_num, g.speed_limits);
}

// Extends the prefix by field and index, so "intersections[0]." and "lane_set" become
// "intersections[0].lane_set[0]." for the first lane. The field name differs between intersections
// and road segments, hence the parameter.
void show_lanes(const char* p, const char* field, uint8_t num, const generic_lane_item* lanes) {
    dot3_printf("%s%s_num = %d\n", p, field, num);
    for (int k = 0; lanes && k < num; ++k) {
        char q[128];
        std::snprintf(q, sizeof q, "%s%s[%d].", p, field, k);
        show_lane(q, lanes[k]);
    }
}

// Frees the lanes with what hangs on them, leaves first, since each inner address is read from the
// block around it. Pointers and counts decide, not mask bits, so a block is released even if its
// mask was cleared.
void release_lanes(generic_lane_item* lanes, uint8_t num) {
    for (int k = 0; lanes && k < num; ++k) {
        generic_lane_item& l = lanes[k];
        for (int n = 0; l.node_list.nodes && n < l.node_list.nodes_num; ++n) {
            node_attribute_setXY_item& a = l.node_list.nodes[n].attributes;
            map_free(a.local_node);
            map_free(a.disabled);
            map_free(a.enabled);
            for (int d = 0; a.data && d < a.data_num; ++d) {
                // The sample leaves these two unset, but an entry that carries speed limits or
                // regional data owns an array that would leak without this step.
                map_free(a.data[d].speed_limits);
                map_free(a.data[d].regional);
            }
            map_free(a.data);
        }
        map_free(l.node_list.nodes);
        map_free(l.connects_to);
        map_free(l.overlays);
    }
    map_free(lanes);
}

// The two samples differ only in the intersection's altitude entry: 800001 with confidence 15
// here, -100000 with confidence 8 for transmit.
int fill_loopback(void* record) { return fill_sample(*static_cast<map_standard_item*>(record), 800001, 15); }
int fill_transmit(void* record) { return fill_sample(*static_cast<map_standard_item*>(record), -100000, 8); }

// Positional, so the entries must follow the member order of j2735_demo_member. The lambdas turn
// the untyped record back into map_standard_item and are the place where the codec's typed
// functions meet the shared routines.
const j2735_demo_member map_member = {
    "MAP",
    "map",
    "Map",
    kUnit,
    sizeof(map_standard_item),
    fill_loopback,
    fill_transmit,
    [](void* r, unsigned char* buf, size_t size, size_t* length, unsigned char level) {
        return j2735r63_map_encode(static_cast<map_standard_item*>(r), buf, size, length, level);
    },
    [](void* r, unsigned char* buf, size_t size, unsigned char level) {
        return j2735r63_map_decode(static_cast<map_standard_item*>(r), buf, size, level);
    },
    [](void* r) { j2735r63_map_free_struct(static_cast<map_standard_item*>(r)); },
    [](void* r) { _cmd_map_free_struct(static_cast<map_standard_item*>(r)); },
    [](const void* r) { _show_map_standard_item(static_cast<const map_standard_item*>(r)); },
    false,
    "cmd_txMap command executed successfully.",
    "J2735R63 MAP Test command executed successfully.",
    "MAP loopCnt = %d\n",
    &stop_map,
    stop_map_func,
};

}  // namespace

void* j2735_map_calloc(size_t count, size_t size) { return j2735_demo_calloc(kUnit, count, size); }

void _show_map_standard_item(const map_standard_item* item) {
    // Lives until the function returns and so spans the whole listing, including what the nested
    // show helpers print.
    dot3_print_hold hold;
    const map_standard_item& m = *item;
    // Holds the prefix of the current intersection or road segment. Even the largest int index
    // fits: "intersections[2147483647]." has 26 characters.
    char p[64];
    dot3_puts("==========MAP Message==========");
    dot3_printf("message_id = %d\n", m.message_id);
    if (m.mask_time_stamp) dot3_printf("time_stamp = %d\n", static_cast<int>(m.time_stamp));
    dot3_printf("msg_issue_revision = %d\n", m.msg_issue_revision);
    if (m.mask_layer_type) dot3_printf("layer_type = %d\n", m.layer_type);
    if (m.mask_layer_id) dot3_printf("layer_id = %d\n", m.layer_id);
    if (m.mask_intersections) {
        dot3_printf("intersections_num = %d\n", m.intersections_num);
        for (int i = 0; m.intersections && i < m.intersections_num; ++i) {
            const intersection_geometry_item& g = m.intersections[i];
            std::snprintf(p, sizeof p, "intersections[%d].", i);
            show_head(p, g);
            show_lanes(p, "lane_set", g.lane_set_num, g.lane_set);
            // The control zones are the last section of an intersection, so skipping to the next
            // one loses nothing; a section added below this line would be skipped as well.
            if (!g.mask_preempt_priority_data) continue;
            dot3_printf("%spreempt_priority_data_num = %d\n", p, g.preempt_priority_data_num);
            for (int k = 0; g.preempt_priority_data && k < g.preempt_priority_data_num; ++k) {
                dot3_printf("%spreempt_priority_data[%d].zone.region_id = %d\n", p, k, g.preempt_priority_data[k].zone.region_id);
                dot3_printf("%spreempt_priority_data[%d].zone.reg_ext_value = %d\n", p, k,
                            g.preempt_priority_data[k].zone.reg_ext_value);
            }
        }
    }
    if (m.mask_road_segments) {
        dot3_printf("road_segments_num = %d\n", m.road_segments_num);
        for (int i = 0; m.road_segments && i < m.road_segments_num; ++i) {
            const road_segment_item& r = m.road_segments[i];
            std::snprintf(p, sizeof p, "road_segments[%d].", i);
            show_head(p, r);
            show_lanes(p, "road_lane_set", r.road_lane_set_num, r.road_lane_set);
        }
    }
    if (m.mask_data_parameters) {
        const data_parameters_item& d = m.data_parameters;
        // One size is used for the four texts, so their arrays have to keep equal lengths.
        constexpr size_t n = sizeof d.process_method;
        if (d.mask_process_method) j2735_demo_show_text("data_parameters.", "process_method", d.process_method, n);
        if (d.mask_process_agency) j2735_demo_show_text("data_parameters.", "process_agency", d.process_agency, n);
        if (d.mask_last_checked_date) j2735_demo_show_text("data_parameters.", "last_checked_date", d.last_checked_date, n);
        if (d.mask_geoid_used) j2735_demo_show_text("data_parameters.", "geoid_used", d.geoid_used, n);
    }
    if (m.mask_restriction_list) {
        dot3_printf("restriction_list_num = %d\n", m.restriction_list_num);
        for (int i = 0; m.restriction_list && i < m.restriction_list_num; ++i) {
            const restriction_class_assignment_item& c = m.restriction_list[i];
            dot3_printf("restriction_list[%d].id = %d\n", i, c.id);
            dot3_printf("restriction_list[%d].users_num = %d\n", i, c.users_num);
            for (int k = 0; c.users && k < c.users_num; ++k) {
                const restriction_user_type_item& u = c.users[k];
                dot3_printf("restriction_list[%d].users[%d].users_choice = %d\n", i, k, u.users_choice);
                if (u.users_choice == RESTRICTION_USER_TYPE_BASICTYPE)
                    dot3_printf("restriction_list[%d].users[%d].basic_type = %d\n", i, k, u.basic_type);
                // Regional entries are the last thing printed for a user, so another choice can
                // move straight on to the next user.
                if (u.users_choice != RESTRICTION_USER_TYPE_REGIONAL) continue;
                dot3_printf("restriction_list[%d].users[%d].regional_num = %d\n", i, k, u.regional_num);
                // The second bound keeps the index within the first four inline entries, whatever
                // the count says: a count of 6 prints regional_num = 6 but only entries 0 to 3.
                for (int e = 0; e < u.regional_num && e < 4; ++e) {
                    dot3_printf("restriction_list[%d].users[%d].regional[%d].region_id = %d\n", i, k, e,
                                u.regional[e].region_id);
                    if (u.regional[e].mask_emission)
                        dot3_printf("restriction_list[%d].users[%d].regional[%d].emission = %d\n", i, k, e,
                                    u.regional[e].emission);
                }
            }
        }
    }
    if (m.mask_regional) {
        dot3_printf("regional_num = %d\n", m.regional_num);
        for (int i = 0; m.regional && i < m.regional_num; ++i) {
            const reg_map_data_item& r = m.regional[i];
            dot3_printf("regional[%d].region_id = %d\n", i, r.region_id);
            if (!r.mask_signal_head_locations) continue;
            dot3_printf("regional[%d].signal_head_locations_num = %d\n", i, r.signal_head_locations_num);
            for (int k = 0; r.signal_head_locations && k < r.signal_head_locations_num; ++k) {
                char q[96];
                std::snprintf(q, sizeof q, "regional[%d].signal_head_locations[%d].node.", i, k);
                j2735_demo_show_node_xy(q, r.signal_head_locations[k].node);
                dot3_printf("regional[%d].signal_head_locations[%d].signal_group_id = %d\n", i, k,
                            r.signal_head_locations[k].signal_group_id);
            }
        }
    }
    dot3_puts("===============================");
}

void _cmd_map_free_struct(map_standard_item* item) {
    // A null record is reported and ignored, where the CSR, EVA and ICA counterparts return
    // silently.
    if (!item) {
        dot3_puts("[MAP] Error: free_map_struct() input is NULL");
        return;
    }
    for (int i = 0; item->intersections && i < item->intersections_num; ++i) {
        intersection_geometry_item& g = item->intersections[i];
        map_free(g.ref_point.regional);
        map_free(g.speed_limits);
        release_lanes(g.lane_set, g.lane_set_num);
        map_free(g.preempt_priority_data);
    }
    // The array can go only after the loop, which reads the inner pointers of each intersection
    // from it.
    map_free(item->intersections);
    for (int i = 0; item->road_segments && i < item->road_segments_num; ++i) {
        road_segment_item& r = item->road_segments[i];
        map_free(r.ref_point.regional);
        map_free(r.speed_limits);
        release_lanes(r.road_lane_set, r.road_lane_set_num);
    }
    map_free(item->road_segments);
    // The users arrays belong to the list entries, so they are released before the list that holds
    // their addresses.
    for (int i = 0; item->restriction_list && i < item->restriction_list_num; ++i) map_free(item->restriction_list[i].users);
    map_free(item->restriction_list);
    for (int i = 0; item->regional && i < item->regional_num; ++i) map_free(item->regional[i].signal_head_locations);
    map_free(item->regional);
    // The record itself is released too, so it must have come from the matching allocator rather
    // than the stack, and the caller's pointer is dead afterwards.
    map_free(item);
}

int _encode_txMap(unsigned char* buf, size_t size, size_t* length) {
    return j2735_demo_encode_sample(map_member, buf, size, length);
}

// The loopback command takes no arguments and ignores what was typed after it; the other two pass
// argv and argc on unchanged, without checking them here.
int cmd_j2735r63_map(cli_instance_t*, const char*, char*[], int) { return j2735_demo_loopback(map_member); }
int cmd_txMap(cli_instance_t*, const char*, char* argv[], int argc) { return j2735_demo_transmit(map_member, argv, argc); }
int cmd_rxMap(cli_instance_t*, const char*, char* argv[], int argc) { return j2735_demo_receive(map_member, argv, argc); }
