// The remote gpsd source without a server: a report into a fix (a table of reports), the
// retries once a second when no server answers, and a stop followed by a start at once.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "gpsd/nav_remote_gpsd.h"
#include "navigation/nav_manager.h"
#include "sim_gpsd.h"
#include "sim_socket.h"
#include "tarvel/timer/timestd.h"
#include "tx_api.h"

namespace {

// A complete 3D report from which each test changes a few fields. Its measured values all differ
// from one another, so two fields swapped in nav_fix_build() would show.
gps_port::report fix_report() {
    gps_port::report r{};
    r.position_report = true;
    // 410313600 seconds after the start of 2004, which is 1072915200 in POSIX time. With the half
    // second below and 5 leap seconds the fix has to show 410313605.5.
    r.time_s = 1483228800;
    r.time_ns = 500000000;
    r.status = 0;   // gpsd leaves a plain fix's status out
    r.mode = 3;
    r.latitude = 48.1;
    r.longitude = 11.5;
    r.altitude_hae = 512.5;
    // 465.2 + 47.3 is 512.5, the same as altitude_hae, so the row without altHAE expects the same
    // altitude by the other way.
    r.altitude_msl = 465.2;
    r.geoid_separation = 47.3;
    r.track = 75.0;
    r.speed = 12.0;
    r.climb = -0.5;
    r.ept = 0.005;
    r.epd = 2.0;
    r.eps = 0.3;
    r.epc = 0.4;
    r.gst_smajor_orientation = 30.0;
    r.gst_smajor_deviation = 1.5;
    r.gst_sminor_deviation = 0.9;
    r.gst_alt_deviation = 2.5;
    // Chosen at the edges of the number ranges: 63 and 64 on either side of the first border, 96
    // and 97 of the second. used_count below must match the entries copied.
    const uint16_t used[] = {2, 5, 63, 64, 65, 96, 97, 120};
    std::memcpy(r.used_prn, used, sizeof used);
    r.used_count = 8;
    return r;
}

// The leap seconds are set first because nav_fix_build() takes them from the time base and not
// from the report.
TEST(RemoteGpsd, ReportsIntoFixes) {
    set_leap_seconds_since_2004(5);
    struct Case {
        const char* what;
        int status, mode;
        double alt_hae;
        // False where status or mode rules out a fix: position and speed must then be NaN and no
        // satellites counted, although the report carries them all.
        bool filled;
        nav_fix_mode_t fix_mode;
        uint32_t source;
        double altitude;
    } cases[] = {
        {"plain fix (status left out)", 0, 3, 512.5, true, NAV_FIX_MODE_3D, 1, 512.5},
        {"fix", 1, 2, 512.5, true, NAV_FIX_MODE_2D, 1, 512.5},
        {"differential fix", 2, 3, 512.5, true, NAV_FIX_MODE_3D, 2, 512.5},
        {"no altHAE: MSL + separation", 1, 3, NAN, true, NAV_FIX_MODE_3D, 1, 512.5},
        {"no fix", 0, 1, 512.5, false, NAV_FIX_MODE_NA, 0, NAN},
        {"mode not seen", 0, 0, 512.5, false, NAV_FIX_MODE_NA, 0, NAN},
        {"status 5 counts as no fix", 5, 3, 512.5, false, NAV_FIX_MODE_NA, 0, NAN},
        {"status 9 counts as no fix", 9, 3, 512.5, false, NAV_FIX_MODE_NA, 0, NAN},
        {"unknown mode", 1, 7, 512.5, true, NAV_FIX_MODE_NA, 1, 512.5},
    };
    // Each row gets a fresh report, so nothing carries over. Status and mode are judged
    // separately: mode 7 with status 1 still fills the position and only leaves the fix mode at
    // NA.
    for (const Case& c : cases) {
        gps_port::report r = fix_report();
        r.status = c.status;
        r.mode = c.mode;
        r.altitude_hae = c.alt_hae;
        nav_fix_t fix;
        // Succeeds for reports without a fix too. A reader has to tell them by mode, source and
        // NaN fields, while the time is filled in every row.
        ASSERT_EQ(nav_fix_build(r, &fix), VLTR_OK);
        // POSIX 1483228800 with 5 leap seconds: 410313605.
        EXPECT_DOUBLE_EQ(fix.time.tai_seconds_since_2004, 410313605.5) << c.what;
        EXPECT_EQ(fix.time.leap_seconds_since_2004, 5) << c.what;
        EXPECT_EQ(fix.time.positive_leap_second, 0u) << c.what;
        EXPECT_EQ(fix.mode, c.fix_mode) << c.what;
        EXPECT_EQ(fix.data_source, c.source) << c.what;
        if (!c.filled) {
            EXPECT_TRUE(std::isnan(fix.position_latitude_deg) && std::isnan(fix.position_altitude_m) &&
                        std::isnan(fix.movement_horizontal_speed_mps))
                << c.what;
            EXPECT_EQ(fix.satellites_num[0] + fix.satellites_num[1], 0) << c.what;
            continue;
        }
        EXPECT_DOUBLE_EQ(fix.position_latitude_deg, 48.1) << c.what;
        EXPECT_DOUBLE_EQ(fix.position_longitude_deg, 11.5) << c.what;
        // Not an exact comparison, since the sum of 465.2 and 47.3 may differ from 512.5 in its
        // last bits.
        EXPECT_NEAR(fix.position_altitude_m, c.altitude, 1e-9) << c.what;
        EXPECT_DOUBLE_EQ(fix.movement_horizontal_direction_deg, 75.0) << c.what;
        EXPECT_DOUBLE_EQ(fix.movement_horizontal_speed_mps, 12.0) << c.what;
        EXPECT_DOUBLE_EQ(fix.movement_vertical_speed_mps, -0.5) << c.what;
        EXPECT_DOUBLE_EQ(fix.error_time_s, 0.005) << c.what;
        EXPECT_DOUBLE_EQ(fix.error_position_horizontal_major_axis_direction_deg, 30.0) << c.what;
        EXPECT_DOUBLE_EQ(fix.error_position_horizontal_semi_major_axis_length_m, 1.5) << c.what;
        EXPECT_DOUBLE_EQ(fix.error_position_horizontal_semi_minor_axis_length_m, 0.9) << c.what;
        EXPECT_DOUBLE_EQ(fix.error_position_altitude_m, 2.5) << c.what;
        EXPECT_DOUBLE_EQ(fix.error_movement_horizontal_direction_deg, 2.0) << c.what;
        EXPECT_DOUBLE_EQ(fix.error_movement_horizontal_speed_mps, 0.3) << c.what;
        EXPECT_DOUBLE_EQ(fix.error_movement_vertical_speed_mps, 0.4) << c.what;
        // 2, 5, 63 are GPS; 64, 65, 96 GLONASS; 97 and 120 neither.
        EXPECT_EQ(fix.satellites_num[NAV_SATELLITES_GPS], 3) << c.what;
        EXPECT_EQ(fix.satellites_num[NAV_SATELLITES_GLONASS], 3) << c.what;
        EXPECT_TRUE(std::isnan(fix.hdop)) << c.what;
        // Stays 0 although eight satellites are reported as used; the numbers go to satellites_num
        // alone.
        EXPECT_EQ(fix.satellites_in_use_num, 0) << c.what;
    }
}

TEST(RemoteGpsd, AReportWithoutATimeKeepsTheEmptyFixsTime) {
    gps_port::report r = fix_report();
    // Seconds and nanoseconds both 0 mean that the report has no time. It must not become a moment
    // in 1970, and the position is still taken over.
    r.time_s = 0;
    r.time_ns = 0;
    nav_fix_t fix;
    ASSERT_EQ(nav_fix_build(r, &fix), VLTR_OK);
    EXPECT_TRUE(std::isnan(fix.time.tai_seconds_since_2004));
    EXPECT_DOUBLE_EQ(fix.position_latitude_deg, 48.1);
}

// Counts the live client threads by name in ThreadX's list of created threads. The list is a ring
// with no null at its end, so the created count bounds the walk. The name must equal the one the
// client creates its thread with, or the result is 0.
unsigned client_threads() {
    unsigned n = 0;
    TX_THREAD* t = _tx_thread_created_ptr;
    for (ULONG i = 0; i < _tx_thread_created_count; ++i, t = t->tx_thread_created_next)
        if (std::strcmp(t->tx_thread_name, "NAV: Remote GPSD") == 0) ++n;
    return n;
}

// A port on the loopback address that nobody listens on.
uint16_t closed_port() {
    namespace host = sim::ip::host;
    // Port 0 lets the system choose a free port; local_address() tells which, and closing the
    // socket leaves it without a listener. Connecting there is then refused at once.
    int fd = host::listen_on(0x7F000001, 0, 1);
    sockaddr_in a{};
    host::local_address(fd, &a);
    host::close_fd(fd);
    return ntohs(a.sin_port);
}

// Address and port are set before the client starts, so its first try already goes to the closed
// port.
TEST(RemoteGpsd, WithoutAServerRetriesOnceASecondAndPublishesNothing) {
    nav_service_t* service = nullptr;
    ASSERT_EQ(nav_local_service_create(&service), VLTR_OK);
    nav_fix_subscriber_t* sub = nullptr;
    ASSERT_EQ(nav_fix_subscriber_create(service, &sub), VLTR_OK);
    ASSERT_EQ(nav_remote_gpsd_set_ip(0x0100007F), VLTR_OK);   // 127.0.0.1, first octet lowest
    ASSERT_EQ(nav_remote_gpsd_set_port(closed_port()), VLTR_OK);
    EXPECT_EQ(nav_remote_gpsd_init(nullptr, service), VLTR_ERR_INVALID_ARG);
    nav_remote_gpsd_config_t config = {{}, {}, {5, 0}};

    // The counter isn't reset between tests, so only the difference counts.
    const uint64_t before = sim::gpsd::open_attempts();
    ASSERT_EQ(nav_remote_gpsd_init(&config, service), VLTR_OK);
    EXPECT_EQ(nav_remote_gpsd_is_data_source(), 1);
    const ULONG start = tx_time_get();
    nav_fix_t fix;
    const vltr_wait_t wait = {VLTR_WAIT_INTERVAL, 4500000};
    // The timeout is the wanted result: failed tries must not publish even an empty fix.
    EXPECT_EQ(nav_fix_receive(sub, &fix, &wait), VLTR_ERR_TIMEOUT);
    // The kernel runs 2000 ticks a second here, so 9000 ticks are 4.5 s.
    const double seconds = (tx_time_get() - start) / 2000.0;
    const uint64_t tries = sim::gpsd::open_attempts() - before;
    // One try a second; a loaded machine may make fewer, never more.
    EXPECT_GE(tries, 2u);
    // In 4.5 s the limit is 5.0, which allows tries at 0, 1, 2, 3 and 4 s and no sixth.
    EXPECT_LE(double(tries), seconds + 0.5);
    // Each failed try must leave no session open, or a long outage would use them up.
    EXPECT_EQ(sim::gpsd::sessions_open(), 0u);

    // Source none, then gpsd at once: the old thread is gone before the new one starts.
    ASSERT_EQ(nav_remote_gpsd_switch(NAV_REMOTE_GPSD_OFF), VLTR_OK);
    EXPECT_EQ(nav_remote_gpsd_is_data_source(), 0);
    ASSERT_EQ(nav_remote_gpsd_init(&config, service), VLTR_OK);
    EXPECT_EQ(client_threads(), 1u);
    // A start while the client already runs is accepted and must not leave a second thread behind.
    ASSERT_EQ(nav_remote_gpsd_init(&config, service), VLTR_OK);
    EXPECT_EQ(client_threads(), 1u);
    EXPECT_EQ(nav_remote_gpsd_switch(2), VLTR_ERR_INVALID_ARG);
    // Stops the client, so it doesn't go on trying after the test.
    ASSERT_EQ(nav_remote_gpsd_switch(NAV_REMOTE_GPSD_OFF), VLTR_OK);
}

}  // namespace
