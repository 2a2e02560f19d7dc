// Kit error codes to errno values, and FAT directory-entry times to POSIX times.

#include <array>
#include <ctime>

#include "tarvel/fs/safefat.h"

namespace {

// errno by kit code 0..39.
constexpr std::array<int, 40> kErrno = {
    0,                                  // 0
    2, 2, 2, 2, 2,                      // 1-5
    17,                                 // 6
    28,                                 // 7
    9,                                  // 8
    11,                                 // 9
    1,                                  // 10
    133,                                // 11
    13, 13,                             // 12-13
    11,                                 // 14
    1,                                  // 15
    2,                                  // 16
    14, 14,                             // 17-18
    11, 11,                             // 19-20
    2,                                  // 21
    16,                                 // 22
    13,                                 // 23
    22, 22, 22, 22, 22,                 // 24-28
    12, 12, 12, 12, 12,                 // 29-33
    16, 16, 16, 16,                     // 34-37
    13, 13,                             // 38-39
};

}  // namespace

// The table holds positive errno values and the sign is added here: kit code 7 becomes -28, and
// code 0 stays 0, so callers can return the result directly.
int safefat_get_errno_posix(int kit_error) {
    if (kit_error < 0 || kit_error >= int(kErrno.size())) return -22;
    return -kErrno[size_t(kit_error)];
}

// Unpacks the packed FAT words. Time 0x6B2A is hour 13, minute 25 and 10 two-second units, so
// 13:25:20. Date 0x586F is year 44 after 1980, month 3 and day 15; tm wants years since 1900 and
// months from 0, so it becomes tm_year 124 and tm_mon 2.
time_t safefat_convert_hcc_time_to_posix(uint16_t fat_time, uint16_t fat_date) {
    struct tm t {};
    t.tm_sec = 2 * (fat_time & 0x1F);
    t.tm_min = (fat_time >> 5) & 0x3F;
    t.tm_hour = (fat_time >> 11) & 0x1F;
    t.tm_mday = fat_date & 0x1F;
    t.tm_mon = ((fat_date >> 5) & 0x0F) - 1;
    t.tm_year = ((fat_date >> 9) & 0x7F) + 80;
    t.tm_isdst = 0;
    time_t posix = mktime(&t);
    // mktime signals failure with -1, which must not reach a stat structure as a time.
    return posix == time_t(-1) ? 0 : posix;
}
