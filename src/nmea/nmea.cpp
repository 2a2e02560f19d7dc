// NMEA parsing (see nmea.h). Each record is a table of its fields: kind, offset and whether
// the field may be missing from the end of the sentence.
#include "nmea/nmea.h"

#include <array>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>

#include "tarvel/log/log.h"
#include "tarvel/platform/bug.h"

namespace {

// Longest address accepted, counted from the start of the sentence to its first comma or end, so
// the leading $ is included. nmea_address_parse refuses a longer one before any parser sees it.
constexpr size_t kAddressMax = 75;

// The position of a talker becomes the address's sentence_id. A talker not listed gets 6, the
// table's size, and the sentence is still processed.
constexpr std::array<std::string_view, 6> kTalkers = {"GP", "GL", "GN", "GA", "BD", "QZ"};
// The position here is the formatter number that indexes kParametricRecords, kParametricRules and
// kParametricStamps, so all four tables must keep the same order.
constexpr std::array<std::string_view, 8> kFormatters = {"RMC", "GGA", "GSA", "GLL", "GST", "GSV", "VTG", "GNS"};
// Same order as kStmRecords, which is indexed by the position found here.
constexpr std::array<std::string_view, 10> kStmFormatters = {
    "CPU", "KFCOV", "UTC", "TG", "FWUPGRADEOK", "FWUPGRADEERROR", "GETPARERROR", "SETPAR", "DRCAL", "DRCOV"};

// The terminating zero counts as an end, so loops that run until field_end cannot leave the
// string. The * ends the last field, which keeps the checksum out of its text.
bool field_end(char c) { return c == '\0' || c == '\r' || c == '\n' || c == '*' || c == ','; }
bool digit(char c) { return c >= '0' && c <= '9'; }
bool hex_digit(char c) { return digit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
// Valid only for a character hex_digit accepts. Setting bit 0x20 folds upper case to lower: 'B'
// becomes 'b', giving 1 + 10 = 11.
int hex_value(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

// The digits of `base` from p on (p moves past them), saturating just above `limit`, since
// beyond it the value is out of range anyway; false when there is no digit.
bool digits(const char*& p, unsigned base, uint64_t limit, uint64_t* value) {
    // -1 marks a character that is no digit in this base, so an 'A' ends a decimal number but
    // continues a hexadecimal one.
    auto of = [base](char c) { return digit(c) ? c - '0' : base == 16 && hex_digit(c) ? hex_value(c) : -1; };
    if (of(*p) < 0) return false;
    uint64_t v = 0;
    // p goes on past the digits even when v has stopped growing, so the caller can still test what
    // follows the number. With the limits used here v stays below 2^37 and cannot overflow.
    for (int d; (d = of(*p)) >= 0; ++p)
        if (v <= limit) v = v * base + static_cast<unsigned>(d);
    *value = v;
    return true;
}

// A name that is not found gives N, one past the last valid index. Callers rely on this being the
// formatter's NA value and must test for it before indexing a table.
template <size_t N>
uint8_t index_of(const std::array<std::string_view, N>& table, std::string_view name) {
    for (size_t i = 0; i < N; ++i)
        if (table[i] == name) return static_cast<uint8_t>(i);
    return static_cast<uint8_t>(N);
}

// The kind selects both the parser and the absent value. Both write through a void pointer, so the
// kind in a table must match the real type of the record's member.
enum class Kind : uint8_t { Char, Int, Hex, Float, Str, Time, Date };

struct Field {
    Kind kind;
    uint16_t offset;
    bool optional;
};

// F marks a field whose comma must be present; its text may still be empty. O marks one the
// sentence may end before. O entries must come last in a table: after the first missing one,
// record_parse marks all the rest absent, even F entries.
#define F(rec, member, kind) Field{Kind::kind, offsetof(rec, member), false}
#define O(rec, member, kind) Field{Kind::kind, offsetof(rec, member), true}

using R = nmea_data_rmc_t;
// Entries stand in the order of the sentence's fields, since record_parse pairs them with commas
// by position. The order of members in the struct does not matter.
constexpr Field kRmc[] = {F(R, utc_time, Time), F(R, fix_status, Char), F(R, latitude, Float),
                          F(R, latitude_direction, Char), F(R, longitude, Float), F(R, longitude_direction, Char),
                          F(R, speed, Float), F(R, course, Float), F(R, utc_date, Date), F(R, variation, Float),
                          F(R, variation_direction, Char)};
using G = nmea_data_gga_t;
constexpr Field kGga[] = {F(G, utc_time, Time), F(G, latitude, Float), F(G, latitude_direction, Char),
                          F(G, longitude, Float), F(G, longitude_direction, Char), F(G, fix_quality, Int),
                          F(G, satellites_in_use, Int), F(G, hdop, Float), F(G, altitude, Float),
                          F(G, altitude_units, Char), F(G, geoidal_separation, Float),
                          F(G, geoidal_separation_units, Char), O(G, _dgps_data_age, Float),
                          O(G, _dgps_ref_station_id, Int)};
using S = nmea_data_gsa_t;
constexpr Field kGsa[] = {F(S, fix_mode, Char), F(S, fix_type, Int), F(S, satellites[0], Int),
                          F(S, satellites[1], Int), F(S, satellites[2], Int), F(S, satellites[3], Int),
                          F(S, satellites[4], Int), F(S, satellites[5], Int), F(S, satellites[6], Int),
                          F(S, satellites[7], Int), F(S, satellites[8], Int), F(S, satellites[9], Int),
                          F(S, satellites[10], Int), F(S, satellites[11], Int), F(S, pdop, Float),
                          F(S, hdop, Float), F(S, vdop, Float)};
using L = nmea_data_gll_t;
constexpr Field kGll[] = {F(L, latitude, Float), F(L, latitude_direction, Char), F(L, longitude, Float),
                          F(L, longitude_direction, Char), F(L, utc_time, Time), F(L, fix_status, Char),
                          O(L, _fix_mode, Char)};
using T = nmea_data_gst_t;
constexpr Field kGst[] = {F(T, utc_time, Time), F(T, rms_deviation, Float), F(T, semi_major_deviation, Float),
                          F(T, semi_minor_deviation, Float), F(T, semi_major_orientation, Float),
                          F(T, latitude_error_deviation, Float), F(T, longitude_error_deviation, Float),
                          F(T, altitude_error_deviation, Float)};
using V = nmea_data_gsv_t;
// One satellite takes four fields, and a GSV sentence holds up to four satellites. Those left out
// at the end get INT_MAX in each member.
#define SAT(i) O(V, _satellites[i].number, Int), O(V, _satellites[i].elevation, Int), \
               O(V, _satellites[i].azimuth, Int), O(V, _satellites[i].snr, Int)
constexpr Field kGsv[] = {F(V, total_sentences, Int), F(V, sentence_number, Int), F(V, total_satellites, Int),
                          SAT(0), SAT(1), SAT(2), SAT(3)};
#undef SAT
using W = nmea_data_vtg_t;
constexpr Field kVtg[] = {F(W, course_true, Float), F(W, t, Char), F(W, course_magnetic, Float), F(W, m, Char),
                          F(W, speed_knots, Float), F(W, n, Char), F(W, speed_kph, Float), F(W, k, Char),
                          O(W, _fix_mode, Char)};
using N = nmea_data_gns_t;
// fix_mode is text because it holds one character per satellite system;
// nmea_data_gns_fix_mode_parse takes the first two apart.
constexpr Field kGns[] = {F(N, utc_time, Time), F(N, latitude, Float), F(N, latitude_direction, Char),
                          F(N, longitude, Float), F(N, longitude_direction, Char), F(N, fix_mode, Str),
                          F(N, total_satellites, Int), F(N, hdop, Float), F(N, altitude, Float),
                          F(N, geoidal_separation, Float), O(N, _dgps_data_age, Float),
                          O(N, _dgps_ref_station_id, Int)};
using C = nmea_data_stm_cpu_t;
constexpr Field kStmCpu[] = {F(C, cpu_usage, Float), F(C, pll_on_off, Int), F(C, cpu_speed, Int)};
using K = nmea_data_stm_kfcov_t;
constexpr Field kStmKfcov[] = {F(K, postd, Float), F(K, posncov, Float), F(K, posecov, Float), F(K, posvcov, Float),
                               F(K, velstd, Float), F(K, valncov, Float), F(K, velecov, Float), F(K, velvcov, Float)};
using U = nmea_data_stm_utc_t;
constexpr Field kStmUtc[] = {F(U, utc_time, Time), F(U, utc_date, Date), F(U, utc_timestamp, Int),
                             F(U, utc_offset, Int), F(U, utc_offset_validity, Int)};
using X = nmea_data_stm_tg_t;
// The first seven fields are mandatory. A sentence that ends after kf_config_status is accepted,
// with the other ten members marked absent.
constexpr Field kStmTg[] = {F(X, week, Int), F(X, tow, Float), F(X, totsat, Int), F(X, cputime, Int),
                            F(X, timevalid, Int), F(X, nco, Float), F(X, kf_config_status, Hex),
                            O(X, _constellation_mask, Int), O(X, _time_best_sat_type, Int),
                            O(X, _time_master_sat_type, Int), O(X, _time_aux_sat_type, Int),
                            O(X, _time_master_week_n, Int), O(X, _time_master_tow, Float),
                            O(X, _time_master_validity, Int), O(X, _time_aux_week_n, Int),
                            O(X, _time_aux_tow, Float), O(X, _time_aux_validity, Int)};
using P = nmea_data_stm_setpar_t;
constexpr Field kStmSetpar[] = {F(P, config_block_id, Int), F(P, value1, Str), O(P, _value2, Str),
                                O(P, _value3, Str), O(P, _value4, Str)};
using D = nmea_data_stm_drcal_t;
constexpr Field kStmDrcal[] = {F(D, dr_is_calib, Int), F(D, odo_is_calib, Int), F(D, gyro_gain_is_calib, Int),
                               F(D, gyro_offset_is_calib, Int), O(D, _imu_flag, Hex), O(D, _gyro_integrity_flag, Int)};
using Y = nmea_data_stm_drcov_t;
constexpr Field kStmDrcov[] = {F(Y, lat_std_dev, Float), F(Y, lon_std_dev, Float), F(Y, heading_std_dev, Float),
                               F(Y, gyro_offset_std_dev, Float), F(Y, gyro_gain_std_dev, Float),
                               F(Y, odo_scale_std_dev, Float), F(Y, gyro_ovst_std_dev, Float),
                               O(Y, _acc_offset_std_dev, Float), O(Y, _height_std_dev, Float)};
using B = nmea_data_ubx_time_t;
// msg_id is the same field ubx_address reads to recognise the message. leap_sec stays text because
// a D may follow the number; nmea_data_ubx_time_leap_sec_parse splits the two.
constexpr Field kUbxTime[] = {F(B, msg_id, Int), F(B, time, Time), F(B, date, Date), F(B, utc_tow, Float),
                              F(B, utc_wk, Int), F(B, leap_sec, Str), F(B, clk_bias, Int), F(B, clk_drift, Float),
                              F(B, tp_gran, Int)};
// For messages without data: the single optional field lets a sentence that ends after its address
// parse, with _dummy set to 0.
constexpr Field kNoData[] = {O(nmea_data_no_data_t, _dummy, Char)};
#undef F
#undef O

using Record = std::span<const Field>;
// Indexed by formatter. Too many entries would not compile, but two swapped ones would, and would
// then fill the wrong record type.
constexpr std::array<Record, NMEA_FORMATTER_NA> kParametricRecords = {kRmc, kGga, kGsa, kGll, kGst, kGsv, kVtg, kGns};
constexpr std::array<Record, NMEA_FORMATTER_STM_NA> kStmRecords = {
    kStmCpu, kStmKfcov, kStmUtc, kStmTg, kNoData, kNoData, kNoData, kStmSetpar, kStmDrcal, kStmDrcov};

// Room for the largest record.
union AnyRecord {
    nmea_data_rmc_t rmc; nmea_data_gga_t gga; nmea_data_gsa_t gsa; nmea_data_gll_t gll; nmea_data_gst_t gst;
    nmea_data_gsv_t gsv; nmea_data_vtg_t vtg; nmea_data_gns_t gns; nmea_data_stm_cpu_t cpu;
    nmea_data_stm_kfcov_t kfcov; nmea_data_stm_utc_t utc; nmea_data_stm_tg_t tg; nmea_data_stm_setpar_t setpar;
    nmea_data_stm_drcal_t drcal; nmea_data_stm_drcov_t drcov; nmea_data_ubx_time_t ubx; nmea_data_no_data_t none;
};

// These values must equal what the nmea_field_ functions store for an empty field, so that a
// callback sees one mark for both an empty and a missing field.
void set_absent(Kind kind, void* at) {
    switch (kind) {
    case Kind::Char: *static_cast<nmea_char_t*>(at) = 0; break;
    case Kind::Int: *static_cast<nmea_int_t*>(at) = INT_MAX; break;
    case Kind::Hex: *static_cast<nmea_hex_t*>(at) = 0xFFFFFFFFu; break;
    // A scale of 0 is the mark to test for: a parsed number has a scale of at least 1, while -1
    // can be a real value.
    case Kind::Float: *static_cast<nmea_float_t*>(at) = {-1, 0}; break;
    case Kind::Str: std::memset(at, 0, sizeof(nmea_str_t)); break;
    case Kind::Time: *static_cast<nmea_time_t*>(at) = {-1, -1, -1, -1}; break;
    case Kind::Date: *static_cast<nmea_date_t*>(at) = {-1, -1, -1}; break;
    }
}

vltr_rc_t parse_field(Kind kind, const char* field, void* at) {
    switch (kind) {
    case Kind::Char: return nmea_field_char(field, static_cast<nmea_char_t*>(at));
    case Kind::Int: return nmea_field_int(field, static_cast<nmea_int_t*>(at));
    case Kind::Hex: return nmea_field_hex(field, static_cast<nmea_hex_t*>(at));
    case Kind::Float: return nmea_field_float(field, static_cast<nmea_float_t*>(at));
    case Kind::Str: return nmea_field_str(field, static_cast<nmea_str_t*>(at));
    case Kind::Time: return nmea_field_time(field, static_cast<nmea_time_t*>(at));
    case Kind::Date: return nmea_field_date(field, static_cast<nmea_date_t*>(at));
    }
    // Each Kind returns above, so this is reached only with a value outside the enum.
    BUG();
}

// Walks the fields after the address. A mandatory field missing fails with 5; a missing
// optional field makes it and every later field absent.
vltr_rc_t record_parse(const char* sentence, Record fields, void* record) {
    const char* p = sentence;
    bool absent = false;
    for (const Field& f : fields) {
        void* at = static_cast<char*>(record) + f.offset;
        // p is at the start of the previous field, or of the address on the first round, and moves
        // to that field's end. In "$GPGLL,4717.1,N" the first round stops at the comma after GLL
        // and leaves p on the 4.
        if (!absent) {
            while (!field_end(*p)) ++p;
            // After an empty field p already stands on the next comma, so the loop above does not
            // move and this comma is taken as the next separator. Thus ",," yields one empty field
            // and no shift.
            if (*p == ',') {
                ++p;
            } else if (f.optional) {
                absent = true;
            } else {
                return VLTR_ERR_NOT_FOUND;
            }
        }
        // Tested again rather than joined to the branch above, because absent may have been set
        // just now or in an earlier round.
        if (absent) {
            set_absent(f.kind, at);
            continue;
        }
        // p is left at the start of the field; the parsers do not report how far they read. Fields
        // beyond the end of the table are ignored.
        vltr_rc_t rc = parse_field(f.kind, p, at);
        // The record is only partly filled at this point, so the caller must not use it after an
        // error.
        if (rc != VLTR_OK) return rc;
    }
    return VLTR_OK;
}

// Applied to a whole sentence this gives the length of the address, since the first comma ends it.
size_t field_length(const char* field) {
    size_t n = 0;
    while (!field_end(field[n])) ++n;
    return n;
}

// Values a receiver can never mean: a sentence carrying one is refused whole. Each check is a
// field of the record and the range it must lie in; an absent field passes unless required.
// Number is a decimal field within low..high.
enum class Check : uint8_t { Latitude, Longitude, Range, Required, Number };

// Latitude and Longitude use only high, as whole degrees. Required tests the range as well as
// presence.
struct Rule {
    Check check;
    uint16_t offset;
    int32_t low, high;
};

#define CHECK(rec, member, check, low, high) Rule{Check::check, offsetof(rec, member), low, high}
constexpr int32_t kCountMax = 255;     // satellite counts are 8-bit wherever they go
constexpr int32_t kOffsetMax = 268;    // GPS - UTC: 13 plus a leap-second count of at most 255
// Heights in metres. Above mean sea level: from below the lowest land (the Dead Sea's shore,
// -430 m) with room for a receiver's error, up to 100 km, the edge of space and above any
// receiver's ceiling. The geoid lies within about 110 m of the WGS-84 ellipsoid.
constexpr int32_t kAltitudeMin = -1000, kAltitudeMax = 100000;
// Leaves a margin above the geoid's 110 m for rounding and for a receiver's own model.
constexpr int32_t kSeparationMax = 200;
// Range lets INT_MAX through, so satellites missing from a short GSV sentence do not cause a
// refusal.
#define SAT_RULES(i) CHECK(V, _satellites[i].number, Range, 1, 999), CHECK(V, _satellites[i].elevation, Range, 0, 90), \
                     CHECK(V, _satellites[i].azimuth, Range, 0, 359), CHECK(V, _satellites[i].snr, Range, 0, 99)
#define HEIGHTS(rec) CHECK(rec, altitude, Number, kAltitudeMin, kAltitudeMax), \
                     CHECK(rec, geoidal_separation, Number, -kSeparationMax, kSeparationMax)
// The upper bound on speed is only a formality; the rule is there to refuse negative speeds.
constexpr Rule kRmcRules[] = {CHECK(R, latitude, Latitude, 0, 90), CHECK(R, longitude, Longitude, 0, 180),
                              CHECK(R, speed, Number, 0, INT32_MAX)};
constexpr Rule kGgaRules[] = {CHECK(G, latitude, Latitude, 0, 90), CHECK(G, longitude, Longitude, 0, 180),
                              CHECK(G, satellites_in_use, Range, 0, kCountMax), HEIGHTS(G)};
constexpr Rule kGsaRules[] = {CHECK(S, fix_type, Required, 1, 6)};
constexpr Rule kGllRules[] = {CHECK(L, latitude, Latitude, 0, 90), CHECK(L, longitude, Longitude, 0, 180)};
// Both sentence numbers are Required because gsv_ok compares them, and an absent one would enter
// the comparison as INT_MAX.
constexpr Rule kGsvRules[] = {CHECK(V, total_sentences, Required, 1, 99), CHECK(V, sentence_number, Required, 1, 99),
                              CHECK(V, total_satellites, Range, 0, kCountMax), SAT_RULES(0), SAT_RULES(1),
                              SAT_RULES(2), SAT_RULES(3)};
constexpr Rule kVtgRules[] = {CHECK(W, speed_knots, Number, 0, INT32_MAX), CHECK(W, speed_kph, Number, 0, INT32_MAX)};
constexpr Rule kGnsRules[] = {CHECK(N, latitude, Latitude, 0, 90), CHECK(N, longitude, Longitude, 0, 180),
                              CHECK(N, total_satellites, Range, 0, kCountMax), HEIGHTS(N)};
constexpr Rule kStmUtcRules[] = {CHECK(U, utc_offset, Range, 0, kOffsetMax)};
#undef HEIGHTS
#undef SAT_RULES
#undef CHECK

using Rules = std::span<const Rule>;
// The empty entry stands for GST, which has no rules. It must stay, or GSV and those after it
// would move to the wrong index.
constexpr std::array<Rules, NMEA_FORMATTER_NA> kParametricRules = {kRmcRules, kGgaRules, kGsaRules, kGllRules,
                                                                   {}, kGsvRules, kVtgRules, kGnsRules};

// ddmm.mmmm: not negative, minutes below 60, degrees at most `max_degrees` (and then no minutes).
bool coordinate_ok(const nmea_float_t& f, int32_t max_degrees) {
    if (f.scale == 0) return true;
    if (f.value < 0) return false;
    // For 4717.115 the field is 4717115 / 1000: whole is 4717 and fraction 115, which gives 47
    // degrees and 17 minutes.
    const int64_t whole = f.value / f.scale, fraction = f.value % f.scale;
    const int64_t degrees = whole / 100, minutes = whole % 100;
    if (minutes >= 60 || degrees > max_degrees) return false;
    // At the limit itself nothing may follow: for latitude 9000.000 passes and 9000.001 does not.
    return degrees < max_degrees || (minutes == 0 && fraction == 0);
}

// value / scale within low..high (an absent field passes).
bool number_ok(const nmea_float_t& f, int32_t low, int32_t high) {
    if (f.scale == 0) return true;
    // Integer division would drop the fraction and accept values just outside the range: -1000.5
    // would become -1000 and pass a low of -1000.
    const long double v = static_cast<long double>(f.value) / static_cast<long double>(f.scale);
    return v >= low && v <= high;
}

// The check decides the type read at the offset, so coordinates and Number need a float member,
// and Range and Required an int member.
bool rule_ok(const Rule& r, const void* record) {
    const void* at = static_cast<const char*>(record) + r.offset;
    switch (r.check) {
    case Check::Latitude:
    case Check::Longitude: return coordinate_ok(*static_cast<const nmea_float_t*>(at), r.high);
    case Check::Number: return number_ok(*static_cast<const nmea_float_t*>(at), r.low, r.high);
    case Check::Range:
    case Check::Required: {
        const nmea_int_t v = *static_cast<const nmea_int_t*>(at);
        // INT_MAX means absent and has to be handled before the range test, which would refuse it
        // for optional fields too.
        if (v == INT_MAX) return r.check != Check::Required;
        return v >= r.low && v <= r.high;
    }
    }
    return false;
}

// A GSV sentence's number lies within its count of sentences.
bool gsv_ok(const nmea_data_gsv_t& g) { return g.sentence_number <= g.total_sentences; }

// Where a record keeps its UTC time and date; -1: it has none.
struct Stamp {
    int time, date;
};
// In formatter order. Of these sentences only RMC has a date; GSA, GSV and VTG have neither time
// nor date.
constexpr std::array<Stamp, NMEA_FORMATTER_NA> kParametricStamps = {{
    {offsetof(R, utc_time), offsetof(R, utc_date)}, {offsetof(G, utc_time), -1}, {-1, -1},
    {offsetof(L, utc_time), -1}, {offsetof(T, utc_time), -1}, {-1, -1}, {-1, -1}, {offsetof(N, utc_time), -1}}};

Stamp stamp_of(const nmea_address_t& a) {
    // The bound matters here because an address with an unknown formatter carries the table's size
    // as its number.
    if (a.type == NMEA_TYPE_PARAMETRIC)
        return a.formatter < kParametricStamps.size() ? kParametricStamps[a.formatter] : Stamp{-1, -1};
    if (a.sentence_id == NMEA_MANUFACTURER_STM && a.formatter == NMEA_FORMATTER_STM_UTC)
        return {offsetof(U, utc_time), offsetof(U, utc_date)};
    if (a.sentence_id == NMEA_MANUFACTURER_UBX && a.formatter == NMEA_FORMATTER_UBX_TIME)
        return {offsetof(B, time), offsetof(B, date)};
    return {-1, -1};
}

template <typename T>
const T* member_at(const void* record, int offset) {
    // Turns the -1 of a Stamp into a null pointer, which is how callers learn that the record has
    // no such member.
    return offset < 0 ? nullptr : reinterpret_cast<const T*>(static_cast<const char*>(record) + offset);
}

// Second 60 is a leap second only on the last day of a month (the field parser saw 23:59): the
// sentence's own date, else the last one the receiver gave.
bool leap_second_ok(const nmea_t& nmea, const nmea_address_t& a, const void* record) {
    const nmea_time_t* t = nmea_record_time(&a, record);
    if (!t || t->seconds != 60) return true;
    const nmea_date_t* own = nmea_record_date(&a, record);
    // An empty date field has day -1, so it falls back to the stored date. That date is zero after
    // nmea_init, so day 0 means that none is known yet.
    const nmea_date_t& d = own && own->day > 0 ? *own : nmea.date;
    // Without a known date second 60 is refused. With time 235960, the date 311216 passes and
    // 301216 fails.
    return d.day > 0 && d.day == nmea_days_in_month(&d);
}

// The formatter of a parametric address must already be below NMEA_FORMATTER_NA, as it indexes the
// rules without a test; nmea_sentence_process ensures this. Records without rules still get the
// leap-second check.
vltr_rc_t record_check(const nmea_t& nmea, const nmea_address_t& a, const void* record) {
    Rules rules;
    if (a.type == NMEA_TYPE_PARAMETRIC)
        rules = kParametricRules[a.formatter];
    else if (a.sentence_id == NMEA_MANUFACTURER_STM && a.formatter == NMEA_FORMATTER_STM_UTC)
        rules = kStmUtcRules;
    for (const Rule& r : rules)
        if (!rule_ok(r, record)) return VLTR_ERR_RANGE;
    // Compares two fields of the same record, which a Rule cannot express.
    if (a.type == NMEA_TYPE_PARAMETRIC && a.formatter == NMEA_FORMATTER_GSV &&
        !gsv_ok(*static_cast<const nmea_data_gsv_t*>(record)))
        return VLTR_ERR_RANGE;
    return leap_second_ok(nmea, a, record) ? VLTR_OK : VLTR_ERR_RANGE;
}

// Each parser answers 3 for an address that is not its kind.
vltr_rc_t parametric_address(const char*, std::string_view text, nmea_address_t* a) {
    // A P after the $ marks a proprietary sentence, left to the parsers that follow.
    if (text.size() >= 2 && text[1] == 'P') return VLTR_ERR_NOT_SUPPORTED;
    if (text.size() != 6) return VLTR_ERR_PROTOCOL;
    *a = {NMEA_TYPE_PARAMETRIC, index_of(kTalkers, text.substr(1, 2)), index_of(kFormatters, text.substr(3, 3))};
    return VLTR_OK;
}

vltr_rc_t stm_address(const char*, std::string_view text, nmea_address_t* a) {
    // substr throws when the text is empty. parametric_address runs first and ends the search for
    // texts that short, so the order of the parsers protects this line.
    if (text.substr(1, 4) != "PSTM") return VLTR_ERR_NOT_SUPPORTED;
    // At least one character must follow $PSTM. "$PSTMTG" leaves "TG", which is formatter 3.
    if (text.size() < 6) return VLTR_ERR_PROTOCOL;
    *a = {NMEA_TYPE_PROPRIETARY, NMEA_MANUFACTURER_STM, index_of(kStmFormatters, text.substr(5))};
    return VLTR_OK;
}

vltr_rc_t ubx_address(const char* sentence, std::string_view text, nmea_address_t* a) {
    if (text.substr(1, 4) != "PUBX") return VLTR_ERR_NOT_SUPPORTED;
    // The address must end here because the message number is in the next field, as in "$PUBX,04".
    if (text != "$PUBX") return VLTR_ERR_PROTOCOL;
    nmea_int_t id = INT_MAX;
    // The result is ignored on purpose: on failure id keeps INT_MAX, which selects the NA
    // formatter just as a missing or unknown number does.
    if (sentence[text.size()] == ',') nmea_field_int(sentence + text.size() + 1, &id);
    *a = {NMEA_TYPE_PROPRIETARY, NMEA_MANUFACTURER_UBX,
          static_cast<uint8_t>(id == 4 ? NMEA_FORMATTER_UBX_TIME : NMEA_FORMATTER_UBX_NA)};
    return VLTR_OK;
}

}  // namespace

vltr_rc_t nmea_field_char(const char* field, nmea_char_t* out) {
    if (field_end(field[0])) {
        *out = 0;
        return VLTR_OK;
    }
    // Reading field[1] is within the string, since field[0] was not the terminating zero.
    if (!field_end(field[1])) return VLTR_ERR_INVALID_STATE;
    *out = field[0];
    return VLTR_OK;
}

// Leading spaces and a sign are allowed. A field of spaces only is an error here, whereas
// nmea_field_float takes it as absent. On any error *out is left unchanged.
vltr_rc_t nmea_field_int(const char* field, nmea_int_t* out) {
    if (field_end(field[0])) {
        *out = INT_MAX;
        return VLTR_OK;
    }
    const char* p = field;
    while (*p == ' ') ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    uint64_t v;
    if (!digits(p, 10, INT_MAX, &v)) return VLTR_ERR_INVALID_STATE;
    const int64_t signed_v = negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
    // INT_MAX is refused because it means absent. A number too long for an int also ends here, as
    // digits returns a value above its limit for it.
    if (signed_v >= INT_MAX || signed_v <= INT_MIN) return VLTR_ERR_RANGE;
    if (!field_end(*p)) return VLTR_ERR_INVALID_STATE;
    *out = static_cast<nmea_int_t>(signed_v);
    return VLTR_OK;
}

vltr_rc_t nmea_field_hex(const char* field, nmea_hex_t* out) {
    if (field_end(field[0])) {
        *out = 0xFFFFFFFFu;
        return VLTR_OK;
    }
    const char* p = field;
    while (*p == ' ') ++p;
    // A minus sign gets its own error code, distinct from text that is no number at all.
    if (*p == '-') return VLTR_ERR_DOMAIN;
    if (*p == '+') ++p;
    uint64_t v;
    if (!digits(p, 16, 0xFFFFFFFFull, &v)) return VLTR_ERR_INVALID_STATE;
    // Catches numbers of any length: digits stops growing the value once it is above this limit.
    if (v > 0xFFFFFFFFull) return VLTR_ERR_RANGE;
    if (!field_end(*p)) return VLTR_ERR_INVALID_STATE;
    *out = static_cast<nmea_hex_t>(v);
    return VLTR_OK;
}

// Keeps the number exact as an integer and a power of ten: "4717.115" gives value 4717115 and
// scale 1000, and "-5" gives -5 and 1.
vltr_rc_t nmea_field_float(const char* field, nmea_float_t* out) {
    const char* p = field;
    while (*p == ' ') ++p;
    if (field_end(*p)) {
        *out = {-1, 0};
        return VLTR_OK;
    }
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    int64_t value = 0, scale = 1;
    bool point = false, any = false, full = false;
    for (; !field_end(*p); ++p) {
        if (*p == '.') {
            if (point) return VLTR_ERR_INVALID_STATE;
            point = true;
            continue;
        }
        if (!digit(*p)) return VLTR_ERR_INVALID_STATE;
        any = true;
        // Once full, characters are still checked, so a letter or a second point late in a long
        // fraction is still an error.
        if (full) continue;
        int d = *p - '0';
        // The first test is the largest value for which value * 10 + d still fits in 64 bits; the
        // second does the same for the scale.
        if (value > (INT64_MAX - d) / 10 || (point && scale > INT64_MAX / 10)) {
            // Dropping a digit before the point would change the size of the number, while
            // dropping one after it only costs precision.
            if (!point) return VLTR_ERR_RANGE;
            full = true;   // further fraction digits are dropped
            continue;
        }
        value = value * 10 + d;
        if (point) scale *= 10;
    }
    // Refuses a sign or a point without digits, such as "-" or ".".
    if (!any) return VLTR_ERR_INVALID_STATE;
    *out = {negative ? -value : value, scale};
    return VLTR_OK;
}

vltr_rc_t nmea_field_str(const char* field, nmea_str_t* out) {
    size_t n = field_length(field);
    // One byte is kept for the terminating zero, which the memset below provides.
    if (n > sizeof out->text - 1) return VLTR_ERR_BUFFER_TOO_SMALL;
    std::memset(out, 0, sizeof *out);
    std::memcpy(out->text, field, n);
    return VLTR_OK;
}

vltr_rc_t nmea_field_time(const char* field, nmea_time_t* out) {
    if (field_end(field[0])) {
        *out = {-1, -1, -1, -1};
        return VLTR_OK;
    }
    // Stops at the first character that is no digit, the terminating zero included, so a short
    // field is never read past its end.
    for (int i = 0; i < 6; ++i)
        if (!digit(field[i])) return VLTR_ERR_INVALID_STATE;
    auto two = [&](int i) { return (field[i] - '0') * 10 + (field[i + 1] - '0'); };
    nmea_time_t t = {two(0), two(2), two(4), 0};
    const char* p = field + 6;
    if (*p == '.') {
        ++p;
        int digits = 0;
        // Digits after the sixth are skipped but must still be digits. ".1234567" gives 123456,
        // cut and not rounded.
        for (; digit(*p); ++p)
            if (digits < 6) {
                t.microseconds = t.microseconds * 10 + (*p - '0');
                ++digits;
            }
        // Scales a short fraction up to microseconds: ".5" is read as 5 and becomes 500000.
        for (; digits < 6; ++digits) t.microseconds *= 10;
    }
    if (!field_end(*p)) return VLTR_ERR_INVALID_STATE;
    if (t.hours > 23 || t.minutes > 59 || t.seconds > 60) return VLTR_ERR_RANGE;
    // A leap second is inserted at the end of a UTC day only (which day: see the record check).
    if (t.seconds == 60 && (t.hours != 23 || t.minutes != 59)) return VLTR_ERR_RANGE;
    *out = t;
    return VLTR_OK;
}

vltr_rc_t nmea_field_date(const char* field, nmea_date_t* out) {
    if (field_end(field[0])) {
        *out = {-1, -1, -1};
        return VLTR_OK;
    }
    size_t n = 0;
    while (digit(field[n])) ++n;
    // Six digits are ddmmyy, eight are ddmmyyyy.
    if ((n != 6 && n != 8) || !field_end(field[n])) return VLTR_ERR_INVALID_STATE;
    auto two = [&](int i) { return (field[i] - '0') * 10 + (field[i + 1] - '0'); };
    nmea_date_t d = {two(0), two(2), 0};
    if (n == 6) {
        int yy = two(4);
        // Gives two-digit years the same range, 2004 to 2099, as the four-digit ones below.
        if (yy < 4) return VLTR_ERR_RANGE;
        d.year = 2000 + yy;
    } else {
        d.year = two(4) * 100 + two(6);
        if (d.year < 2004 || d.year > 2099) return VLTR_ERR_RANGE;
    }
    // The month must be tested first, since nmea_days_in_month uses it as an index. The year is
    // already set, so 29 February is judged correctly.
    if (d.month < 1 || d.month > 12 || d.day < 1 || d.day > nmea_days_in_month(&d)) return VLTR_ERR_RANGE;
    *out = d;
    return VLTR_OK;
}

vltr_rc_t nmea_init(nmea_t* nmea) {
    if (!nmea) return VLTR_ERR_INVALID_ARG;
    // Clears the callbacks, the error count and the last date, so callbacks have to be set after
    // this call.
    std::memset(nmea, 0, sizeof *nmea);
    return VLTR_OK;
}

vltr_rc_t nmea_address_parse(const char* sentence, nmea_address_t* address) {
    BUG_ON(!sentence || !address);
    *address = NMEA_ADDRESS_NA;
    const size_t n = field_length(sentence);
    if (n > kAddressMax) return VLTR_ERR_BUFFER_TOO_SMALL;
    const std::string_view text(sentence, n);
    // parametric_address must stay first: it stops texts too short for the others. The first
    // parser to answer anything but "not supported" decides, and the address stays NMEA_ADDRESS_NA
    // unless a parser succeeds.
    for (auto parser : {parametric_address, stm_address, ubx_address}) {
        vltr_rc_t rc = parser(sentence, text, address);
        if (rc != VLTR_ERR_NOT_SUPPORTED) return rc;
    }
    return VLTR_ERR_NOT_SUPPORTED;
}

// Takes one sentence from address to callback: the address selects a callback and a field table,
// record_parse fills the record, record_check judges its values, and only an accepted record is
// delivered.
vltr_rc_t nmea_sentence_process(nmea_t* nmea, const char* sentence) {
    if (!nmea || !sentence) {
        VLTR_LOG(LOG_ERR, "Mandatory function argument is not specified");
        return VLTR_ERR_INVALID_ARG;
    }
    nmea_address_t address;
    vltr_rc_t rc = nmea_address_parse(sentence, &address);
    if (rc != VLTR_OK) {
        // A sentence of an unsupported kind is not an error of the receiver and is left out of the
        // count.
        if (rc != VLTR_ERR_NOT_SUPPORTED) ++nmea->parse_error_cnt;
        return rc;
    }
    const nmea_callback_data_t* cb;
    Record fields;
    if (address.type == NMEA_TYPE_PARAMETRIC) {
        cb = &nmea->parametric;
        // Without a callback the fields are not parsed at all, so bad fields are not counted and
        // the date of an RMC sentence is not remembered.
        if (!cb->callback || address.formatter >= NMEA_FORMATTER_NA) return VLTR_OK;
        fields = kParametricRecords[address.formatter];
    } else {
        // Unknown messages carry the NA formatter and index the table as well, so
        // NMEA_PROPRIETARY_MESSAGES must be larger than each maker's NA value.
        BUG_ON(address.sentence_id >= NMEA_MANUFACTURERS || address.formatter >= NMEA_PROPRIETARY_MESSAGES);
        cb = &nmea->proprietary[address.sentence_id][address.formatter];
        if (!cb->callback) return VLTR_OK;
        if (address.sentence_id == NMEA_MANUFACTURER_STM && address.formatter < NMEA_FORMATTER_STM_NA)
            fields = kStmRecords[address.formatter];
        else if (address.sentence_id == NMEA_MANUFACTURER_UBX && address.formatter == NMEA_FORMATTER_UBX_TIME)
            fields = kUbxTime;
        else
            return VLTR_OK;
    }
    // Not initialised: record_parse writes each field in the table, so a member without a table
    // entry would hold an undefined value.
    AnyRecord record;
    rc = record_parse(sentence, fields, &record);
    // The checks read all of the record and need a complete parse first. The leap-second check
    // also uses the date stored by earlier sentences.
    if (rc == VLTR_OK) rc = record_check(*nmea, address, &record);
    if (rc != VLTR_OK) {
        ++nmea->parse_error_cnt;
        return rc;
    }
    // Stored only once the whole record is accepted, so a refused sentence cannot change the date.
    // A date field left empty has day -1 and keeps the old one.
    if (const nmea_date_t* d = nmea_record_date(&address, &record); d && d->day > 0) nmea->date = *d;
    // The record is on the stack, so the callback must copy what it wants to keep. Its return code
    // goes straight to the caller and is not counted as a parse error.
    return cb->callback(sentence, &address, &record, cb->context);
}

// The month must be 1 to 12, as it indexes the table untested. The century rule makes 2000 a leap
// year and 2100 not.
int nmea_days_in_month(const nmea_date_t* d) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap_year = (d->year % 4 == 0 && d->year % 100 != 0) || d->year % 400 == 0;
    return d->month == 2 && leap_year ? 29 : kDays[d->month - 1];
}

// Returns a pointer into the record, or null if this kind of sentence has no time. An empty time
// field is not null; its members are -1.
const nmea_time_t* nmea_record_time(const nmea_address_t* address, const void* record) {
    return member_at<nmea_time_t>(record, stamp_of(*address).time);
}

const nmea_date_t* nmea_record_date(const nmea_address_t* address, const void* record) {
    return member_at<nmea_date_t>(record, stamp_of(*address).date);
}

vltr_rc_t nmea_data_gns_fix_mode_parse(const nmea_str_t* mode, char* gps_mode, char* glonass_mode) {
    if (!mode || !gps_mode || !glonass_mode) {
        VLTR_LOG(LOG_ERR, "Mandatory function argument is not specified");
        return VLTR_ERR_INVALID_ARG;
    }
    // Both characters must be there. For "AN" the results are A and N; any further characters are
    // ignored.
    if (std::strlen(mode->text) < 2) return VLTR_ERR_UNSPECIFIED;
    *gps_mode = mode->text[0];
    *glonass_mode = mode->text[1];
    return VLTR_OK;
}

vltr_rc_t nmea_data_ubx_time_leap_sec_parse(const nmea_str_t* leap_sec, nmea_int_t* offset, int* firmware_default) {
    if (!leap_sec || !offset || !firmware_default) {
        VLTR_LOG(LOG_ERR, "Mandatory function argument is not specified");
        return VLTR_ERR_INVALID_ARG;
    }
    const char* p = leap_sec->text;
    char* end = nullptr;
    long v = std::strtol(p, &end, 10);
    // end equals p when there is no number, which covers an empty text too. The range test matters
    // where long is wider than int.
    if (end == p || v > INT_MAX || v < INT_MIN) return VLTR_ERR_UNSPECIFIED;
    int fw_default = 0;
    // "16D" gives offset 16 and the flag 1, "18" gives 18 and 0.
    if (*end == 'D') {
        fw_default = 1;
        ++end;
    }
    // Anything else after the number, or after the D, is refused. The outputs are written only
    // below, so they stay unchanged on failure.
    if (*end != '\0') return VLTR_ERR_UNSPECIFIED;
    *offset = static_cast<nmea_int_t>(v);
    *firmware_default = fw_default;
    return VLTR_OK;
}
