// The sentence check and the parser: the framing, size and checksum rules, the address tables,
// each field kind's edge values, and one real sentence of every record type.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "nmea/nmea.h"
#include "nmea/nmea_io.h"
#include "tests/support/gnss_link.h"

namespace {

// Checks the NMEA sentence code in steps: the framing check, the address lookup, the single field
// parsers, then whole sentences through the dispatcher. For the dispatcher a helper adds "$",
// checksum and line end to a body, the parser turns it into a record, and the callback copies that
// record so the test can look at it afterwards. The return codes matter as much as the values,
// since they tell malformed text, values out of range, missing fields and unknown kinds apart.
// Sentences of one dispatcher test share a parser, and a date it has read affects later ones.
vltr_rc_t check(const std::string& s) { return nmea_sentence_check(s.c_str(), s.size() + 1); }

TEST(NmeaCheck, FramingSizeAndChecksum) {
    const std::string gga = gnss_link::sentences({"GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,"});
    std::string wrong = gga;
    // Puts in a different last checksum digit whichever one is there: *47 becomes *40.
    wrong[wrong.size() - 3] = wrong[wrong.size() - 3] == '0' ? '1' : '0';
    std::string no_star = gga.substr(0, gga.find('*')) + "\r\n";
    // The 82 characters are "$" (1), "GPTXT," (6), 70 times A and the five of "*hh" CR LF. One
    // more A makes 83, which is refused.
    const std::string body82 = "GPTXT," + std::string(82 - 1 - 6 - 5, 'A');   // 82 with "$", "*hh", CR LF
    const std::string s82 = gnss_link::sentences({body82});
    const std::string s83 = gnss_link::sentences({body82 + "A"});
    ASSERT_EQ(s82.size(), 82u);
    // A missing checksum is accepted in the $PSTM sentence but not in the $GP one, and a checksum
    // of one digit is refused even with $PSTM. $GPGGA*56 carries its right checksum, so it is
    // refused for its size of 11 characters alone.
    struct Case { std::string sentence; vltr_rc_t rc; } cases[] = {
        {gga, VLTR_OK},
        {wrong, VLTR_ERR_PROTOCOL},
        {no_star, VLTR_ERR_PROTOCOL},
        {"$PSTMCPU,34.21,-1,98\r\n", VLTR_OK},
        {"$PSTMCPU,34.21,-1,98*4\r\n", VLTR_ERR_PROTOCOL},
        {s82, VLTR_OK},
        {s83, VLTR_ERR_OUT_OF_BOUNDS},
        {gga.substr(0, gga.size() - 2) + "\n", VLTR_ERR_PROTOCOL},
        {"$" + gga, VLTR_ERR_PROTOCOL},
        {gga.substr(0, gga.size() - 2) + "\r\nX", VLTR_ERR_PROTOCOL},
        {"$GPGGA*56\r\n", VLTR_ERR_OUT_OF_BOUNDS},
    };
    for (const Case& c : cases) EXPECT_EQ(check(c.sentence), c.rc) << c.sentence;
    // "$" and "*" stay out of the sum, and the second argument may be null. The pairs of G and L
    // cancel out, which leaves P, the comma and 1: 0x4D.
    EXPECT_EQ(nmea_checksum("$GPGLL,1*", nullptr), ('G' ^ 'P' ^ 'G' ^ 'L' ^ 'L' ^ ',' ^ '1'));
}

TEST(NmeaParse, AddressesOfEveryKind) {
    // An unknown talker or formatter isn't an error: the address is accepted with an NA value in
    // that place. An unknown manufacturer is VLTR_ERR_NOT_SUPPORTED, and an address of the wrong
    // length, such as GPRM or a bare PSTM, is VLTR_ERR_PROTOCOL. For PUBX the formatter comes from
    // the first field, so 00 and 04 give different results.
    struct Case { const char* sentence; vltr_rc_t rc; nmea_address_t address; } cases[] = {
        {"$GNRMC,x", VLTR_OK, {NMEA_TYPE_PARAMETRIC, NMEA_TALKER_GN, NMEA_FORMATTER_RMC}},
        {"$XYRMC,x", VLTR_OK, {NMEA_TYPE_PARAMETRIC, NMEA_TALKER_NA, NMEA_FORMATTER_RMC}},
        {"$GPZDA,x", VLTR_OK, {NMEA_TYPE_PARAMETRIC, NMEA_TALKER_GP, NMEA_FORMATTER_NA}},
        {"$GLGSV*", VLTR_OK, {NMEA_TYPE_PARAMETRIC, NMEA_TALKER_GL, NMEA_FORMATTER_GSV}},
        {"$PSTMVER,x", VLTR_OK, {NMEA_TYPE_PROPRIETARY, NMEA_MANUFACTURER_STM, NMEA_FORMATTER_STM_NA}},
        {"$PSTMTG,x", VLTR_OK, {NMEA_TYPE_PROPRIETARY, NMEA_MANUFACTURER_STM, NMEA_FORMATTER_STM_TG}},
        {"$PUBX,00,x", VLTR_OK, {NMEA_TYPE_PROPRIETARY, NMEA_MANUFACTURER_UBX, NMEA_FORMATTER_UBX_NA}},
        {"$PUBX,04,x", VLTR_OK, {NMEA_TYPE_PROPRIETARY, NMEA_MANUFACTURER_UBX, NMEA_FORMATTER_UBX_TIME}},
        {"$PUBXY,04", VLTR_ERR_PROTOCOL, NMEA_ADDRESS_NA},
        {"$PSTM,x", VLTR_ERR_PROTOCOL, NMEA_ADDRESS_NA},
        {"$GPRM,x", VLTR_ERR_PROTOCOL, NMEA_ADDRESS_NA},
        {"$PGRME,x", VLTR_ERR_NOT_SUPPORTED, NMEA_ADDRESS_NA},
    };
    for (const Case& c : cases) {
        nmea_address_t a;
        ASSERT_EQ(nmea_address_parse(c.sentence, &a), c.rc) << c.sentence;
        if (c.rc != VLTR_OK) continue;
        EXPECT_EQ(a.type, c.address.type) << c.sentence;
        EXPECT_EQ(a.sentence_id, c.address.sentence_id) << c.sentence;
        EXPECT_EQ(a.formatter, c.address.formatter) << c.sentence;
    }
    // 85 characters with no comma or star: this is reported as too long for the buffer, apart from
    // a malformed address.
    const std::string long_address = "$PSTM" + std::string(80, 'X');
    nmea_address_t a;
    EXPECT_EQ(nmea_address_parse(long_address.c_str(), &a), VLTR_ERR_BUFFER_TOO_SMALL);
}

TEST(NmeaParse, FieldEdges) {
    nmea_time_t t;
    // The field parser accepts second 60 at 23:59 without knowing the date. Whether that day can
    // have a leap second is decided when a whole sentence is parsed.
    EXPECT_EQ(nmea_field_time("235960.5,", &t), VLTR_OK);
    EXPECT_EQ(t.hours * 10000 + t.minutes * 100 + t.seconds, 235960);
    EXPECT_EQ(t.microseconds, 500000);
    // Digits past the sixth are cut, not rounded: .1234567 would round to 123457.
    EXPECT_EQ(nmea_field_time("120000.1234567*", &t), VLTR_OK);
    EXPECT_EQ(t.microseconds, 123456);
    EXPECT_EQ(nmea_field_time("240000,", &t), VLTR_ERR_RANGE);
    EXPECT_EQ(nmea_field_time("120060,", &t), VLTR_ERR_RANGE);   // a leap second ends a day
    EXPECT_EQ(nmea_field_time("235961,", &t), VLTR_ERR_RANGE);
    EXPECT_EQ(nmea_field_time("2359,", &t), VLTR_ERR_INVALID_STATE);
    // An empty field is valid and marked by hours of -1, so test for that before using the time.
    EXPECT_EQ(nmea_field_time(",", &t), VLTR_OK);
    EXPECT_EQ(t.hours, -1);

    nmea_date_t d;
    // Two-digit years count from 2000. The accepted years run from 2004 to 2099, as the refused
    // neighbours 2003 and 2100 show.
    EXPECT_EQ(nmea_field_date("010104,", &d), VLTR_OK);
    EXPECT_EQ(d.year * 10000 + d.month * 100 + d.day, 20040101);
    EXPECT_EQ(nmea_field_date("010103,", &d), VLTR_ERR_RANGE);
    EXPECT_EQ(nmea_field_date("01012100,", &d), VLTR_ERR_RANGE);
    EXPECT_EQ(nmea_field_date("31122099*", &d), VLTR_OK);
    EXPECT_EQ(nmea_field_date("320104,", &d), VLTR_ERR_RANGE);
    EXPECT_EQ(nmea_field_date("01010,", &d), VLTR_ERR_INVALID_STATE);

    // A number is kept as an integer and its scale: 12.50 is 1250 / 100, with the trailing zero
    // kept. Scale 0 marks an empty field, so check it before dividing. Decimals that don't fit in
    // 64 bits are dropped, which turns the last row into 10^18 / 10^18, but a whole part that is
    // too big can't be shortened and gives VLTR_ERR_RANGE.
    struct FloatCase { const char* text; vltr_rc_t rc; int64_t value, scale; } floats[] = {
        {"-0.5,", VLTR_OK, -5, 10}, {"12.50,", VLTR_OK, 1250, 100}, {"7*", VLTR_OK, 7, 1},
        {",", VLTR_OK, -1, 0}, {".,", VLTR_ERR_INVALID_STATE, 0, 0}, {"1.2.3,", VLTR_ERR_INVALID_STATE, 0, 0},
        {"-,", VLTR_ERR_INVALID_STATE, 0, 0}, {"1x,", VLTR_ERR_INVALID_STATE, 0, 0},
        {"99999999999999999999,", VLTR_ERR_RANGE, 0, 0},
        {"1.00000000000000000000001,", VLTR_OK, 1000000000000000000, 1000000000000000000},
    };
    for (const FloatCase& c : floats) {
        nmea_float_t f = {};
        ASSERT_EQ(nmea_field_float(c.text, &f), c.rc) << c.text;
        if (c.rc != VLTR_OK) continue;
        EXPECT_EQ(f.value, c.value) << c.text;
        EXPECT_EQ(f.scale, c.scale) << c.text;
    }

    nmea_int_t i;
    EXPECT_EQ(nmea_field_int("-12,", &i), VLTR_OK);
    EXPECT_EQ(i, -12);
    // INT_MAX marks an empty field, so rule it out before using the value as a count or an index.
    EXPECT_EQ(nmea_field_int(",", &i), VLTR_OK);
    EXPECT_EQ(i, INT_MAX);
    EXPECT_EQ(nmea_field_int("99999999999,", &i), VLTR_ERR_RANGE);
    EXPECT_EQ(nmea_field_int("12a,", &i), VLTR_ERR_INVALID_STATE);
    nmea_hex_t h;
    // Lower case digits are accepted. A sign gives VLTR_ERR_DOMAIN, nine digits give
    // VLTR_ERR_RANGE.
    EXPECT_EQ(nmea_field_hex("1f,", &h), VLTR_OK);
    EXPECT_EQ(h, 0x1Fu);
    EXPECT_EQ(nmea_field_hex("-1,", &h), VLTR_ERR_DOMAIN);
    EXPECT_EQ(nmea_field_hex("123456789,", &h), VLTR_ERR_RANGE);
    nmea_char_t ch;
    EXPECT_EQ(nmea_field_char("AB,", &ch), VLTR_ERR_INVALID_STATE);
    nmea_str_t s;
    EXPECT_EQ(nmea_field_str((std::string(76, 'x') + ",").c_str(), &s), VLTR_ERR_BUFFER_TOO_SMALL);
}

// The largest record: the parser hands every record in a buffer of at least this size.
constexpr size_t kRecordMax = std::max({sizeof(nmea_data_rmc_t), sizeof(nmea_data_gga_t), sizeof(nmea_data_gsa_t),
                                        sizeof(nmea_data_gll_t), sizeof(nmea_data_gst_t), sizeof(nmea_data_gsv_t),
                                        sizeof(nmea_data_vtg_t), sizeof(nmea_data_gns_t), sizeof(nmea_data_stm_cpu_t),
                                        sizeof(nmea_data_stm_kfcov_t), sizeof(nmea_data_stm_utc_t),
                                        sizeof(nmea_data_stm_tg_t), sizeof(nmea_data_stm_setpar_t),
                                        sizeof(nmea_data_stm_drcal_t), sizeof(nmea_data_stm_drcov_t),
                                        sizeof(nmea_data_ubx_time_t)});

// The record is kept as raw bytes because its type depends on the address. Being a copy, it can
// still be read after process() has returned.
struct Seen {
    nmea_address_t address;
    std::vector<unsigned char> record;
};
std::vector<Seen> seen;

// Copies kRecordMax bytes whatever the record's real type, so the parser's buffer has to be that
// large even for a sentence without fields. A new record type belongs in the kRecordMax list too,
// or a larger one would be cut short here.
vltr_rc_t record_callback(const char*, const nmea_address_t* a, const void* record, void*) {
    const auto* bytes = static_cast<const unsigned char*>(record);
    seen.push_back({*a, std::vector<unsigned char>(bytes, bytes + kRecordMax)});
    return VLTR_OK;
}

// R must be the record type of the sentence accepted last, since the bytes are simply read as R.
// seen must not be empty, and the reference holds only until seen changes.
template <typename R>
const R& last() {
    return *reinterpret_cast<const R*>(seen.back().record.data());
}

class Dispatch : public ::testing::Test {
protected:
    // nmea_init comes first because it leaves the parser without callbacks, so any set earlier
    // would be lost. The loops take references, as setting a copy of a row would leave the parser
    // unchanged.
    void SetUp() override {
        nmea_init(&nmea);
        nmea.parametric = {record_callback, nullptr};
        for (auto& row : nmea.proprietary)
            for (auto& cb : row) cb = {record_callback, nullptr};
        seen.clear();
    }
    vltr_rc_t process(const std::string& body) {
        return nmea_sentence_process(&nmea, gnss_link::sentences({body}).c_str());
    }
    nmea_t nmea;
};

TEST_F(Dispatch, EveryRecordTypeParsesARealSentence) {
    ASSERT_EQ(process("GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230303,003.1,W"), VLTR_ERR_RANGE);  // 2003
    ASSERT_EQ(process("GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230314,003.1,W"), VLTR_OK);
    EXPECT_EQ(last<nmea_data_rmc_t>().utc_date.year, 2014);
    EXPECT_EQ(last<nmea_data_rmc_t>().variation_direction, 'W');
    ASSERT_EQ(process("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,"), VLTR_OK);
    EXPECT_EQ(last<nmea_data_gga_t>().satellites_in_use, 8);
    EXPECT_EQ(last<nmea_data_gga_t>()._dgps_ref_station_id, INT_MAX);
    // The two fields after the last unit may be left out, but the unit itself may not: without it
    // the result is VLTR_ERR_NOT_FOUND.
    ASSERT_EQ(process("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M"), VLTR_OK);
    ASSERT_EQ(process("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9"), VLTR_ERR_NOT_FOUND);
    ASSERT_EQ(process("GNGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1"), VLTR_OK);
    // Satellites keep their place in the list, so the empty third field is satellites[2]. The vdop
    // of 2.1 below is stored as 21 with scale 10.
    EXPECT_EQ(last<nmea_data_gsa_t>().satellites[2], INT_MAX);
    EXPECT_EQ(last<nmea_data_gsa_t>().vdop.value, 21);
    ASSERT_EQ(process("GPGLL,4916.45,N,12311.12,W,225444,A"), VLTR_OK);
    EXPECT_EQ(last<nmea_data_gll_t>()._fix_mode, 0);
    ASSERT_EQ(process("GPGST,172814.0,0.006,0.023,0.020,273.6,0.023,0.020,0.031"), VLTR_OK);
    EXPECT_EQ(last<nmea_data_gst_t>().altitude_error_deviation.value, 31);
    // The last of three sentences for 10 satellites carries the remaining two (4 + 4 + 2). The
    // unused places are marked with INT_MAX.
    ASSERT_EQ(process("GPGSV,3,3,10,02,22,029,31,05,36,087,37"), VLTR_OK);
    EXPECT_EQ(last<nmea_data_gsv_t>()._satellites[1].snr, 37);
    EXPECT_EQ(last<nmea_data_gsv_t>()._satellites[2].number, INT_MAX);
    EXPECT_EQ(last<nmea_data_gsv_t>()._satellites[3].snr, INT_MAX);
    ASSERT_EQ(process("GPVTG,054.7,T,034.4,M,005.5,N,010.2,K,A"), VLTR_OK);
    EXPECT_EQ(last<nmea_data_vtg_t>()._fix_mode, 'A');
    ASSERT_EQ(process("GNGNS,014035.00,4332.69262,S,17235.48549,E,RR,13,0.9,25.63,11.24,,"), VLTR_OK);
    EXPECT_STREQ(last<nmea_data_gns_t>().fix_mode.text, "RR");
    char gps, glo;
    EXPECT_EQ(nmea_data_gns_fix_mode_parse(&last<nmea_data_gns_t>().fix_mode, &gps, &glo), VLTR_OK);
    EXPECT_EQ(gps, 'R');
    ASSERT_EQ(process("PSTMCPU,34.21,-1,98"), VLTR_OK);
    EXPECT_EQ(last<nmea_data_stm_cpu_t>().cpu_speed, 98);
    ASSERT_EQ(process("PSTMKFCOV,1.1,2.2,3.3,4.4,0.25,6.6,7.7,8.8"), VLTR_OK);
    EXPECT_EQ(last<nmea_data_stm_kfcov_t>().velstd.value, 25);
    ASSERT_EQ(process("PSTMUTC,100000.000,14032026,1457863200,18,2"), VLTR_OK);
    EXPECT_EQ(last<nmea_data_stm_utc_t>().utc_offset_validity, 2);
    ASSERT_EQ(process("PSTMTG,2410,554418.000,20,3600000,10,1032.5,1f,3,1,1,0,2410,554418.000,1,0,0.0,0"), VLTR_OK);
    EXPECT_EQ(last<nmea_data_stm_tg_t>().kf_config_status, 0x1Fu);
    EXPECT_EQ(last<nmea_data_stm_tg_t>()._time_aux_validity, 0);
    // The sentence may end after the seventh field. The fields left out are marked empty, here by
    // scale 0.
    ASSERT_EQ(process("PSTMTG,2410,554418.000,20,3600000,10,1032.5,1f"), VLTR_OK);
    EXPECT_EQ(last<nmea_data_stm_tg_t>()._time_master_tow.scale, 0);
    ASSERT_EQ(process("PSTMSETPAR,1201,0x00000042"), VLTR_OK);
    EXPECT_STREQ(last<nmea_data_stm_setpar_t>().value1.text, "0x00000042");
    ASSERT_EQ(process("PSTMDRCAL,1,1,0,1"), VLTR_OK);
    // The flag is missing from the sentence, and for a hex field all bits set is the mark for
    // that.
    EXPECT_EQ(last<nmea_data_stm_drcal_t>()._imu_flag, 0xFFFFFFFFu);
    ASSERT_EQ(process("PSTMDRCOV,1,2,3,4,5,6,7,8,9.5"), VLTR_OK);
    EXPECT_EQ(last<nmea_data_stm_drcov_t>()._height_std_dev.value, 95);
    // With no fields the star ends the address, and the address alone tells the callback what
    // came.
    ASSERT_EQ(process("PSTMFWUPGRADEOK"), VLTR_OK);
    EXPECT_EQ(seen.back().address.formatter, NMEA_FORMATTER_STM_FWUPGRADEOK);
    ASSERT_EQ(process("PUBX,04,073731.00,091216,113851.00,1196,18D,1930035,-2660.664,43"), VLTR_OK);
    EXPECT_STREQ(last<nmea_data_ubx_time_t>().leap_sec.text, "18D");
    nmea_int_t offset;
    int fw_default;
    EXPECT_EQ(nmea_data_ubx_time_leap_sec_parse(&last<nmea_data_ubx_time_t>().leap_sec, &offset, &fw_default), VLTR_OK);
    // Both results in one number: 18 leap seconds * 10, plus 1 for the D.
    EXPECT_EQ(offset * 10 + fw_default, 181);
    nmea_str_t bad = {"18X"};
    EXPECT_EQ(nmea_data_ubx_time_leap_sec_parse(&bad, &offset, &fw_default), VLTR_ERR_UNSPECIFIED);
}

TEST_F(Dispatch, UnknownKindsAreAcceptedAndIgnored) {
    // SetUp has put a callback in every slot, so an empty seen shows that the dispatcher itself
    // drops these sentences.
    for (const char* body : {"GPZDA,201530.00,04,07,2002,00,00", "PSTMVER,GNSSLIB_8.4.9.11", "PUBX,00,1,2",
                             "XYZZZ,1,2"}) {
        EXPECT_EQ(process(body), VLTR_OK) << body;
    }
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(process("PGRME,15.0,M,45.0,M,25.0,M"), VLTR_ERR_NOT_SUPPORTED);
    nmea_init(&nmea);
    EXPECT_EQ(process("GPGGA,bad"), VLTR_OK);   // no callback: not even parsed
}

// Values no receiver can mean make the whole sentence a parse error: the callback never sees it
// and the dispatcher counts it. The edges that can be meant pass.
TEST_F(Dispatch, ImpossibleValuesAreParseErrors) {
    // Angles are degrees and minutes run together: 9000.0001 is 90 degrees and 0.0001 minutes,
    // 01160.5 is 11 degrees and 60.5 minutes. The rows share one parser, and their order matters:
    // GPGGA and GPGLL carry no date, so second 60 in them is judged by a date read earlier. GPGGA
    // at 235960 is refused after 14 March 2026, while GPGLL at 235960.5 passes because the GPRMC
    // row before it is dated 31 March. Keep such rows together when adding others.
    struct Case {
        const char* body;
        vltr_rc_t rc;
    } cases[] = {
        {"GPRMC,120000,A,9999.9999,N,99999.9999,E,0.0,0.0,140326,,,A", VLTR_ERR_RANGE},
        {"GPRMC,120000,A,9100.0000,N,01131.000,E,0.0,0.0,140326,,,A", VLTR_ERR_RANGE},    // 91 degrees
        {"GPRMC,120000,A,9000.0001,N,01131.000,E,0.0,0.0,140326,,,A", VLTR_ERR_RANGE},    // beyond the pole
        {"GPRMC,120000,A,4860.0000,N,01131.000,E,0.0,0.0,140326,,,A", VLTR_ERR_RANGE},    // 60 minutes
        {"GPRMC,120000,A,-4807.038,N,01131.000,E,0.0,0.0,140326,,,A", VLTR_ERR_RANGE},    // sign is N/S
        {"GPRMC,120000,A,4807.038,N,18000.0001,E,0.0,0.0,140326,,,A", VLTR_ERR_RANGE},
        {"GPRMC,120000,A,4807.038,N,01160.5,E,0.0,0.0,140326,,,A", VLTR_ERR_RANGE},
        {"GPRMC,120000,A,9000.0000,N,18000.0000,W,0.0,0.0,140326,,,A", VLTR_OK},          // the edges
        {"GPRMC,120000,A,0000.0000,S,00059.9999,W,0.0,0.0,140326,,,A", VLTR_OK},
        {"GPRMC,,V,,,,,,,,,,N", VLTR_OK},                                                  // no fix: empty
        {"GPGGA,120000,4807.038,N,01131.000,E,1,256,0.9,545.4,M,46.9,M,,", VLTR_ERR_RANGE},
        {"GPGGA,120000,4807.038,N,01131.000,E,1,-1,0.9,545.4,M,46.9,M,,", VLTR_ERR_RANGE},
        {"GPGGA,120000,4807.038,N,01131.000,E,1,255,0.9,545.4,M,46.9,M,,", VLTR_OK},
        {"GPGLL,9060.00,N,12311.12,W,225444,A", VLTR_ERR_RANGE},
        {"GNGNS,014035.00,4332.69262,S,18235.48549,E,RR,13,0.9,25.63,11.24,,", VLTR_ERR_RANGE},
        {"GNGNS,014035.00,4332.69262,S,17235.48549,E,RR,-13,0.9,25.63,11.24,,", VLTR_ERR_RANGE},
        {"GPGSV,3,1,-5,02,22,029,31", VLTR_ERR_RANGE},                                     // negative count
        {"GPGSV,3,1,256,02,22,029,31", VLTR_ERR_RANGE},
        {"GPGSV,3,,12,02,22,029,31", VLTR_ERR_RANGE},                                      // no sentence number
        {"GPGSV,,1,12,02,22,029,31", VLTR_ERR_RANGE},
        {"GPGSV,3,4,12,02,22,029,31", VLTR_ERR_RANGE},                                     // 4 of 3
        {"GPGSV,3,0,12,02,22,029,31", VLTR_ERR_RANGE},
        {"GPGSV,3,1,12,02,-5,029,31", VLTR_ERR_RANGE},                                     // below the horizon
        {"GPGSV,3,1,12,02,91,029,31", VLTR_ERR_RANGE},
        {"GPGSV,3,1,12,02,22,360,31", VLTR_ERR_RANGE},
        {"GPGSV,3,1,12,02,22,029,100", VLTR_ERR_RANGE},
        {"GPGSV,3,1,12,0,22,029,31", VLTR_ERR_RANGE},
        {"GPGSV,3,3,12,02,90,359,99,05,,,", VLTR_OK},                                      // edges, empty fields
        {"GPGSV,1,1,00", VLTR_OK},
        {"GNGSA,A,,04,05,,,,,,,,,,,2.5,1.3,2.1", VLTR_ERR_RANGE},                          // no fix type
        {"GNGSA,A,1,,,,,,,,,,,,,99.9,99.9,99.9", VLTR_OK},
        {"PSTMUTC,100000.000,14032026,1457863200,-5,2", VLTR_ERR_RANGE},
        {"PSTMUTC,100000.000,14032026,1457863200,100000,2", VLTR_ERR_RANGE},
        {"PSTMUTC,100000.000,14032026,1457863200,18,2", VLTR_OK},
        {"GPRMC,126000,A,4807.038,N,01131.000,E,0.0,0.0,140326,,,A", VLTR_ERR_RANGE},      // 60 minutes of time
        {"GPRMC,120000,A,4807.038,N,01131.000,E,0.0,0.0,320326,,,A", VLTR_ERR_RANGE},      // 32nd
        {"GPRMC,120000,A,4807.038,N,01131.000,E,0.0,0.0,310226,,,A", VLTR_ERR_RANGE},      // 31 February
        {"GPRMC,120000,A,4807.038,N,01131.000,E,0.0,0.0,290225,,,A", VLTR_ERR_RANGE},      // 29 February 2025
        {"GPRMC,120000,A,4807.038,N,01131.000,E,0.0,0.0,290228,,,A", VLTR_OK},
        {"GPRMC,120000,A,4807.038,N,01131.000,E,0.0,0.0,310426,,,A", VLTR_ERR_RANGE},      // 31 April
        {"PSTMUTC,100000.000,31062026,1457863200,18,2", VLTR_ERR_RANGE},
        {"GPRMC,120000,A,4807.038,N,01131.000,E,-5.0,0.0,140326,,,A", VLTR_ERR_RANGE},     // a negative speed
        {"GPVTG,054.7,T,034.4,M,-0.1,N,010.2,K,A", VLTR_ERR_RANGE},
        {"GPVTG,054.7,T,034.4,M,005.5,N,-10.2,K,A", VLTR_ERR_RANGE},
        {"GPRMC,120000,A,4807.038,N,01131.000,E,0.0,-10.0,140326,,,A", VLTR_OK},           // a course of -10
        {"GPGGA,120000,4807.038,N,01131.000,E,1,08,0.9,-99999.9,M,46.9,M,,", VLTR_ERR_RANGE},
        {"GPGGA,120000,4807.038,N,01131.000,E,1,08,0.9,100000.1,M,46.9,M,,", VLTR_ERR_RANGE},
        {"GPGGA,120000,4807.038,N,01131.000,E,1,08,0.9,-1000.0,M,46.9,M,,", VLTR_OK},     // the edges
        {"GPGGA,120000,4807.038,N,01131.000,E,1,08,0.9,100000.0,M,-200.0,M,,", VLTR_OK},
        {"GPGGA,120000,4807.038,N,01131.000,E,1,08,0.9,545.4,M,200.1,M,,", VLTR_ERR_RANGE},
        {"GNGNS,014035.00,4332.69262,S,17235.48549,E,RR,13,0.9,-1000.1,11.24,,", VLTR_ERR_RANGE},
        {"GPRMC,183060,A,4807.038,N,01131.000,E,0.0,0.0,140326,,,A", VLTR_ERR_RANGE},      // :60 at mid-day
        {"GPGGA,235860,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,", VLTR_ERR_RANGE},
        {"GPRMC,235960,A,4807.038,N,01131.000,E,0.0,0.0,140326,,,A", VLTR_ERR_RANGE},      // not a month's end
        {"GPGGA,235960,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,", VLTR_ERR_RANGE},   // by the last date
        {"GPRMC,235960,A,4807.038,N,01131.000,E,0.0,0.0,310326,,,A", VLTR_OK},
        {"GPGLL,4916.45,N,12311.12,W,235960.5,A", VLTR_OK},
        {"GPRMC,120000,A,48x7.038,N,01131.000,E,0.0,0.0,140326,,,A", VLTR_ERR_INVALID_STATE},
        {"GPGGA,120000,4807.038,N,01131.000,E,1,99999999999,0.9,545.4,M,46.9,M,,", VLTR_ERR_RANGE},
    };
    for (const Case& c : cases) {
        seen.clear();
        // The counter runs on from row to row, so the check looks at its growth. seen is cleared
        // instead, and its size speaks for this row alone.
        const uint32_t errors = nmea.parse_error_cnt;
        EXPECT_EQ(process(c.body), c.rc) << c.body;
        EXPECT_EQ(seen.size(), c.rc == VLTR_OK ? 1u : 0u) << c.body;
        EXPECT_EQ(nmea.parse_error_cnt - errors, c.rc == VLTR_OK ? 0u : 1u) << c.body;
    }
    // Not every error code is counted: an unknown manufacturer is refused, yet parse_error_cnt has
    // to stay as it was.
    const uint32_t errors = nmea.parse_error_cnt;
    EXPECT_EQ(process("PGRME,15.0,M,45.0,M,25.0,M"), VLTR_ERR_NOT_SUPPORTED);   // unknown, not malformed
    EXPECT_EQ(nmea.parse_error_cnt, errors);
}

}  // namespace
