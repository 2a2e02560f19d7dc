// The GPS cache over the navigation service: the wait before the first fix, the ring of the
// newest ten, the derived acceleration and heading change, and fixes without a position.
#include <gtest/gtest.h>

#include <cmath>

#include "app/gps.h"
#include "navigation/nav_service.h"
#include "sim_chip.h"
#include "sim_clock.h"
#include "sim_host.h"
#include "tarvel/cpu/reset.h"
#include "tarvel/irq/irq.h"
#include "tarvel/timer/timer.h"
#include "tx_api.h"

namespace {

nav_service_t* service;

void publish(double lat, double speed, double heading) {
    nav_fix_t f;
    nav_fix_init(&f);
    f.position_latitude_deg = lat;
    f.position_longitude_deg = 11.5;
    f.movement_horizontal_speed_mps = speed;
    f.movement_horizontal_direction_deg = heading;
    ASSERT_EQ(nav_fix_publish(service, &f), VLTR_OK);
}

// Publishes one fix and waits until the cache holds it (the cache looks every 100 ms).
void store(double lat, double speed, double heading) {
    publish(lat, speed, heading);
    gps_info_t info;
    const uint64_t until = sim::clock::now_ns() + 30'000'000'000ull;
    while (!(get_gps_info(&info) == 0 && info.lat_deg == lat) && sim::clock::now_ns() < until) tx_thread_sleep(20);
    ASSERT_EQ(info.lat_deg, lat);
}

TEST(GpsCache, FromTheFirstReadToTheFullRing) {
    sim::host::map_scratch_sram(true);
    sim::chip::install_models();
    tarvel_vic_init();
    arm_low_level_init();
    tarvel_timer_init();
    ASSERT_EQ(nav_local_service_create(&service), VLTR_OK);
    gps_init();

    gps_info_t info;
    EXPECT_EQ(get_gps_info(nullptr), 0);
    EXPECT_EQ(get_gps_info_list(nullptr), 0);
    const uint64_t t0 = sim::clock::now_ns();
    EXPECT_EQ(get_gps_info(&info), -1);
    const double waited_ms = double(sim::clock::now_ns() - t0) / 1e6;
    EXPECT_GE(waited_ms, 1000.0 - 2 * TX_TICK_US / 1000.0);   // the first sleep starts within a tick
    EXPECT_LT(waited_ms, 5000.0);

    for (int i = 1; i <= 12; ++i) store(i, 10.0 + i, 350.0);
    gps_info_t list[11] = {};
    ASSERT_EQ(get_gps_info_list(list), 10);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(list[i].lat_deg, 12 - i) << i;
    EXPECT_EQ(list[0].accel_mps2, 10.0);   // 1 m/s more, over the fixed 0.1 s
    EXPECT_DOUBLE_EQ(list[0].accel_longitudinal_mps2, 10.0);
    EXPECT_NEAR(list[0].accel_lateral_mps2, 0.0, 1e-12);

    store(13, 23.0, 10.0);   // 350 -> 10 degrees: -340, not wrapped
    ASSERT_EQ(get_gps_info_list(list), 10);
    EXPECT_NEAR(list[0].heading_change_deg, -340.0, 1e-9);
    const double delta = -340.0 * M_PI / 180;
    EXPECT_NEAR(list[0].accel_longitudinal_mps2, 10.0 * std::cos(delta), 1e-9);
    EXPECT_NEAR(list[0].accel_lateral_mps2, 10.0 * std::sin(delta), 1e-9);

    // A fix without a position stays "not a number" in the cache, never a number.
    nav_fix_t none;
    nav_fix_init(&none);
    none.movement_horizontal_speed_mps = 1.0;
    ASSERT_EQ(nav_fix_publish(service, &none), VLTR_OK);
    const uint64_t until = sim::clock::now_ns() + 30'000'000'000ull;
    while (get_gps_info(&info) == 0 && !std::isnan(info.lat_deg) && sim::clock::now_ns() < until) tx_thread_sleep(20);
    EXPECT_TRUE(std::isnan(info.lat_deg));
    EXPECT_TRUE(std::isnan(info.lon_deg));
    EXPECT_TRUE(std::isnan(info.alt_m));
    EXPECT_TRUE(std::isnan(info.heading_deg));
    EXPECT_EQ(info.speed_mps, 1.0);
    EXPECT_GT(info.time_s, 0);
}

}  // namespace
