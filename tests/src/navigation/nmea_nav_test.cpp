// Fix assembly on small hand-made sentences: conversions, the offset status and time error,
// leap seconds (only at the end of a month's last day), the satellite table, 1 Hz and 10 Hz
// epochs, the talker of the epoch's last RMC, each epoch's own values where sentences are lost,
// the date an RMC leaves empty, the antenna offset, and fix times late in the century.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "navigation/nmea_nav.h"
#include "tests/support/gnss_link.h"

namespace {

std::vector<nav_data_t> published;

vltr_rc_t capture(nav_service_t*, const nav_data_t* d) {
    published.push_back(*d);
    return VLTR_OK;
}

struct Assembly {
    explicit Assembly(nmea_int_t offset = 18, coord_ego_t antenna = {0, 0, 0}) {
        nmea_init(&nmea);
        nmea_nav_config_t config = {&nmea, offset, antenna, 5.0, GNSS_MODEL_STMICRO_TESEO_III, capture, nullptr};
        EXPECT_EQ(nmea_nav_init(&nav, &config), VLTR_OK);
        EXPECT_EQ(nmea_nav_cycle_enders_init(&nav, "$XXGLL", "$PSTMCPU"), VLTR_OK);
        published.clear();
    }
    void feed(std::initializer_list<std::string> bodies) {
        for (const std::string& b : bodies) {
            std::string s = gnss_link::sentences({b});
            nmea_sentence_process(&nmea, s.c_str());
        }
    }
    std::vector<nav_fix_t> fixes() const {
        std::vector<nav_fix_t> out;
        for (const nav_data_t& d : published)
            if (d.data_type == NAV_DATA_TYPE_FIX) out.push_back(d.fix);
        return out;
    }
    nmea_t nmea;
    nmea_nav_t nav;
};

const char* kGsa3d = "GNGSA,A,3,02,05,07,,,,,,,,,,1.4,0.8,1.1";
const char* kGsa1 = "GNGSA,A,1,,,,,,,,,,,,,9.9,9.9,9.9";

std::string rmc(const char* time, const char* date, const char* talker = "GP", const char* speed = "20.0",
                const char* course = "90.0") {
    return std::string(talker) + "RMC," + time + ",A,4807.038,N,01131.000,E," + speed + "," + course + "," + date +
           ",,,A";
}

double posix_of(const nav_time_t& t) { return t.tai_seconds_since_2004 - t.leap_seconds_since_2004 + 1072915200; }

TEST(FixAssembly, ConversionsOfOneEpoch) {
    Assembly a;
    a.feed({"GPGGA,120000,4807.038,S,01131.000,W,2,07,0.9,100.0,M,47.0,M,,", kGsa3d,
            rmc("120000", "140326", "GP", "10.0", "-10.0"), "PSTMCPU,34.21,-1,98"});
    auto f = a.fixes();
    ASSERT_EQ(f.size(), 1u);
    EXPECT_NEAR(f[0].position_latitude_deg, 48.1173, 1e-12);     // RMC came last: N
    EXPECT_NEAR(f[0].position_longitude_deg, 11.516666666666667, 1e-12);
    EXPECT_NEAR(f[0].position_altitude_m, 147.0, 1e-9);
    EXPECT_NEAR(f[0].movement_horizontal_speed_mps, 5.14444444, 1e-8);
    EXPECT_NEAR(f[0].movement_horizontal_direction_deg, 350.0, 1e-12);
    EXPECT_EQ(f[0].mode, NAV_FIX_MODE_3D);
    EXPECT_EQ(f[0].data_source, NAV_FIX_DATA_SOURCE_GNSS);   // GSA's "A" after GGA's quality 2
    EXPECT_EQ(f[0].satellites_in_use_num, 7);
    EXPECT_EQ(posix_of(f[0].time), 1773489600.0);            // 2026-03-14T12:00:00Z

    a.feed({"GPGGA,120001,4807.038,S,01131.000,W,1,07,0.9,200.0,M,47.0,,,",   // separation units empty
            "GPGLL,4807.038,N,01131.000,E,120001,A,", rmc("120001", "140326", "GP", "", "")});
    f = a.fixes();
    ASSERT_EQ(f.size(), 2u);
    EXPECT_TRUE(std::isnan(f[1].position_altitude_m));       // its epoch gave none
    EXPECT_TRUE(std::isnan(f[1].movement_horizontal_speed_mps));
    a.feed({"GPGLL,4807.038,,01131.000,E,120002,A,A", rmc("120002", "140326", "GP")});
    nav_fix_t last = a.fixes().back();
    EXPECT_NEAR(last.position_latitude_deg, 48.1173, 1e-12);   // RMC again
    Assembly b;
    b.feed({"GPGLL,4807.038,,01131.000,E,120002,A,A"});
    EXPECT_TRUE(std::isnan(b.nav.fix.position_latitude_deg));
}

TEST(FixAssembly, OffsetStatusAndTimeError) {
    struct Case {
        const char* name;
        nmea_int_t configured;
        std::string time_source;   // a $PSTMUTC or $PUBX,04 of the epoch, or nothing
        const char* gsa;
        bool published;
        double error_s;
        int leap;
    } cases[] = {
        {"configured", 18, "", kGsa3d, true, 1.0, 5},
        {"none at all", INT_MAX, "", kGsa3d, false, 0, 0},
        {"UTC validity 0", INT_MAX, "PSTMUTC,120000.000,14032026,1773489600,18,0", kGsa3d, true, 10.0, 5},
        {"UTC validity 0 after the user's", 19, "PSTMUTC,120000.000,14032026,1773489600,18,0", kGsa3d, true, 1.0, 6},
        {"UTC validity 1", INT_MAX, "PSTMUTC,120000.000,14032026,1773489600,17,1", kGsa3d, true, 1.0, 4},
        {"UTC validity 2", 19, "PSTMUTC,120000.000,14032026,1773489600,18,2", kGsa3d, true, 0.0005, 5},
        {"UTC validity 2 without a 3D fix", INT_MAX, "PSTMUTC,120000.000,14032026,1773489600,18,2", kGsa1, true,
         1.0, 5},
        {"UTC validity 7", 18, "PSTMUTC,120000.000,14032026,1773489600,18,7", kGsa3d, true, 1.0, 5},
        {"PUBX 18", INT_MAX, "PUBX,04,120000.00,140326,475218.00,2410,18,1930035,-2660.664,43", kGsa3d, true,
         0.0005, 5},
        {"PUBX 18D", INT_MAX, "PUBX,04,120000.00,140326,475218.00,2410,18D,1930035,-2660.664,43", kGsa3d, true,
         10.0, 5},
        {"PUBX 18D after the user's", 19, "PUBX,04,120000.00,140326,475218.00,2410,18D,1930035,-2660.664,43",
         kGsa3d, true, 1.0, 6},
    };
    for (const Case& c : cases) {
        Assembly a(c.configured);
        if (!c.time_source.empty()) a.feed({c.time_source});
        a.feed({c.gsa, rmc("120000", "140326")});
        auto f = a.fixes();
        ASSERT_EQ(f.size(), c.published ? 1u : 0u) << c.name;
        if (!c.published) continue;
        EXPECT_EQ(f[0].error_time_s, c.error_s) << c.name;
        EXPECT_EQ(f[0].time.leap_seconds_since_2004, c.leap) << c.name;
        EXPECT_EQ(posix_of(f[0].time), 1773489600.0) << c.name;
    }
    // A $PSTMTG decides the time status from then on: a valid offset with a bad time is 1 s.
    Assembly tg(INT_MAX);
    tg.feed({"PSTMUTC,120000.000,14032026,1773489600,18,2", "PSTMTG,2410,475218.0,20,1,5,1.0,1f", kGsa3d,
             rmc("120000", "140326")});
    ASSERT_EQ(tg.fixes().size(), 1u);
    EXPECT_EQ(tg.fixes()[0].error_time_s, 1.0);
}

TEST(FixAssembly, LeapSecondAndLateDates) {
    Assembly a;
    a.feed({kGsa3d, rmc("235959", "311216"), rmc("235960", "311216"), rmc("000000", "010117")});
    auto f = a.fixes();
    ASSERT_EQ(f.size(), 3u);
    EXPECT_EQ(f[0].time.positive_leap_second, 0u);
    EXPECT_EQ(f[1].time.positive_leap_second, 1u);
    // TAI runs on through the leap second: 23:59:60 is the second after 23:59:59, and from
    // 00:00:00 the offset is one more (no receiver told it here).
    EXPECT_EQ(f[1].time.tai_seconds_since_2004, f[0].time.tai_seconds_since_2004 + 1);
    EXPECT_EQ(f[2].time.tai_seconds_since_2004, f[0].time.tai_seconds_since_2004 + 2);
    EXPECT_EQ(f[1].time.leap_seconds_since_2004, 5);
    EXPECT_EQ(f[2].time.leap_seconds_since_2004, 6);
    EXPECT_EQ(posix_of(f[1].time), posix_of(f[2].time));   // POSIX time repeats a second
    // A receiver that reports the new offset itself (first in its epoch) gives the same times.
    Assembly told;
    told.feed({kGsa3d, "PSTMUTC,235959.000,31122016,1483228799,18,2", rmc("235959", "311216"),
               "PSTMUTC,235960.000,31122016,1483228800,18,2", rmc("235960", "311216"),
               "PSTMUTC,000000.000,01012017,1483228800,19,2", rmc("000000", "010117"),
               "PSTMUTC,000001.000,01012017,1483228801,19,2", rmc("000001", "010117")});
    auto g = told.fixes();
    ASSERT_EQ(g.size(), 4u);
    for (size_t i = 1; i < g.size(); ++i)
        EXPECT_EQ(g[i].time.tai_seconds_since_2004, g[0].time.tai_seconds_since_2004 + double(i)) << i;
    EXPECT_EQ(g[3].time.leap_seconds_since_2004, 6);

    // Every date the parser takes gives its own second, up to 2099.
    for (const char* date : {"01012004", "29022004", "01032004", "14032026", "19012038", "07022070", "28022096",
                             "31122099"}) {
        Assembly late;
        std::string body = "GPRMC,123456.25,A,4807.038,N,01131.000,E,0,0,";
        late.feed({kGsa3d, body + date + ",,,A"});
        auto g = late.fixes();
        ASSERT_EQ(g.size(), 0u) << "a quarter second is a 10 Hz epoch";
        late.feed({"GPGLL,4807.038,N,01131.000,E,123456.25,A,A"});
        g = late.fixes();
        ASSERT_EQ(g.size(), 1u) << date;
        std::tm tm = {};
        tm.tm_mday = std::stoi(std::string(date, 2));
        tm.tm_mon = std::stoi(std::string(date + 2, 2)) - 1;
        tm.tm_year = std::stoi(std::string(date + 4, 4)) - 1900;
        tm.tm_hour = 12;
        tm.tm_min = 34;
        tm.tm_sec = 56;
        EXPECT_EQ(posix_of(g[0].time), double(timegm(&tm)) + 0.25) << date;
    }
}

TEST(FixAssembly, SatelliteTable) {
    Assembly a;
    // 25 satellites in view: the 25th replaces the first entry without SNR.
    std::vector<std::string> gsv;
    for (int s = 0; s < 7; ++s) {
        std::string body = "GPGSV,7," + std::to_string(s + 1) + ",25";
        for (int i = 0; i < 4 && 4 * s + i < 25; ++i) {
            int prn = 4 * s + i + 1;
            body += "," + std::to_string(prn) + ",10,100," + (prn == 3 || prn == 9 ? "" : "30");
        }
        gsv.push_back(body);
    }
    for (const std::string& g : gsv) a.feed({g});
    a.feed({"GLGSV,1,1,02,65,20,200,40,66,,,", "GNGSV,1,1,01,70,20,200,40", kGsa3d, rmc("120000", "140326")});
    ASSERT_EQ(published.size(), 2u);
    ASSERT_EQ(published[1].data_type, NAV_DATA_TYPE_SAT);
    const nav_satellite_report_t& r = published[1].sat;
    ASSERT_EQ(r.satellite_info_array_size, 24u);
    EXPECT_EQ(r.satellite_info_array[2].prn_num, 25);   // took the place of PRN 3
    EXPECT_EQ(r.satellite_info_array[8].prn_num, 65);   // GLONASS 65 took the place of PRN 9
    EXPECT_EQ(r.satellite_info_array[8].satellite_system, NAV_SATELLITES_GLONASS);
    EXPECT_EQ(published[0].fix.satellites_num[NAV_SATELLITES_GPS], 25);
    EXPECT_EQ(published[0].fix.satellites_num[NAV_SATELLITES_GLONASS], 2);
    EXPECT_EQ(r.time.tai_seconds_since_2004, published[0].fix.time.tai_seconds_since_2004);

    // A sentence without a number adds nothing; missing satellites are never appended.
    Assembly b;
    b.feed({"GPGSV,3,,12,01,10,100,30,02,10,100,30,03,10,100,30,04,10,100,30", "GPGSV,1,1,03,05,40,050,",
            kGsa3d, rmc("120000", "140326")});
    ASSERT_EQ(published.size(), 2u);
    const nav_satellite_report_t& rb = published[1].sat;
    ASSERT_EQ(rb.satellite_info_array_size, 1u);
    EXPECT_EQ(rb.satellite_info_array[0].prn_num, 5);
    EXPECT_EQ(rb.satellite_info_array[0].cnr_db, 255);
    EXPECT_EQ(rb.satellite_info_array[0].azimuth_deg, 50);
}

TEST(FixAssembly, EpochsEndOnGllAtTenHertzAndOnAnyTalkersRmc) {
    Assembly a;
    a.feed({kGsa3d, "GPGSV,1,1,01,05,40,050,33", rmc("120000.00", "140326"),   // whole second: fix + report
            rmc("120000.10", "140326"), "GNGLL,4807.038,N,01131.000,E,120000.10,A,A",  // 10 Hz: on GLL
            "GPGGA,120000.20,4807.038,N,01131.000,E,1,07,0.9,100.0,M,47.0,M,,",
            "GLGLL,4807.038,N,01131.000,E,120000.20,A,A",
            "GPGGA,120001.00,4807.038,N,01131.000,E,1,07,0.9,100.0,M,47.0,M,,", "GPGSV,1,1,01,05,40,050,33",
            rmc("120001.00", "140326", "GN"), "GPGGA,120002.00,4807.038,N,01131.000,E,1,07,0.9,100.0,M,47.0,M,,",
            rmc("120002.00", "140326", "GL")});
    ASSERT_EQ(published.size(), 7u);
    const uint32_t types[] = {NAV_DATA_TYPE_FIX, NAV_DATA_TYPE_SAT, NAV_DATA_TYPE_FIX, NAV_DATA_TYPE_FIX,
                              NAV_DATA_TYPE_FIX, NAV_DATA_TYPE_SAT, NAV_DATA_TYPE_FIX};
    const double seconds[] = {0, 0, 0.1, 0.2, 1, 1, 2};
    for (size_t i = 0; i < published.size(); ++i) {
        EXPECT_EQ(published[i].data_type, types[i]) << i;
        const nav_time_t& t = types[i] == NAV_DATA_TYPE_FIX ? published[i].fix.time : published[i].sat.time;
        EXPECT_NEAR(posix_of(t) - 1773489600.0, seconds[i], 1e-6) << i;
    }
}

// One epoch of a receiver in a given order: every value of its own (altitude, hdop, satellites,
// mode, speed, track), so that a fix with a value of another epoch shows.
struct Order {
    const char* name;
    std::vector<const char*> sentences;   // "RMC", "GGA", "GSA", "GSV", "GLL", "VTG", with talker
    const char* ender_10hz;
    const char* ender_1hz;
    std::vector<size_t> out;              // fixes published after each epoch
    std::string waiting = "";             // sentences passed over in the first epoch (no order known)
};

std::vector<std::string> epoch_of(const Order& o, int i, const char* fraction = "") {
    char time[16];
    std::snprintf(time, sizeof time, "1200%02d%s", i, fraction);
    const std::string t = time, alt = std::to_string(100 + i) + ".0", sats = std::to_string(4 + i);
    const std::string hdop = "0." + std::to_string(5 + i), knots = std::to_string(10 + i) + ".0";
    const std::string track = std::to_string(90 + i) + ".0";
    std::vector<std::string> out;
    for (std::string kind : o.sentences) {
        const std::string talker = kind.substr(0, 2), f = kind.substr(2);
        if (f == "RMC") out.push_back(rmc(t.c_str(), "140326", talker.c_str(), knots.c_str(), track.c_str()));
        if (f == "VTG") out.push_back(talker + "VTG," + track + ",T,,M," + knots + ",N,37.0,K,A");
        if (f == "GGA")
            out.push_back(talker + "GGA," + t + ",4807.038,N,01131.000,E,1," + sats + "," + hdop + "," + alt + ",M,0.0,M,,");
        if (f == "GSA") out.push_back(talker + "GSA,A," + (i == 1 ? "2" : "3") + ",02,05,07,,,,,,,,,,1.4," + hdop + ",1.1");
        if (f == "GSV") out.push_back(talker + "GSV,1,1,01," + std::to_string(10 + i) + ",40,050,33");
        if (f == "GLL") out.push_back(talker + "GLL,4807.038,N,01131.000,E," + t + ",A,A");
    }
    return out;
}

// Epoch i's own values, or not known (NaN, 0) where every sentence of the order that gives one
// is among `lost`.
void expect_own(const nav_fix_t& f, const Order& o, int i, const std::string& lost, const std::string& what) {
    auto known = [&](std::initializer_list<const char*> carriers) {
        for (const char* c : carriers)
            for (const std::string kind : o.sentences)
                if (kind.substr(2) == c && lost.find(kind) == std::string::npos) return true;
        return false;
    };
    EXPECT_EQ(posix_of(f.time), 1773489600.0 + double(i)) << what;
    if (known({"GGA"})) {
        EXPECT_NEAR(f.position_altitude_m, 100.0 + double(i), 1e-9) << what;
        EXPECT_EQ(f.satellites_in_use_num, 4 + i) << what;
    } else {
        EXPECT_TRUE(std::isnan(f.position_altitude_m)) << what;
        EXPECT_EQ(f.satellites_in_use_num, 0) << what;
    }
    if (known({"RMC", "VTG"})) {
        EXPECT_NEAR(f.movement_horizontal_speed_mps, (10.0 + i) * 0.514444444, 1e-6) << what;
        EXPECT_NEAR(f.movement_horizontal_direction_deg, 90.0 + i, 1e-9) << what;
    } else {
        EXPECT_TRUE(std::isnan(f.movement_horizontal_speed_mps)) << what;
        EXPECT_TRUE(std::isnan(f.movement_horizontal_direction_deg)) << what;
    }
    if (known({"GGA", "GSA"}))
        EXPECT_NEAR(f.hdop, 0.5 + 0.1 * double(i), 1e-9) << what;
    else
        EXPECT_TRUE(std::isnan(f.hdop)) << what;
    EXPECT_EQ(f.mode, !known({"GSA"}) ? (known({"GGA"}) ? NAV_FIX_MODE_3D : NAV_FIX_MODE_NA)
                      : i == 1 ? NAV_FIX_MODE_2D : NAV_FIX_MODE_3D) << what;
    EXPECT_EQ(f.satellites_num[NAV_SATELLITES_GPS], known({"GSV"}) ? 1 : 0) << what;
}

TEST(FixAssembly, EveryReceiverOrderGivesEachEpochItsOwnValues) {
    // An order whose ender comes first waits for the next epoch until an epoch has shown what ends
    // them; then each goes out on its own last sentence.
    const Order orders[] = {
        {"u-blox, RMC first, GLL last", {"GPRMC", "GPVTG", "GPGGA", "GPGSA", "GPGSV", "GPGLL"}, "$XXGLL", "$PSTMCPU",
         {0, 2, 3, 4}},
        {"u-blox with its driver's enders", {"GNRMC", "GNVTG", "GNGGA", "GNGSA", "GPGSV", "GNGLL"}, "$XXGLL", "$XXGLL",
         {1, 2, 3, 4}},
        {"RMC last", {"GPGGA", "GPGSA", "GPGSV", "GPRMC"}, "$XXGLL", "$PSTMCPU", {1, 2, 3, 4}},
        {"GN talkers", {"GNGGA", "GNGSA", "GPGSV", "GNRMC", "GNGLL"}, "$XXGLL", "$PSTMCPU", {1, 2, 3, 4}},
        // What follows the last timed sentence might be the next epoch's until the order is known.
        {"RMC first, GSV last", {"GPRMC", "GPVTG", "GPGGA", "GPGSA", "GPGSV"}, "$XXGLL", "$PSTMCPU", {0, 2, 3, 4},
         "GPGSA GPGSV"},
        {"no ender at all", {"GPGGA", "GPGSA", "GPGSV", "GPRMC"}, "$XXGLL", "$GPGLL", {0, 1, 2, 3}},
    };
    for (const Order& o : orders) {
        Assembly a;
        ASSERT_EQ(nmea_nav_cycle_enders_init(&a.nav, o.ender_10hz, o.ender_1hz), VLTR_OK);
        for (int i = 0; i < 4; ++i) {
            for (const std::string& s : epoch_of(o, i)) a.feed({s});
            EXPECT_EQ(a.fixes().size(), o.out[i]) << o.name << " after epoch " << i;
        }
        auto f = a.fixes();
        size_t with_satellites = 0;
        for (size_t i = 0; i < f.size(); ++i) {
            const std::string& lost = i == 0 ? o.waiting : std::string();
            expect_own(f[i], o, int(i), lost, o.name);
            with_satellites += lost.find("GSV") == std::string::npos;
        }
        size_t reports = 0;
        for (const nav_data_t& d : published) {
            if (d.data_type != NAV_DATA_TYPE_SAT) continue;
            const double epoch = posix_of(d.sat.time) - 1773489600.0;
            ASSERT_EQ(d.sat.satellite_info_array_size, 1u) << o.name;
            EXPECT_EQ(d.sat.satellite_info_array[0].prn_num, 10 + epoch) << o.name << " " << epoch;
            ++reports;
        }
        EXPECT_EQ(reports, with_satellites) << o.name;
    }
    // A receiver that sends only RMC: after one epoch shows nothing follows it, each goes out at once.
    Assembly only;
    only.feed({rmc("120000", "140326")});
    EXPECT_EQ(only.fixes().size(), 0u);
    only.feed({rmc("120001", "140326")});
    EXPECT_EQ(only.fixes().size(), 2u);
    only.feed({rmc("120002", "140326")});
    EXPECT_EQ(only.fixes().size(), 3u);
}

// A lost sentence leaves its fields not known in its own epoch's fix, never the value of the
// epoch before or after: in u-blox order (RMC first, held until GLL) with the order known, and
// in RMC-last order. A sentence without a time joins an epoch only once one of the epoch's
// timed sentences follows it.
TEST(FixAssembly, ALostSentenceLeavesItsFieldsNotKnown) {
    const Order ublox = {"u-blox", {"GPRMC", "GPVTG", "GPGGA", "GPGSA", "GPGSV", "GPGLL"}, "$XXGLL", "$PSTMCPU", {}};
    const Order last = {"RMC last", {"GPGGA", "GPGSA", "GPGSV", "GPRMC"}, "$XXGLL", "$PSTMCPU", {}};
    struct Case {
        const Order* order;
        int epoch;
        std::string lost;        // sentences of that epoch that never arrive
        std::string unknown;     // what its fix then has not known ("" none)
        std::string next_lost;   // and of the epoch after it
        std::string next_unknown;
    } cases[] = {
        {&ublox, 2, "GPGGA", "GPGGA", "", ""},
        {&ublox, 2, "GPGSA", "GPGSA", "", ""},
        // The GLL is lost and so is the next RMC: the next VTG must not join this epoch, still open
        // (nor may this epoch's GSA and GSV, which might have been the next epoch's).
        {&ublox, 2, "GPGLL", "GPGSA GPGSV", "GPRMC", "GPRMC GPVTG"},
        {&ublox, 2, "GPRMC", "GPRMC GPVTG", "", ""},
        {&ublox, 2, "GPRMC GPVTG", "GPRMC GPVTG", "", ""},
        // What follows an epoch that went out cannot be told from the next epoch's beginning.
        {&last, 1, "GPGGA", "GPGGA GPGSA GPGSV", "", ""},
        {&last, 1, "GPRMC", "GPRMC GPGSA GPGSV", "GPGGA", "GPGGA GPGSA GPGSV"},
        {&last, 1, "GPGSV", "GPGSV", "", ""},
    };
    for (const Case& c : cases) {
        const std::string what = std::string(c.order->name) + " epoch " + std::to_string(c.epoch) + " without " + c.lost +
                                 ", then " + c.next_lost;
        Assembly a;
        for (int i = 0; i < 6; ++i) {
            const std::string& lost = i == c.epoch ? c.lost : i == c.epoch + 1 ? c.next_lost : std::string();
            for (const std::string& s : epoch_of(*c.order, i))
                if (lost.empty() || lost.find(s.substr(0, 5)) == std::string::npos) a.feed({s});
        }
        auto f = a.fixes();
        ASSERT_GE(f.size(), 5u) << what;
        for (size_t i = 0; i < 5; ++i) {
            const std::string& unknown = int(i) == c.epoch ? c.unknown : int(i) == c.epoch + 1 ? c.next_unknown : "";
            expect_own(f[i], *c.order, int(i), unknown, what + ", fix " + std::to_string(i));
        }
    }
    // An epoch without a fix keeps no altitude or count of the one before.
    Assembly a;
    a.feed({"GPGGA,120000,4807.038,N,01131.000,E,1,07,0.9,100.0,M,47.0,M,,", kGsa3d, rmc("120000", "140326"),
            "GPGGA,120001,,,,,0,00,99.99,,,,,,", kGsa1, "GPRMC,120001,V,,,,,,,140326,,,N"});
    auto f = a.fixes();
    ASSERT_EQ(f.size(), 2u);
    EXPECT_TRUE(std::isnan(f[1].position_altitude_m));
    EXPECT_TRUE(std::isnan(f[1].position_latitude_deg));
    EXPECT_EQ(f[1].satellites_in_use_num, 0);
    EXPECT_EQ(f[1].mode, NAV_FIX_MODE_NO_FIX);
}

// At 5 and 10 Hz in u-blox order the whole-second epoch begins with its ender (RMC): once one has
// shown that GLL ends it, each whole-second fix goes out on its own GLL, not on the next epoch's
// first sentence, and every epoch goes out once.
TEST(FixAssembly, WholeSecondsGoOutOnTheirOwnLastSentenceOnceTheOrderIsKnown) {
    for (int hz : {5, 10}) {
        Assembly a;
        for (int k = 0; k < 4 * hz; ++k) {
            char t[32];
            std::snprintf(t, sizeof t, "1200%02d.%02d", k / hz, (k % hz) * 100 / hz);
            const std::string gga = std::string("GPGGA,") + t + ",4807.038,N,01131.000,E,1,07,0.9,100.0,M,47.0,M,,";
            const std::string gll = std::string("GPGLL,4807.038,N,01131.000,E,") + t + ",A,A";
            a.feed({rmc(t, "140326"), "GPVTG,90.0,T,,M,20.0,N,37.0,K,A", gga, kGsa3d});
            if (k % hz == 0) a.feed({"GPGSV,1,1,01,05,40,050,33"});
            const size_t before = a.fixes().size();
            a.feed({gll});
            if (k % hz != 0 || k >= hz) {
                ASSERT_EQ(a.fixes().size(), size_t(k) + 1) << hz << " Hz, epoch " << t;
                EXPECT_NEAR(posix_of(a.fixes().back().time), 1773489600.0 + double(k) / hz, 1e-6) << hz << " Hz";
            } else {
                EXPECT_EQ(a.fixes().size(), before) << hz << " Hz, epoch " << t << " waits: the order is not known";
            }
        }
    }
}

// An RMC without a date (or none at all) dates its epoch by the last date given, the next day
// once midnight has passed.
TEST(FixAssembly, AnEpochWithoutItsDateTakesTheLastOne) {
    Assembly a;
    a.feed({kGsa3d, rmc("235958", "280226"), rmc("235959", ""), "GPGGA,000000,4807.038,N,01131.000,E,1,07,0.9,100.0,M,47.0,M,,",
            "GPGLL,4807.038,N,01131.000,E,000000,A,A", rmc("000001", ""), rmc("000002", "010326")});
    auto f = a.fixes();
    ASSERT_EQ(f.size(), 5u);
    const double last_of_february = 1772323198.0;   // 2026-02-28T23:59:58Z
    for (size_t i = 0; i < f.size(); ++i) EXPECT_EQ(posix_of(f[i].time), last_of_february + double(i)) << i;
    Assembly never;   // no date seen yet: no fix
    never.feed({kGsa3d, rmc("120000", ""), rmc("120001", "")});
    EXPECT_TRUE(never.fixes().empty());
}

// Second 60 is a leap second only at 23:59:60 on the last day of a month: such an epoch goes out
// and the offset is one more after it; anywhere else the sentence is refused (counted) and the
// offset stays, whatever the sentence's kind (RMC with its date, GGA by the last date given).
TEST(FixAssembly, ALeapSecondOnlyEndsAMonth) {
    struct Case {
        const char* day;      // ddmmyy of the :60
        const char* next;     // ddmmyy of the second after it
        const char* at;       // hhmmss of the :60
        bool leap;
    } cases[] = {
        {"300626", "010726", "235960", true},   // 30 June
        {"311226", "010127", "235960", true},   // 31 December
        {"280227", "010327", "235960", true},   // 28 February of a common year
        {"280228", "290228", "235960", false},  // 28 February of a leap year: the 29th follows
        {"150626", "160626", "235960", false},  // mid-month
        {"150626", "150626", "183060", false},  // mid-day
        {"150626", "150626", "235961", false},  // second 61
    };
    for (const Case& c : cases) {
        for (const char* kind : {"RMC", "GGA"}) {
            const std::string what = std::string(c.at) + " on " + c.day + " in " + kind;
            Assembly a;
            const std::string before = std::string(c.at).substr(0, 4) + "59";
            const std::string after = std::strcmp(c.at, "183060") == 0 ? "183100" : "000000";
            auto gga = [](const std::string& t) {
                return "GPGGA," + t + ",4807.038,N,01131.000,E,1,07,0.9,100.0,M,47.0,M,,";
            };
            a.feed({kGsa3d, gga(before), rmc(before.c_str(), c.day)});
            const uint32_t errors = a.nmea.parse_error_cnt;
            a.feed({std::string(kind) == "RMC" ? rmc(c.at, c.day) : gga(c.at)});
            a.feed({gga(after), rmc(after.c_str(), c.next)});
            EXPECT_EQ(a.nmea.parse_error_cnt - errors, c.leap ? 0u : 1u) << what;
            auto f = a.fixes();
            ASSERT_EQ(f.size(), c.leap ? 3u : 2u) << what;
            EXPECT_EQ(f.back().time.leap_seconds_since_2004, c.leap ? 6 : 5) << what;
            if (c.leap) {
                EXPECT_EQ(f[1].time.positive_leap_second, 1u) << what;
                EXPECT_EQ(f[1].time.tai_seconds_since_2004, f[0].time.tai_seconds_since_2004 + 1) << what;
                EXPECT_EQ(f[2].time.tai_seconds_since_2004, f[0].time.tai_seconds_since_2004 + 2) << what;
            }
        }
    }
}

TEST(FixAssembly, EpochsAtNinetyNineHundredthsArePublishedOnceWithTheirReports) {
    const Order o = {"RMC last at .99", {"GPGGA", "GPGSA", "GPGSV", "GPRMC", "GPGLL"}, "$XXGLL", "$PSTMCPU", {}};
    Assembly a;
    for (int i = 0; i < 3; ++i)
        for (const std::string& s : epoch_of(o, i, ".99")) a.feed({s});
    auto f = a.fixes();
    ASSERT_EQ(f.size(), 3u);
    size_t reports = 0;
    for (const nav_data_t& d : published) reports += d.data_type == NAV_DATA_TYPE_SAT;
    EXPECT_EQ(reports, 3u);
    for (size_t i = 0; i < f.size(); ++i) {
        EXPECT_NEAR(posix_of(f[i].time), 1773489600.99 + double(i), 1e-6) << i;
        EXPECT_NEAR(f[i].position_altitude_m, 100.0 + double(i), 1e-9) << i;
    }
    // At ten epochs a second without the 10 Hz ender, each epoch still goes out once, when the
    // next begins.
    Assembly ten;
    for (const char* t : {"120000.00", "120000.10", "120000.20", "120000.30"})
        ten.feed({std::string("GPGGA,") + t + ",4807.038,N,01131.000,E,1,07,0.9,100.0,M,47.0,M,,", kGsa3d,
                  rmc(t, "140326")});
    auto g = ten.fixes();
    ASSERT_EQ(g.size(), 3u);
    for (size_t i = 0; i < g.size(); ++i) EXPECT_NEAR(posix_of(g[i].time), 1773489600.0 + 0.1 * double(i), 1e-6);
}

// Once the receiver gives times, a sentence of a timed kind without one belongs to no epoch and
// changes nothing; before that (a receiver without a fix) it is applied as ever.
TEST(FixAssembly, ASentenceWithoutItsTimeChangesNoEpoch) {
    Assembly a;
    a.feed({"GPGGA,120000,4807.038,N,01131.000,E,1,07,0.9,100.0,M,47.0,M,,", kGsa3d, "GPRMC,,V,,,,,,,,,,N",
            "GPGLL,,,,,,V,N", rmc("120000", "140326")});
    auto f = a.fixes();
    ASSERT_EQ(f.size(), 1u);
    EXPECT_NEAR(f[0].position_latitude_deg, 48.1173, 1e-12);
    EXPECT_EQ(posix_of(f[0].time), 1773489600.0);
    Assembly silent;
    silent.feed({"GPRMC,,V,,,,,,,,,,N", "GPRMC,,V,,,,,,,,,,N"});
    EXPECT_TRUE(silent.fixes().empty());
    EXPECT_EQ(silent.nav.epoch.sentences, 2u);
}

TEST(FixAssembly, AntennaOffsetMovesThePositionBackAlongTheLastHeading) {
    for (double heading : {0.0, 90.0, 225.0}) {
        Assembly a(18, {1, 0, 0});
        std::string course = std::to_string(heading);
        a.feed({kGsa3d, rmc("120000", "140326", "GP", "20.0", course.c_str())});
        auto f = a.fixes();
        ASSERT_EQ(f.size(), 1u);
        const double lat0 = 48.1173, lon0 = 11.516666666666667;
        const double r = 6371000.0, phi = lat0 * M_PI / 180;
        const double dn = (f[0].position_latitude_deg - lat0) * M_PI / 180 * r;
        const double de = (f[0].position_longitude_deg - lon0) * M_PI / 180 * r * std::cos(phi);
        EXPECT_NEAR(std::hypot(dn, de), 1.0, 0.01) << heading;
        const double bearing = std::fmod(std::atan2(de, dn) * 180 / M_PI + 360, 360);
        EXPECT_NEAR(bearing, std::fmod(heading + 180, 360), 0.5) << heading;
        EXPECT_NEAR(a.nav.fix.position_latitude_deg, lat0, 1e-12) << "the assembled fix stays at the antenna";
    }
    Assembly small(18, {0.05, 0.05, 0.05});
    small.feed({kGsa3d, rmc("120000", "140326")});
    EXPECT_NEAR(small.fixes()[0].position_latitude_deg, 48.1173, 1e-12);
    EXPECT_NEAR(small.fixes()[0].position_longitude_deg, 11.516666666666667, 1e-12);
    Assembly slow(18, {1, 0, 0});   // no heading seen at speed yet: no move
    slow.feed({kGsa3d, rmc("120000", "140326", "GP", "5.0")});
    EXPECT_NEAR(slow.fixes()[0].position_longitude_deg, 11.516666666666667, 1e-12);
}

}  // namespace
