/*
 * Converts between the library's values and their encoded forms: lengths and PSIDs to and from
 * octets, system time to 1609.2 time, and a navigation fix to the integer location. The encoders
 * and decoders share a cursor, pos, which moves only on success, so calls can be chained over one
 * buffer. The position source is the one piece of shared state and is atomic.
 */
#include "security/dot2/dot2_coer.h"

#include <sys/time.h>

#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "tarvel/libc/fw_libc.h"
#include "tarvel/timer/time_of_day.h"
#include "tarvel/timer/timestd.h"

namespace {

constexpr int64_t kPosix2004 = 1072915200;   // 2004-01-01T00:00:00Z
constexpr uint64_t kUsPerSecond = 1000000;

std::atomic<dot2_position_source_t> position_source{nullptr};

constexpr const char* kLevelNames[] = {"info", "warn", "err"};

}  // namespace

dot2_rc_t encode_var_len(uint32_t len, uint8_t* out, uint32_t* pos, uint32_t size) {
    if (!out || !pos) return DOT2_E_INVALID_ARG;
    if (len >= (1u << 24)) return DOT2_E_NO_ROOM;
    // Below 0x80 the length is its own single octet. 300 (0x012C) needs two more and becomes 82 01
    // 2C.
    const uint32_t extra = len < 0x80 ? 0 : len < 0x100 ? 1 : len < 0x10000 ? 2 : 3;
    // Testing *pos > size first keeps the unsigned subtraction from wrapping.
    if (*pos > size || size - *pos < extra + 1) return DOT2_E_NO_ROOM;
    if (extra == 0) {
        out[(*pos)++] = uint8_t(len);
        return DOT2_OK;
    }
    out[(*pos)++] = uint8_t(0x80 | extra);
    for (uint32_t i = extra; i-- > 0;) out[(*pos)++] = uint8_t(len >> (8 * i));
    return DOT2_OK;
}

dot2_rc_t decode_var_len(const uint8_t* in, uint32_t size, uint32_t* pos, uint32_t* len_out) {
    if (!in || !pos || !len_out) return DOT2_E_INVALID_ARG;
    if (*pos >= size) return DOT2_E_NO_ROOM;
    const uint8_t first = in[*pos];
    if (!(first & 0x80)) {
        *len_out = first;
        ++*pos;
        return DOT2_OK;
    }
    const uint32_t extra = first & 0x7F;
    // Refuses 0x80, which carries no length, and more than three length octets. Whether the
    // content itself fits in the input is for the caller to check.
    if (extra < 1 || extra > 3 || size - *pos - 1 < extra) return DOT2_E_NO_ROOM;
    uint32_t len = 0;
    for (uint32_t i = 1; i <= extra; ++i) len = len << 8 | in[*pos + i];
    *pos += extra + 1;
    *len_out = len;
    return DOT2_OK;
}

dot2_rc_t encode_psid(uint32_t psid, uint8_t* out, uint32_t* pos, uint32_t size) {
    if (!out || !pos || psid > DOT2_PSID_MAX) return DOT2_E_INVALID_ARG;
    // The octets are unsigned, so a high bit needs no leading zero: 0x8002 becomes 02 80 02, and 0
    // becomes 01 00. The bound of 4 also keeps the shift below 32.
    uint32_t n = 1;
    while (n < 4 && (psid >> (8 * n)) != 0) ++n;
    if (*pos > size || size - *pos < n + 1) return DOT2_E_NO_ROOM;
    out[(*pos)++] = uint8_t(n);
    for (uint32_t i = n; i-- > 0;) out[(*pos)++] = uint8_t(psid >> (8 * i));
    return DOT2_OK;
}

dot2_rc_t decode_psid(const uint8_t* in, uint32_t size, uint32_t* pos, uint32_t* psid_out) {
    if (!in || !pos || !psid_out) return DOT2_E_INVALID_ARG;
    if (*pos >= size) return DOT2_E_MALFORMED;
    const uint32_t n = in[*pos];
    if (n < 1 || n > 4 || size - *pos - 1 < n) return DOT2_E_MALFORMED;
    // The fewest octets: a leading zero octet is allowed only for the value 0 alone.
    if (n > 1 && in[*pos + 1] == 0) return DOT2_E_MALFORMED;
    uint32_t v = 0;
    for (uint32_t i = 1; i <= n; ++i) v = v << 8 | in[*pos + i];
    if (v > DOT2_PSID_MAX) return DOT2_E_MALFORMED;
    *pos += n + 1;
    *psid_out = v;
    return DOT2_OK;
}

// The swap is unconditional, which suits a little-endian CPU only.
uint64_t htonll(uint64_t v) { return __builtin_bswap64(v); }
uint64_t ntohll(uint64_t v) { return __builtin_bswap64(v); }
int endian_check() { return 1; }

uint64_t dot2_time64_of(const struct timeval& tv) {
    const int64_t seconds = int64_t(tv.tv_sec) - kPosix2004 + get_leap_seconds_since_2004();
    // For 2016-03-01 00:00:00 UTC with four leap seconds: 1456790400 - 1072915200 + 4 = 383875204.
    // A time before 2004 gives 0, since a negative count would wrap in the unsigned result.
    if (seconds < 0) return 0;
    return uint64_t(seconds) * kUsPerSecond + uint64_t(tv.tv_usec);
}

uint64_t dot2_time64_now() {
    struct timeval tv {};
    time_of_day_syslog_clock(&tv);
    return dot2_time64_of(tv);
}

uint32_t dot2_time32_now() { return uint32_t(dot2_time64_now() / kUsPerSecond); }

void dot2_position_source_set(dot2_position_source_t source) { position_source.store(source); }

// A missing position is not an error: the result is DOT2_OK with the "not available" values.
dot2_rc_t get_gps_loc(dot2_location_t* location_out) {
    if (!location_out) return DOT2_E_INVALID_ARG;
    *location_out = {DOT2_LATITUDE_NA, DOT2_LONGITUDE_NA, DOT2_ELEVATION_NA};
    // Loaded once, so the pointer tested is the pointer called even if the source is replaced
    // meanwhile.
    const dot2_position_source_t source = position_source.load();
    dot2_position_t fix{};
    if (!source || source(&fix) != 0) return DOT2_OK;
    // A record without a (valid) position is not a position; a casted NaN would be.
    if (!(std::fabs(fix.lat_deg) <= 90.0) || !(std::fabs(fix.lon_deg) <= 180.0)) return DOT2_OK;
    location_out->latitude = int32_t(std::trunc(fix.lat_deg * 1e7));
    location_out->longitude = int32_t(std::trunc(fix.lon_deg * 1e7));
    // A NaN altitude fails the comparison and keeps the "not available" value. Negative heights go
    // through int32_t, as a direct cast to unsigned would be undefined: -5.0 m gives -50, stored
    // as 0xFFCE.
    if (std::fabs(fix.alt_m) < 3000.0) location_out->elevation = uint16_t(int32_t(std::trunc(fix.alt_m * 10.0)));
    return DOT2_OK;
}

void util_timersub(const struct timeval* a, const struct timeval* b, struct timeval* out) {
    if (!a || !b || !out) return;
    int64_t us = int64_t(a->tv_usec) - int64_t(b->tv_usec);
    int64_t s = int64_t(a->tv_sec) - int64_t(b->tv_sec);
    if (us < 0) {
        us += int64_t(kUsPerSecond);
        --s;
    }
    // Seconds still negative after the borrow mean a < b. Otherwise 5.2 s - 3.7 s borrows once and
    // gives 1 s and 500000 us.
    if (s < 0) s = us = 0;
    out->tv_sec = time_t(s);
    out->tv_usec = suseconds_t(us);
}

int sec_log(int level, const char* format, ...) {
    if (!format) return 0;
    struct timeval tv {};
    time_of_day_syslog_clock(&tv);
    const time_t seconds = tv.tv_sec;
    struct tm local {};
    localtime_r(&seconds, &local);
    const char* name = kLevelNames[level >= 0 && level <= 2 ? level : 2];
    // Prefix and message share these 160 bytes; a longer line is cut, including its newline.
    char text[160];
    const int head = std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03ld [SEC/%s] ",
                                   local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                                   local.tm_min, local.tm_sec, long(tv.tv_usec / 1000), name);
    va_list args;
    va_start(args, format);
    if (head > 0 && size_t(head) < sizeof text) std::vsnprintf(text + head, sizeof text - size_t(head), format, args);
    va_end(args);
    // Printed through "%s" so that percent signs in the finished text are not read as a format
    // again.
    fw::debug_printf("%s", text);
    return 0;
}
