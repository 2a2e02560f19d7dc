// Values outside their J2735 range: refused with the converter's code and line, or replaced
// by the value the standard gives (the element's "unavailable" value or the nearest bound).
#include <gtest/gtest.h>

#include <functional>

#include "tests/j2735/bsm_samples.h"
#include "tests/j2735/j2735_test_support.h"

namespace {

using bsm_samples::sample;

// Adds the three extensions in a fixed order that the tables below count on: parts[0] holds vse,
// parts[1] spve and parts[2] suve. Changing the order would point rows such as missing_suve, and
// the checks that go through part(), at the wrong extension.
sample& with_all(sample& s) {
    s.add(VEHICLE_SAFETY_EXT);
    s.add(SPECIAL_VEHICLE_EXT);
    s.add(SUPPLEMENTAL_VEHICLE_EXT);
    return s;
}
// These shortcuts return the sample's own storage, which the part II entries point to. A change
// made through them after with_all() therefore reaches the encoder without touching the entry
// itself.
vehicle_safety_extensions_item& vse(sample& s) { return s.vse; }
special_vehicle_extensions_item& spve(sample& s) { return s.spve; }
supplemental_vehicle_extensions_item& suve(sample& s) { return s.suve; }

// One way to spoil a good record, with the return code and console text the encoder must answer
// with.
struct Refusal {
    const char* name;
    // Runs after with_all(), because the fill functions there would overwrite values set earlier.
    // It should break just one thing, since the test compares the first text printed.
    std::function<void(sample&)> change;
    // Written as the encoder returns it, so the error constant is negated here.
    int rc;
    // Compared as a prefix of the console text. A row may stop early where the rest of the line
    // isn't fixed, as after "...at ". The dolly row instead spans two lines.
    const char* line;
};

// Many values sit one step past their bound, such as 8192 for events with 0~8191, so a bound that
// moves by one shows up. Counts such as 9 parts, 24 crumbs, 9 units and 6 RTCM messages exceed the
// sample's arrays by one, so they must be refused before the elements are read. Wrong counts and
// null pointers give ENCODE_ERROR, and so do bad values inside a trailer unit, which add a second
// line. An elevation of 70000 and a vehicle type of 9300 have no range line of their own and are
// refused by uper_encode().
const Refusal kRefusals[] = {
    {"no_parts", [](sample& s) { s.bsm.partII_num = 0; }, -ENCODE_ERROR, "[BSM] Error: partII SEQUENCE OF input is error\n"},
    {"nine_parts", [](sample& s) { s.bsm.partII_num = 9; }, -ENCODE_ERROR, "[BSM] Error: partII SEQUENCE OF input is error\n"},
    {"unknown_part_id", [](sample& s) { s.parts[1].partII_id = 3; }, -ENCODE_ERROR, "[BSM] Error: partII_id is 0~2, but your input is 3\n"},
    {"missing_vse", [](sample& s) { s.parts[0].vse = nullptr; }, -ENCODE_ERROR, "[BSM] Error: vehicle_safety_extensions_item is NULL\n"},
    {"missing_suve", [](sample& s) { s.parts[2].suve = nullptr; }, -ENCODE_ERROR, "[BSM] Error: supplemental_vehicle_extensions_item is NULL\n"},
    {"yaw", [](sample& s) { s.bsm.core_data.accel_set.yaw = -32768; }, -ELEMENT_OUT_OF_RANGE,
     "[BSMcore] Error: accelSet->yaw is -32767~32767, but your input is -32768\n"},
    {"traction", [](sample& s) { s.bsm.core_data.brakes.traction = 4; }, -ELEMENT_OUT_OF_RANGE,
     "[BSMcore] Error: brakes->traction is 0~3, but your input is 4\n"},
    {"brake_boost", [](sample& s) { s.bsm.core_data.brakes.brake_boost = 3; }, -ELEMENT_OUT_OF_RANGE,
     "[BSMcore] Error: brakes->brakeBoost is 0~2, but your input is 3\n"},
    {"elevation", [](sample& s) { s.bsm.core_data.elev = 70000; }, -ENCODE_ERROR, "[BSM]: Error for uper_encode() ...at "},
    {"events", [](sample& s) { vse(s).events = 8192; }, -ELEMENT_OUT_OF_RANGE, "[VSE] Error: events is 0~8191, but your input is 8192\n"},
    {"lights", [](sample& s) { vse(s).lights = 512; }, -ELEMENT_OUT_OF_RANGE, "[VSE] Error: lights is 0~511, but your input is 512\n"},
    {"prediction", [](sample& s) { vse(s).path_prediction.confidence = 201; }, -ELEMENT_OUT_OF_RANGE,
     "[VSE] Error: path_prediction.confidence is 0~200, but your input is 201\n"},
    {"missing_path_history", [](sample& s) { vse(s).path_history = nullptr; }, -ENCODE_ERROR, "[VSE] Error: path_history_item is NULL\n"},
    {"crumbs", [](sample& s) { s.path_history.crumb_data_num = 24; }, -ENCODE_ERROR, "[PH] Error: crumb_data SEQUENCE OF input is error\n"},
    {"missing_initial_position", [](sample& s) { s.path_history.initial_position = nullptr; }, -ENCODE_ERROR,
     "[PH] Error: initial_position is NULL\n"},
    {"month", [](sample& s) { s.utc_time.month = 13; }, -ELEMENT_OUT_OF_RANGE,
     "[FPV] Error: anchorPoint->utc_time->month is 0~12, but your input is 13\n"},
    {"utc_offset", [](sample& s) { s.utc_time.offset = -841; }, -ELEMENT_OUT_OF_RANGE,
     "[FPV] Error: anchorPoint->utc_time->offset is -840~840, but your input is -841\n"},
    {"alert_ssp", [](sample& s) { spve(s).vehicle_alerts.ssp_rights = 32; }, -ELEMENT_OUT_OF_RANGE,
     "[ED] Error: ssp_rights is 0~31, but your input is 32\n"},
    {"event_ssp", [](sample& s) { spve(s).vehicle_alerts.events.ssp_rights = 40; }, -ELEMENT_OUT_OF_RANGE,
     "[ED] Error: ssp_rights is 0~31, but your input is 40\n"},
    {"description_count", [](sample& s) { spve(s).description.description_num = 9; }, -ENCODE_ERROR,
     "[BSM] Error: description_num SEQUENCE OF input is error\n"},
    {"extent", [](sample& s) { spve(s).description.extent = 16; }, -ELEMENT_OUT_OF_RANGE, "[BSM] Error: extent is 0~15, but your input is 16\n"},
    {"trailer_ssp", [](sample& s) { spve(s).trailers.ssp_rights = 32; }, -ELEMENT_OUT_OF_RANGE,
     "[BSM] Error: ssp_rights is 0~31, but your input is 32\n"},
    {"connection_pivots", [](sample& s) { spve(s).trailers.connection.pivots = 2; }, -ELEMENT_OUT_OF_RANGE,
     "[BSM] Error: pivots is 0 or 1, but your input is 2\n"},
    {"units", [](sample& s) { spve(s).trailers.units_num = 9; }, -ENCODE_ERROR, "[BSM] Error: units SEQUENCE OF input is error\n"},
    {"dolly", [](sample& s) { s.units[0].is_dolly = 2; }, -ENCODE_ERROR,
     "[UNITS] Error: isDolly is 0 or 1, but your input is 2\nError: Units_encode error\n"},
    {"rear_pivots", [](sample& s) { s.units[0].rear_pivot.pivots = 5; }, -ENCODE_ERROR,
     "[UNITS] Error: pivots is 0 or 1, but your input is 5\nError: Units_encode error\n"},
    {"trailer_crumbs", [](sample& s) { s.units[0].crumb_data_num = 0; }, -ENCODE_ERROR,
     "[UNITS] Error: crumbData SEQUENCE OF input is error\nError: Units_encode error\n"},
    {"role", [](sample& s) { suve(s).class_details.role = 23; }, -ELEMENT_OUT_OF_RANGE,
     "[BSM] Error: class_details.role is 0~22, but your input is 23\n"},
    {"vehicle_group", [](sample& s) { suve(s).class_details.vehicle_type = 9472; }, -ELEMENT_OUT_OF_RANGE,
     "[BSM] Error: class_details.vehicle_type is 9216 to 9471, but your input is 9472\n"},
    {"vehicle_group_gap", [](sample& s) { suve(s).class_details.vehicle_type = 9300; }, -ENCODE_ERROR,
     "[BSM]: Error for uper_encode() ...at "},
    {"height", [](sample& s) { suve(s).vehicle_data.height = 128; }, -ELEMENT_OUT_OF_RANGE,
     "[BSM] Error: vehicle_data.height is 0~127, but your input is 128\n"},
    {"precipitation", [](sample& s) { suve(s).weather_report.precip_situation = 0; }, -ELEMENT_OUT_OF_RANGE,
     "[BSM] Error: weather_report.precip_situation is 1~15, but your input is 0\n"},
    {"wiper_rate", [](sample& s) { suve(s).weather_probe.rain_rates.rate_front = 128; }, -ELEMENT_OUT_OF_RANGE,
     "[BSM] Error: weather_probe.rain_rates.rate_front is 0~127, but your input is 128\n"},
    {"obstacle_distance", [](sample& s) { suve(s).obstacle.ob_dist = 32768; }, -ELEMENT_OUT_OF_RANGE,
     "[BSM] Error: obstacle.ob_dist is 0~32767, but your input is 32768\n"},
    {"obstacle_location", [](sample& s) { suve(s).obstacle.location_details = 7935; }, -ELEMENT_OUT_OF_RANGE,
     "[BSM] Error: obstacle.location_details is 7936 to 8191, but your input is 7935\n"},
    {"obstacle_hour", [](sample& s) { suve(s).obstacle.date_time.hour = 32; }, -ELEMENT_OUT_OF_RANGE,
     "[BSM] Error: obstacle.date_time->hour is 0~31, but your input is 32\n"},
    {"vert_event", [](sample& s) { suve(s).obstacle.vert_event = 32; }, -ELEMENT_OUT_OF_RANGE,
     "[BSM] Error: obstacle.vert_event is 0~31, but your input is 32\n"},
    {"speed_report", [](sample& s) { suve(s).speed_profile[3] = 32; }, -ELEMENT_OUT_OF_RANGE,
     "Error: ELEMENT_OUT_OF_RANGE. speedReportsItem: your input is out of range 32 (0~31)\n"},
    {"speed_reports", [](sample& s) { suve(s).speed_profile_num = 21; }, -ENCODE_ERROR,
     "[BSM] Error: speedReports SEQUENCE OF input is error\n"},
    {"rtcm_empty", [](sample& s) { s.rtcm[1] = {}; }, -ELEMENT_OUT_OF_RANGE,
     "[BSM] Error: rtcm_message's length is 1~1023, but your in put length is 0\n"},
    {"rtcm_length_too_long", [](sample& s) { s.rtcm[1].length = 1024; }, -ELEMENT_OUT_OF_RANGE,
     "[BSM] Error: rtcm_message's length is 1~1023, but your in put length is 1024\n"},
    // A 1,023-byte message does not fit the 512-byte working buffer of a part II extension.
    {"rtcm_longest", [](sample& s) { std::memset(s.rtcm[0].rtcm_message, 'r', sizeof(s.rtcm[0].rtcm_message)); }, -ENCODE_ERROR,
     "[BSM]: Error for uper_encode() ...at "},
    {"rtcm_count", [](sample& s) { suve(s).the_rtcm.msgs_num = 6; }, -ENCODE_ERROR,
     "[BSM] Error: RTCMmessage SEQUENCE OF input is error\n"},
};

// Joins the console capture of J2735Test with one Refusal per test, so a failure names the row
// that caused it.
class BsmRefusals : public J2735Test, public ::testing::WithParamInterface<Refusal> {};

// Spoils a complete record and expects the refusal's code, its text and an untouched output
// length. All three extensions are present in each run, so a row can change any of them without
// preparing it first.
TEST_P(BsmRefusals, EndTheEncodeWithTheirCodeAndLine) {
    sample s;
    with_all(s);
    // Has to follow with_all(): add() counts partII_num up and sets the part pointers, which rows
    // such as no_parts and missing_vse then overwrite.
    GetParam().change(s);
    // Far larger than the 95-byte frame of the vehicle safety sample, so that the output buffer is
    // not what causes a refusal.
    std::vector<uint8_t> buf(2000);
    // An arbitrary start value that no row expects as a length. It shows whether a failed encode
    // wrote to out.
    size_t out = 777;
    EXPECT_EQ(j2735r63_bsm_encode(&s.bsm, buf.data(), buf.size(), &out, 0), GetParam().rc);
    EXPECT_EQ(out, 777u);
    // rfind() with position 0 can match only at the start of the text, so this is a "starts with"
    // test. A result of 0 means the expected line came first, and any output printed before it
    // fails the row.
    EXPECT_EQ(console().rfind(GetParam().line, 0), 0u) << console();
}

// The row's name is used unchanged as the test name, so it must be unique in the table and hold
// only letters, digits and underscores, as googletest demands.
INSTANTIATE_TEST_SUITE_P(Bsm, BsmRefusals, ::testing::ValuesIn(kRefusals), [](const auto& info) { return std::string(info.param.name); });

// One out-of-range or boundary value that the encoder accepts, with a check on what arrives at the
// other end.
struct Replacement {
    const char* name;
    std::function<void(sample&)> change;
    // Receives the decoded record, not the sample, so it sees the value that travelled in the
    // frame. The sample itself may still hold the old one.
    std::function<void(const bsm_standard_item&)> check;
};

// The index follows the order of with_all(): 0 for vse, 1 for spve, 2 for suve. The other two
// pointers of an entry are not set.
const partII_item& part(const bsm_standard_item& b, int i) { return b.partII[i]; }

// The replacement differs by element, so a new row needs its own expected value. Speed 9000
// becomes the unavailable 8191, while a vertical acceleration of -128 becomes -126, the lowest
// real value, because -127 already means unavailable.
const Replacement kReplacements[] = {
    {"msg_cnt", [](sample& s) { s.bsm.core_data.msg_cnt = 200; }, [](const bsm_standard_item& b) { EXPECT_EQ(b.core_data.msg_cnt, 0); }},
    {"speed", [](sample& s) { s.bsm.core_data.speed = 9000; }, [](const bsm_standard_item& b) { EXPECT_EQ(b.core_data.speed, 8191); }},
    {"latitude", [](sample& s) { s.bsm.core_data.lat = 950000000; }, [](const bsm_standard_item& b) { EXPECT_EQ(b.core_data.lat, 900000001); }},
    {"longitude", [](sample& s) { s.bsm.core_data.longitude = -1800000000; },
     [](const bsm_standard_item& b) { EXPECT_EQ(b.core_data.longitude, 1800000001); }},
    {"angle", [](sample& s) { s.bsm.core_data.angle = -127; }, [](const bsm_standard_item& b) { EXPECT_EQ(b.core_data.angle, 127); }},
    {"acceleration", [](sample& s) { s.bsm.core_data.accel_set.longitude = -2500, s.bsm.core_data.accel_set.lat = 2500; },
     [](const bsm_standard_item& b) {
         // Both directions move to the nearest bound, -2500 to -2000 and 2500 to 2000. The upper
         // one must not become 2001, which means unavailable.
         EXPECT_EQ(b.core_data.accel_set.longitude, -2000);
         EXPECT_EQ(b.core_data.accel_set.lat, 2000);
     }},
    {"size", [](sample& s) { s.bsm.core_data.size = {1024, 4096}; },
     [](const bsm_standard_item& b) { EXPECT_EQ(b.core_data.size.width + b.core_data.size.length, 0); }},
    // The standard's "unavailable" values pass as themselves.
    {"elevation_unavailable", [](sample& s) { s.bsm.core_data.elev = -4096; s.initial_position.elevation = -4096; },
     [](const bsm_standard_item& b) {
         // Elevation occurs in the core data and in the path history's position, and both must
         // keep -4096. That is one below -4095, the lowest real elevation.
         EXPECT_EQ(b.core_data.elev, -4096);
         EXPECT_EQ(part(b, 0).vse->path_history->initial_position->elevation, -4096);
     }},
    {"vertical_unavailable", [](sample& s) { s.bsm.core_data.accel_set.vert = -127; },
     [](const bsm_standard_item& b) { EXPECT_EQ(b.core_data.accel_set.vert, -127); }},
    {"vertical_below", [](sample& s) { s.bsm.core_data.accel_set.vert = -128; },
     [](const bsm_standard_item& b) { EXPECT_EQ(b.core_data.accel_set.vert, -126); }},
    {"path_offset_unavailable", [](sample& s) { s.crumbs[0].elevation_offset = -2048; },
     [](const bsm_standard_item& b) { EXPECT_EQ(part(b, 0).vse->path_history->crumb_data[0].elevation_offset, -2048); }},
    {"path_offset_clamped", [](sample& s) { s.crumbs[0].elevation_offset = -3000; s.crumbs[0].lat_offset = 200000; },
     [](const bsm_standard_item& b) {
         // -3000 stops at -2047 and not at -2048, since -2048 would turn a large drop into an
         // unknown one.
         EXPECT_EQ(part(b, 0).vse->path_history->crumb_data[0].elevation_offset, -2047);
         // Latitude offsets are not clamped: 200000 is above 131071 but arrives as -131072, the
         // unavailable value at the other end of the range.
         EXPECT_EQ(part(b, 0).vse->path_history->crumb_data[0].lat_offset, -131072);
     }},
    {"path_point", [](sample& s) { s.crumbs[0].speed = 9000; s.crumbs[0].heading = 250; },
     [](const bsm_standard_item& b) {
         // Here the unavailable value is also the upper bound, so 9000 becomes 8191 and the
         // heading of 250 becomes 240.
         EXPECT_EQ(part(b, 0).vse->path_history->crumb_data[0].speed, 8191);
         EXPECT_EQ(part(b, 0).vse->path_history->crumb_data[0].heading, 240);
     }},
    {"fpv_confidences", [](sample& s) { s.initial_position.time_confidence = 40; s.initial_position.speed_confidence.throttle = 4; },
     [](const bsm_standard_item& b) {
         // For these enumerated confidences 0 means unavailable. The sample's own 39 and 3 are the
         // last accepted values, so 40 and 4 are the first to be replaced.
         EXPECT_EQ(part(b, 0).vse->path_history->initial_position->time_confidence, 0);
         EXPECT_EQ(part(b, 0).vse->path_history->initial_position->speed_confidence.throttle, 0);
     }},
    {"siren", [](sample& s) { s.spve.vehicle_alerts.siren_use = 5; s.spve.vehicle_alerts.response_type = 9; },
     [](const bsm_standard_item& b) {
         // The sample starts with 3 and 6 here, so a 0 after decoding can only come from the
         // replacement.
         EXPECT_EQ(part(b, 1).spve->vehicle_alerts.siren_use, 0);
         EXPECT_EQ(part(b, 1).spve->vehicle_alerts.response_type, 0);
     }},
    {"trailer_time_offset", [](sample& s) { s.trailer_crumbs[0].time_offset = 0; },
     [](const bsm_standard_item& b) { EXPECT_EQ(part(b, 1).spve->trailers.units[0].crumb_data[0].time_offset, 65535); }},
    // A trailer's vertical offset is a signed byte: negative offsets travel as themselves,
    // bytes outside -64..63 as unavailable (-64, the byte C0).
    {"trailer_offsets", [](sample& s) { s.units[0].elevation_offset = 200; s.trailer_crumbs[0].elevation_offset = 100; },
     [](const bsm_standard_item& b) {
         // 200 is the byte C8, which is -56 as a signed byte. It lies within -64..63 and so
         // travels unchanged.
         EXPECT_EQ(part(b, 1).spve->trailers.units[0].elevation_offset, 200);
         // 100 is positive as a signed byte and above 63, so it is replaced by C0, which is -64
         // signed and 192 when read unsigned.
         EXPECT_EQ(part(b, 1).spve->trailers.units[0].crumb_data[0].elevation_offset, 0xC0);
     }},
    {"trailer_sizes", [](sample& s) { s.units[0].width = 2000; s.units[0].position_offset.x = 5000; s.units[0].front_pivot.pivot_offset = 2000; },
     [](const bsm_standard_item& b) {
         // A width above 1023 becomes 0, not the nearest bound.
         EXPECT_EQ(part(b, 1).spve->trailers.units[0].width, 0);
         // Signed offsets that are too large fall to the lowest value of their range: 5000 becomes
         // -2048 rather than 2047, and the pivot offset of 2000 becomes -1024 rather than 1023.
         EXPECT_EQ(part(b, 1).spve->trailers.units[0].position_offset.x, -2048);
         EXPECT_EQ(part(b, 1).spve->trailers.units[0].front_pivot.pivot_offset, -1024);
     }},
    {"hpms_type", [](sample& s) { s.suve.class_details.hpms_type = 20; },
     [](const bsm_standard_item& b) { EXPECT_EQ(part(b, 2).suve->class_details.hpms_type, 0); }},
    {"rear_wiper_left_out", [](sample& s) { s.suve.weather_probe.rain_rates.status_rear = 7; },
     [](const bsm_standard_item& b) { EXPECT_EQ(part(b, 2).suve->weather_probe.rain_rates.mask_status_rear, 0); }},
    {"weather", [](sample& s) { s.suve.weather_report.friction = 120; s.suve.weather_report.road_friction = 51; s.suve.weather_probe.air_temp = 200; },
     [](const bsm_standard_item& b) {
         // Three fields of one extension with three different results: 120 goes to 101 and 200 to
         // 191, both at the top of their range, but a road friction of 51 goes to 0.
         EXPECT_EQ(part(b, 2).suve->weather_report.friction, 101);
         EXPECT_EQ(part(b, 2).suve->weather_report.road_friction, 0);
         EXPECT_EQ(part(b, 2).suve->weather_probe.air_temp, 191);
     }},
    {"antenna_offsets", [](sample& s) { s.suve.the_rtcm.rtcm_header.offset_set = {3000, 300, -600}; },
     [](const bsm_standard_item& b) {
         const antenna_offset_set_item& o = part(b, 2).suve->the_rtcm.rtcm_header.offset_set;
         // Each axis has its own range and falls back to its own lowest value: 3000 to -2048, 300
         // to -256 and -600 to -512. The first two are too high, so a clamp to the nearest bound
         // would fail here.
         EXPECT_EQ(o.ant_offset_x, -2048);
         EXPECT_EQ(o.ant_offset_y, -256);
         EXPECT_EQ(o.ant_offset_z, -512);
     }},
};

// Kept apart from BsmRefusals because a parameterised fixture has one parameter type, and these
// rows carry a check in place of a code and line.
class BsmReplacements : public J2735Test, public ::testing::WithParamInterface<Replacement> {};

// Encodes the changed record, decodes the frame and lets the row judge the result. Going through
// the frame shows that the replacement was really sent.
TEST_P(BsmReplacements, AreSentAsTheStandardsValue) {
    sample s;
    with_all(s);
    GetParam().change(s);
    int rc;
    std::vector<uint8_t> frame = encode(&s.bsm, &rc);
    // Fatal, because after a refused encode there is no frame worth decoding. The console text
    // tells which element was refused.
    ASSERT_EQ(rc, 0) << console();
    bsm_standard_item* back = decode(frame, &rc);
    ASSERT_EQ(rc, 0) << console();
    GetParam().check(*back);
    // The decoded record and the extensions it points to are released together, so this must come
    // after the row's check.
    j2735r63_bsm_free_struct(back);
}

// As above, the row names become test names and must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(Bsm, BsmReplacements, ::testing::ValuesIn(kReplacements),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
