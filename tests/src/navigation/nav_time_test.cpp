// The data-source manager and the navigation MIB over a started GNSS layer: what each switch
// moves (input polling, the radios' PPS sync mode, the remote source), the first switch, a
// failing step, and the MIB's antenna offset (within the Earth's radius), data source, and
// system-time status and accuracy (their enumerations only; "set" only once a time was set).
#include <gtest/gtest.h>

#include <cmath>

#include "gnss/gnss.h"
#include "navigation/nav_manager.h"
#include "navigation/nav_mib.h"
#include "tarvel/timer/time_of_day.h"
#include "tarvel/wlan/wlan_stats.h"
#include "tests/support/gnss_link.h"

namespace {

int pps_sync() {
    wlan_pps_sync_mode_t mode = WLAN_PPS_DISABLED;
    EXPECT_EQ(wlan_pps_sync_mode_get(&mode), VLTR_OK);
    return mode;
}

mib_service_t* mib() {
    mib_service_t* s = nullptr;
    EXPECT_EQ(mib_default_service_get(&s), VLTR_OK);
    return s;
}

class NavTime : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        gnss_link::attach_uart1(230400);
        sim::gnss::Settings dead;
        dead.dead = true;
        ASSERT_TRUE(sim::gnss::receiver_start(dead));
        ASSERT_EQ(nav_local_service_create(&service), VLTR_OK);
        // A failing step leaves the source as it was: before the GNSS layer starts, polling
        // cannot start.
        nav_remote_gpsd_config_t gpsd = {{}, {}, {5, 0}};
        ASSERT_EQ(nav_manager_init(&gpsd, MIB_navDataSource_gnss, service), VLTR_ERR_INVALID_STATE);
        EXPECT_EQ(nav_source_get(), MIB_navDataSource_none);
        gnss_config_t c = {GNSS_MODEL_STMICRO_TESEO_II, nullptr, 0, {63, 0}, "/dev/uart1", 230400, "$XXGLL",
                           "$PSTMCPU", {5, 0}, nav_data_publish, nullptr};
        ASSERT_EQ(gnss_init(&c), VLTR_OK);
    }
    static nav_service_t* service;
};
nav_service_t* NavTime::service;

// Runs first: the manager starts again with the source none, which is still the current one.
TEST_F(NavTime, SwitchesMovePollingPpsAndTheRemoteSource) {
    ASSERT_TRUE(gnss_input_poll_enabled());
    ASSERT_EQ(wlan_pps_sync_mode_set(WLAN_PPS_ENABLED), VLTR_OK);
    nav_remote_gpsd_config_t gpsd = {{}, {}, {5, 0}};
    // The first switch to the current source runs its steps.
    ASSERT_EQ(nav_manager_init(&gpsd, MIB_navDataSource_none, service), VLTR_OK);
    EXPECT_FALSE(gnss_input_poll_enabled());
    EXPECT_EQ(pps_sync(), WLAN_PPS_DISABLED);   // the manager's start sets PPS off for none
    EXPECT_EQ(nav_source_get(), MIB_navDataSource_none);

    struct Step {
        mib_navDataSource_t to;
        vltr_rc_t rc;
        bool polling;
        int pps;
        mib_navDataSource_t source;
    } steps[] = {
        {MIB_navDataSource_gnss, VLTR_OK, true, WLAN_PPS_ENABLED, MIB_navDataSource_gnss},
        {MIB_navDataSource_none, VLTR_OK, false, WLAN_PPS_ENABLED, MIB_navDataSource_none},   // PPS left alone
        {MIB_navDataSource_gpsd, VLTR_OK, false, WLAN_PPS_DISABLED, MIB_navDataSource_gpsd},
        {MIB_navDataSource_gnss, VLTR_OK, true, WLAN_PPS_ENABLED, MIB_navDataSource_gnss},
        {mib_navDataSource_t(3), VLTR_ERR_INVALID_ARG, true, WLAN_PPS_ENABLED, MIB_navDataSource_gnss},
    };
    for (const Step& s : steps) {
        EXPECT_EQ(nav_source_set(s.to), s.rc) << int(s.to);
        EXPECT_EQ(bool(gnss_input_poll_enabled()), s.polling) << int(s.to);
        EXPECT_EQ(pps_sync(), s.pps) << int(s.to);
        EXPECT_EQ(nav_source_get(), s.source) << int(s.to);
    }
    // The current source again does nothing, even where its steps would change something.
    ASSERT_EQ(gnss_input_poll_stop(), VLTR_OK);
    EXPECT_EQ(nav_source_set(MIB_navDataSource_gnss), VLTR_OK);
    EXPECT_FALSE(gnss_input_poll_enabled());
    EXPECT_TRUE(nav_remote_gpsd_is_data_source() == 0);
}

TEST_F(NavTime, MibDataSourceMarksOnlyAChange) {
    mib_service_t* s = mib();
    nav_mib_data_src_set(nav_source_get());
    mib_ConfigSaveStatus_t status;
    ASSERT_EQ(mib_get_navConfigSaveStatus(s, &status), VLTR_OK);
    ASSERT_EQ(status, MIB_ConfigSaveStatus_upToDate);
    EXPECT_EQ(mib_set_navDataSource(s, nav_source_get()), VLTR_OK);
    ASSERT_EQ(mib_get_navConfigSaveStatus(s, &status), VLTR_OK);
    EXPECT_EQ(status, MIB_ConfigSaveStatus_upToDate);
    EXPECT_EQ(mib_set_navDataSource(s, mib_navDataSource_t(3)), VLTR_ERR_INVALID_ARG);
    EXPECT_EQ(mib_set_navDataSource(s, MIB_navDataSource_none), VLTR_OK);
    mib_navDataSource_t source;
    ASSERT_EQ(mib_get_navDataSource(s, &source), VLTR_OK);
    EXPECT_EQ(source, MIB_navDataSource_none);
    EXPECT_EQ(nav_source_get(), MIB_navDataSource_none);
    ASSERT_EQ(mib_get_navConfigSaveStatus(s, &status), VLTR_OK);
    EXPECT_EQ(status, MIB_ConfigSaveStatus_notUpToDate);
    EXPECT_EQ(mib_get_navDataSource(nullptr, &source), VLTR_ERR_INVALID_ARG);
    EXPECT_EQ(mib_get_navDataSource(s, nullptr), VLTR_ERR_INVALID_ARG);
}

// Every centimetre value reads back as set (a truncating getter gives 28 for 29, and so on),
// and the offset reaches the fix assembly in metres.
TEST_F(NavTime, AntennaOffsetReadsBackWhatWasSet) {
    mib_service_t* s = mib();
    for (int32_t cm = -200; cm <= 200; ++cm) {
        ASSERT_EQ(mib_set_navGnssAntennaOffsetX(s, cm), VLTR_OK);
        ASSERT_EQ(mib_set_navGnssAntennaOffsetY(s, -cm), VLTR_OK);
        ASSERT_EQ(mib_set_navGnssAntennaOffsetZ(s, cm / 2), VLTR_OK);
        int32_t x = 0, y = 0, z = 0;
        ASSERT_EQ(mib_get_navGnssAntennaOffsetX(s, &x), VLTR_OK);
        ASSERT_EQ(mib_get_navGnssAntennaOffsetY(s, &y), VLTR_OK);
        ASSERT_EQ(mib_get_navGnssAntennaOffsetZ(s, &z), VLTR_OK);
        ASSERT_EQ(x, cm);
        ASSERT_EQ(y, -cm);
        ASSERT_EQ(z, cm / 2);
    }
    ASSERT_EQ(mib_set_navGnssAntennaOffsetX(s, 29), VLTR_OK);
    coord_ego_t o;
    ASSERT_EQ(gnss_antenna_offset_get(&o), VLTR_OK);
    EXPECT_DOUBLE_EQ(o.x_m, 0.29);
    EXPECT_DOUBLE_EQ(o.y_m, -2.0);
    // An antenna is on its vehicle: no offset beyond the Earth's equatorial radius.
    for (auto set : {mib_set_navGnssAntennaOffsetX, mib_set_navGnssAntennaOffsetY, mib_set_navGnssAntennaOffsetZ}) {
        EXPECT_EQ(set(s, NAV_ANTENNA_OFFSET_MAX_CM), VLTR_OK);
        EXPECT_EQ(set(s, -NAV_ANTENNA_OFFSET_MAX_CM), VLTR_OK);
        EXPECT_EQ(set(s, NAV_ANTENNA_OFFSET_MAX_CM + 1), VLTR_ERR_INVALID_ARG);
        EXPECT_EQ(set(s, INT32_MIN), VLTR_ERR_INVALID_ARG);
        EXPECT_EQ(set(s, INT32_MAX), VLTR_ERR_INVALID_ARG);
    }
    ASSERT_EQ(gnss_antenna_offset_get(&o), VLTR_OK);
    EXPECT_DOUBLE_EQ(o.x_m, -6378137.0);
    EXPECT_DOUBLE_EQ(o.z_m, -6378137.0);
}

TEST_F(NavTime, TimeStatusAndAccuracyTakeOnlyTheirValues) {
    mib_service_t* s = mib();
    for (int v = 0; v < 256; ++v) {
        const bool listed = v == 41 || v == 47 || v == 48 || v == 49 || v == 254;
        ASSERT_EQ(mib_set_navSysTimeAccuracy(s, mib_navSysTimeAccuracy_t(v)), listed ? VLTR_OK : VLTR_ERR_INVALID_ARG)
            << v;
        if (listed) EXPECT_EQ(nav_sys_time_accuracy_get(), v);
    }
    EXPECT_EQ(mib_set_navSysTimeStatus(s, mib_navSysTimeStatus_t(2)), VLTR_ERR_INVALID_ARG);
    // The time was never set: the status cannot say so, and no accuracy is read.
    ASSERT_FALSE(time_of_day_was_set());
    EXPECT_EQ(mib_set_navSysTimeStatus(s, MIB_navSysTimeStatus_set), VLTR_ERR_INVALID_STATE);
    mib_navSysTimeStatus_t status{};
    mib_navSysTimeAccuracy_t accuracy{};
    ASSERT_EQ(mib_get_navSysTimeStatus(s, &status), VLTR_OK);
    ASSERT_EQ(mib_set_navSysTimeAccuracy(s, MIB_navSysTimeAccuracy_milliSec1), VLTR_OK);
    ASSERT_EQ(mib_get_navSysTimeAccuracy(s, &accuracy), VLTR_OK);
    EXPECT_EQ(status, MIB_navSysTimeStatus_notSet);
    EXPECT_EQ(accuracy, MIB_navSysTimeAccuracy_notKnown);
    EXPECT_EQ(mib_set_navSysTimeStatus(s, MIB_navSysTimeStatus_notSet), VLTR_OK);
    // Once a time has been set, the status may say so.
    const settimeofday_func_t writer = settimeofday_func;
    settimeofday_func = [](struct _reent*, const struct timeval*, const struct timezone*) { return 0; };
    const struct timeval tv = {1773489600, 0};
    ASSERT_EQ(fw::settimeofday(&tv, nullptr), 0);
    settimeofday_func = writer;
    EXPECT_EQ(mib_set_navSysTimeStatus(s, MIB_navSysTimeStatus_set), VLTR_OK);
    ASSERT_EQ(mib_get_navSysTimeAccuracy(s, &accuracy), VLTR_OK);
    EXPECT_EQ(accuracy, MIB_navSysTimeAccuracy_milliSec1);
    EXPECT_EQ(mib_set_navSysTimeStatus(s, MIB_navSysTimeStatus_notSet), VLTR_OK);
}

TEST_F(NavTime, LeapSecondsAndPpsPassThrough) {
    mib_service_t* s = mib();
    ASSERT_EQ(mib_set_navSysTimeLeapSeconds(s, 6), VLTR_OK);
    EXPECT_EQ(get_leap_seconds_since_2004(), 6);
    int32_t leap = 0;
    ASSERT_EQ(mib_get_navSysTimeLeapSeconds(s, &leap), VLTR_OK);
    EXPECT_EQ(leap, 6);
    ASSERT_EQ(mib_set_navSysTimePpsSyncEnabled(s, 0x101), VLTR_OK);   // the low 8 bits
    int pps = 0;
    ASSERT_EQ(mib_get_navSysTimePpsSyncEnabled(s, &pps), VLTR_OK);
    EXPECT_EQ(pps, 1);
    EXPECT_EQ(mib_set_navSysTimePpsSyncEnabled(s, 2), VLTR_ERR_INVALID_ARG);
}

TEST_F(NavTime, PlainHelpersReachTheMibValuesWithoutMarking) {
    mib_service_t* s = mib();
    mib_ConfigSaveStatus_t before, after;
    ASSERT_EQ(mib_get_navConfigSaveStatus(s, &before), VLTR_OK);
    // The accuracy reads as written once the time is set (before, it reads notKnown).
    const mib_navSysTimeStatus_t status = nav_sys_time_status_get();
    nav_mib_set_sys_time_status(MIB_navSysTimeStatus_set);
    EXPECT_EQ(nav_sys_time_status_get(), MIB_navSysTimeStatus_set);
    nav_mib_set_fix_available(1);
    nav_mib_set_systime_leap_seconds_since_2004(4);
    nav_mib_set_sys_time_accuracy(mib_navSysTimeAccuracy_t(17));
    set_nav_update_enabled(0);
    int fix = 0, update = 1;
    int32_t leap = 0;
    mib_navSysTimeAccuracy_t accuracy{};
    ASSERT_EQ(mib_get_navFixAvailable(s, &fix), VLTR_OK);
    ASSERT_EQ(mib_get_navSysTimeLeapSeconds(s, &leap), VLTR_OK);
    ASSERT_EQ(mib_get_navSysTimeAccuracy(s, &accuracy), VLTR_OK);
    ASSERT_EQ(mib_get_navSysTimeUpdateEnabled(s, &update), VLTR_OK);
    EXPECT_EQ(fix, 1);
    EXPECT_EQ(leap, 4);
    EXPECT_EQ(int(accuracy), 17);
    EXPECT_EQ(update, 0);
    EXPECT_EQ(get_nav_update_enabled(), 0);
    nav_mib_set_sys_time_status(status);
    set_nav_update_enabled(1);
    nav_mib_set_fix_available(0);
    ASSERT_EQ(mib_get_navConfigSaveStatus(s, &after), VLTR_OK);
    EXPECT_EQ(after, before);
}

}  // namespace

namespace {

// Runs last: notSupported is final.
TEST_F(NavTime, SaveStatusAndRangeRefusals) {
    mib_service_t* s = mib();
    EXPECT_EQ(mib_set_navGpsSatelliteCnt(s, 256), VLTR_ERR_INVALID_ARG);
    EXPECT_EQ(mib_set_navGlonassSatelliteCnt(s, 255), VLTR_OK);
    uint32_t n = 0;
    ASSERT_EQ(mib_get_navGlonassSatelliteCnt(s, &n), VLTR_OK);
    EXPECT_EQ(n, 255u);
    EXPECT_EQ(mib_set_navGnssInputDeviceIndex(s, 3), VLTR_ERR_INVALID_ARG);
    EXPECT_EQ(mib_set_navConfigSaveStatus(s, MIB_ConfigSaveStatus_notUpToDate), VLTR_ERR_INVALID_ARG);
    EXPECT_EQ(nav_mib_config_save_status_set(s, mib_ConfigSaveStatus_t(6)), VLTR_ERR_INVALID_ARG);
    // No volume B: here: the save fails and says so.
    EXPECT_NE(mib_set_navConfigSaveStatus(s, MIB_ConfigSaveStatus_save), VLTR_OK);
    mib_ConfigSaveStatus_t status;
    ASSERT_EQ(mib_get_navConfigSaveStatus(s, &status), VLTR_OK);
    EXPECT_EQ(status, MIB_ConfigSaveStatus_saveError);

    ASSERT_EQ(nav_mib_config_save_status_set(s, MIB_ConfigSaveStatus_notSupported), VLTR_OK);
    EXPECT_EQ(nav_mib_config_save_status_set(s, MIB_ConfigSaveStatus_upToDate), VLTR_OK);
    EXPECT_EQ(mib_set_navConfigSaveStatus(s, MIB_ConfigSaveStatus_save), VLTR_ERR_INVALID_ARG);
    EXPECT_EQ(mib_set_navSysTimeLeapSeconds(s, 5), VLTR_OK);
    ASSERT_EQ(mib_get_navConfigSaveStatus(s, &status), VLTR_OK);
    EXPECT_EQ(status, MIB_ConfigSaveStatus_notSupported);
}

}  // namespace
