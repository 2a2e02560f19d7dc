// The writer of the kill test (save_kill_test.py): saves "B:/boot.conf" and "B:/nav-mib.conf"
// over and over on B: in the state folder named by SAVE_KILL_STATE (its nor.bin) until it is
// killed. Each save carries its generation in every line, so a torn or mixed file shows. With
// SAVE_KILL_MOUNT_ONLY it mounts B: (finishing what a kill left under way) and ends, as the
// unit's next boot would. Without SAVE_KILL_STATE the test is skipped (ctest runs only the
// Python driver).

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bootparam_fixture.h"
#include "fat_test_support.h"
#include "mibconf/mibconf_records.h"
#include "sim_fs.h"
#include "tarvel/bootparam/bootconf.h"
#include "tarvel/fs/safefat.h"

namespace {

using bootparam_test::Unit;

constexpr int kLines = 24;

TEST_F(Unit, SavesUntilKilled) {
    const char* dir = std::getenv("SAVE_KILL_STATE");
    if (!dir) GTEST_SKIP() << "run by save_kill_test.py";
    sim::fs::set_state_dir(dir);
    fat_test::flash_install(dir);
    ASSERT_EQ(safeFAT_init(), VLTR_OK);
    if (std::getenv("SAVE_KILL_MOUNT_ONLY")) return;
    bootconf_init(1);
    mibconf_navMib_t nav;
    std::memset(&nav, 0, sizeof nav);
    nav.navGpsdServerPort_set = 1;
    nav.navGpsSatelliteCnt_set = 1;
    std::fprintf(stderr, "saving\n");
    for (unsigned generation = 1;; ++generation) {
        std::string g = std::to_string(generation);
        for (int i = 0; i < kLines; ++i)
            ASSERT_EQ(bootconf_file_set(("line" + std::to_string(i)).c_str(), g.c_str()), VLTR_OK);
        ASSERT_EQ(bootconf_save("B:/boot.conf"), VLTR_OK);
        nav.navGpsdServerPort = generation & 0xFFFF;
        nav.navGpsSatelliteCnt = generation;
        ASSERT_EQ(mibconf_data_save_navMib("B:/nav-mib.conf", &nav), VLTR_OK);
    }
}

}  // namespace
