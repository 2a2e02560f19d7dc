// Shared helpers of the 1609.2 library: the COER length determinant and PSID field, 64-bit byte
// order, the 1609.2 time scale, the generation location, time-value subtraction and the
// library's log line.
#pragma once

#include <cstdint>

#include "security/dot2/dot2_rc.h"

struct timeval;

// Lengths 0 .. 2^24 - 1; pos is advanced past what was written or read.
dot2_rc_t encode_var_len(uint32_t len, uint8_t* out, uint32_t* pos, uint32_t size);
dot2_rc_t decode_var_len(const uint8_t* in, uint32_t size, uint32_t* pos, uint32_t* len_out);

// A PSID is a COER INTEGER: one length octet and the fewest unsigned octets, at most
// DOT2_PSID_MAX.
constexpr uint32_t DOT2_PSID_MAX = 0x1020407F;
dot2_rc_t encode_psid(uint32_t psid, uint8_t* out, uint32_t* pos, uint32_t size);
dot2_rc_t decode_psid(const uint8_t* in, uint32_t size, uint32_t* pos, uint32_t* psid_out);

uint64_t htonll(uint64_t v);
uint64_t ntohll(uint64_t v);
int endian_check();

// 1609.2 time: TAI microseconds (Time64) or seconds (Time32) since 2004-01-01, from a POSIX time
// and the current leap-second count.
uint64_t dot2_time64_of(const struct timeval& tv);
uint64_t dot2_time64_now();
uint32_t dot2_time32_now();

// The generation location: 1/10 micro-degrees and decimetres; the "not available" values when
// there is no position.
struct dot2_location_t {
    int32_t latitude;
    int32_t longitude;
    uint16_t elevation;
};
constexpr int32_t DOT2_LATITUDE_NA = 900000001;
constexpr int32_t DOT2_LONGITUDE_NA = 1800000001;
constexpr uint16_t DOT2_ELEVATION_NA = 0xF000;

// The latest fix of the navigation's GPS cache, as the library reads it: 0 with a record, -1
// without. A record without a position holds NaN there (a 2-D fix: NaN altitude). The
// navigation's start-up installs its reader; until then there is no fix.
struct dot2_position_t {
    double lat_deg;
    double lon_deg;
    double alt_m;
};
typedef int (*dot2_position_source_t)(dot2_position_t* out);
void dot2_position_source_set(dot2_position_source_t source);

dot2_rc_t get_gps_loc(dot2_location_t* location_out);

// a - b, zero when a lies before b.
void util_timersub(const struct timeval* a, const struct timeval* b, struct timeval* out);

// One library log line on the console: "YYYY-MM-DD hh:mm:ss.mmm [SEC/level] " and the text.
enum : int { SEC_LOG_INFO = 0, SEC_LOG_WARN = 1, SEC_LOG_ERR = 2 };
int sec_log(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
