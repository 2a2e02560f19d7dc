// The J2735 demonstration commands on a started stack over the recording stand-in of the V2X
// service: the loopback, the transmitter and the receiver, the receiver fed over the stand-in's
// air (a sent frame comes back as from a peer on the channel) or by frames put on the air.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "app/cmd_dot3_v3.h"
#include "app/cmd_j2735r63_bsm.h"
#include "app/cmd_j2735r63_map.h"
#include "app/cmd_j2735r63_spat.h"
#include "app/j2735_demo.h"
#include "j2735/j2735_common.h"
#include "tests/app/console_commands.h"
#include "tests/app/j2735_demo_support.h"
#include "tests/j2735/asn_converter.h"
#include "tests/wave/wave_fixture.h"
#include "wave/port/linux_malloc.h"

namespace {

using console_commands::handler_t;
using console_commands::lines;
using console_commands::run;
using namespace j2735_demo_support;

const char* const kBsmHeader = "==========BSM Message==========";

// The transmit sample's frame, as the transmitter encodes it.
std::vector<uint8_t> transmit_frame() {
    std::vector<uint8_t> buf(kJ2735DemoFrameSize);
    size_t length = 0;
    EXPECT_EQ(_encode_txBsm(buf.data(), buf.size(), &length), 0);
    buf.resize(length);
    return buf;
}

TEST_F(J2735Demo, LoopbackPrintsTheDecodedSampleAndGivesEveryBlockBack) {
    ASSERT_EQ(run(cmd_j2735r63_bsm, {"further", "words"}), 0);
    const std::vector<std::string> out = lines();
    const std::vector<std::string> opening = {"Start J2735R63 BSM test!", "BSM loopCnt = 1", "[BSM] Encoded success...",
                                              "BSM PER decoding...", kBsmHeader, "message_id = 20"};
    ASSERT_GE(out.size(), opening.size());
    EXPECT_EQ(std::vector<std::string>(out.begin(), out.begin() + 6), opening) << test_console::output();
    EXPECT_EQ(out.back(), "J2735R63 BSM Test command executed successfully.");
    EXPECT_EQ(out[out.size() - 2], "===============================");
    const auto records = printouts(out, kBsmHeader);
    ASSERT_EQ(records.size(), 1u);
    const std::vector<std::string>& r = records[0];
    EXPECT_EQ(count_prefix(r, "core_data."), 25u);
    EXPECT_EQ(count_prefix(r, "partII[0].vse->"), 0u);
    EXPECT_EQ(count_prefix(r, "partII[0].suve->"), 0u);
    // Every line is the header's message id, core data or the special-vehicle extension.
    EXPECT_EQ(1 + 25 + count_prefix(r, "partII[0].spve->"), r.size());
    for (const char* line : {"core_data.id = ff ff ff ff", "core_data.accel_set.longitude = 2001",
                             "core_data.size.length = 4095", "partII[0].spve->trailers.connection.pivots = 1",
                             "partII[0].spve->trailers.connection.pivot_offset = -1024",
                             "partII[0].spve->description.priority = 97",
                             "partII[0].spve->trailers.units[0].rear_wheel_offset = -2048",
                             "partII[0].spve->trailers.units[0].crumb_data[0].heading = 240",
                             "partII[0].spve->trailers.units[0].crumb_data[0].position_offset.y = -2048"})
        EXPECT_EQ(count_line(r, line), 1u) << line;
}

// Each allocation of the samples fails in turn: the allocation line, -9 from the loopback, 0
// and nothing sent from the transmitter, every block given back; the loopback's decoding record
// after them is a decoding failure.
TEST_F(J2735Demo, AnAllocationFailureAtEachStepOfTheSamplesIsToldAndLeaksNothing) {
    v2x_standin::air(false);
    int n = 1;
    for (;; ++n) {
        SCOPED_TRACE(n);
        test_console::clear();
        j2735_demo_alloc_fail_at(static_cast<unsigned>(n));
        const size_t before = linux_malloc_block_count();
        int rc = run(cmd_j2735r63_bsm, {});
        EXPECT_EQ(linux_malloc_block_count(), before);
        if (rc != -MEMORY_ALLOCATE_FAIL) {
            EXPECT_EQ(rc, -1);
            EXPECT_TRUE(has("decode error..."));
            break;
        }
        EXPECT_TRUE(has("[BSM] Error: MEMORY_ALLOCATE_FAIL"));
        EXPECT_FALSE(has("BSM loopCnt = 1"));
    }
    EXPECT_EQ(n, 7);   // buffer, record, part II entries, extension, trailer units, their crumbs
    j2735_demo_alloc_fail_at(n + 1);
    EXPECT_EQ(run(cmd_j2735r63_bsm, {}), 0);

    for (n = 1;; ++n) {
        SCOPED_TRACE(n);
        test_console::clear();
        j2735_demo_alloc_fail_at(static_cast<unsigned>(n));
        const size_t before = linux_malloc_block_count();
        EXPECT_EQ(run(cmd_txBsm, {"123", "12", "18", "FF:FF:FF:FF:FF:FF", "0", "1"}), 0);
        EXPECT_EQ(linux_malloc_block_count(), before);
        if (!has("[BSM] Error: MEMORY_ALLOCATE_FAIL")) break;
        EXPECT_TRUE(v2x_standin::sent().empty());
        EXPECT_FALSE(has("BSM Encode Data:"));
    }
    EXPECT_EQ(n, 9);   // buffer, record, entries, extension, path history, position, time, crumbs
    EXPECT_EQ(v2x_standin::sent().size(), 1u);
}

// B's receiver and A's transmitter on one air: five frames 200 ms apart, each decoded and
// printed by the receiver, which closes its window after 5 s and leaves nothing behind.
TEST_F(J2735Demo, TransmitterAndReceiverOverTheAir) {
    v2x_standin::air(true);
    background rx([] { return run(cmd_rxBsm, {"123"}); });
    ASSERT_TRUE(eventually([] { return has("waiting 5s to recv wsm packets"); })) << test_console::output();
    EXPECT_TRUE(has("wme_init success, handle = 1"));
    EXPECT_TRUE(has("wme_wsm_service success"));

    const ULONG start = tx_time_get();
    ASSERT_EQ(run(cmd_txBsm, {"123", "12", "18", "FF:FF:FF:FF:FF:FF", "200", "5"}), 0);
    // The interval is in milliseconds: four sleeps of 400 ticks lie between the first send and
    // the closing line at least.
    EXPECT_GE(tx_time_get() - start, 5u * 400u);
    ASSERT_TRUE(rx.wait());
    EXPECT_EQ(rx.result(), 0);
    const std::vector<std::string> out = lines();

    // The transmitter's lines in their order.
    std::vector<std::string> tx_lines;
    for (const std::string& l : out)
        if (l.rfind("wsm_send", 0) == 0 || l == "BSM Encode Data:" || l == "[BSM] Encoded success..." ||
            l.rfind("cmd_txBsm", 0) == 0 || l == "wme_init success, handle = 2")
            tx_lines.push_back(l);
    EXPECT_EQ(tx_lines, (std::vector<std::string>{"wme_init success, handle = 2", "BSM Encode Data:",
                                                  "[BSM] Encoded success...", "wsm_send success count: 1",
                                                  "wsm_send success count: 2", "wsm_send success count: 3",
                                                  "wsm_send success count: 4", "wsm_send success count: 5",
                                                  "cmd_txBsmPartIIStatus command executed successfully."}));
    const auto records = printouts(out, kBsmHeader);
    ASSERT_EQ(records.size(), 6u) << test_console::output();
    // The sample before encoding: identifier 0, the initial position with all its optional
    // lines, no GNSS status.
    const std::vector<std::string>& sample = records[0];
    EXPECT_EQ(sample[0], "message_id = 0");
    EXPECT_EQ(count_prefix(sample, "partII[0].vse->path_history->initial_position->utc_time->"), 7u);
    EXPECT_EQ(count_prefix(sample, "partII[0].vse->path_history->initial_position->"), 7u + 15u);
    EXPECT_EQ(count_prefix(sample, "partII[0].vse->path_history->curr_gps_status"), 0u);
    EXPECT_EQ(count_line(sample, "partII[0].vse->path_history->initial_position->lat = 900000001"), 1u);
    EXPECT_EQ(count_line(sample, "partII[0].vse->path_history->initial_position->utc_time->offset = 840"), 1u);
    EXPECT_EQ(count_prefix(sample, "partII[0].spve->"), 0u);
    // Each received one is the sample as decoded; every print-out came out whole.
    for (size_t i = 1; i < records.size(); ++i) {
        EXPECT_EQ(records[i][0], "message_id = 20");
        std::vector<std::string> other = records[i];
        other[0] = records[0][0];
        EXPECT_EQ(other, records[0]);
    }
    EXPECT_EQ(count_line(out, "wsm_recv success"), 5u);
    EXPECT_EQ(count_line(out, "wsm data len = 95"), 5u);
    EXPECT_EQ(count_line(out, "BSM PER decoding..."), 5u);
    EXPECT_EQ(out.back(), "wme_wsm_service to del success");

    // On the air: five WSMs for PSID 123 on channel 178 at rate 12 and 18 dBm, each carrying the
    // 95-byte frame that asn1c reads as a BasicSafetyMessage in a MessageFrame.
    const std::vector<v2x_standin::sent_frame> sent = v2x_standin::sent();
    ASSERT_EQ(sent.size(), 5u);
    const std::vector<uint8_t> frame = transmit_frame();
    ASSERT_EQ(frame.size(), 95u);
    for (const v2x_standin::sent_frame& f : sent) {
        EXPECT_EQ(f.if_index, 1);
        EXPECT_EQ(f.params.channel_id.channel_num, 178);
        EXPECT_EQ(f.params.datarate, 12);
        EXPECT_EQ(f.params.power_dbm8, 18 * 8);
        ASSERT_GE(f.data.size(), frame.size());
        EXPECT_TRUE(std::equal(frame.begin(), frame.end(), f.data.end() - 95));
        EXPECT_EQ(f.data[f.data.size() - 96], 95);   // the WSM length octet
    }
    const std::string xer = asn_converter::run("MessageFrame", frame);
    EXPECT_NE(xer.find("<messageId>20</messageId>"), std::string::npos) << xer;
    EXPECT_EQ(asn_converter::per_of_xer("MessageFrame", xer), frame);
    const std::vector<uint8_t> value = asn_converter::octets(xer, "value");
    const std::string bsm = asn_converter::run("BasicSafetyMessage", value);
    EXPECT_NE(bsm.find("<msgCnt>127</msgCnt>"), std::string::npos) << bsm;
    EXPECT_NE(bsm.find("<partII-Id>0</partII-Id>"), std::string::npos) << bsm;
    EXPECT_EQ(asn_converter::per_of_xer("BasicSafetyMessage", bsm), value);
    EXPECT_TRUE(wsm_table_empty());
}

// The failure table: command lines and what they print, as one table.
TEST_F(J2735Demo, FailuresPrintTheirLines) {
    const std::vector<std::string> tx_usage = {
        "txBsm <psid> <data_rate> <tx_power> <dest_mac> <interval> <num>",
        "-- usage --",
        "<psid> psid of sending WSMV2 packets, 1 - 127",
        "<data_rate> data rate of sending WSMV2 packets, 6 9 12 18 24 36 48 54",
        "<tx_power> tx power level of sending WSMV2 packets, 12- 25, unit:dBm",
        "<dest_mac> peer mac address of sending WSMV2 packets, format: XX:XX:XX:XX:XX:XX",
        "<interval> the interval of sending packets, 0 - 1000, unit:ms",
        "<num> the number of sending packets, 1 - 10000",
        "-- example --",
        "txBsm 123 6 18 FF:FF:FF:FF:FF:FF 1000 2",
    };
    const std::vector<std::string> rx_usage = {"rxBsm <psid>", "-- usage --",
                                               "<psid> psid of sending WSM packets, 1 - 127", "-- example --",
                                               "rxBsm 123"};
    // Another handle holds PSID 99.
    wme_handle_t other = 0;
    ASSERT_EQ(wme_init(&other), 0);
    uint16_t index = 0;
    const wsm_info held{0, 99};
    ASSERT_EQ(wme_wsm_serv_create(&other, &index, &held), 0);

    struct failure {
        handler_t handler;
        std::vector<std::string> words;
        int result;
        std::vector<std::string> printed;   // the whole transcript, or its lines after "wme_init success"
    };
    const std::vector<std::string> none;
    const failure cases[] = {
        {cmd_txBsm, {"123", "12", "18", "FF:FF:FF:FF:FF:FF", "200"}, 1, tx_usage},
        {cmd_txBsm, {}, 1, tx_usage},
        {cmd_rxBsm, {}, 1, rx_usage},
        {cmd_rxBsm, {"123", "1"}, 1, rx_usage},
        {cmd_txBsm, {"123", "12", "18", "FF-FF-FF-FF-FF-FF", "200", "5"}, 0, {"peerMacAddress invalid..."}},
        {cmd_txBsm, {"123", "12", "18", "FF:FF:FF:FF:FF:FF", "1001", "5"}, 1, tx_usage},
        {cmd_txBsm, {"123", "12", "18", "FF:FF:FF:FF:FF:FF", "0", "10001"}, 1, tx_usage},
        {cmd_txBsm, {"123", "12", "18", "FF:FF:FF:FF:FF:FF", "-1", "1"}, 1, tx_usage},
        {cmd_rxBsm, {"99"}, 0, {"wme_init success, handle = 2", "wme_wsm_service = -5"}},
    };
    for (const failure& c : cases) {
        SCOPED_TRACE(c.words.empty() ? std::string("(no words)") : c.words.front() + " ... " + c.words.back());
        test_console::clear();
        EXPECT_EQ(run(c.handler, c.words), c.result);
        EXPECT_EQ(lines(), c.printed);
    }
    // A refused rate fails the first send; nothing went out and the handle is closed.
    test_console::clear();
    EXPECT_EQ(run(cmd_txBsm, {"123", "7", "18", "FF:FF:FF:FF:FF:FF", "0", "3"}), 0);
    EXPECT_EQ(lines().back(), "wsm_send = -1");
    EXPECT_EQ(count_prefix(lines(), "wsm_send success"), 0u);
    // Nothing of the failed calls is left open: the next handle is the one after `other`.
    wme_handle_t next = 0;
    ASSERT_EQ(wme_init(&next), 0);
    EXPECT_EQ(next, 2);
    wme_exit(&next);
    // num 0 sends nothing and ends with the closing line.
    test_console::clear();
    EXPECT_EQ(run(cmd_txBsm, {"123", "12", "18", "FF:FF:FF:FF:FF:FF", "1000", "0"}), 0);
    EXPECT_EQ(lines().back(), "cmd_txBsmPartIIStatus command executed successfully.");
    EXPECT_TRUE(v2x_standin::sent().empty());
    wme_exit(&other);
}

// A member whose frame does not fit a WSM: the transmitter names the length and sends nothing.
int long_frame_encode(void*, unsigned char* buf, size_t, size_t* length, unsigned char) {
    std::fill(buf, buf + 1481, 0x5A);
    *length = 1481;
    return 0;
}
std::atomic<int> stop_long{0};

TEST_F(J2735Demo, AFrameTooLongForAWsmIsToldAndNotSent) {
    const j2735_demo_member long_member = {
        "LONG", "long", "Long", "long_member.c", 16, [](void*) { return 0; }, [](void*) { return 0; },
        long_frame_encode, [](void*, unsigned char*, size_t, unsigned char) { return -3; },
        [](void* r) { j2735_demo_free("long_member.c", r); }, [](void* r) { j2735_demo_free("long_member.c", r); },
        [](const void*) {}, false, "cmd_txLong command executed successfully.", "", "", &stop_long,
        [](ULONG) { stop_long = 1; }};
    char* argv[] = {const_cast<char*>("123"), const_cast<char*>("12"), const_cast<char*>("18"),
                    const_cast<char*>("FF:FF:FF:FF:FF:FF"), const_cast<char*>("0"), const_cast<char*>("1")};
    EXPECT_EQ(j2735_demo_transmit(long_member, argv, 6), 0);
    EXPECT_TRUE(has("long frame of 1481 bytes is too long for a WSM (at most 1480)")) << test_console::output();
    EXPECT_TRUE(v2x_standin::sent().empty());
}

// With nothing on the air the receiver reports each empty wait and closes after its window.
TEST_F(J2735Demo, AQuietWindowEndsAfterFiveSeconds) {
    const ULONG start = tx_time_get();
    EXPECT_EQ(run(cmd_rxBsm, {"123"}), 0);
    EXPECT_GE(tx_time_get() - start, kJ2735DemoWindowTicks);
    const std::vector<std::string> out = lines();
    // One wait of 0.5 s after another: about ten in 5 s.
    EXPECT_GE(count_line(out, "wsm_recv = -3"), 8u);
    EXPECT_LE(count_line(out, "wsm_recv = -3"), 11u);
    EXPECT_EQ(out.size(), 3u + count_line(out, "wsm_recv = -3") + 1u) << test_console::output();
    EXPECT_EQ(out.back(), "wme_wsm_service to del success");
    EXPECT_TRUE(wsm_table_empty());
}

// A WSM on the receiver's PSID that is no BSM ends the window at once with -1; "?" is PSID 0.
TEST_F(J2735Demo, AFrameThatDoesNotDecodeEndsTheWindow) {
    v2x_standin::air(true);
    for (const char* psid : {"123", "?"}) {
        SCOPED_TRACE(psid);
        test_console::clear();
        background rx([psid] { return run(cmd_rxBsm, {psid}); });
        ASSERT_TRUE(eventually([] { return has("waiting 5s to recv wsm packets"); })) << test_console::output();
        const ULONG start = tx_time_get();
        // Zero-filled WSMs from the 1609.3 test command of another handle.
        wme_handle_t sender = 0;
        ASSERT_EQ(wme_init(&sender), 0);
        const std::string h = std::to_string(sender);
        const std::string p = psid[0] == '?' ? "0" : psid;
        EXPECT_EQ(run(cmd_dot3_wsm_send, {h, p, "1", "178", "12", "18", "FF:FF:FF:FF:FF:FF", "20", "0", "1"}), 0);
        ASSERT_TRUE(rx.wait());
        EXPECT_LT(tx_time_get() - start, kJ2735DemoWindowTicks);
        EXPECT_EQ(rx.result(), -1);
        const std::vector<std::string> out = lines();
        EXPECT_EQ(count_line(out, "wsm data len = 20"), 1u) << test_console::output();
        EXPECT_EQ(count_line(out, "decode error..."), 1u);
        EXPECT_EQ(out.back(), "wme_wsm_service to del success");
        EXPECT_EQ(count_prefix(out, "rxBsm <psid>"), 0u);
        EXPECT_TRUE(wsm_table_empty());
        wme_exit(&sender);
    }
}

// The MAP and SPAT members, one row each: what their print-outs and frames must show.
struct member_case {
    const char* tag;
    handler_t loopback, transmit, receive;
    const char* psid;
    const char* tx_done;     // the transmitter's closing line
    size_t printed;          // lines between the header and the closing line, message id included
    int message_id;
    size_t frame_length;
    std::vector<uint8_t> frame_start;
    const char* pdu;
    int sample_allocations;  // the record and its arrays
    std::vector<std::string> loop_lines, tx_lines;   // lines that must be there, once
    std::vector<std::string> absent_prefixes;         // lines that must not be there
};

const std::vector<member_case>& member_cases() {
    static const std::vector<member_case> cases = {
        {"MAP", cmd_j2735r63_map, cmd_txMap, cmd_rxMap, "123", "cmd_txMap command executed successfully.", 168, 18, 315, {0x00, 0x12, 0x81, 0x37}, "MapData", 27,
         {"intersections[0].ref_point.regional[0].altitude.value = 800001",
          "intersections[0].ref_point.regional[0].altitude.confidence = 15"},
         {"intersections[0].ref_point.regional[0].altitude.value = -100000",
          "intersections[0].ref_point.regional[0].altitude.confidence = 8",
          "road_segments[0].ref_point.regional[0].altitude.value = 800001",
          "road_segments[0].road_lane_set[0].node_list.computed.offset_xaxis_item.offset_xaxis_choice = 2",
          "road_segments[0].road_lane_set[0].node_list.computed.offset_xaxis_item.large = 32767",
          "road_segments[0].road_lane_set[0].node_list.computed.offset_yaxis_item.large = 32766",
          "intersections[0].lane_set[0].node_list.nodes[0].delta.node_xy1.x = 511",
          "intersections[0].lane_set[0].node_list.nodes[1].attributes.data[3].path_end_point_angle = 150",
          "intersections[0].lane_set[0].lane_attributes.lane_type.vehicle = 1024",
          "road_segments[0].road_lane_set[0].lane_attributes.lane_type.crosswalk = 512",
          "regional[0].signal_head_locations[0].node.node_xy2.x = 1023",
          "data_parameters.geoid_used = DDDDDDDDDDDDDDDD",
          "restriction_list[0].users[0].regional[0].emission = 4"},
         {"road_segments[0].road_lane_set[0].node_list.computed.offset_yaxis_item.offset_yaxis_choice",
          "intersections[0].lane_set[0].node_list.nodes[0].delta.choice"}},
        {"SPAT", cmd_j2735r63_spat, cmd_txSpat, cmd_rxSpat, "124", "cmd_txSpat command executed successfully.", 67, 19, 127, {0x00, 0x13, 0x7C}, "SPAT", 12,
         {"intersections[0].states[0].maneuver_assist_list[0].regional[0].rsu_distance_from_anchor.choice = 3",
          "intersections[0].states[0].maneuver_assist_list[0].regional[0].rsu_distance_from_anchor.node_xy3.x = 2047",
          "intersections[0].maneuver_assist_list[0].regional[0].rsu_distance_from_anchor.choice = 4",
          "intersections[0].maneuver_assist_list[0].regional[0].rsu_distance_from_anchor.node_xy4.y = 4095"},
         {"intersections[0].states[0].maneuver_assist_list[0].wait_on_stop = 0",
          "intersections[0].maneuver_assist_list[0].ped_bicycle_detect = 0",
          "intersections[0].moy = 527040",
          "intersections[0].regional[0].active_prioritizations[0].station_id = 4294967295",
          "intersections[0].states[0].maneuver_assist_list[0].regional[0].vehicle_to_lane_positions[0].station_id = "
          "4294967295",
          "intersections[0].states[0].state_time_speed[0].timing.min_end_time = 36001",
          "name = SPAT_name"},
         {}},
    };
    return cases;
}

std::string header_of(const member_case& c) { return std::string("==========") + c.tag + " Message=========="; }

TEST_F(J2735Demo, MapAndSpatLoopbacksPrintTheDecodedSample) {
    for (const member_case& c : member_cases()) {
        SCOPED_TRACE(c.tag);
        test_console::clear();
        ASSERT_EQ(run(c.loopback, {}), 0);
        const std::vector<std::string> out = lines();
        const std::string tag = c.tag;
        ASSERT_GE(out.size(), 5u);
        EXPECT_EQ(out[0], "Start J2735R63 " + tag + " test!");
        EXPECT_EQ(out[1], tag + " loopCnt = 1");
        EXPECT_EQ(out[2], "[" + tag + "] Encoded success...");
        EXPECT_EQ(out[3], tag + " PER decoding...");
        EXPECT_EQ(out.back(), "J2735R63 " + tag + " Test command executed successfully.");
        const auto records = printouts(out, header_of(c));
        ASSERT_EQ(records.size(), 1u) << test_console::output();
        EXPECT_EQ(records[0].size(), c.printed);
        EXPECT_EQ(records[0][0], "message_id = " + std::to_string(c.message_id));
        for (const std::string& l : c.loop_lines) EXPECT_EQ(count_line(records[0], l), 1u) << l;
    }
}

// Both transmitters' samples and frames, and both receivers at once on one air, each on its own
// PSID.
TEST_F(J2735Demo, MapAndSpatGoOverTheAir) {
    v2x_standin::air(true);
    const std::vector<member_case>& cases = member_cases();
    background rx_map([&] { return run(cases[0].receive, {cases[0].psid}); });
    background rx_spat([&] { return run(cases[1].receive, {cases[1].psid}); });
    ASSERT_TRUE(eventually([] { return count_line(lines(), "waiting 5s to recv wsm packets") == 2; }))
        << test_console::output();
    std::vector<std::vector<std::string>> samples;
    for (const member_case& c : cases) {
        SCOPED_TRACE(c.tag);
        const size_t before = v2x_standin::sent().size();
        ASSERT_EQ(run(c.transmit, {c.psid, "12", "18", "FF:FF:FF:FF:FF:FF", "0", "1"}), 0);
        const std::vector<v2x_standin::sent_frame> sent = v2x_standin::sent();
        ASSERT_EQ(sent.size(), before + 1);
        const std::vector<uint8_t>& wsm = sent.back().data;
        ASSERT_GT(wsm.size(), c.frame_length);
        const std::vector<uint8_t> frame(wsm.end() - static_cast<long>(c.frame_length), wsm.end());
        EXPECT_TRUE(std::equal(c.frame_start.begin(), c.frame_start.end(), frame.begin()));
        const std::string outer = asn_converter::run("MessageFrame", frame);
        EXPECT_EQ(asn_converter::per_of_xer("MessageFrame", outer), frame);
        const std::vector<uint8_t> value = asn_converter::octets(outer, "value");
        const std::string inner = asn_converter::run(c.pdu, value);
        EXPECT_NE(inner.find(std::string("<") + c.pdu + ">"), std::string::npos) << inner;
        EXPECT_EQ(asn_converter::per_of_xer(c.pdu, inner), value);
    }
    ASSERT_TRUE(rx_map.wait());
    ASSERT_TRUE(rx_spat.wait());
    EXPECT_EQ(rx_map.result(), 0);
    EXPECT_EQ(rx_spat.result(), 0);
    const std::vector<std::string> out = lines();
    for (const member_case& c : cases) {
        SCOPED_TRACE(c.tag);
        const std::string tag = c.tag;
        // "\n<TAG> Encode Data:": an empty line before it.
        const auto at = std::find(out.begin(), out.end(), tag + " Encode Data:");
        ASSERT_NE(at, out.end());
        ASSERT_NE(at, out.begin());
        EXPECT_EQ(*(at - 1), "");
        EXPECT_EQ(count_line(out, c.tx_done), 1u);
        EXPECT_EQ(count_line(out, "wsm data len = " + std::to_string(c.frame_length)), 1u);
        // The sample before encoding, then the receiver's decoding of it.
        const auto records = expect_received_as_sent(out, header_of(c), c.printed, c.message_id, c.tx_lines);
        ASSERT_EQ(records.size(), 2u);
        for (const std::string& p : c.absent_prefixes) EXPECT_EQ(count_prefix(records[0], p), 0u) << p;
    }
    EXPECT_EQ(count_line(out, "wme_wsm_service to del success"), 2u);
    EXPECT_EQ(count_line(out, "wsm_send success"), 2u);
    EXPECT_TRUE(wsm_table_empty());
}

// Each allocation of the MAP and SPAT samples is checked: the member's allocation line, -9
// from the loopback, nothing sent by the transmitter, every block given back.
TEST_F(J2735Demo, MapAndSpatSampleAllocationFailuresAreToldAndLeakNothing) {
    for (const member_case& c : member_cases()) {
        const std::string line = std::string("[") + c.tag + "] Error: MEMORY_ALLOCATE_FAIL";
        for (int n = 1; n <= c.sample_allocations + 1; ++n) {   // the frame buffer first
            SCOPED_TRACE(std::string(c.tag) + " allocation " + std::to_string(n));
            test_console::clear();
            j2735_demo_alloc_fail_at(static_cast<unsigned>(n));
            size_t before = linux_malloc_block_count();
            EXPECT_EQ(run(c.loopback, {}), -MEMORY_ALLOCATE_FAIL);
            EXPECT_EQ(linux_malloc_block_count(), before);
            EXPECT_TRUE(has(line));
            test_console::clear();
            j2735_demo_alloc_fail_at(static_cast<unsigned>(n));
            EXPECT_EQ(run(c.transmit, {c.psid, "12", "18", "FF:FF:FF:FF:FF:FF", "0", "1"}), 0);
            EXPECT_EQ(linux_malloc_block_count(), before);
            EXPECT_TRUE(has(line));
            EXPECT_TRUE(v2x_standin::sent().empty());
        }
        // The next allocation is the loopback's decoding record: a decoding failure.
        SCOPED_TRACE(c.tag);
        test_console::clear();
        j2735_demo_alloc_fail_at(static_cast<unsigned>(c.sample_allocations + 2));
        EXPECT_EQ(run(c.loopback, {}), -1);
        EXPECT_TRUE(has("decode error..."));
        j2735_demo_alloc_fail_at(0);
    }
    // A NULL record handed to the release routines is told.
    test_console::clear();
    _cmd_map_free_struct(nullptr);
    _cmd_spat_free_struct(nullptr);
    EXPECT_EQ(lines(), (std::vector<std::string>{"[MAP] Error: free_map_struct() input is NULL",
                                                 "[SPAT] Error: free_spat_struct() input is NULL"}));
}

}  // namespace
