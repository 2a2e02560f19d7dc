// The port clock of the kit's own tests: what the test sets, or nothing with year 0.

#include "fat_test_support.h"

namespace fat_test {
t_psp_timedate port_clock{0, 0, 0, 1, 1, 1980};
}

void psp_getcurrenttimedate(t_psp_timedate* p_timedate) {
    if (fat_test::port_clock.year) *p_timedate = fat_test::port_clock;
}
