// The PVD, CSR, NMEA, PDM, RTCM, EVA, ICA, PSM and RSA members of the J2735 demonstration
// commands on a started stack over the recording stand-in of the V2X service: one table of the
// nine drives the loopbacks, the allocation failures and the transmitters with receivers on one
// air; the print-outs of records the samples do not make are checked on their own.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/cmd_j2735r63_csr.h"
#include "app/cmd_j2735r63_eva.h"
#include "app/cmd_j2735r63_ica.h"
#include "app/cmd_j2735r63_nmea.h"
#include "app/cmd_j2735r63_pdm.h"
#include "app/cmd_j2735r63_psm.h"
#include "app/cmd_j2735r63_pvd.h"
#include "app/cmd_j2735r63_rsa.h"
#include "app/cmd_j2735r63_rtcm.h"
#include "app/j2735_demo.h"
#include "j2735/j2735_common.h"
#include "tests/app/console_commands.h"
#include "tests/app/j2735_demo_support.h"
#include "tests/j2735/asn_converter.h"

namespace {

using console_commands::handler_t;
using console_commands::lines;
using console_commands::run;
using namespace j2735_demo_support;

const char* const kPvdHeader = "********PVD Message***********";

// The console's command thread has 8 KiB of stack; a command must fit it (the kernel measures
// the deepest use). Sanitizer builds run larger frames, so there the bound means nothing.
constexpr size_t kConsoleStack = 8192;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kStackBound = false;
#else
constexpr bool kStackBound = true;
#endif

// "payload = 0 1 ... fe 0 1 ... " : the NMEA sample's 1,023 bytes, i modulo 255.
std::string nmea_payload_line() {
    std::string line = "payload = ";
    char value[8];
    for (int i = 0; i < 1023; ++i) {
        std::snprintf(value, sizeof value, "%x ", i % 255);
        line += value;
    }
    return line;
}

struct member_case {
    const char* tag;
    handler_t loopback, transmit, receive;
    const char* psid;
    size_t frame_length;
    int message_id;
    const char* pdu;
    int fill_allocations;   // the sample's own, beyond the frame buffer and the record
    std::vector<std::vector<std::string>> loop_runs;   // runs of consecutive lines in the loopback's print-out
    std::vector<std::vector<std::string>> tx_runs;     // ... in the transmit sample's print-out
    std::vector<std::string> loop_twice;               // lines the loopback's print-out holds twice
};

const std::vector<member_case>& members() {
    static const std::vector<member_case> cases = {
        {"PVD", cmd_j2735r63_pvd, cmd_txPvd, cmd_rxPvd, "123", 378, 26, "ProbeVehicleData", 17,
         {{"probe_ID->name = ProbeVehicleData.probe_ID.name", "probe_ID->vin = aaaaaaaaaaaaaaaaa",
           "probe_ID->owner_code = wefo123123", "probe_ID->entity_id = 62 62 62 62", "probe_ID->vehicle_type = 15",
           "probe_ID->vehicle_class_choice = VEHICLE_CLASS_VGROUP", "probe_ID->vehicle_class = 9250"},
          {"snapshots[0].data_set.vehicle_ident->owner_code = wefo123123",
           "snapshots[0].data_set.vehicle_ident->id.entity_id = 2222",
           "snapshots[0].data_set.vehicle_ident->vehicle_type = 15",
           "snapshots[0].data_set.vehicle_ident->vehicle_class_choice = VEHICLE_CLASS_RGROUP",
           "snapshots[0].data_set.vehicle_ident->vehicle_class = 9742"},
          {"start_vector.speed->speed = 8191", "start_vector.speed->transmission_state = 7"},
          {"snapshots_num = 1", "snapshots[0].the_position.utc_time->year = 2017"},
          {"snapshots[0].the_position->lat = -900000000"},
          {"snapshots[0].safety_ext.path_history->initial_position->utc_time->offset = -55"},
          {"snapshots[0].safety_ext.path_history->curr_gps_status = 255",
           "snapshots[0].safety_ext.path_history->crumb_data_num = 1"},
          {"snapshots[0].safety_ext.path_history->crumb_data[0].pos_accuracy->semi_major_orient = 65533"},
          {"snapshots[0].data_set.accel_sets->confidence_set.accel_confidence->yaw_rate = 7"},
          {"snapshots[0].data_set.vehicle_data->bumpers.frnt = 127"},
          {"snapshots[0].data_set.j1939_data->tires_num = 2"},
          {"snapshots[0].data_set.j1939_data->tires[1].temp = 55519"},
          {"snapshots[0].data_set.j1939_data->axle_num = 2"},
          {"snapshots[0].data_set.full_pos->utc_time->year = 2222"},
          {"snapshots[0].data_set.weather_report->friction = 101", "snapshots[0].data_set.gps_status = 3"}},
         {},
         {}},
        {"CSR", cmd_j2735r63_csr, cmd_txCsr, cmd_rxCsr, "124", 14, 21, "CommonSafetyRequest", 1,
         {{"msg_cnt = 127", "id[0] = 31\tid[1] = 32\tid[2] = 33\tid[3] = 34\t", "requests[0].requestedItem = 16"}},
         {{"id[0] = 31\tid[1] = 32\tid[2] = 33\tid[3] = 34\t", "requests[0].requestedItem = 0", "",
           "requests[1].requestedItem = 1", "", "requests[2].requestedItem = 2"}},
         {}},
        {"NMEA", cmd_j2735r63_nmea, cmd_txNmea, cmd_rxNmea, "125", 1036, 24, "NMEAcorrections", 0,
         {{"wdCount = 1023", nmea_payload_line()}},
         {{"wdCount = 1023", nmea_payload_line()}},
         {}},
        {"PDM", cmd_j2735r63_pdm, cmd_txPdm, cmd_rxPdm, "126", 23, 25, "ProbeDataManagement", 1,
         {{"directions = 65534", "term_choice = TERM_TIME", "term_time = 1800", "snapshot_choice = SNAPSHOT_TIME",
           "snapshot_time.speed1 = 31", "snapshot_time.time1  = 61", "snapshot_time.speed2 = 31",
           "snapshot_time.time2  = 61", "tx_interval = 61", "", "data_elements[0].dataType = 28"},
          {"data_elements[0].sendOnLessThenValue = -32767"}},
         {{"directions = 1", "term_choice = TERM_TIME", "term_time = 1800", "snapshot_choice = SNAPSHOT_DISTANCE",
           "snapshot_distance.distance1 = 1023", "snapshot_distance.speed1 = 31",
           "snapshot_distance.distance2 = 1023", "snapshot_distance.speed2 = 31", "tx_interval = 61"}},
         {}},
        {"RTCM", cmd_j2735r63_rtcm, cmd_txRtcm, cmd_rxRtcm, "127", 1068, 28, "RTCMcorrections", 4,
         {{"msg_cnt = 127", "rev = 3", "time_stamp = 527040", "anchorPoint->utc_time->year = 4095"},
          {"rtcmHeader->status = 7", "rtcmHeader->offset_set.ant_offset_x = 2047",
           "rtcmHeader->offset_set.ant_offset_y = 255", "rtcmHeader->offset_set.ant_offset_z = 511",
           "msgs[0].rtcm_message = " + std::string(1023, '\xff')}},
         {},
         {}},
        {"EVA", cmd_j2735r63_eva, cmd_txEva, cmd_rxEva, "128", 71, 22, "EmergencyVehicleAlert", 4,
         {{"time_stamp = 527040", "id[0] = 31\tid[1] = 32\tid[2] = 33\tid[3] = 34\tmsg_cnt = 127",
           "time_stamp = 527040", "type_event = 65535", "description_num = 4"},
          {"further_info_id = 41 42", "responseType = 6", "detail.ssp_rights = 31"},
          {"detail.events.event = 32", "detail.response_type = 6", "mass = 255", "basicType = 15",
           "vehicleType = 9251", "responseEquip = 10113", "responderType = 9742"}},
         {},
         {"time_stamp = 527040"}},
        {"ICA", cmd_j2735r63_ica, cmd_txIca, cmd_rxIca, "129", 104, 23, "IntersectionCollision", 4,
         {{"msg_cnt = 127", "id[0] = 31\tid[1] = 32\tid[2] = 33\tid[3] = 34\ttime_stamp = 527040",
           "part_one.msg_cnt = 127", "part_one.id = ff ff ff ff"},
          {"path_history->initial_position->utc_time->year = 2016"},
          {"path_history->crumb_data[0].heading = 240", "path_prediction.radius_of_curve = 32767"},
          {"intersectionID.region = 65535", "intersectionID.id = 65535", "laneNumber.choice = APPROACHORLANE_LANE",
           "laneNumber.lane = 255", "events = 1024"}},
         {},
         {}},
        {"PSM", cmd_j2735r63_psm, cmd_txPsm, cmd_rxPsm, "130", 96, 32, "PersonalSafetyMessage", 3,
         {{"id = 31 32 33 34", "position.lat = -900000000", "position.longitude = -1799999999",
           "position.elevation = -4096"},
          {"accelSet.longitude = 2001", "accelSet.lat = -2000", "accelSet.vert = -127", "accelSet.yaw = -32767"},
          {"path_history->initial_position->speed_confidence.heading = 1",
           "path_history->initial_position->speed_confidence.speed = 2",
           "path_history->initial_position->speed_confidence.throttle = 0"},
          {"propulsion.motor = 5", "useState = 511"},
          {"assistType = 32", "sizing = 31", "attachment = 6", "attachmentRadius = 200", "animalType = 3"}},
         {},
         {}},
        {"RSA", cmd_j2735r63_rsa, cmd_txRsa, cmd_rxRsa, "131", 54, 27, "RoadSideAlert", 3,
         {{"msg_cnt = 127", "time_stamp = 527040", "type_event = 65535", "description_num = 4",
           "description[0] = 65535"},
          {"description[3] = 65535", "priority = 255", "heading = 65534", "extent = 15",
           "position->utc_time->year = 4095"},
          {"position->speed_confidence.throttle = 3", "further_info_id = 41 42"}},
         {},
         {}},
    };
    return cases;
}

// "Pvd" of "PVD": the command names' form.
std::string form_of(std::string tag) {
    for (size_t i = 1; i < tag.size(); ++i) tag[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(tag[i])));
    return tag;
}

std::string header_of(const member_case& c) {
    return c.tag == std::string("PVD") ? kPvdHeader : std::string("==========") + c.tag + " Message==========";
}

// The member's print-outs in a transcript, message id line first. The PVD print-out has no
// closing line: it ends at the first line that is none of its fields.
std::vector<std::vector<std::string>> records_of(const member_case& c, const std::vector<std::string>& out) {
    if (c.tag != std::string("PVD")) return printouts(out, header_of(c));
    static const char* const kFields[] = {"message_id = ", "time_stamp = ", "seg_num = ", "probe_ID->",
                                          "start_vector.", "vehicle_type.", "snapshots"};
    std::vector<std::vector<std::string>> records;
    for (size_t i = 0; i < out.size(); ++i) {
        if (out[i] != kPvdHeader) continue;
        std::vector<std::string> r;
        for (++i; i < out.size(); ++i) {
            bool field = false;
            for (const char* f : kFields) field = field || out[i].rfind(f, 0) == 0;
            if (!field) break;
            r.push_back(out[i]);
        }
        --i;
        records.push_back(r);
    }
    return records;
}

// True when the lines of run stand one after the other in r.
bool holds_run(const std::vector<std::string>& r, const std::vector<std::string>& run) {
    return std::search(r.begin(), r.end(), run.begin(), run.end()) != r.end();
}

std::string joined(const std::vector<std::string>& r) {
    std::string text;
    for (const std::string& l : r) text += l.substr(0, 200) + "\n";
    return text;
}

class J2735Members : public J2735Demo {};

TEST_F(J2735Members, LoopbacksPrintTheTranscriptAndTheDecodedSample) {
    // Each member's checks in a call of their own: a failed assertion ends that member's only.
    for (const member_case& c : members()) [&] {
        SCOPED_TRACE(c.tag);
        test_console::clear();
        ASSERT_EQ(run(c.loopback, {"ignored"}), 0);
        const std::vector<std::string> out = lines();
        const std::string tag = c.tag;
        const bool pvd = tag == "PVD";
        ASSERT_GE(out.size(), 6u);
        EXPECT_EQ(out[0], "Start J2735R63 " + tag + " test!");
        EXPECT_EQ(out[1], pvd ? "pvd loopCnt = 1" : tag + " loopCnt = 1");
        // The codec's lines (the CSR encoder traces its requests first), then the print-out.
        const auto encoded = std::find(out.begin(), out.end(), "[" + tag + "] Encoded success...");
        ASSERT_LT(encoded + 3, out.end()) << test_console::output();
        EXPECT_EQ(*(encoded + 1), tag + " PER decoding...");
        EXPECT_EQ(*(encoded + 2), header_of(c));
        EXPECT_EQ(*(encoded + 3), "message_id = " + std::to_string(c.message_id));
        EXPECT_EQ(out.back(), pvd ? "J2735R63 pvd Test command executed successfully."
                                  : "J2735R63 " + tag + " Test command executed successfully.");
        // The PVD print-out runs up to the closing line of the command; the others end with
        // their own closing line just before it.
        if (!pvd) EXPECT_EQ(out[out.size() - 2], "===============================");
        const auto records = records_of(c, out);
        ASSERT_EQ(records.size(), 1u) << test_console::output();
        if (pvd) EXPECT_EQ(encoded + 3 + static_cast<long>(records[0].size()), out.end() - 1) << joined(out);
        for (const auto& r : c.loop_runs) EXPECT_TRUE(holds_run(records[0], r)) << r.front().substr(0, 80) << "\n" << joined(records[0]);
        for (const std::string& l : c.loop_twice) EXPECT_EQ(count_line(records[0], l), 2u) << l;
    }();
}

// Each allocation of the samples fails in turn: the member's line, -9 from the loopback, 0 and
// nothing sent from the transmitter, every block given back. The allocation after them is the
// loopback's decoding record: a decoding failure.
TEST_F(J2735Members, AnAllocationFailureAtEachStepIsToldAndLeaksNothing) {
    for (const member_case& c : members()) {
        const std::string line = std::string("[") + c.tag + "] Error: MEMORY_ALLOCATE_FAIL";
        const int allocations = 2 + c.fill_allocations;   // the frame buffer, the record, the sample's
        for (int n = 1; n <= allocations; ++n) {
            SCOPED_TRACE(std::string(c.tag) + " allocation " + std::to_string(n));
            expect_failed_allocation_told(c.loopback, c.transmit, c.tag, c.psid, static_cast<unsigned>(n));
        }
        SCOPED_TRACE(c.tag);
        test_console::clear();
        j2735_demo_alloc_fail_at(static_cast<unsigned>(allocations + 1));
        const size_t before = linux_malloc_block_count();
        EXPECT_EQ(run(c.loopback, {}), -1);
        EXPECT_EQ(linux_malloc_block_count(), before);
        EXPECT_TRUE(has("decode error..."));
        EXPECT_FALSE(has(line));
        j2735_demo_alloc_fail_at(0);
    }
}

// The nine receivers at once, each on its own PSID, and the nine transmitters on the same air:
// each frame as the radio gets it, asn1c's reading of it, and each receiver's print-out equal
// to the sample as the transmitter printed it but for the message id.
TEST_F(J2735Members, AllNineGoOverTheAir) {
    v2x_standin::air(true);
    std::vector<std::unique_ptr<background>> receivers;
    for (const member_case& c : members())
        receivers.push_back(std::make_unique<background>([&c] { return run(c.receive, {c.psid}); }, kConsoleStack));
    ASSERT_TRUE(eventually([] { return count_line(lines(), "waiting 5s to recv wsm packets") == 9; }))
        << test_console::output();
    // The nine sends follow each other with nothing between them, well inside the receivers'
    // 5 s windows however slow the build; what they sent is judged after.
    for (const member_case& c : members())
        EXPECT_EQ(run(c.transmit, {c.psid, "12", "18", "FF:FF:FF:FF:FF:FF", "0", "1"}), 0) << c.tag;
    const std::vector<v2x_standin::sent_frame> sent = v2x_standin::sent();
    ASSERT_EQ(sent.size(), members().size());
    for (size_t i = 0; i < sent.size(); ++i) [&] {
        const member_case& c = members()[i];
        SCOPED_TRACE(c.tag);
        const v2x_standin::sent_frame& f = sent[i];
        EXPECT_EQ(f.params.channel_id.channel_num, 178);
        EXPECT_EQ(f.params.datarate, 12);
        ASSERT_GT(f.data.size(), c.frame_length + 2);
        const std::vector<uint8_t> frame(f.data.end() - static_cast<long>(c.frame_length), f.data.end());
        // The WSM's length field just before the frame: one octet below 128, two above.
        if (c.frame_length < 128)
            EXPECT_EQ(f.data[f.data.size() - c.frame_length - 1], c.frame_length);
        else
            EXPECT_EQ(((f.data[f.data.size() - c.frame_length - 2] & 0x7Fu) << 8) | f.data[f.data.size() - c.frame_length - 1],
                      c.frame_length);
        const std::string outer = asn_converter::run("MessageFrame", frame);
        EXPECT_NE(outer.find("<messageId>" + std::to_string(c.message_id) + "</messageId>"), std::string::npos) << outer;
        EXPECT_EQ(asn_converter::per_of_xer("MessageFrame", outer), frame);
        const std::vector<uint8_t> value = asn_converter::octets(outer, "value");
        const std::string inner = asn_converter::run(c.pdu, value);
        EXPECT_NE(inner.find(std::string("<") + c.pdu + ">"), std::string::npos) << inner;
        EXPECT_EQ(asn_converter::per_of_xer(c.pdu, inner), value);
    }();
    for (auto& r : receivers) {
        ASSERT_TRUE(r->wait());
        EXPECT_EQ(r->result(), 0);
        if (kStackBound) EXPECT_LT(r->stack_used(), kConsoleStack);
    }
    const std::vector<std::string> out = lines();
    for (const member_case& c : members()) [&] {
        SCOPED_TRACE(c.tag);
        const std::string tag = c.tag;
        EXPECT_EQ(count_line(out, "cmd_tx" + form_of(tag) + " command executed successfully."), 1u);
        EXPECT_EQ(count_line(out, "wsm data len = " + std::to_string(c.frame_length)), 1u);
        const auto records = records_of(c, out);
        ASSERT_EQ(records.size(), 2u) << test_console::output();
        EXPECT_EQ(records[0][0], "message_id = 0");
        EXPECT_EQ(records[1][0], "message_id = " + std::to_string(c.message_id));
        for (const auto& r : c.tx_runs) EXPECT_TRUE(holds_run(records[0], r)) << r.front() << "\n" << joined(records[0]);
        std::vector<std::string> received = records[1];
        received[0] = records[0][0];
        EXPECT_EQ(received, records[0]);
    }();
    EXPECT_EQ(count_line(out, "wme_wsm_service to del success"), 9u);
    EXPECT_EQ(count_line(out, "wsm_send success"), 9u);
    EXPECT_TRUE(wsm_table_empty());
}

// Records the samples do not make: a class, lane, term, snapshot or propulsion choice of 0,
// a PVD without snapshots, an approach in place of a lane.
TEST_F(J2735Members, ChoicesOfNothingPrintAsTold) {
    struct printed_case {
        const char* name;
        std::function<void()> show;
        std::vector<std::string> present;   // a run of consecutive lines
        std::vector<std::string> absent;    // prefixes no line may have
        const char* last;                   // the last line, or null
    };
    const printed_case cases[] = {
        {"pvd without snapshots, class 0",
         [] {
             pvd_standard_item p{};
             p.mask_probe_ID = 1;
             p.probe_ID.mask_owner_code = 1;
             j2735_demo_set_text(p.probe_ID.owner_code, sizeof p.probe_ID.owner_code, "wefo123123");
             _show_pvd_standard_item(&p);
         },
         {kPvdHeader, "message_id = 0", "probe_ID->owner_code = wefo123123",
          "probe_ID->vehicle_class_choice = VEHICLE_CLASS_NOTHING", "start_vector.longitude = 0",
          "start_vector.lat = 0", "snapshots_num = 0"},
         {"probe_ID->vehicle_class =", "probe_ID->entity_id", "snapshots[", "time_stamp", "==="},
         "snapshots_num = 0"},
        {"ica lane choice 0",
         [] {
             ica_standard_item c{};
             c.eventFlag = 8;
             _show_ica_standard_item(&c);
         },
         // The identifier's items always print and end with a tab, not a newline.
         {"id[0] = 0\tid[1] = 0\tid[2] = 0\tid[3] = 0\tintersectionID.id = 0", "events = 8",
          "==============================="},
         {"laneNumber", "part_one.", "path_history->", "intersectionID.region"},
         nullptr},
        {"ica approach",
         [] {
             ica_standard_item c{};
             c.laneNumber = {APPROACHORLANE_APPROACH, 15, 0};
             _show_ica_standard_item(&c);
         },
         {"laneNumber.choice = APPROACHORLANE_APPROACH", "laneNumber.approach = 15", "events = 0"},
         {"laneNumber.lane"},
         nullptr},
        {"pdm term and snapshot choice 0",
         [] {
             pdm_standard_item p{};
             p.tx_interval = 5;
             _show_pdm_standard_item(&p);
         },
         {"directions = 0", "tx_interval = 5", "==============================="},
         {"term_", "snapshot_", "data_elements", "time_stamp"},
         nullptr},
        {"pdm term distance",
         [] {
             pdm_standard_item p{};
             p.term_choice = PDM_TERM_TERM_DISTANCE;
             p.term_distance = 30000;
             _show_pdm_standard_item(&p);
         },
         {"term_choice = TERM_DISTANCE", "term_distance = 30000", "tx_interval = 0"},
         {"term_time"},
         nullptr},
        {"psm propulsion 0",
         [] {
             psm_standard_item p{};
             p.mask_propulsion = 1;
             p.propulsion.motor = 5;
             _show_psm_standard_item(&p);
         },
         {"speed = 0", "heading = 0", "==============================="},
         {"propulsion.", "accelSet.", "path_history->", "position.elevation"},
         nullptr},
        {"csr and eva without identifier",
         [] {
             csr_standard_item c{};
             _show_csr_standard_item(&c);
             eva_standard_item e{};
             _show_eva_standard_item(&e);
         },
         {"==========CSR Message==========", "message_id = 0", "===============================",
          "==========EVA Message==========", "message_id = 0", "==============================="},
         {"id[", "msg_cnt", "detail."},
         nullptr},
    };
    for (const printed_case& c : cases) {
        SCOPED_TRACE(c.name);
        test_console::clear();
        c.show();
        const std::vector<std::string> out = lines();
        EXPECT_TRUE(holds_run(out, c.present)) << test_console::output();
        for (const std::string& p : c.absent) EXPECT_EQ(count_prefix(out, p), 0u) << p;
        if (c.last) EXPECT_EQ(out.back(), c.last);
    }
}

TEST_F(J2735Members, LoopbacksAndTransmittersFitTheConsoleStack) {
    for (const member_case& c : members()) {
        SCOPED_TRACE(c.tag);
        background loop([&c] { return run(c.loopback, {}); }, kConsoleStack);
        background tx([&c] { return run(c.transmit, {c.psid, "12", "18", "FF:FF:FF:FF:FF:FF", "0", "1"}); },
                      kConsoleStack);
        ASSERT_TRUE(loop.wait());
        ASSERT_TRUE(tx.wait());
        EXPECT_EQ(loop.result(), 0);
        EXPECT_EQ(tx.result(), 0);
        if (kStackBound) {
            EXPECT_LT(loop.stack_used(), kConsoleStack);
            EXPECT_LT(tx.stack_used(), kConsoleStack);
        }
    }
}

// A short sentence goes out at its own length, and its print-out still shows all 1,023 bytes:
// the sentence's, then zeros.
TEST_F(J2735Members, AShortNmeaSentenceTravelsAtItsLengthAndPrintsWhole) {
    auto item = std::make_unique<nmea_standard_item>();
    std::memcpy(item->payload, "$GPGGA", 6);
    std::vector<unsigned char> frame(kJ2735DemoFrameSize);
    size_t length = 0;
    ASSERT_EQ(j2735r63_nmea_encode(item.get(), frame.data(), frame.size(), &length, 0), 0);
    frame.resize(length);
    const std::string xer = asn_converter::run("MessageFrame", frame);
    const std::string inner = asn_converter::run("NMEAcorrections", asn_converter::octets(xer, "value"));
    EXPECT_NE(inner.find("<payload>24 47 50 47 47 41</payload>"), std::string::npos) << inner;
    auto back = std::make_unique<nmea_standard_item>();
    ASSERT_EQ(j2735r63_nmea_decode(back.get(), frame.data(), frame.size(), 0), 0);
    test_console::clear();
    _show_nmea_standard_item(back.get());
    std::string payload = "payload = 24 47 50 47 47 41 ";
    for (int i = 6; i < 1023; ++i) payload += "0 ";
    EXPECT_TRUE(holds_run(lines(), {"message_id = 24", payload, "==============================="})) << test_console::output();
}

}  // namespace
