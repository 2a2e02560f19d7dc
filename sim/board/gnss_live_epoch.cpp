// The default receiver's sentences (see gnss_live_epoch.h): a standing receiver with twelve GPS
// and eight GLONASS satellites in view, their elevations, azimuths and signals moving slowly with
// the time of day.
#include "gnss_live_epoch.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>

#include "gnss_sentence.h"

namespace sim::gnss {
namespace {

// Builds one second's burst of NMEA text purely from the POSIX second and the position, with no
// stored state, so equal inputs give equal bytes. live_epoch splits the second into date, time of
// day and GPS week time, then appends each sentence in the order sent. The satellite tables feed
// both gsa and gsv, so the satellites listed as used and those in view agree.
constexpr int64_t kSecondsPerDay = 86400;
constexpr int64_t kSecondsPerWeek = 7 * kSecondsPerDay;
constexpr int64_t kGpsEpochPosix = 315964800;   // 1980-01-06T00:00:00Z
constexpr int kGpsMinusUtc = 18;
constexpr double kGeoidSeparationM = 47.3;

struct Satellite {
    int prn, k;   // k spreads the satellites over the sky
};
constexpr Satellite kGps[] = {{2, 1}, {5, 3}, {7, 7}, {9, 11}, {13, 2}, {15, 5},
                              {18, 13}, {20, 17}, {24, 19}, {27, 23}, {29, 29}, {30, 31}};
constexpr Satellite kGlonass[] = {{65, 4}, {66, 8}, {72, 12}, {73, 16}, {79, 20}, {80, 24}, {81, 28}, {88, 32}};

// Text past 127 characters is cut without notice, so a longer sentence needs a larger buffer. The
// values go through C varargs: pass c_str(), not a std::string, and match each integer's width to
// its specifier.
std::string format(const char* f, auto... values) {
    char text[128];
    std::snprintf(text, sizeof text, f, values...);
    return text;
}

// Degrees as NMEA's [d]ddmm.mmmm and the hemisphere's letter.
std::string angle(double value, int degree_digits, char positive, char negative) {
    // Rounding once, before the split, lets a carry run into the degrees, so the minutes never
    // print as 60.0000. 47.5 gives 28500000 units: 47 degrees, 30 minutes, 4730.0000.
    const long long units = std::llround(std::fabs(value) * 60 * 10000);   // 1e-4 minutes
    return format("%0*lld%02lld.%04lld,%c", degree_digits, units / 600000, units / 10000 % 60, units % 10000,
                  value < 0 ? negative : positive);
}

template <size_t N>
std::string gsa(const Satellite (&in_use)[N]) {
    std::string body = "GNGSA,A,3";
    // There are always twelve satellite fields: the eight GLONASS entries are followed by four
    // empty ones, and entries past a twelfth would be left out.
    for (size_t i = 0; i < 12; ++i) body += i < N ? format(",%02d", in_use[i].prn) : std::string(",");
    return nmea_sentence(body + ",1.4,0.8,1.1");
}

template <size_t N>
std::string gsv(const char* talker, const Satellite (&view)[N], int64_t t, int phase) {
    std::string out;
    // Rounds up at four satellites a sentence: 12 give 3, 8 give 2.
    const size_t total = (N + 3) / 4;
    for (size_t n = 0; n < total; ++n) {
        std::string body = format("%sGSV,%zu,%zu,%02zu", talker, total, n + 1, N);
        for (size_t i = 4 * n; i < N && i < 4 * n + 4; ++i) {
            // The remainders keep elevation in 15 to 84, azimuth in 0 to 359 and signal in 28 to
            // 47, provided t is not negative. With k 1, t 0 and phase 0 they are 22, 29 and 31.
            const int k = view[i].k;
            body += format(",%02d,%02lld,%03lld,%02lld", view[i].prn, 15 + (k * 7 + t / 20 + phase) % 70,
                           (k * 29 + t / 4) % 360, 28 + (k * 3 + t / 10) % 20);
        }
        out += nmea_sentence(body);
    }
    return out;
}

}  // namespace

std::string live_epoch(int64_t utc_s, const Position& at) {
    // Needs utc_s at or after 1970, since division truncates toward zero. 1700000000 gives day
    // 19675 and 80000 s, or 22:13:20.
    const int64_t day = utc_s / kSecondsPerDay, of_day = utc_s % kSecondsPerDay;
    const std::chrono::year_month_day date{std::chrono::sys_days{std::chrono::days{day}}};
    const unsigned d = unsigned(date.day()), m = unsigned(date.month());
    const int y = int(date.year());
    const std::string time = format("%02lld%02lld%02lld.000", of_day / 3600, of_day / 60 % 60, of_day % 60);
    const std::string where =
        angle(at.latitude_deg, 2, 'N', 'S') + "," + angle(at.longitude_deg, 3, 'E', 'W');
    // GPS time has no leap seconds, so it runs ahead of UTC: 1700000000 becomes week 2288, second
    // 252818.
    const int64_t gps = utc_s - kGpsEpochPosix + kGpsMinusUtc;
    const long long week = gps / kSecondsPerWeek, tow = gps % kSecondsPerWeek;
    std::string out;
    out += nmea_sentence(format("PSTMUTC,%s,%02u%02u%04d,%lld,%02d,2", time.c_str(), d, m, y, (long long)utc_s,
                                kGpsMinusUtc));
    out += nmea_sentence(format("PSTMTG,%lld,%lld.000,20,%lld,10,1032.5,1f,3,1,1,0,%lld,%lld.000,1,0,0.0,0", week, tow,
                                (long long)of_day * 1000, week, tow));
    out += nmea_sentence(format("GPGGA,%s,%s,1,12,0.8,%.1f,M,%.1f,M,,", time.c_str(), where.c_str(), at.altitude_m,
                                kGeoidSeparationM));
    out += gsa(kGps) + gsa(kGlonass);
    out += gsv("GP", kGps, of_day, 0) + gsv("GL", kGlonass, of_day, 13);
    out += nmea_sentence(format("GPRMC,%s,A,%s,0.00,0.00,%02u%02u%02d,,,A", time.c_str(), where.c_str(), d, m, y % 100));
    out += nmea_sentence("PSTMCPU,34.21,-1,98");
    return out;
}

}  // namespace sim::gnss
