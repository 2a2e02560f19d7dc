// Path history and full position vector frames on their own.
#include <gtest/gtest.h>

#include <FullPositionVector.h>
#include <PathHistory.h>
#include <PathHistoryPoint.h>
#include <per_decoder.h>
#include <per_encoder.h>

#include <cstring>

#include "j2735/j2735_codec.h"
#include "j2735/position_frames.h"
#include "tests/j2735/j2735_test_support.h"

namespace {

class PositionFrames : public J2735Test {};

// The record passes through asn1c's own UPER coder between the two converters, so they are checked
// against real bits and not only against each other.
TEST_F(PositionFrames, PathHistoryWithoutInitialPositionDecodesWithout) {
    path_history_point_item points[2] = {};
    // -131072 is -2^17, the lowest value an 18-bit signed offset holds. Time offsets start at 1 in
    // J2735, so both crumbs need one although no check below reads it.
    points[0].lat_offset = -131072;
    points[0].time_offset = points[1].time_offset = 1;
    points[1].mask_heading = 1;
    points[1].heading = 239;
    path_history_item in{0, 1, 0, nullptr, 0x81, 2, points};
    auto ph = j2735::make<PathHistory_t>();
    ASSERT_EQ(j2735r63_path_history_encode(ph, &in), 0) << console();
    std::vector<uint8_t> buf(256);
    asn_enc_rval_t er = uper_encode_to_buffer(&asn_DEF_PathHistory, ph, buf.data(), buf.size());
    ASSERT_GT(er.encoded, 0);
    PathHistory_t* back = nullptr;
    // The encoder counts in bits, so the length is rounded up to whole bytes: 81 bits would give
    // 88 / 8 = 11. As back starts null, asn1c allocates the structure and the test must free it.
    ASSERT_EQ(uper_decode_complete(nullptr, &asn_DEF_PathHistory, reinterpret_cast<void**>(&back), buf.data(), (er.encoded + 7) / 8).code,
              RC_OK);
    path_history_item out;
    // Filled with 0xFF first, so that a mask or pointer which decode left unwritten would fail the
    // checks for 0 and null below.
    std::memset(&out, 0xFF, sizeof(out));
    ASSERT_EQ(j2735r63_path_history_decode(&out, back), 0);
    EXPECT_EQ(out.mask_initial_position, 0);
    EXPECT_EQ(out.initial_position, nullptr);
    EXPECT_EQ(out.mask_curr_gps_status, 1);
    EXPECT_EQ(out.curr_gps_status, 0x81);
    ASSERT_EQ(out.crumb_data_num, 2);
    EXPECT_EQ(out.crumb_data[0].lat_offset, -131072);
    EXPECT_EQ(out.crumb_data[0].mask_heading, 0);
    EXPECT_EQ(out.crumb_data[1].heading, 239);
    // out itself is on the stack: this releases what decode attached to it. The two asn1c trees
    // are separate allocations with their own calls.
    j2735r63_path_history_free_struct(&out);
    j2735::free_struct(&asn_DEF_PathHistory, back);
    j2735::free_struct(&asn_DEF_PathHistory, ph);
}

TEST_F(PositionFrames, NullArgumentsOfThePointConverters) {
    auto point = j2735::make<PathHistoryPoint_t>();
    path_history_point_item item{};
    EXPECT_EQ(j2735r63_path_history_point_encode(point, nullptr), -FAIL);
    EXPECT_EQ(j2735r63_path_history_point_decode(&item, nullptr), -FAIL);
    j2735r63_path_history_free_struct(nullptr);
    // The console gathers the output of all three calls, so this also fixes their order and shows
    // that nothing else was printed.
    EXPECT_EQ(console(),
              "Error: PathHistoryPoint encode input is NULL...\n"
              "Error: PathHistoryPoint decode input is NULL...\n"
              "[PH] Error: j2735r63_path_history_free_struct() input is NULL\n");
    j2735::free_struct(&asn_DEF_PathHistoryPoint, point);
}

TEST_F(PositionFrames, FullPositionVectorReplacements) {
    full_position_vector_item in{};
    in.mask_heading = in.mask_speed = in.mask_pos_confidence = in.mask_elevation = 1;
    // The latitude is above 900000000 and the longitude one below its minimum of -1799999999. Both
    // become their "unavailable" values and the call still returns 0.
    in.lat = 950000000;
    in.longitude = -1800000000;
    in.heading = 30000;
    in.speed = {9, 9000};
    // Members are replaced one by one: 16 is past the 0~15 range and becomes 0, while the 3 beside
    // it is kept.
    in.pos_confidence = {16, 3};
    in.elevation = 61439;
    auto fpv = j2735::make<FullPositionVector_t>();
    ASSERT_EQ(j2735r63_full_position_vector_encode(fpv, &in), 0);
    EXPECT_EQ(fpv->lat, 900000001);
    EXPECT_EQ(fpv->Long, 1800000001);
    EXPECT_EQ(*fpv->heading, 28800);
    EXPECT_EQ(fpv->speed->transmisson, 7);
    EXPECT_EQ(fpv->speed->speed, 8191);
    EXPECT_EQ(fpv->posConfidence->pos, 0);
    EXPECT_EQ(fpv->posConfidence->elevation, 3);
    EXPECT_EQ(fpv->utcTime, nullptr);
    EXPECT_EQ(*fpv->elevation, 61439);
    j2735::free_struct(&asn_DEF_FullPositionVector, fpv);

    in.elevation = 61440;  // outside Elevation: replaced by a value the UPER encoder refuses
    fpv = j2735::make<FullPositionVector_t>();
    ASSERT_EQ(j2735r63_full_position_vector_encode(fpv, &in), 0);
    std::vector<uint8_t> buf(128);
    EXPECT_LT(uper_encode_to_buffer(&asn_DEF_FullPositionVector, fpv, buf.data(), buf.size()).encoded, 0);
    j2735::free_struct(&asn_DEF_FullPositionVector, fpv);
}

}  // namespace
