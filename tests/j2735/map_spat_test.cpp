// MAP and SPAT: the demonstration samples' frames (lengths and first bytes) read back by this
// layer and by asn1c's converter, round trips, the boundary cases of the geometry, node list,
// group C and message rules, damaged frames and allocation failures.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include <GenericLane.h>
#include <IntersectionState.h>
#include <MessageFrame.h>
#include <NodeLL.h>
#include <RegionalExtension.h>
#include <per_encoder.h>

#include "j2735/j2735_codec.h"
#include "tests/j2735/asn_converter.h"
#include "tests/j2735/j2735_test_support.h"
#include "tests/j2735/map_spat_samples.h"
#include "tests/j2735/message_test_support.h"

namespace {

using map_spat_samples::map_sample;
using map_spat_samples::spat_sample;

using map_spat_samples::kMap;
using map_spat_samples::kSpat;
using namespace message_test_support;

using MapSpatTest = J2735Test;

// Pins the exact size and header of both sample frames, then decodes them and looks at values from
// each depth of the records. A change to a sample value may leave the size alone, but adding or
// removing a part will move it, and the expected numbers must then follow.
TEST_F(MapSpatTest, SamplesEncodeToTheirGoldenFramesAndReadBack) {
    map_sample map;
    std::vector<uint8_t> frame = round_trip(kMap, &map.item);
    // This has to stop the test on a mismatch, since the next check reads four bytes from the
    // frame.
    ASSERT_EQ(frame.size(), 315u);
    // The first two bytes are message id 0x0012, that is 18. The next two are the length in its
    // two-byte form: 0x8137 without the top marker bit is 0x0137, or 311, and 4 + 311 gives the
    // 315 bytes.
    EXPECT_EQ(std::vector<uint8_t>(frame.begin(), frame.begin() + 4), (std::vector<uint8_t>{0x00, 0x12, 0x81, 0x37}));
    EXPECT_EQ(decode_frame<map_standard_item>(kMap, frame, [](map_standard_item& m) {
                  EXPECT_EQ(m.message_id, 18);
                  EXPECT_EQ(m.time_stamp, 527040u);
                  // ASSERT inside the lambda leaves only the lambda. It keeps the indexing below
                  // from touching an empty list, while the test itself goes on.
                  ASSERT_EQ(m.intersections_num, 1);
                  const intersection_geometry_item& g = m.intersections[0];
                  EXPECT_STREQ(g.name, "MAP_intersections_name");
                  // The altitude travels in the reference point's regional extension; a negative
                  // value here checks that the sign survives.
                  EXPECT_EQ(g.ref_point.regional[0].altitude.value, -100000);
                  EXPECT_EQ(g.ref_point.regional[0].altitude.confidence, 8);
                  const generic_lane_item& lane = g.lane_set[0];
                  EXPECT_EQ(lane.lane_attributes.directional_use, 3);
                  EXPECT_EQ(lane.lane_attributes.shared_with, 256);
                  EXPECT_EQ(lane.lane_attributes.lane_type.lane_type_choice, LANE_TYPE_ATTRIBUTES_VEHICLE);
                  EXPECT_EQ(lane.lane_attributes.lane_type.vehicle, 1024);
                  EXPECT_EQ(lane.maneuvers, 2048);
                  ASSERT_EQ(lane.node_list.nodes_num, 2);
                  EXPECT_EQ(lane.node_list.nodes[1].delta.node_xy1.x, 511);
                  // Looks at the last attribute of the last node, so a list cut short would be
                  // caught.
                  EXPECT_EQ(lane.node_list.nodes[1].attributes.data[3].path_end_point_angle, 150);
                  EXPECT_EQ(lane.node_list.nodes[1].attributes.d_elevation, 510);
                  EXPECT_EQ(lane.connects_to[0].connecting_lane.maneuver, 512);
                  EXPECT_EQ(lane.overlays_num, 4);
                  const road_segment_item& r = m.road_segments[0];
                  EXPECT_EQ(r.ref_point.regional[0].altitude.value, 800001);
                  const computed_lane_item& c = r.road_lane_set[0].node_list.computed;
                  EXPECT_EQ(c.offset_xaxis_item.offset_xaxis_choice, OFFSET_XAXIS_LARGE);
                  EXPECT_EQ(c.offset_xaxis_item.large, 32767);
                  EXPECT_EQ(c.offset_yaxis_item.large, 32766);
                  // The sample never sets this flag, so the decoder must report the part as
                  // absent.
                  EXPECT_EQ(c.mask_regional, 0);
                  // The sample wrote this number through vehicle; the crosswalk choice makes it
                  // come back under this name.
                  EXPECT_EQ(r.road_lane_set[0].lane_attributes.lane_type.crosswalk, 512);
                  EXPECT_STREQ(m.data_parameters.geoid_used, "DDDDDDDDDDDDDDDD");
                  EXPECT_EQ(m.restriction_list[0].users[0].regional[0].emission, 4);
                  EXPECT_EQ(m.regional[0].signal_head_locations[0].node.node_xy2.x, 1023);
                  EXPECT_EQ(m.regional[0].signal_head_locations[0].signal_group_id, 98);
              }),
              0);

    spat_sample spat;
    frame = round_trip(kSpat, &spat.item);
    ASSERT_EQ(frame.size(), 127u);
    // 0x0013 is message id 19. The length 0x7C, or 124, is below 128 and fits one byte, so the
    // header takes three bytes and 3 + 124 gives 127.
    EXPECT_EQ(std::vector<uint8_t>(frame.begin(), frame.begin() + 3), (std::vector<uint8_t>{0x00, 0x13, 0x7C}));
    EXPECT_EQ(decode_frame<spat_standard_item>(kSpat, frame, [](spat_standard_item& s) {
                  EXPECT_EQ(s.message_id, 19);
                  EXPECT_EQ(s.mask_regional, 0);
                  const intersection_state_item& i = s.intersections[0];
                  EXPECT_EQ(i.status, 1024);
                  // The full 32-bit range must survive, hence the unsigned literal.
                  EXPECT_EQ(i.regional[0].active_prioritizations[0].station_id, 4294967295u);
                  const connection_maneuver_assist_item& a = i.states[0].maneuver_assist_list[0];
                  // The flag is 1 and the value 0: a boolean sent as false must stay distinct from
                  // one that was not sent.
                  EXPECT_EQ(a.mask_wait_on_stop, 1);
                  EXPECT_EQ(a.wait_on_stop, 0);
                  EXPECT_EQ(a.regional[0].rsu_distance_from_anchor.choice, NODE_OFFSET_POINTXY_XY3);
                  EXPECT_EQ(a.regional[0].rsu_distance_from_anchor.node_xy3.x, 2047);
                  EXPECT_EQ(i.maneuver_assist_list[0].regional[0].rsu_distance_from_anchor.choice, NODE_OFFSET_POINTXY_XY4);
                  EXPECT_EQ(i.maneuver_assist_list[0].regional[0].rsu_distance_from_anchor.node_xy4.y, 4095);
                  EXPECT_EQ(i.states[0].state_time_speed[0].timing.min_end_time, 36001u);
                  EXPECT_EQ(i.states[0].state_time_speed[0].speeds[0].distance, 10000u);
              }),
              0);
}

TEST_F(MapSpatTest, MinimalMapKeepsEveryPresenceBitClear) {
    map_sample map;
    map.minimal();
    std::vector<uint8_t> frame = round_trip(kMap, &map.item);
    EXPECT_EQ(decode_frame<map_standard_item>(kMap, frame, [](map_standard_item& m) {
                  // Reads the first byte of the record, where the presence bits are kept, and so
                  // tests them together. Moving those flags within the struct would make this look
                  // at something else.
                  EXPECT_EQ(reinterpret_cast<const uint8_t&>(m), 0) << "presence bits";
                  EXPECT_EQ(m.msg_issue_revision, 1);
              }),
              0);
}

// asn1c's converter reads the frame and its value as MapData or SPAT, checking constraints,
// and its XER encodes back to the same bytes.
TEST_F(MapSpatTest, AsnConverterReadsAndReencodesTheSamples) {
    map_sample map;
    spat_sample spat;
    struct golden {
        std::string pdu;
        std::vector<uint8_t> frame;
    };
    std::vector<golden> all(2);
    all[0].pdu = "MapData";
    // A failed encode ends the test here, so the converter is not handed an empty frame.
    ASSERT_EQ(encode_frame(kMap, &map.item, all[0].frame), 0);
    all[1].pdu = "SPAT";
    ASSERT_EQ(encode_frame(kSpat, &spat.item, all[1].frame), 0);
    for (const auto& g : all) asn_converter::expect_reads_back(g.pdu, g.frame);
}

// Each row names a change to the sample, the expected result and text expected on the console.
// Many limits are tested from both sides, such as 63 and 64 nodes or lane angles 180 and 181. The
// text matters as much as the code, because -ENCODE_ERROR covers both a refusal by the converters
// and one by the UPER encoder.
TEST_F(MapSpatTest, MapEdges) {
    // The changed record keeps pointers to these lists after the lambda that filled them has
    // returned, so they are static. Locals of the lambda would be gone by the time the record is
    // encoded.
    static std::vector<nodeXY_item> many_nodes;
    static std::vector<intersection_geometry_item> many_intersections;
    static std::vector<restriction_class_assignment_item> many_classes;
    static std::vector<signal_head_location_item> many_heads;
    static std::string long_text(255, 'x');
    auto nodes = [](unsigned n) {
        // Returns the change itself with n captured by value, so one helper serves rows with
        // different counts.
        return [n](map_sample& s) {
            many_nodes.assign(n, s.nodes[0]);
            // Without their attributes the nodes are small, so the row tests the count limit of 2
            // to 63 and not the size of the output buffer.
            for (auto& node : many_nodes) node.mask_attributes = 0;
            s.lanes[0].node_list.nodes = many_nodes.data();
            s.lanes[0].node_list.nodes_num = static_cast<uint8_t>(n);
        };
    };
    auto classes = [](unsigned n) {
        return [n](map_sample& s) {
            // A basic user type replaces the regional one to keep each class short. The copies
            // made below all point at this same user.
            s.user = {RESTRICTION_USER_TYPE_BASICTYPE, 13, 0, {}};
            many_classes.assign(n, s.restrictions[0]);
            s.item.restriction_list = many_classes.data();
            // The narrowing to one byte is harmless for the counts used here, of which 255 is the
            // largest that fits.
            s.item.restriction_list_num = static_cast<uint8_t>(n);
        };
    };
    auto heads = [](unsigned n) {
        return [n](map_sample& s) {
            // The heads are equal copies, as only their number matters: 20 are accepted and 21
            // refused.
            many_heads.assign(n, s.heads[0]);
            s.regional[0].signal_head_locations = many_heads.data();
            s.regional[0].signal_head_locations_num = static_cast<uint8_t>(n);
        };
    };
    const std::vector<edge<map_sample>> edges = {
        {"63 nodes", nodes(63), 0, ""},
        {"64 nodes", nodes(64), -ENCODE_ERROR, "Error: nodes SEQUENCE OF input is error"},
        {"1 node", nodes(1), -ENCODE_ERROR, "Error: nodes SEQUENCE OF input is error"},
        {"33 intersections, refused before any is converted",
         [](map_sample& s) {
             many_intersections.assign(33, s.intersections[0]);
             // Revision 200 is outside 0 to 127. Since the count error is expected instead of a
             // revision error, the count must be checked before the entries are converted.
             many_intersections[0].revision = 200;
             s.item.intersections = many_intersections.data();
             s.item.intersections_num = 33;
         },
         -ENCODE_ERROR, "[MAP] Error: intersections SEQUENCE OF input is error"},
        {"32 intersections convert the first", [](map_sample& s) {
             many_intersections.assign(32, s.intersections[0]);
             // The same bad revision with 32 entries: now the count passes and conversion reaches
             // the first intersection, so the revision is what gets reported.
             many_intersections[0].revision = 200;
             s.item.intersections = many_intersections.data();
             s.item.intersections_num = 32;
         },
         -ENCODE_ERROR, "(3)revision: your input is out of range 200 (0~127)"},
        {"254 restriction classes pass the count, not the 512-byte buffer", classes(254), -ENCODE_ERROR,
         "[MAP]: Error for uper_encode() ...at"},
        {"255 restriction classes", classes(255), -ENCODE_ERROR, "[MAP] Error: restriction_list SEQUENCE OF input is error"},
        {"text of 255", [](map_sample& s) {
             // Makes room for the long text. At 7 bits a character it grows from 14 bytes to about
             // 224, which would push the 311-byte value past the 512-byte buffer.
             s.item.mask_intersections = s.item.mask_road_segments = 0;
             map_spat_samples::set_text(s.item.data_parameters.process_agency, 256, long_text.c_str());
         },
         0, ""},
        {"empty text", [](map_sample& s) { s.item.data_parameters.last_checked_date[0] = 0; }, -ELEMENT_OUT_OF_RANGE,
         "Error: ELEMENT_OUT_OF_RANGE. (7-3) last_checked_date: your input lenth is out of range 0 (1~255)\n"},
        {"directional use 4", [](map_sample& s) { s.lanes[0].lane_attributes.directional_use = 4; }, -ENCODE_ERROR,
         "<directional_use>: BIT STRING(2)"},
        {"shared with 0x400", [](map_sample& s) { s.lanes[1].lane_attributes.shared_with = 0x400; }, -ENCODE_ERROR,
         "<shared_with>:1...10 bits BIT STRING"},
        {"maneuver 4096", [](map_sample& s) { s.connections[0].connecting_lane.maneuver = 4096; }, -ENCODE_ERROR,
         "<maneuver>:1...12 bits BIT STRING"},
        {"20 signal head locations", heads(20), 0, ""},
        {"21 signal head locations", heads(21), -ENCODE_ERROR, "Error: signal_head_locations SEQUENCE OF input is error"},
        {"emission 5", [](map_sample& s) { s.user.regional[0].emission = 5; }, -ENCODE_ERROR,
         "Error: emission is 0~4, but your input is 5"},
        {"group C region 2", [](map_sample& s) { s.regional[0].region_id = 2; }, -ENCODE_ERROR,
         "Error: reg_map_data->region_id should be 3, but your input is 2"},
        {"node xy2 -1024", [](map_sample& s) { s.heads[0].node.node_xy2.x = -1024; }, 0, ""},
        {"node xy2 -1025", [](map_sample& s) { s.heads[0].node.node_xy2.x = -1025; }, -ENCODE_ERROR,
         "Error: node_xy2.x is -1024~1023, but your input is -1025\n"},
        {"regional xy node", [](map_sample& s) { s.nodes[1].delta.choice = NODE_OFFSET_POINTXY_REGIONAL; }, -ENCODE_ERROR,
         "Error: Not Support NODE_OFFSET_POINTXY_REGIONAL"},
        {"lane angle 180", [](map_sample& s) { s.data[2] = {LANE_DATA_ATTRIBUTE_LANEANGLE, 0, 0, 0, 0, 180, 0, nullptr, 0, nullptr}; }, 0, ""},
        {"lane angle 181", [](map_sample& s) { s.data[2] = {LANE_DATA_ATTRIBUTE_LANEANGLE, 0, 0, 0, 0, 181, 0, nullptr, 0, nullptr}; },
         -ENCODE_ERROR, "lane_angle: your input is out of range 181 (-180~180)"},
        {"computed x offset of no choice", [](map_sample& s) { s.lanes[1].node_list.computed.offset_xaxis_item.offset_xaxis_choice = 0; },
         -ENCODE_ERROR, "[MAP]: Error for uper_encode() ...at"},
        {"computed y offset small 2048", [](map_sample& s) { s.lanes[1].node_list.computed.offset_yaxis_item = {1, 2048, 0}; },
         -ENCODE_ERROR, "offset_yaxis_item.small: your input is out of range 2048 (-2047~2047)"},
        {"road segment longitude at the standard's bound",
         [](map_sample& s) { s.road_segments[0].ref_point.longitude = -1799999999; }, 0, ""},
        {"road segment longitude one below",
         [](map_sample& s) { s.road_segments[0].ref_point.longitude = -1800000000; }, -ENCODE_ERROR,
         "(4-2)Long: your input is out of range -1800000000 (-1799999999~1800000001)"},
        {"road segment elevation unavailable", [](map_sample& s) { s.road_segments[0].ref_point.elevation = -4096; }, 0, ""},
        {"empty lane set", [](map_sample& s) { s.intersections[0].lane_set_num = 0; }, -ENCODE_ERROR,
         "Error: laneSet SEQUENCE OF input is error"},
    };
    run_edges(kMap, edges);
}

// The SPAT counterpart of the MAP table. Besides range limits it covers optional parts that may be
// left out, such as a timing with only minEndTime or a region 3 extension without prioritizations,
// which must still encode.
TEST_F(MapSpatTest, SpatEdges) {
    // Static for the same reason as the MAP lists: the record points here after the change has
    // been applied.
    static std::vector<intersection_state_item> many;
    const std::vector<edge<spat_sample>> edges = {
        {"33 intersections, refused before any is converted",
         [](spat_sample& s) {
             many.assign(33, s.intersections[0]);
             // The bad revision must not be reported, because 33 entries are refused before the
             // first one is looked at.
             many[0].revision = 200;
             s.item.intersections = many.data();
             s.item.intersections_num = 33;
         },
         -ENCODE_ERROR, "!revision"},
        {"minEndTime 36002", [](spat_sample& s) { s.events[0].timing.min_end_time = 36002; }, -ENCODE_ERROR,
         "min_end_time: your input is out of range 36002 (0~36001)"},
        {"timing of minEndTime alone", [](spat_sample& s) { s.events[0].timing = {0, 0, 0, 0, 0, 0, 0, 36001, 0, 0, 0, 0}; }, 0, ""},
        {"waitOnStop 2", [](spat_sample& s) { s.assists[1].wait_on_stop = 2; }, -ENCODE_ERROR, "<wait_on_stop>:BOOLEAN"},
        {"group C region 2", [](spat_sample& s) { s.regional[0].region_id = 2; }, -ENCODE_ERROR,
         "Error: reg_intersection_state->region_id should be 3, but your input is 2"},
        {"group C region 3 without prioritizations", [](spat_sample& s) { s.regional[0].mask_active_prioritizations = 0; }, 0, ""},
        {"no movement states", [](spat_sample& s) { s.intersections[0].states_num = 0; }, -ENCODE_ERROR,
         "Error: states SEQUENCE OF input is error"},
        {"advisory speed 501", [](spat_sample& s) { s.speeds[0].speed = 501; }, -ENCODE_ERROR,
         "(2) speed: your input is out of range 501 (0~500)"},
        {"rsu offset regional", [](spat_sample& s) { s.assist_regional[0].rsu_distance_from_anchor.choice = 8; }, -ENCODE_ERROR,
         "Error: Not Support NODE_OFFSET_POINTXY_REGIONAL"},
        {"prior state 8", [](spat_sample& s) { s.prioritizations[0].prior_state = 8; }, -ENCODE_ERROR,
         "Error: prior_state is 0~7, but your input is 8"},
    };
    run_edges(kSpat, edges);
}

// The frame converters' own results below the message.
TEST_F(MapSpatTest, FrameConverterResults) {
    // The blocks below share these two samples, so a change made in one block is still there in
    // the next.
    map_sample map;
    spat_sample spat;
    {
        auto lane = j2735::make<GenericLane_t>();
        // Ten set bits are the most this string can hold; the MAP table shows 0x400 being refused.
        map.lanes[1].lane_attributes.shared_with = 0x3FF;
        map.lanes[1].lane_attributes.directional_use = 3;
        ASSERT_EQ(j2735r63_generic_lane_encode(lane, &map.lanes[1]), 0);
        // Ten bits need two bytes and leave 16 - 10 = 6 unused. The bits are packed from the top,
        // so 0x3FF becomes 0xFF 0xC0.
        EXPECT_EQ(lane->laneAttributes.sharedWith.size, 2);
        EXPECT_EQ(lane->laneAttributes.sharedWith.buf[0], 0xFF);
        EXPECT_EQ(lane->laneAttributes.sharedWith.buf[1], 0xC0);
        EXPECT_EQ(lane->laneAttributes.sharedWith.bits_unused, 6);
        // Two set bits at the top of one byte give 0xC0, again with six bits unused.
        EXPECT_EQ(lane->laneAttributes.directionalUse.buf[0], 0xC0);
        EXPECT_EQ(lane->laneAttributes.directionalUse.bits_unused, 6);
        // A received one-byte vehicle string decodes into the high byte.
        lane->laneAttributes.laneType.present = LaneTypeAttributes_PR_vehicle;
        lane->laneAttributes.laneType.choice.vehicle.size = 1;
        lane->laneAttributes.laneType.choice.vehicle.bits_unused = 0;
        lane->laneAttributes.laneType.choice.vehicle.buf[0] = 0xA5;
        generic_lane_item back{};
        ASSERT_EQ(j2735r63_generic_lane_decode(&back, lane), 0);
        EXPECT_EQ(back.lane_attributes.shared_with, 0x3FF);
        EXPECT_EQ(back.lane_attributes.directional_use, 3);
        // One byte fills the upper half of the 16-bit field, so 0xA5 reads as 0xA500 and not
        // 0x00A5.
        EXPECT_EQ(back.lane_attributes.lane_type.vehicle, 0xA500);
        // The decoder allocated these two lists for the record on the stack, so they are released
        // one by one. This lane has a computed node list and therefore no node array to release.
        tx_freemem(back.connects_to);
        tx_freemem(back.overlays);
        j2735::free_struct(&asn_DEF_GenericLane, lane);
    }
    {
        auto conn = j2735::make<Connection_t>();
        map.connections[0].connecting_lane.maneuver = 4096;
        // 4096 needs a thirteenth bit, but the string has twelve. The converter itself answers
        // -FAIL; the same value in a whole MAP is reported as -ENCODE_ERROR.
        EXPECT_EQ(j2735r63_connection_encode(conn, &map.connections[0]), -FAIL);
        // The struct still belongs to the caller after a failed conversion and has to be freed
        // here.
        j2735::free_struct(&asn_DEF_Connection, conn);
    }
    {
        auto cma = j2735::make<ConnectionManeuverAssist_t>();
        // A boolean field accepts 0 or 1, so 2 is the smallest value that must be refused.
        spat.assists[0].ped_bicycle_detect = 2;
        EXPECT_EQ(j2735r63_connection_maneuver_assist_encode(cma, &spat.assists[0]), -FAIL);
        EXPECT_NE(test_console::output().find("<ped_bicycle_detect>:BOOLEAN"), std::string::npos);
        j2735::free_struct(&asn_DEF_ConnectionManeuverAssist, cma);
    }
    {
        auto state = j2735::make<IntersectionState_t>();
        spat.regional[0].region_id = 2;
        EXPECT_EQ(j2735r63_intersection_state_encode(state, &spat.intersections[0]), -ENCODE_ERROR);
        j2735::free_struct(&asn_DEF_IntersectionState, state);
        auto ext = j2735::make<RegionalExtension_t>();
        // Called directly, the extension converter reports the wrong region as -FAIL.
        EXPECT_EQ(j2735r63_reg_intersection_state_encode(ext, &spat.regional[0]), -FAIL);
        // With region 3 and the prioritizations flag clear there is nothing to encode, yet the
        // call succeeds and leaves an empty extension value.
        spat.regional[0] = {0, 0, 3, 0, nullptr};
        EXPECT_EQ(j2735r63_reg_intersection_state_encode(ext, &spat.regional[0]), 0);
        EXPECT_EQ(ext->regionId, 3);
        EXPECT_EQ(ext->regExtValue.size, 0);
        // A received group C value of 300 bytes is refused without being read.
        std::vector<uint8_t> big(300, 0xFF);
        // The extension borrows the vector's memory for this one call.
        ext->regExtValue.buf = big.data();
        ext->regExtValue.size = 300;
        reg_intersection_state_item r{};
        EXPECT_EQ(j2735r63_reg_intersection_state_decode(&r, ext), -DECODE_ERROR);
        // Detaches the borrowed memory first; otherwise free_struct would try to release storage
        // that the vector owns.
        ext->regExtValue.buf = nullptr;
        ext->regExtValue.size = 0;
        j2735::free_struct(&asn_DEF_RegionalExtension, ext);
    }
    {
        nodeLL_item node{};
        // The regional choice works for this node type, unlike the XY nodes, whose encoder reports
        // it as not supported. Region id and value must both make the trip.
        node.delta.choice = NODE_OFFSET_POINTLL_REGIONAL;
        node.delta.regional = {3, 0x42};
        auto ll = j2735::make<NodeLL_t>();
        ASSERT_EQ(j2735r63_node_ll_encode(ll, &node), 0);
        nodeLL_item back{};
        ASSERT_EQ(j2735r63_node_ll_decode(&back, ll), 0);
        EXPECT_EQ(back.delta.choice, NODE_OFFSET_POINTLL_REGIONAL);
        EXPECT_EQ(back.delta.regional.reg_ext_value, 0x42);
        j2735::free_struct(&asn_DEF_NodeLL, ll);
    }
    {
        lane_data_attribute_item attr{};
        // This attribute expects region 2, while the other extensions in these tests use 3, so the
        // otherwise usual id is the wrong one here.
        reg_lane_data_attribute_item region{3};
        attr.lane_data_attribute_choice = LANE_DATA_ATTRIBUTE_REGIONAL;
        attr.regional_num = 1, attr.regional = &region;
        auto asn = j2735::make<LaneDataAttribute_t>();
        EXPECT_EQ(j2735r63_lane_data_attribute_encode(asn, &attr), -FAIL);
        // Searches the output instead of comparing it whole, because messages from the earlier
        // blocks are still in the buffer.
        EXPECT_NE(test_console::output().find("Error: lane_data_attribute->region_id should be 2, but your input is 3"), std::string::npos);
        j2735::free_struct(&asn_DEF_LaneDataAttribute, asn);
    }
}

TEST_F(MapSpatTest, OversizedValuesAndOtherMessageIds) {
    // 513 is one byte more than the 512-byte MAP buffer. The refusal is worded as a wrong packet
    // type, so the text checked next does not mention the size.
    EXPECT_EQ(decode_frame<map_standard_item>(kMap, frame_with_value(18, 513)), -DECODE_ERROR);
    EXPECT_NE(test_console::output().find("[MAP]: This is not map packet"), std::string::npos);
    // SPAT is tried with a larger value, 1025 bytes, and likewise reports a wrong packet.
    EXPECT_EQ(decode_frame<spat_standard_item>(kSpat, frame_with_value(19, 1025)), -DECODE_ERROR);
    EXPECT_NE(test_console::output().find("[SPAT]: This is not spat packet"), std::string::npos);

    // A MAP's value under another message id is read as a MAP carrying that id.
    map_sample map;
    map.minimal();
    std::vector<uint8_t> frame;
    ASSERT_EQ(encode_frame(kMap, &map.item, frame), 0);
    // Byte 1 is the low half of the two-byte message id, so 0x12 becomes 20 while the length and
    // the value stay as they were.
    frame[1] = 20;
    EXPECT_EQ(decode_frame<map_standard_item>(kMap, frame, [](map_standard_item& m) { EXPECT_EQ(m.message_id, 20); }), 0);
}

// Every truncation and random damage of the golden frames decodes or fails, never crashes,
// and leaves no tracked block behind.
TEST_F(MapSpatTest, DamagedFramesAreDecodeErrors) {
    map_sample map;
    spat_sample spat;
    std::vector<uint8_t> map_frame, spat_frame;
    ASSERT_EQ(encode_frame(kMap, &map.item, map_frame), 0);
    ASSERT_EQ(encode_frame(kSpat, &spat.item, spat_frame), 0);
    // Tries each shorter prefix, from the empty frame to one byte missing. The header still
    // announces the full length, so none of them may decode.
    for (size_t n = 0; n < map_frame.size(); ++n)
        EXPECT_EQ(decode_frame<map_standard_item>(kMap, {map_frame.begin(), map_frame.begin() + static_cast<long>(n)}), -DECODE_ERROR) << n;
    for (size_t n = 0; n < spat_frame.size(); ++n)
        EXPECT_EQ(decode_frame<spat_standard_item>(kSpat, {spat_frame.begin(), spat_frame.begin() + static_cast<long>(n)}), -DECODE_ERROR) << n;
    // The fixed seed repeats the same damage on each run, so a failing round can be reproduced
    // from its number.
    std::mt19937 random(36);
    for (int round = 0; round < 400; ++round) {
        // Fresh copies each round keep the damage to at most three flipped bits instead of letting
        // it build up.
        std::vector<uint8_t> m = map_frame, s = spat_frame;
        for (int k = 0; k < 3; ++k) {
            // Flips one random bit of one random byte. The same bit can be picked twice, which
            // undoes the first flip.
            m[random() % m.size()] ^= static_cast<uint8_t>(1u << (random() % 8));
            s[random() % s.size()] ^= static_cast<uint8_t>(1u << (random() % 8));
        }
        size_t before = linux_malloc_block_count();
        // The result is ignored on purpose: a flipped bit may just change a value and still
        // decode. What counts is that the call returns and releases its blocks.
        decode_frame<map_standard_item>(kMap, m);
        decode_frame<spat_standard_item>(kSpat, s);
        // Comparing in each round names the round that leaked, where the fixture's final check
        // could only say that something did.
        ASSERT_EQ(linux_malloc_block_count(), before) << round;
    }
}

// An allocation failure at each allocation of encoding and decoding gives back every block.
TEST_F(MapSpatTest, AllocationFailuresReleaseEverything) {
    map_sample map;
    spat_sample spat;
    std::vector<uint8_t> map_frame, spat_frame;
    // The frames are prepared while memory is still plentiful, so that only the call under test
    // meets the nearly full pool.
    ASSERT_EQ(encode_frame(kMap, &map.item, map_frame), 0);
    ASSERT_EQ(encode_frame(kSpat, &spat.item, spat_frame), 0);
    std::vector<uint8_t> buf(kCapacity);
    size_t out = 0;
    // The helper frees one block more before each attempt, small ones first, which moves the
    // failing allocation further along the call. More than ten failures show that many different
    // points were reached and not just the first allocation.
    EXPECT_GT(failures_until_success([&] { return j2735r63_map_encode(&map.item, buf.data(), buf.size(), &out, 0); }), 10);
    // Decoding builds the nested lists one after another, so a late failure has to release the
    // lists already attached to the record.
    EXPECT_GT(failures_until_success([&] { return decode_frame<map_standard_item>(kMap, map_frame); }), 10);
    EXPECT_GT(failures_until_success([&] { return j2735r63_spat_encode(&spat.item, buf.data(), buf.size(), &out, 0); }), 10);
    EXPECT_GT(failures_until_success([&] { return decode_frame<spat_standard_item>(kSpat, spat_frame); }), 10);
}

// A null record must give an error code from encode and decode, and the free calls must simply
// return. Each of the six calls also leaves its own message.
TEST_F(MapSpatTest, NullRecords) {
    std::vector<uint8_t> buf(16);
    size_t out = 0;
    EXPECT_EQ(j2735r63_map_encode(nullptr, buf.data(), buf.size(), &out, 0), -ENCODE_ERROR);
    EXPECT_EQ(j2735r63_map_decode(nullptr, buf.data(), buf.size(), 0), -DECODE_ERROR);
    j2735r63_map_free_struct(nullptr);
    EXPECT_EQ(j2735r63_spat_encode(nullptr, buf.data(), buf.size(), &out, 0), -ENCODE_ERROR);
    EXPECT_EQ(j2735r63_spat_decode(nullptr, buf.data(), buf.size(), 0), -DECODE_ERROR);
    j2735r63_spat_free_struct(nullptr);
    // The texts are matched as printed, even where the function named in a message differs from
    // the one called, as with free_spat_struct().
    for (const char* text : {"[MAP] Error: map_r63_uper_encode() input is NULL", "[MAP]: Error: output_item is NULL",
                             "[MAP] Error: j2735r63_map_free_struct() input is NULL",
                             "[SPAT] Error: spat_r63_uper_encode() input is NULL", "[SPAT]: Error: output_item is NULL",
                             "[SPAT] Error: free_spat_struct() input is NULL"})
        EXPECT_NE(test_console::output().find(text), std::string::npos) << text;
}

}  // namespace
