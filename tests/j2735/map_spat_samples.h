// The MAP and SPAT records of the demonstration samples (the transmit samples: altitude
// -100000/8), each with the storage its pointers reach, and sizes the tests vary.
#pragma once

#include <cstring>
#include <vector>

#include "j2735/map.h"
#include "j2735/spat.h"

namespace map_spat_samples {

// A message's three calls, so that tests and benchmarks treat MAP and SPAT alike.
template <typename Record>
struct message_api {
    // Packs the record into a buffer of the given capacity and stores the frame's length through
    // the size_t pointer. The result is 0 on success and a negative code on failure.
    int (*encode)(Record*, unsigned char*, size_t, size_t*, unsigned char);
    int (*decode)(Record*, unsigned char*, size_t, unsigned char);
    // Meant for decoded records. A sample's pointers lead into its own vectors and members, so a
    // sample must not be passed here.
    void (*free)(Record*);
};
inline constexpr message_api<map_standard_item> kMap{j2735r63_map_encode, j2735r63_map_decode, j2735r63_map_free_struct};
inline constexpr message_api<spat_standard_item> kSpat{j2735r63_spat_encode, j2735r63_spat_decode, j2735r63_spat_free_struct};

// Clearing first and copying at most size - 1 characters guarantees a terminator, so a 256-byte
// field keeps up to 255 characters. The size must be the field's own, since the pointer no longer
// carries it, and at least 1, since size - 1 would wrap at 0.
inline void set_text(char* field, size_t size, const char* text) {
    std::memset(field, 0, size);
    std::strncpy(field, text, size - 1);
}

// A full MAP record together with the storage it points into. The tests alter a part such as
// lanes[0] in place, and item sees the change through its pointers. Copying a sample would leave
// the copy's pointers in the original, and resizing a vector after construction can leave them
// dangling.
struct map_sample {
    map_standard_item item{};
    std::vector<intersection_geometry_item> intersections;
    std::vector<road_segment_item> road_segments;
    reg_position3d_item intersection_altitude{}, segment_altitude{};
    regulatory_speed_limit_item intersection_limit{}, segment_limit{};
    signal_control_zone_item zone{};
    std::vector<generic_lane_item> lanes;  // [0] the intersection's, [1] the road segment's
    std::vector<nodeXY_item> nodes;
    std::vector<uint8_t> local_node, disabled, enabled;
    std::vector<lane_data_attribute_item> data;
    std::vector<connection_item> connections;
    std::vector<uint8_t> overlays0, overlays1;
    std::vector<restriction_class_assignment_item> restrictions;
    restriction_user_type_item user{};
    std::vector<reg_map_data_item> regional;
    std::vector<signal_head_location_item> heads;

    // The vectors get their final size here, before the body takes any address from them. The
    // parentheses matter: local_node(4, 11) is four entries of 11, while braces would make two
    // entries, 4 and 11.
    map_sample() : intersections(1), road_segments(1), lanes(2), nodes(2), local_node(4, 11), disabled(4, 37),
                   enabled(4, 36), data(4), connections(2), overlays0(4, 5), overlays1(3, 1), restrictions(1),
                   regional(1), heads(1) {
        map_standard_item& m = item;
        // The mask fields say which optional parts are present. Filling a part without setting its
        // mask leaves it out of the frame.
        m.mask_time_stamp = m.mask_layer_type = m.mask_layer_id = m.mask_intersections = 1;
        m.mask_road_segments = m.mask_data_parameters = m.mask_restriction_list = m.mask_regional = 1;
        m.time_stamp = 527040;
        m.msg_issue_revision = 127;
        m.layer_type = 7;
        m.layer_id = 100;
        data_parameters_item& d = m.data_parameters;
        d.mask_process_method = d.mask_process_agency = d.mask_last_checked_date = d.mask_geoid_used = 1;
        // Each text repeats a letter of its own, so a mix-up between the four fields would show in
        // the decoded record.
        set_text(d.process_method, 256, "AAAAAAAAAAAAAAAA");
        set_text(d.process_agency, 256, "BBBBBBBBBBBBBBBB");
        set_text(d.last_checked_date, 256, "CCCCCCCCCCCCCCCC");
        set_text(d.geoid_used, 256, "DDDDDDDDDDDDDDDD");

        intersection_geometry_item& g = intersections[0];
        g.mask_name = g.mask_lane_width = g.mask_speed_limits = g.mask_preempt_priority_data = 1;
        set_text(g.name, 64, "MAP_intersections_name");
        g.id = {1, 0, 65535, 65535};
        g.revision = 127;
        intersection_altitude = {3, {-100000, 8}};
        // Positional lists like this one follow the struct's declaration order, so a field added
        // or moved there shifts the values here. The last two entries are the count and the
        // address of the regional altitude.
        g.ref_point = {1, 1, 0, 900000000, 1800000000, 61439, 1, &intersection_altitude};
        g.lane_width = 32767;
        intersection_limit = {12, 8191};
        g.speed_limits_num = 1, g.speed_limits = &intersection_limit;
        // The lane is still empty at this point. Only its address is stored, so the values filled
        // in further down are seen through it.
        g.lane_set_num = 1, g.lane_set = &lanes[0];
        zone.zone = {251, 5};
        g.preempt_priority_data_num = 1, g.preempt_priority_data = &zone;

        // All four attributes are the same kind, and both nodes point at this one list, so a test
        // that changes data[2] changes it for both nodes.
        for (auto& l : data) l.lane_data_attribute_choice = LANE_DATA_ATTRIBUTE_PATHENDPOINTANGLE, l.path_end_point_angle = 150;
        for (auto& n : nodes) {
            n.mask_attributes = 1;
            n.delta.choice = NODE_OFFSET_POINTXY_XY1;
            n.delta.node_xy1 = {511, 511};
            node_attribute_setXY_item& a = n.attributes;
            a.mask_local_node = a.mask_disabled = a.mask_enabled = a.mask_data = a.mask_d_width = a.mask_d_elevation = 1;
            a.local_node_num = 4, a.local_node = local_node.data();
            a.disabled_num = 4, a.disabled = disabled.data();
            a.enabled_num = 4, a.enabled = enabled.data();
            a.data_num = 4, a.data = data.data();
            // The two values differ by one so that a swap of width and elevation would be noticed.
            a.d_width = 511, a.d_elevation = 510;
        }
        lane(lanes[0], 255, "LaneSet_name", 15, 3, 256, LANE_TYPE_ATTRIBUTES_VEHICLE, 1024, 2048, connections[0], overlays0);
        // lane() does not touch the node list, so each lane sets its own: explicit nodes here, a
        // computed lane for the road segment.
        lanes[0].node_list = {NODE_LISTXY_NODES, 2, nodes.data(), {}};
        connections[0].connecting_lane = {1, 0, 255, 512};
        connections[0].remote_intersection = {1, 0, 65535, 65535};
        connections[0].signal_group = 255, connections[0].user_class = 254, connections[0].connection_id = 253;

        road_segment_item& r = road_segments[0];
        r.mask_name = r.mask_lane_width = r.mask_speed_limits = 1;
        set_text(r.name, 64, "RoadSegments_name");
        r.id = {1, 0, 65535, 65534};
        r.revision = 126;
        segment_altitude = {3, {800001, 15}};
        r.ref_point = {1, 1, 0, 900000000, 1800000000, 61438, 1, &segment_altitude};
        r.lane_width = 32766;
        segment_limit = {11, 8190};
        r.speed_limits_num = 1, r.speed_limits = &segment_limit;
        r.road_lane_set_num = 1, r.road_lane_set = &lanes[1];
        lane(lanes[1], 254, "RoadLaneSet_name", 14, 1, 16, LANE_TYPE_ATTRIBUTES_CROSSWALK, 512, 8, connections[1], overlays1);
        computed_lane_item& c = lanes[1].node_list.computed;
        // The choice selects the computed form; the nodes vector is not used by this lane.
        lanes[1].node_list.node_list_choice = NODE_LISTXY_COMPUTED;
        c.mask_rotate_xy = c.mask_scale_xaxis = c.mask_scale_yaxis = 1;
        c.reference_lane_id = 254;
        // The entries are the choice, the small offset and the large offset. Only the chosen one
        // is encoded, so small stays 0.
        c.offset_xaxis_item = {OFFSET_XAXIS_LARGE, 0, 32767};
        c.offset_yaxis_item = {OFFSET_YAXIS_LARGE, 0, 32766};
        c.rotate_xy = 28800, c.scale_xaxis = 2047, c.scale_yaxis = 2046;
        connections[1].connecting_lane = {1, 0, 254, 2};
        connections[1].remote_intersection = {1, 0, 65533, 65532};
        connections[1].signal_group = 253, connections[1].user_class = 251, connections[1].connection_id = 250;

        user.users_choice = RESTRICTION_USER_TYPE_REGIONAL;
        user.regional_num = 1;
        // The regional entries sit in an array inside the user type, not behind a pointer.
        // Emission 4 is the top of its 0 to 4 range.
        user.regional[0] = {1, 0, 3, 4};
        // The class holds one user by address, so copies of this entry made by a test still share
        // the single user member.
        restrictions[0] = {255, 1, &user};
        heads[0].node.choice = NODE_OFFSET_POINTXY_XY2;
        // 1023 is the upper end of the -1024 to 1023 range the encoder accepts for this node form.
        heads[0].node.node_xy2 = {1023, 1023};
        heads[0].signal_group_id = 98;
        // The region must be 3, as the encoder refuses any other id for this extension. The list
        // ends with the count and address of the signal heads.
        regional[0] = {1, 0, 3, 1, heads.data()};
        m.intersections_num = 1, m.intersections = intersections.data();
        m.road_segments_num = 1, m.road_segments = road_segments.data();
        m.restriction_list_num = 1, m.restriction_list = restrictions.data();
        m.regional_num = 1, m.regional = regional.data();
    }

    // Fills what the two sample lanes have in common and links the lane to its one connection and
    // its overlays. It sets the connection's presence flags but not its values, which the caller
    // must supply, as it must the node list.
    static void lane(generic_lane_item& l, uint8_t id, const char* name, uint8_t approach, uint8_t directional,
                     uint16_t shared, uint8_t type_choice, uint16_t type, uint16_t maneuvers, connection_item& connection,
                     std::vector<uint8_t>& overlays) {
        l.mask_name = l.mask_ingress_approach = l.mask_egress_approach = l.mask_maneuvers = 1;
        l.mask_connects_to = l.mask_overlays = 1;
        l.lane_id = id;
        set_text(l.name, 64, name);
        l.ingress_approach = l.egress_approach = approach;
        l.lane_attributes.directional_use = directional;
        l.lane_attributes.shared_with = shared;
        l.lane_attributes.lane_type.lane_type_choice = type_choice;
        // The value is written through vehicle whatever the choice is, because the members share
        // storage: the crosswalk lane's 512 is read back through crosswalk.
        l.lane_attributes.lane_type.vehicle = type;
        l.maneuvers = maneuvers;
        connection.mask_remote_intersection = connection.mask_signal_group = 1;
        connection.mask_user_class = connection.mask_connection_id = 1;
        l.connects_to_num = 1, l.connects_to = &connection;
        // The count is narrowed to one byte, so more than 255 overlays would wrap.
        l.overlays_num = static_cast<uint8_t>(overlays.size()), l.overlays = overlays.data();
    }

    // Only msgIssueRevision.
    void minimal() {
        // Resetting the record clears its masks, counts and pointers. The vectors keep their
        // contents, but nothing in item leads to them any more.
        item = {};
        item.msg_issue_revision = 1;
    }
};

// A full SPAT record built like map_sample: item points into the vectors beside it, so the same
// limits on copying and resizing apply.
struct spat_sample {
    spat_standard_item item{};
    std::vector<intersection_state_item> intersections;
    std::vector<uint8_t> enabled_lanes;
    std::vector<movement_state_item> states;
    std::vector<movement_event_item> events;
    std::vector<advisory_speed_item> speeds;
    std::vector<connection_maneuver_assist_item> assists;  // [0] the state's, [1] the intersection's
    std::vector<reg_connection_maneuver_assist_item> assist_regional;
    std::vector<reg_intersection_state_item> regional;
    std::vector<prioritization_response_item> prioritizations;

    spat_sample() : intersections(1), enabled_lanes(4, 255), states(1), events(1), speeds(1), assists(2),
                    assist_regional(2), regional(1), prioritizations(1) {
        item.mask_time_stamp = item.mask_name = 1;
        item.time_stamp = 527040;
        set_text(item.name, 64, "SPAT_name");
        item.intersections_num = 1, item.intersections = intersections.data();
        intersection_state_item& s = intersections[0];
        s.mask_name = s.mask_moy = s.mask_time_stamp = s.mask_enabled_lanes = s.mask_maneuver_assist_list = s.mask_regional = 1;
        set_text(s.name, 64, "intersections_name");
        s.id = {1, 0, 65535, 65534};
        s.revision = 127;
        s.status = 1024;
        s.moy = 527040;
        s.time_stamp = 65533;
        s.enabled_lanes_num = 4, s.enabled_lanes = enabled_lanes.data();
        s.states_num = 1, s.states = states.data();
        // The intersection uses the second assist and the movement state the first, so the two
        // lists can be told apart after decoding.
        s.maneuver_assist_list_num = 1, s.maneuver_assist_list = &assists[1];
        // Station id 4294967295 is the largest 32-bit value, which shows up any signed or narrowed
        // handling on the way.
        prioritizations[0] = {4294967295u, 7, 255};
        regional[0] = {1, 0, 3, 1, prioritizations.data()};
        s.regional_num = 1, s.regional = regional.data();

        movement_state_item& m = states[0];
        m.mask_movement_name = m.mask_maneuver_assist_list = 1;
        set_text(m.movement_name, 64, "movement_name");
        m.signal_group = 254;
        m.state_time_speed_num = 1, m.state_time_speed = events.data();
        m.maneuver_assist_list_num = 1, m.maneuver_assist_list = &assists[0];
        movement_event_item& e = events[0];
        e.mask_timing = e.mask_speeds = 1;
        e.event_state = 9;
        // Five presence flags come first. The eighth entry is min_end_time, at its upper limit of
        // 36001.
        e.timing = {1, 1, 1, 1, 1, 0, 36001, 36001, 36000, 35999, 15, 35998};
        // The speed of 500 is the top of its 0 to 500 range, so one more is refused.
        speeds[0] = {1, 1, 1, 1, 0, 0, 3, 500, 7, 10000, 255};
        e.speeds_num = 1, e.speeds = speeds.data();

        for (int i = 0; i < 2; ++i) {
            connection_maneuver_assist_item& a = assists[i];
            // wait_on_stop is flagged present but keeps its value 0, which lets a test tell a
            // present false from an absent field.
            a.mask_queue_length = a.mask_available_storage_length = a.mask_wait_on_stop = 1;
            a.mask_ped_bicycle_detect = a.mask_regional = 1;
            a.connection_id = 255;
            a.queue_length = 10000;
            a.available_storage_length = i == 0 ? 10000 : 9999;
            a.regional_num = 1, a.regional = &assist_regional[i];
            reg_connection_maneuver_assist_item& r = assist_regional[i];
            r.mask_rsu_distance_from_anchor = 1;
            r.region_id = 3;
            r.vehicle_to_lane_positions_num = 1;
            r.vehicle_to_lane_positions[0] = {4294967295u, 255};
            // Both offset forms are filled below, and the choice decides which one is encoded: the
            // first assist comes back with 2047 as XY3, the second with 4095 as XY4.
            r.rsu_distance_from_anchor.choice = i == 0 ? NODE_OFFSET_POINTXY_XY3 : NODE_OFFSET_POINTXY_XY4;
            r.rsu_distance_from_anchor.node_xy3 = {2047, 2047};
            r.rsu_distance_from_anchor.node_xy4 = {4095, 4095};
        }
    }
};

}  // namespace map_spat_samples
