/*
 * Encodes sample records, decodes the frames and compares the result with what went in. A table of
 * fixtures drives the round trip, in which the second encode must give the same bytes as the
 * first. Since that alone would miss a mistake made alike in both directions, another test
 * compares decoded fields with literal values. The remaining tests fix the console lines, the
 * handling of null arguments, a short output buffer and the byte dump. Console text builds up
 * within a test, so a test that checks two outputs clears it in between.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>

#include "tests/j2735/bsm_samples.h"
#include "tests/j2735/j2735_test_support.h"

namespace {

using bsm_samples::sample;

// The core data's values, without the record's padding (which carries nothing).
auto core_fields(const bsm_core_data& c) {
    const auto& a = c.accel_set;
    const auto& b = c.brakes;
    // The id is copied with its explicit size, so all its bytes are compared, including zeros. A
    // bare pointer in the tuple would compare addresses.
    return std::make_tuple(c.msg_cnt, std::string(reinterpret_cast<const char*>(c.id), sizeof(c.id)), c.sec_mark, c.lat, c.longitude,
                           c.elev, c.accuracy.semi_major, c.accuracy.semi_minor, c.accuracy.orientation, c.transmission_state,
                           c.speed, c.heading, c.angle, a.longitude, a.lat, a.vert, a.yaw, b.wheel_brakes, b.traction, b.abs, b.scs,
                           b.brake_boost, b.aux_brakes, c.size.width, c.size.length);
}

// A named way to build a record. build receives a fresh sample with core data only, and an empty
// build leaves it so.
struct Fixture {
    const char* name;
    std::function<void(sample&)> build;
    size_t frame_size;  // 0: not fixed
};

const Fixture kFixtures[] = {
    {"core only", [](sample&) {}, 0},
    {"vehicle safety", [](sample& s) { s.add(VEHICLE_SAFETY_EXT); }, 95},
    {"special vehicle", [](sample& s) { s.add(SPECIAL_VEHICLE_EXT); }, 0},
    {"supplemental", [](sample& s) { s.add(SUPPLEMENTAL_VEHICLE_EXT); }, 0},
    {"all three",
     [](sample& s) {
         // The order decides which index each extension has in the decoded record, and the test
         // compares them entry by entry.
         s.add(VEHICLE_SAFETY_EXT);
         s.add(SPECIAL_VEHICLE_EXT);
         s.add(SUPPLEMENTAL_VEHICLE_EXT);
     },
     0},
    {"regional bit set", [](sample& s) { s.bsm.mask_regional = 1; }, 0},
};

// Runs the round trip once for each Fixture, with the console capture of J2735Test.
class BsmFixtures : public J2735Test, public ::testing::WithParamInterface<Fixture> {};

// Record to frame to record: the decoded record encodes to the same bytes, keeps its parts and
// carries message id 20; a regional bit is neither sent nor kept.
TEST_P(BsmFixtures, RoundTripsBitExact) {
    sample s;
    GetParam().build(s);
    int rc;
    std::vector<uint8_t> frame = encode(&s.bsm, &rc);
    ASSERT_EQ(rc, 0) << console();
    if (GetParam().frame_size) {
        EXPECT_EQ(frame.size(), GetParam().frame_size);
    }
    // The frame opens with the message id in two bytes, high byte first: 00 14 is 20.
    EXPECT_EQ(frame[0], 0x00);
    EXPECT_EQ(frame[1], 0x14);  // messageId 20

    bsm_standard_item* back = decode(frame, &rc);
    ASSERT_EQ(rc, 0) << console();
    EXPECT_EQ(back->message_id, 20);
    // Holds for the row that sets the bit as well, so the comparison is with 0 and not with the
    // sample's mask.
    EXPECT_EQ(back->mask_regional, 0);
    EXPECT_EQ(back->mask_partII, s.bsm.mask_partII);
    // Fatal, because the loop below uses this count to index both records.
    ASSERT_EQ(back->partII_num, s.bsm.partII_num);
    for (unsigned i = 0; i < back->partII_num; ++i) {
        EXPECT_EQ(back->partII[i].partII_id, s.parts[i].partII_id);
        // Only presence is compared, since the decoded record has its own storage and the
        // addresses always differ.
        EXPECT_EQ(back->partII[i].vse != nullptr, s.parts[i].vse != nullptr);
        EXPECT_EQ(back->partII[i].spve != nullptr, s.parts[i].spve != nullptr);
        EXPECT_EQ(back->partII[i].suve != nullptr, s.parts[i].suve != nullptr);
    }
    EXPECT_EQ(core_fields(back->core_data), core_fields(s.bsm.core_data));
    // The decoder sets 20 here while the sample left 0, so the field is put back for the second
    // encode to start from the same input.
    back->message_id = 0;
    EXPECT_EQ(encode(back), frame);
    j2735r63_bsm_free_struct(back);
}

INSTANTIATE_TEST_SUITE_P(Bsm, BsmFixtures, ::testing::ValuesIn(kFixtures), [](const auto& info) {
    // googletest allows only letters, digits and underscores in test names, so "core only" becomes
    // "core_only". Two names that differ only in such characters would collide.
    std::string name = info.param.name;
    for (char& c : name)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
});

// For tests without a table; it adds nothing to J2735Test but the suite name.
class Bsm : public J2735Test {};

// Compares fields from each extension with the literals set in the sample. A pair of fields
// swapped by both encoder and decoder would pass the byte comparison but fail here.
TEST_F(Bsm, DecodedExtensionsKeepTheirValues) {
    sample s;
    s.add(VEHICLE_SAFETY_EXT);
    s.add(SPECIAL_VEHICLE_EXT);
    s.add(SUPPLEMENTAL_VEHICLE_EXT);
    int rc;
    bsm_standard_item* back = decode(encode(&s.bsm), &rc);
    ASSERT_EQ(rc, 0) << console();

    const vehicle_safety_extensions_item* vse = back->partII[0].vse;
    EXPECT_EQ(vse->events, 1024);
    EXPECT_EQ(vse->lights, 256);
    // Fatal, as the lines below read through this pointer.
    ASSERT_NE(vse->path_history, nullptr);
    const full_position_vector_item* fpv = vse->path_history->initial_position;
    ASSERT_NE(fpv, nullptr);
    EXPECT_EQ(fpv->elevation, -4095);
    EXPECT_EQ(fpv->utc_time->offset, 840);
    EXPECT_EQ(fpv->utc_time->year, 2016);
    EXPECT_EQ(vse->path_history->crumb_data[0].lat_offset, 131071);
    // The sample never sets this mask, so an absent element must also decode as absent.
    EXPECT_EQ(vse->path_history->mask_curr_gps_status, 0);

    const special_vehicle_extensions_item* spve = back->partII[1].spve;
    EXPECT_EQ(spve->vehicle_alerts.events.event, 1024);
    EXPECT_EQ(spve->description.priority, 'a');
    EXPECT_EQ(spve->description.heading, 8);
    const trailer_unit_description_item& unit = spve->trailers.units[0];
    EXPECT_EQ(unit.rear_wheel_offset, -2048);
    EXPECT_EQ(unit.elevation_offset, 192);
    EXPECT_EQ(unit.crumb_data[0].position_offset.y, -2048);
    EXPECT_EQ(unit.crumb_data[0].heading, 240);

    const supplemental_vehicle_extensions_item* suve = back->partII[2].suve;
    EXPECT_EQ(suve->class_details.responder_type, 9729);
    EXPECT_EQ(suve->weather_probe.rain_rates.status_rear, 2);
    EXPECT_EQ(suve->obstacle.vert_event, 31);
    EXPECT_EQ(suve->obstacle.date_time.offset, -840);
    EXPECT_EQ(suve->speed_profile_num, 20);
    // The last of the 20 reports: 19 + 12 = 31.
    EXPECT_EQ(suve->speed_profile[19], 31);
    EXPECT_EQ(suve->the_rtcm.msgs_num, 2);
    EXPECT_STREQ(suve->the_rtcm.msgs[1].rtcm_message, "correction two");
    EXPECT_EQ(suve->the_rtcm.rtcm_header.offset_set.ant_offset_y, -256);
    j2735r63_bsm_free_struct(back);
}

// The last argument switches on the progress lines. With 0, as in the other tests, success is not
// expected to print them.
TEST_F(Bsm, PrintsTheLayersLinesOnRequest) {
    sample s;
    std::vector<uint8_t> buf(200);
    size_t out = 0;
    ASSERT_EQ(j2735r63_bsm_encode(&s.bsm, buf.data(), buf.size(), &out, 1), 0);
    EXPECT_EQ(console(), "[BSM] Encoded success...\n");
    // Without this the encoder's line would still stand before the decoder's in the comparison
    // below.
    test_console::clear();
    bsm_standard_item back{};
    ASSERT_EQ(j2735r63_bsm_decode(&back, buf.data(), out, 1), 0);
    EXPECT_EQ(console(), "BSM PER decoding...\n");
}

TEST_F(Bsm, NullArgumentsAreRefusedWithTheirLines) {
    std::vector<uint8_t> buf(100);
    size_t out = 0;
    EXPECT_EQ(j2735r63_bsm_encode(nullptr, buf.data(), buf.size(), &out, 0), -ENCODE_ERROR);
    EXPECT_EQ(j2735r63_bsm_decode(nullptr, buf.data(), buf.size(), 0), -DECODE_ERROR);
    j2735r63_bsm_free_struct(nullptr);
    // Compares the whole text, so the three calls must each print one line, in this order. The
    // function names inside the lines differ from those called and are matched as printed.
    EXPECT_EQ(console(),
              "[BSM] Error: bsm_r63_uper_encode() input is NULL\n"
              "[BSM]: Error: output_item is NULL\n"
              "[BSM] Error: free_bsm_struct() input is NULL\n");
}

// The vehicle safety frame takes 95 bytes, so 50 cannot hold it. The encode must fail and leave
// out at its start value.
TEST_F(Bsm, TooSmallOutputBufferLeavesTheLengthAlone) {
    sample s;
    s.add(VEHICLE_SAFETY_EXT);
    std::vector<uint8_t> buf(50);
    size_t out = 12345;
    EXPECT_EQ(j2735r63_bsm_encode(&s.bsm, buf.data(), buf.size(), &out, 0), -ENCODE_ERROR);
    EXPECT_EQ(out, 12345u);
    // Searches for the fixed part only, because the text after "at" is not settled here.
    EXPECT_NE(console().find("[BSM]: Error for uper_encode() ...at "), std::string::npos) << console();
}

// Ten bytes make one full row of eight and a row of two, with two spaces after each byte, the last
// included. A size of 0 prints neither the size line nor a row, only the closing line.
TEST_F(Bsm, DumpPrintsEightBytesARow) {
    unsigned char data[10] = {0, 1, 2, 3, 4, 5, 6, 7, 0xAB, 0xCD};
    EXPECT_EQ(dump_bsm(sizeof(data), data), 0);
    EXPECT_EQ(console(), "size: 10 \n00  01  02  03  04  05  06  07  \nab  cd  \ndump complete \n");
    test_console::clear();
    dump_bsm(0, data);
    EXPECT_EQ(console(), "dump complete \n");
}

}  // namespace
