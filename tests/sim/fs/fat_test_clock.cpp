// The port clock of the kit's own tests: what the test sets, or nothing with year 0, through
// the system's port (its clock installed here).

#include <ctime>

#include "fat_test_support.h"
#include "tarvel/fs/fs_kit_port.h"

namespace fat_test {
t_psp_timedate port_clock{0, 0, 0, 1, 1, 1980};
}

namespace {

int test_clock(int64_t* posix_seconds, bool* time_is_set) {
    const t_psp_timedate& c = fat_test::port_clock;
    if (!c.year) return 1;
    struct tm local{};
    local.tm_year = c.year - 1900;
    local.tm_mon = c.month - 1;
    local.tm_mday = c.day;
    local.tm_hour = c.hour;
    local.tm_min = c.min;
    local.tm_sec = c.sec;
    local.tm_isdst = -1;
    *posix_seconds = int64_t(std::mktime(&local));
    *time_is_set = true;
    return 0;
}

const bool installed = (psp_clock_install(test_clock), true);

}  // namespace
