// Values outside their J2735 range in the PVD, PSM, PDM, ICA, CSR, NMEA and RTCM messages:
// refused with their code and line before anything is sent.
#include <gtest/gtest.h>

#include <functional>

#include "tests/j2735/j2735_test_support.h"
#include "tests/j2735/message_samples.h"

namespace {

using namespace message_samples;

// One row of the table: a change to a full sample and what the encoder must answer. The row holds
// a function rather than a sample, because the samples point into themselves and are best built
// where they are used.
struct Refusal {
    const char* name;
    // Takes only the length output, which lets the test see whether a refusal wrote to it; the
    // sample and the buffer stay inside the call.
    std::function<int(size_t* out)> encode;  // a full sample, changed, encoded
    // The exact negative code, kRange or kEncode, so a refusal for the wrong reason fails the row
    // too.
    int rc;
    // Compared as a prefix. Rows whose line goes on with text that is not fixed here stop early,
    // such as "[VehicleStatus] Error: " or the ones ending in "...at ".
    const char* lines;  // the console from its start
};

// The encoder of Sample's record after change.
template <typename Sample, typename Record>
std::function<int(size_t*)> changed(int (*encode)(Record*, unsigned char*, size_t, size_t*, unsigned char),
                                    std::function<void(Sample&)> change) {
    // Both arguments are captured by value because the returned function runs after changed() has
    // ended. Sample is named at the call and Record is deduced from the encoder, so a row that
    // pairs a sample with another message's encoder does not compile.
    return [encode, change](size_t* out) {
        // A new sample on each call, so no row sees another's change. It is built here and changed
        // by reference since its item points at its own arrays, and it stays alive until the
        // encoder has returned.
        Sample s;
        change(s);
        // Much more room than the full samples take, so the refusal comes from the changed value
        // and not from a short buffer. The RTCM sample's messages, for instance, come to 1023 + 1
        // + 2 + 3 + 4 = 1033 bytes.
        std::vector<uint8_t> buf(8192);
        return encode(&s.item, buf.data(), buf.size(), out, 0);
    };
}

// For a value or a payload length outside its bounds: a seg_num of 40000 against 0~32767, or an
// NMEA payload of 1024 bytes against 1~1023. The encoders return the code negated.
constexpr int kRange = -ELEMENT_OUT_OF_RANGE;
// For a record whose shape is wrong: an element count out of bounds, a null pointer whose mask is
// set, a choice that names no alternative. It is also the answer when only uper_encode stops a
// value, as with the PVD start elevation of -4097; the PSM checks the same elevation itself and
// gives kRange.
constexpr int kEncode = -ENCODE_ERROR;

// Each row starts from the full sample, with its optional parts present, so the spoilt field is
// really looked at. Lines printed before the error are part of the expectation: the PDM encoder
// reports termDistance= 30000 once the distance has passed, so rows failing later begin with it,
// while those failing at the term itself do not. Counts such as 33 snapshots, 33 data elements or
// 6 RTCM messages go one beyond the sample's array of 32 or 5, so they have to be refused before
// the entries are read.
const Refusal kRefusals[] = {
    {"pvd_no_snapshots", changed<pvd_sample>(j2735r63_pvd_encode, [](pvd_sample& s) { s.item.snapshots_num = 0; }), kEncode,
     "[PVD] Error: snapshots SEQUENCE OF input is error\n"},
    {"pvd_33_snapshots", changed<pvd_sample>(j2735r63_pvd_encode, [](pvd_sample& s) { s.item.snapshots_num = 33; }), kEncode,
     "[PVD] Error: snapshots SEQUENCE OF input is error\n"},
    {"pvd_seg_num", changed<pvd_sample>(j2735r63_pvd_encode, [](pvd_sample& s) { s.item.seg_num = 40000; }), kRange,
     "[PVD] Error: seg_num is 0~32767, but your input is 40000\n"},
    {"pvd_time_stamp", changed<pvd_sample>(j2735r63_pvd_encode, [](pvd_sample& s) { s.item.time_stamp = 527041; }), kRange,
     "[PVD] Error: time_stamp is 0~527040, but your input is 527041\n"},
    {"pvd_light_bar", changed<pvd_sample>(j2735r63_pvd_encode, [](pvd_sample& s) { s.snapshots[0].data_set.light_bar = 8; }), kRange,
     "[VehicleStatus] Error: "},
    {"pvd_start_month", changed<pvd_sample>(j2735r63_pvd_encode, [](pvd_sample& s) { s.times[0].month = 13; }), kRange,
     "[FPV] Error: anchorPoint->utc_time->month is 0~12, but your input is 13\n"},
    {"pvd_elevation", changed<pvd_sample>(j2735r63_pvd_encode, [](pvd_sample& s) { s.item.start_vector.elevation = -4097; }), kEncode,
     "[PVD]: Error for uper_encode()1 ...at "},
    {"pvd_safety_events", changed<pvd_sample>(j2735r63_pvd_encode, [](pvd_sample& s) { s.snapshots[0].safety_ext.events = 8192; }), kRange,
     "[VSE] Error: events is 0~8191, but your input is 8192\n"},
    {"psm_basic_type", changed<psm_sample>(j2735r63_psm_encode, [](psm_sample& s) { s.item.basicType = 5; }), kRange,
     "[PSM] Error: basicType is 0~4, but your input is 5\n"},
    {"psm_msg_cnt", changed<psm_sample>(j2735r63_psm_encode, [](psm_sample& s) { s.item.msgCnt = 128; }), kRange,
     "[PSM] Error: msgCnt is 0~127, but your input is 128\n"},
    {"psm_speed", changed<psm_sample>(j2735r63_psm_encode, [](psm_sample& s) { s.item.speed = 8192; }), kRange,
     "[PSM] Error: speed is 0~8191, but your input is 8192\n"},
    {"psm_heading", changed<psm_sample>(j2735r63_psm_encode, [](psm_sample& s) { s.item.heading = 28801; }), kRange,
     "[PSM] Error: heading is 0~28800, but your input is 28801\n"},
    {"psm_position", changed<psm_sample>(j2735r63_psm_encode, [](psm_sample& s) { s.item.position.elevation = -4097; }), kRange,
     "Error: ELEMENT_OUT_OF_RANGE. (3)elevation: your input is out of range -4097 (-4096~61439)\n"},
    {"psm_yaw", changed<psm_sample>(j2735r63_psm_encode, [](psm_sample& s) { s.item.accelSet.yaw = -32768; }), kRange,
     "[PSM] Error: accelSet->yaw is -32767~32767, but your input is -32768\n"},
    {"psm_crumbs", changed<psm_sample>(j2735r63_psm_encode, [](psm_sample& s) { s.item.pathHistory.crumb_data_num = 24; }), kEncode,
     "[PH] Error: crumb_data SEQUENCE OF input is error\n"},
    {"psm_prediction", changed<psm_sample>(j2735r63_psm_encode, [](psm_sample& s) { s.item.pathPrediction.confidence = 201; }), kRange,
     "[PSM] Error: pathPrediction.confidence is 0~200, but your input is 201\n"},
    {"psm_no_propulsion_choice", changed<psm_sample>(j2735r63_psm_encode, [](psm_sample& s) { s.item.propulsion.propelled_information_choice = 0; }),
     kEncode, "[PSM]: Error for uper_encode()1 ...at "},
    {"psm_use_state", changed<psm_sample>(j2735r63_psm_encode, [](psm_sample& s) { s.item.useState = 512; }), kRange,
     "[PSM] Error: useState is 0~511, but your input is 512\n"},
    {"psm_cross_state", changed<psm_sample>(j2735r63_psm_encode, [](psm_sample& s) { s.item.crossState = 2; }), kRange,
     "[PSM] Error: crossState is 0~1, but your input is 2\n"},
    {"psm_sizing", changed<psm_sample>(j2735r63_psm_encode, [](psm_sample& s) { s.item.sizing = 32; }), kRange,
     "[PSM] Error: sizing is 0~31, but your input is 32\n"},
    {"psm_animal", changed<psm_sample>(j2735r63_psm_encode, [](psm_sample& s) { s.item.animalType = 4; }), kRange,
     "[PSM] Error: animalType is 0~3, but your input is 4\n"},
    {"pdm_term_distance_high",
     changed<pdm_sample>(j2735r63_pdm_encode, [](pdm_sample& s) { s.item.term_distance = 30001; }), kRange,
     "[PDM] Error: term_distance is 1~30000, but your input is 30001\n"},
    {"pdm_term_distance_zero", changed<pdm_sample>(j2735r63_pdm_encode, [](pdm_sample& s) { s.item.term_distance = 0; }), kRange,
     "[PDM] Error: term_distance is 1~30000, but your input is 0\n"},
    {"pdm_term_time",
     changed<pdm_sample>(j2735r63_pdm_encode, [](pdm_sample& s) { s.item.term_choice = PDM_TERM_TERM_TIME, s.item.term_time = 1801; }), kRange,
     "[PDM] Error: term_time is 1~1800, but your input is 1801\n"},
    {"pdm_snapshot_time2", changed<pdm_sample>(j2735r63_pdm_encode, [](pdm_sample& s) { s.item.snapshot_time.time2 = 62; }), kRange,
     "[PDM] termDistance= 30000\n[PDM] Error: snapshot_time.time2 is 0~61, but your input is 62\n"},
    {"pdm_snapshot_distance",
     changed<pdm_sample>(j2735r63_pdm_encode,
                         [](pdm_sample& s) { s.item.snapshot_choice = PDM_SNAPSHOT_SNAPSHOT_DISTANCE, s.item.snapshot_distance.distance2 = 1024; }),
     kRange, "[PDM] termDistance= 30000\n[PDM] Error: snapshot_distance.distance2 is 0~1023, but your input is 1024\n"},
    {"pdm_no_term", changed<pdm_sample>(j2735r63_pdm_encode, [](pdm_sample& s) { s.item.term_choice = 3; }), kEncode,
     "[PDM]: Error for uper_encode()1 ...at "},
    {"pdm_tx_interval", changed<pdm_sample>(j2735r63_pdm_encode, [](pdm_sample& s) { s.item.tx_interval = 62; }), kRange,
     "[PDM] termDistance= 30000\n[PDM] Error: tx_interval is 0~61, but your input is 62\n"},
    {"pdm_send_all", changed<pdm_sample>(j2735r63_pdm_encode, [](pdm_sample& s) { s.requests[0].sendAll = 2; }), kRange,
     "[PDM] termDistance= 30000\n[PDM] Error: data_elements[0].sendAll's value is 0~1, but your in put length is 2\n"},
    {"pdm_data_type", changed<pdm_sample>(j2735r63_pdm_encode, [](pdm_sample& s) { s.requests[1].dataType = 29; }), kRange,
     "[PDM] termDistance= 30000\n[PDM] Error: data_elements[1].dataType's value is 0~28, but your in put length is 29\n"},
    {"pdm_33_elements", changed<pdm_sample>(j2735r63_pdm_encode, [](pdm_sample& s) { s.item.data_elements_num = 33; }), kEncode,
     "[PDM] termDistance= 30000\n[PDM] Error: data_elements SEQUENCE OF input is error\n"},
    {"ica_msg_cnt", changed<ica_sample>(j2735r63_ica_encode, [](ica_sample& s) { s.item.msg_cnt = 128; }), kRange,
     "[ICA] Error: msg_cnt is 0~127, but your input is 128\n"},
    {"ica_time_stamp", changed<ica_sample>(j2735r63_ica_encode, [](ica_sample& s) { s.item.time_stamp = 600000; }), kRange,
     "[ICA] Error: time_stamp is 0~527040, but your input is 600000\n"},
    {"ica_core_yaw", changed<ica_sample>(j2735r63_ica_encode, [](ica_sample& s) { s.item.part_one.accel_set.yaw = -32768; }), kRange,
     "[BSMcore] Error: accelSet->yaw is -32767~32767, but your input is -32768\n"},
    {"ica_radius", changed<ica_sample>(j2735r63_ica_encode, [](ica_sample& s) { s.item.path_prediction.radius_of_curve = -32768; }), kRange,
     "[ICA] Error: path_prediction.radius_of_curve is -32767~32767, but your input is -32768\n"},
    {"ica_intersection", changed<ica_sample>(j2735r63_ica_encode, [](ica_sample& s) { s.item.intersectionID.id = 65536; }), kRange,
     "Error: ELEMENT_OUT_OF_RANGE. id: your input is out of range 65536 (0~65535)\n"},
    {"ica_region", changed<ica_sample>(j2735r63_ica_encode, [](ica_sample& s) { s.item.intersectionID.region = 70000; }), kRange,
     "Error: ELEMENT_OUT_OF_RANGE. region: your input is out of range 70000 (0~65535)\n"},
    {"ica_no_lane_choice", changed<ica_sample>(j2735r63_ica_encode, [](ica_sample& s) { s.item.laneNumber.approach_or_lane_choice = 0; }),
     kEncode, "[ICA]: Error for uper_encode()1 ...at "},
    {"ica_event_flag", changed<ica_sample>(j2735r63_ica_encode, [](ica_sample& s) { s.item.eventFlag = 8192; }), kRange,
     "[ICA] Error: eventFlag is 0~8191, but your input is 8192\n"},
    {"csr_requested_item", changed<csr_sample>(j2735r63_csr_encode, [](csr_sample& s) { s.requests[1].requestedItem = 17; }), kRange,
     "[CSR] Error: requestedItem's value is 0~16, but your in put length is 17\n"},
    {"csr_no_requests", changed<csr_sample>(j2735r63_csr_encode, [](csr_sample& s) { s.item.requests_num = 0; }), kEncode,
     "[CSR] Error: RequestedItem SEQUENCE OF input is error\n"},
    {"csr_msg_cnt", changed<csr_sample>(j2735r63_csr_encode, [](csr_sample& s) { s.item.msg_cnt = 200; }), kRange,
     "[CSR] Error: msg_cnt is 0~127, but your input is 200\n"},
    {"nmea_rev", changed<nmea_sample>(j2735r63_nmea_encode, [](nmea_sample& s) { s.item.rev = 7; }), kRange,
     "[NMEA] Error: rev is 0~6, but your input is 7\n"},
    {"nmea_word_count", changed<nmea_sample>(j2735r63_nmea_encode, [](nmea_sample& s) { s.item.wdCount = 1024; }), kRange,
     "[NMEA] Error: wdCount is 0~1023, but your input is 1024\n"},
    {"nmea_empty_payload", changed<nmea_sample>(j2735r63_nmea_encode, [](nmea_sample& s) { std::memset(s.item.payload, 0, sizeof(s.item.payload)); }),
     kRange, "[NMEA] Error: payload's length is 1~1023, but your in put length is 0\n"},
    {"nmea_payload_too_long", changed<nmea_sample>(j2735r63_nmea_encode, [](nmea_sample& s) { s.item.payload_length = 1024; }), kRange,
     "[NMEA] Error: payload's length is 1~1023, but your in put length is 1024\n"},
    {"rtcm_msg_cnt", changed<rtcm_sample>(j2735r63_rtcm_encode, [](rtcm_sample& s) { s.item.msg_cnt = 128; }), kRange,
     "[RTCM] Error: msg_cnt is 0~127, but your input is 128\n"},
    {"rtcm_rev", changed<rtcm_sample>(j2735r63_rtcm_encode, [](rtcm_sample& s) { s.item.rev = 4; }), kRange,
     "[RTCM] Error: rev is 0~3, but your input is 4\n"},
    {"rtcm_no_anchor", changed<rtcm_sample>(j2735r63_rtcm_encode, [](rtcm_sample& s) { s.item.anchorPoint = nullptr; }), kEncode,
     "[RTCM] Error: anchorPoint is NULL\n"},
    {"rtcm_no_header", changed<rtcm_sample>(j2735r63_rtcm_encode, [](rtcm_sample& s) { s.item.rtcmHeader = nullptr; }), kEncode,
     "[RTCM] Error: rtcmHeader is NULL\n"},
    {"rtcm_status", changed<rtcm_sample>(j2735r63_rtcm_encode, [](rtcm_sample& s) { s.header.status = 8; }), kRange,
     "[RTCM] Error: rtcm->rtcmHeader->status is 0~7, but your input is 8\n"},
    {"rtcm_six_messages", changed<rtcm_sample>(j2735r63_rtcm_encode, [](rtcm_sample& s) { s.item.msgs_num = 6; }), kEncode,
     "[RTCM] Error: RTCMmessage SEQUENCE OF input is error\n"},
    {"rtcm_empty_message", changed<rtcm_sample>(j2735r63_rtcm_encode, [](rtcm_sample& s) { s.msgs[0] = {}; }), kRange,
     "[RTCM] Error: rtcm_message's length is 1~1023, but your in put length is 0\n"},
};

// WithParamInterface is added beside J2735Test, which already brings the gtest fixture, so the
// rows share its console and its helpers. The class also serves a plain TEST_F below; that one has
// no parameter and must not call GetParam().
class MessageRefusals : public J2735Test, public ::testing::WithParamInterface<Refusal> {};

// Runs once for each row of kRefusals. Three things are checked together: the exact code, an
// untouched length, and the expected text first on the console.
TEST_P(MessageRefusals, EndTheEncodeWithTheirCodeAndLine) {
    // An arbitrary nonzero mark: starting from 0, an encoder that set the length to 0 would look
    // the same as one that left it alone.
    size_t out = 777;
    EXPECT_EQ(GetParam().encode(&out), GetParam().rc);
    // A refusal leaves the caller's length as it was, so callers have to go by the return code and
    // cannot expect a length of zero.
    EXPECT_EQ(out, 777u);
    // With position 0, rfind can match only at the start, so this is a starts-with check: it gives
    // 0 when the console begins with the expected text and npos otherwise, even if the text
    // appears further on. An unexpected line ahead of the error therefore fails the row, while
    // text after it does not.
    EXPECT_EQ(console().rfind(GetParam().lines, 0), 0u) << console();
}

// The row's name becomes the end of the test's name, as in
// J2735/MessageRefusals.EndTheEncodeWithTheirCodeAndLine/pvd_seg_num, so one row can be run by
// filter. gtest takes only letters, digits and underscores there and wants each name once, which
// binds the name of a new row.
INSTANTIATE_TEST_SUITE_P(J2735, MessageRefusals, ::testing::ValuesIn(kRefusals), [](const auto& info) { return std::string(info.param.name); });

// The status check is the RTCM message's own: the BSM's RTCM package sends any status byte.
TEST_F(MessageRefusals, RtcmStatusAboveSevenTravelsInABsm) {
    bsm_samples::sample s;
    s.add(SUPPLEMENTAL_VEHICLE_EXT);
    // One above the highest status the RTCM message takes; the rtcm_status row puts the same 8
    // into that message and expects kRange.
    s.suve.the_rtcm.rtcm_header.status = 8;
    int rc;
    bsm_standard_item* back = decode(encode(&s.bsm), &rc);
    // This has to end the test, not just note the failure, because the next line reads through the
    // decoded record.
    ASSERT_EQ(rc, 0) << console();
    // Only one extension was added, so it comes back as the first entry of partII.
    EXPECT_EQ(back->partII[0].suve->the_rtcm.rtcm_header.status, 8);
    // The decoded record is this test's to free, together with the parts it points to.
    j2735r63_bsm_free_struct(back);
}

}  // namespace
