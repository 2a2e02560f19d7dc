/*
 * Converts between the port's clock, seconds since 1970 and the packed FAT time and date words.
 * All three conversions go through day counts: the two civil-date helpers turn a date into days
 * and back, and the public functions add or split off the time of day. Dates that cannot be used
 * fall back to the start of 1980.
 */
#include "fat_time.h"

#include "fat_api.h"

namespace sim::fs {
namespace {

constexpr int64_t kFatEpoch = 315532800;        // 1980-01-01T00:00:00Z
constexpr int64_t kFatLast = 4354819199;        // 2107-12-31T23:59:59Z

// Days since 1970-01-01 of a civil date (proleptic Gregorian), and back.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, which puts the leap day last. 1980-01-01 becomes year 1979,
    // day 306, and comes out as 3652 days; times 86400 that is kFatEpoch.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + int64_t(doe) - 719468;
}

void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = int64_t(yoe) + era * 400 + (m <= 2);
}

}  // namespace

int64_t port_time_now() {
    // Preset to a valid date, so that fields the port leaves alone still pass the range test
    // below.
    t_psp_timedate now{0, 0, 0, 1, 1, 1980};
    psp_getcurrenttimedate(&now);
    if (now.month < 1 || now.month > 12 || now.day < 1 || now.day > 31 || now.hour > 23 ||
        now.min > 59 || now.sec > 59 || now.year < 1980 || now.year > 2107)
        return kFatEpoch;
    return days_from_civil(now.year, now.month, now.day) * 86400 + now.hour * 3600 + now.min * 60 +
           now.sec;
}

int64_t fat_time_to_posix(uint16_t time, uint16_t date) {
    const unsigned month = date >> 5 & 15, day = date & 31;
    if (month < 1 || month > 12 || day < 1) return kFatEpoch;
    const int64_t days = days_from_civil(1980 + (date >> 9), month, day);
    return days * 86400 + (time >> 11) * 3600 + (time >> 5 & 63) * 60 + (time & 31) * 2;
}

void fat_time_from_posix(int64_t seconds, uint16_t& time, uint16_t& date) {
    // The clamp keeps year - 1980 within 0 to 127, the seven bits the date word has for it, and
    // keeps the division below free of negative remainders.
    if (seconds < kFatEpoch) seconds = kFatEpoch;
    if (seconds > kFatLast) seconds = kFatLast;
    int64_t days = seconds / 86400, rest = seconds % 86400;
    int64_t year;
    unsigned month, day;
    civil_from_days(days, year, month, day);
    // Seconds are stored halved, so an odd one is rounded down: 13:45:31 is packed as 13, 45, 15
    // and reads back as 13:45:30.
    time = uint16_t((rest / 3600) << 11 | ((rest / 60) % 60) << 5 | (rest % 60) / 2);
    date = uint16_t((year - 1980) << 9 | month << 5 | day);
}

}  // namespace sim::fs
