// Coordinate displacement against GeographicLib's geodesic solver (GeodSolve): offsets of
// metres at three latitudes and several headings agree to under a centimetre.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "coord/coord.h"

namespace {

struct Case {
    double lat, lon, heading;
    coord_ego_t offset;
};

// GeodSolve's direct problem for every case: the point reached from the reference along the
// offset's azimuth at its horizontal length.
std::vector<std::pair<double, double>> geodsolve(const std::vector<Case>& cases) {
    std::string path = ::testing::TempDir() + "coord_cases_" + std::to_string(getpid()) + ".txt";
    FILE* in = std::fopen(path.c_str(), "w");
    for (const Case& c : cases) {
        double azimuth = c.heading + std::atan2(c.offset.y_m, c.offset.x_m) * 180 / M_PI;
        std::fprintf(in, "%.12f %.12f %.12f %.6f\n", c.lat, c.lon, azimuth, std::hypot(c.offset.x_m, c.offset.y_m));
    }
    std::fclose(in);
    std::string cmd = "GeodSolve -p 12 < " + path;
    FILE* out = popen(cmd.c_str(), "r");
    std::vector<std::pair<double, double>> result;
    double lat, lon, azi;
    while (out && std::fscanf(out, "%lf %lf %lf", &lat, &lon, &azi) == 3) result.push_back({lat, lon});
    if (out) pclose(out);
    std::remove(path.c_str());
    return result;
}

TEST(CoordDisplace, AgreesWithGeodSolveToACentimetre) {
    std::vector<Case> cases;
    for (double lat : {0.0, 45.0, 80.0})
        for (double heading : {0.0, 37.5, 90.0, 180.0, 271.0})
            for (coord_ego_t off : {coord_ego_t{10, 0, 0}, coord_ego_t{0, 10, 0}, coord_ego_t{-2.5, 1.2, 0.7},
                                    coord_ego_t{25, -15, 0}})
                cases.push_back({lat, 11.5, heading, off});
    auto expected = geodsolve(cases);
    ASSERT_EQ(expected.size(), cases.size()) << "GeodSolve (geographiclib-tools) did not answer";
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        coord_lla_t ref = {c.lat, c.lon, 100.0}, out;
        ASSERT_EQ(coord_displace(&out, &ref, c.heading, &c.offset), VLTR_OK);
        const double m_per_deg_lat = 111320.0, m_per_deg_lon = 111320.0 * std::cos(c.lat * M_PI / 180);
        const double dn = (out.latitude_deg - expected[i].first) * m_per_deg_lat;
        const double de = (out.longitude_deg - expected[i].second) * m_per_deg_lon;
        EXPECT_LT(std::hypot(dn, de), 0.01) << "lat " << c.lat << " heading " << c.heading << " offset "
                                           << c.offset.x_m << "," << c.offset.y_m;
        EXPECT_DOUBLE_EQ(out.altitude_m, 100.0 + c.offset.z_m);
    }
}

TEST(CoordDisplace, EdgeCases) {
    const coord_lla_t ref = {0, 20, 5};
    coord_lla_t out;
    coord_ego_t forward = {10, 0, 0}, right = {0, 10, 0};
    ASSERT_EQ(coord_displace(&out, &ref, 0, &forward), VLTR_OK);
    EXPECT_NEAR(out.latitude_deg, 10 / 6335436.9201784395 * 180 / M_PI, 1e-12);   // 10 / M(0)
    EXPECT_EQ(out.longitude_deg, 20);
    ASSERT_EQ(coord_displace(&out, &ref, 90, &forward), VLTR_OK);
    EXPECT_NEAR(out.latitude_deg, 0, 1e-15);
    EXPECT_GT(out.longitude_deg, 20);
    ASSERT_EQ(coord_displace(&out, &ref, 0, &right), VLTR_OK);
    EXPECT_GT(out.longitude_deg, 20);
    coord_lla_t untouched = {1, 2, 3};
    EXPECT_EQ(coord_displace(&untouched, &ref, std::nan(""), &forward), VLTR_ERR_DOMAIN);
    EXPECT_EQ(untouched.latitude_deg, 1);
    coord_lla_t nan_alt = {10, 20, std::nan("")};
    ASSERT_EQ(coord_displace(&out, &nan_alt, 0, &forward), VLTR_OK);
    EXPECT_TRUE(std::isnan(out.altitude_m));
    EXPECT_EQ(coord_displace(nullptr, &ref, 0, &forward), VLTR_ERR_INVALID_ARG);
    EXPECT_EQ(coord_displace(&out, &ref, 0, nullptr), VLTR_ERR_INVALID_ARG);
}

// However far the offset, the position stays on the globe: past a pole the latitude folds back
// and the longitude turns half round; the longitude wraps at the antimeridian, also for the
// largest offset the MIB takes (the Earth's equatorial radius) and for the int32 extremes.
TEST(CoordDisplace, FarOffsetsStayOnTheGlobe) {
    struct Case {
        coord_lla_t ref;
        double heading;
        coord_ego_t offset;
        bool lands;        // where: lat, lon (within 0.001 degrees)
        double lat, lon;
    } cases[] = {
        {{89.99, 10, 0}, 0, {2000, 0, 0}, true, 89.9921, -170},     // 2 km over the north pole
        {{-89.99, 10, 0}, 180, {2000, 0, 0}, true, -89.9921, -170},  // and the south pole
        {{0, 179.99, 0}, 90, {2000, 0, 0}, true, 0, -179.992},       // across the antimeridian
        {{0, -179.99, 0}, 270, {2000, 0, 0}, true, 0, 179.992},
        {{48.1173, 11.5167, 0}, 0, {6378137, 0, 0}, false, 0, 0},
        {{48.1173, 11.5167, 0}, 33, {21474836.47, -21474836.48, 0}, false, 0, 0},
        {{89.9999, 0, 0}, 90, {0, 6378137, 0}, false, 0, 0},
    };
    for (const Case& c : cases) {
        coord_lla_t out;
        ASSERT_EQ(coord_displace(&out, &c.ref, c.heading, &c.offset), VLTR_OK) << c.ref.latitude_deg;
        EXPECT_LE(std::fabs(out.latitude_deg), 90) << c.ref.latitude_deg << " " << c.offset.x_m;
        EXPECT_GE(out.longitude_deg, -180) << c.ref.latitude_deg << " " << c.offset.x_m;
        EXPECT_LT(out.longitude_deg, 180) << c.ref.latitude_deg << " " << c.offset.x_m;
        if (!c.lands) continue;
        EXPECT_NEAR(out.latitude_deg, c.lat, 0.001) << c.ref.latitude_deg;
        EXPECT_NEAR(out.longitude_deg, c.lon, 0.001) << c.ref.latitude_deg;
    }
}

}  // namespace
