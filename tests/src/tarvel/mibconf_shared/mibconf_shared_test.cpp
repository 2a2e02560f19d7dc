// The shared MIB-configuration records: each half rebuilt from its file at start-up, marked
// loaded only when the whole file was read.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "bootparam_fixture.h"
#include "fat_api.h"
#include "log_capture.h"
#include "sim_fs.h"
#include "tarvel/fs/safefat.h"
#include "tarvel/mibconf_shared/mibconf_shared.h"

namespace {

using bootparam_test::Unit;
using SharedRecords = Unit;

// Rebuilds the WLAN and navigation halves of the shared records from configuration files and
// checks what ends up in them. The tests write a file, or none, through the fixture's volume, call
// the init functions, then read the result through the getters. The set flag of a half is separate
// from the _set flag beside each parameter, so a half can hold values and still count as not
// loaded.
bool all_zero(const void* p, size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    return std::all_of(b, b + n, [](unsigned char c) { return c == 0; });
}

TEST_F(SharedRecords, EachHalfComesFromItsFile) {
    // What a former boot left in SRAM is cleared.
    std::memset(&g_shared_mibconf_params, 0xA5, sizeof g_shared_mibconf_params);
    EXPECT_TRUE(fat_test::volume_write(b_file("wlan-mib.conf"),
                                       "@module=VELTRANE-WLAN-MIB\n@revision=201608160000\nwlanFrequency.1=5860\n"
                                       "wlanMacAddress.2=02:00:00:00:00:07\n"));
    EXPECT_EQ(mibconf_shared_wlan_data_init(), VLTR_OK);
    // This test writes no navigation file, so this half fails while the WLAN half has already
    // loaded.
    EXPECT_EQ(mibconf_shared_nav_data_init(), VLTR_ERR_IO);

    const mibconf_shared_wlan_t* wlan = mibconf_shared_wlan_get();
    EXPECT_EQ(wlan->set, 1);
    EXPECT_EQ(wlan->params.wlanRfTable[0].wlanFrequency, 5860);
    EXPECT_EQ(wlan->params.wlanRfTable[0].wlanFrequency_set, 1);
    // Index .2 in the file is element 1 here, and octet 5 is the last byte of 02:00:00:00:00:07.
    EXPECT_EQ(wlan->params.wlanMacTable[1].wlanMacAddress.octets[5], 7);
    EXPECT_EQ(wlan->params.wlanRfTable[1].wlanFrequency_set, 0);

    const mibconf_shared_nav_t* nav = mibconf_shared_nav_get();
    EXPECT_TRUE(all_zero(nav, sizeof *nav));
    EXPECT_EQ(std::count_if(log_capture::lines.begin(), log_capture::lines.end(),
                            [](const std::string& l) {
                                return l == "3 (mibconf_shared.cpp) mibconf_shared_nav_data_init: "
                                            "mibconf_data_load_navMib failed, rc=20";
                            }),
              1);
}

TEST_F(SharedRecords, ABadLineLeavesTheHalfNotLoadedWithWhatCameBefore) {
    EXPECT_TRUE(fat_test::volume_write(b_file("nav-mib.conf"),
                                       "@module=VELTRANE-NAV-MIB\n@revision=201605220000\nnavGpsdServerPort=2947\n"
                                       "navGpsdServerPort=+1\nnavSysTimeLeapSeconds=18\n"));
    EXPECT_EQ(mibconf_shared_nav_data_init(), VLTR_ERR_PROTOCOL);
    const mibconf_shared_nav_t* nav = mibconf_shared_nav_get();
    EXPECT_EQ(nav->set, 0);
    // The line with +1 is refused and leaves the 2947 read before it; the leap seconds line after
    // it is not reached, so its flag stays 0.
    EXPECT_EQ(nav->params.navGpsdServerPort, 2947);
    EXPECT_EQ(nav->params.navGpsdServerPort_set, 1);
    EXPECT_EQ(nav->params.navSysTimeLeapSeconds_set, 0);
}

TEST_F(SharedRecords, WithoutTheFlashVolumeThereIsNoMibFileSupport) {
    EXPECT_EQ(mibconf_is_supported(), 1);
    fat_test::StateDir other;
    // The second start runs on a state folder of its own, with the parameter changed before the
    // init calls.
    bootparam_test::set_area({"flash_fs_enable=0"});
    ASSERT_EQ(fn_init(), F_NO_ERROR);
    sim::fs::set_state_dir(other.path());
    ASSERT_EQ(safeFAT_init(), VLTR_OK);
    EXPECT_EQ(mibconf_is_supported(), 0);
    EXPECT_EQ(mibconf_shared_wlan_data_init(), VLTR_ERR_IO);
    EXPECT_EQ(mibconf_shared_nav_data_init(), VLTR_ERR_IO);
    EXPECT_EQ(mibconf_shared_wlan_get()->set, 0);
    EXPECT_EQ(mibconf_shared_nav_get()->set, 0);
}

}  // namespace
