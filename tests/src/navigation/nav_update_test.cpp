// The leap-second and system-time machines, driven through tables of samples: the time of day
// is the radio TSF model's, set directly (PPS sync off), so a sample's second is measured
// against the system second it meets.
#include <gtest/gtest.h>
#include <sys/time.h>

#include <cmath>
#include <string>
#include <vector>

#include "log_capture.h"
#include "navigation/leap_sec_fsm.h"
#include "navigation/nav_mib.h"
#include "navigation/nav_update.h"
#include "tarvel/timer/time_of_day.h"
#include "tarvel/wlan/wlan_stats.h"
#include "tarvel/wlan/wlan_tsf.h"
#include "tests/support/gnss_link.h"

namespace {

// Runs the leap-second and system-time state machines through tables of samples and checks the
// state, the stored values and the log lines each run leaves behind. A row is relative to the
// clock, and feed turns it into a nav_time_t for the current system second. The machines are local
// to each case, but the leap count, the MIB service, the captured log and the clock are shared.
// The tests therefore reset a shared value before relying on it, or compare it with a count taken
// beforehand.
size_t count_logged(const std::string& text) {
    size_t n = 0;
    for (const std::string& line : log_capture::lines) n += line.find(text) != std::string::npos;
    return n;
}

// A failed lookup is recorded by EXPECT but does not stop the caller, which then goes on with
// whatever s holds, at worst null.
mib_service_t* mib() {
    mib_service_t* s = nullptr;
    EXPECT_EQ(mib_default_service_get(&s), VLTR_OK);
    return s;
}

// The suite setup runs once, not per test, so the clock keeps running from one test to the next.
// Expected seconds must be derived from a fresh reading, not from the start value.
class NavUpdate : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        gnss_link::attach_uart1(230400);
        log_capture::lines.clear();
        settimeofday_func = _settimeofday_r;
        ASSERT_EQ(wlan_pps_sync_mode_set(WLAN_PPS_DISABLED), VLTR_OK);
        // The start lies after 2004-01-01 (POSIX 1072915200), so seconds since 2004 are positive:
        // 1700000000 - 1072915200 = 627084800 before leap seconds are added.
        struct timeval tv = {1700000000, 0};
        ASSERT_EQ(fw::settimeofday(&tv, nullptr), 0);
        nav_update_trace_enabled = 1;
    }
};

TEST_F(NavUpdate, LeapSecondMachine) {
    struct Case {
        const char* name;
        int known;
        std::vector<int> reports;   // the first only loads the known count
        int final_count;
        size_t events;
    } cases[] = {
        {"same", 4, {4, 4, 4}, 4, 0},
        {"one up at once", 4, {4, 5}, 5, 1},
        {"one up in the loading fix is taken on the next", 4, {5, 5}, 5, 1},
        {"back by one: ten fixes are not enough", 5, {5, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4}, 5, 0},
        {"back by one: the eleventh", 5, {5, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4}, 4, 1},
        {"up by two: the eleventh", 5, {5, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7}, 7, 1},
        {"ten doubtful then the known cancels", 5, {5, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 4}, 5, 0},
        {"alternating differences never win", 4, {4, 6, 7, 6, 7, 6, 7, 6, 7, 6, 7, 6, 7, 6, 7, 6, 7, 6, 7, 6, 7, 6, 7}, 4, 0},
    };
    for (const Case& c : cases) {
        // An earlier case may have changed the shared count, so each one writes its own starting
        // value before the machine loads it.
        set_leap_seconds_since_2004(c.known);
        // The log is not cleared between these cases; only the growth from here on belongs to this
        // one.
        const size_t before = count_logged("Leap second event! New leap seconds:");
        // With a limit of 10, ten equal doubtful reports leave the count alone and the eleventh
        // changes it. A step of one up needs no such run.
        leap_sec_fsm fsm = {LEAP_SEC_FSM_STATE_INIT, mib(), 10, 0, 0, 0, 0};
        for (int r : c.reports) ASSERT_EQ(leap_sec_fsm_process(&fsm, int16_t(r)), VLTR_OK) << c.name;
        EXPECT_EQ(get_leap_seconds_since_2004(), c.final_count) << c.name;
        EXPECT_EQ(count_logged("Leap second event! New leap seconds:") - before, c.events) << c.name;
    }
    EXPECT_EQ(leap_sec_fsm_process(nullptr, 0), VLTR_ERR_INVALID_ARG);
}

// The rows sit on both sides of the class limits: 1.0 s and 10.0 s still belong to the finer
// class, while 0.0011 s has already left the millisecond class. NaN means not known, but infinity
// counts as more than 10 s.
TEST_F(NavUpdate, AccuracyClasses) {
    struct Case {
        double error;
        mib_navSysTimeAccuracy_t accuracy;
    } cases[] = {{NAN, MIB_navSysTimeAccuracy_notKnown},   {0.0, MIB_navSysTimeAccuracy_milliSec1},
                 {0.00109, MIB_navSysTimeAccuracy_milliSec1}, {0.0011, MIB_navSysTimeAccuracy_second1},
                 {1.0, MIB_navSysTimeAccuracy_second1},       {1.5, MIB_navSysTimeAccuracy_second10},
                 {10.0, MIB_navSysTimeAccuracy_second10},     {10.001, MIB_navSysTimeAccuracy_secondGreater10},
                 {INFINITY, MIB_navSysTimeAccuracy_secondGreater10}};
    for (const Case& c : cases) EXPECT_EQ(error_time_s_to_sys_time_accuracy(c.error), c.accuracy) << c.error;
}

struct Sample {
    int ahead_s;       // the fix's second against the system's
    double fraction;   // of the fix's second
    double error_s;
    // Pulses counted since the previous sample. One is the healthy value; the rows with 0 or 2
    // never reach the locked state.
    int pps_delta;
    int fix_leap_ahead = 0;   // the fix's count of leap seconds against the system's
};

uint32_t system_second() {
    struct timeval tv;
    EXPECT_EQ(fw::gettimeofday(&tv, nullptr), 0);
    return uint32_t(tv.tv_sec);
}

// A sample is built early in a system second, so it meets the second it was made for.
vltr_rc_t feed(sys_time_fsm* fsm, const Sample& s, int* pps, uint32_t* fix_second) {
    struct timeval tv;
    // Starting in the first half of a second leaves about half a second for the sample and the
    // checks after it. The condition fills tv itself, and the lines below continue from that
    // reading.
    gnss_link::wait_for([&] { return fw::gettimeofday(&tv, nullptr) == 0 && tv.tv_usec < 500000; }, 5);
    // The second the sample names: the nearest whole one (a fix at .99 names the next).
    *fix_second = uint32_t(std::lround(double(tv.tv_sec + s.ahead_s) + s.fraction));
    *pps += s.pps_delta;
    const int leap = get_leap_seconds_since_2004() + s.fix_leap_ahead;
    // TAI since 2004 is POSIX time less the 2004 epoch plus the leap count: second 1700000000 with
    // a count of 5 gives 627084805.
    nav_time_t t = {double(tv.tv_sec + s.ahead_s) + s.fraction - 1072915200.0 + leap, int16_t(leap), 0};
    if (std::isnan(s.fraction)) t.tai_seconds_since_2004 = NAN;
    return sys_time_fsm_process(fsm, &t, s.error_s, *pps);
}

TEST_F(NavUpdate, SystemTimeMachine) {
    // On the second, half a millisecond of error, one pulse. The first such sample starts the
    // machine, the second sets the time and the third rates it as milliSec1.
    const Sample good = {0, 0.0, 0.0005, 1};
    struct Case {
        const char* name;
        std::vector<Sample> samples;
        sys_time_fsm_state state;
        // The rating stored after the last sample. It lags the state: right after the first
        // setting the machine is locked but still rated secondGreater10.
        mib_navSysTimeAccuracy_t accuracy;
        size_t sets;
    } cases[] = {
        {"a fraction of 0.30 is ignored", {{0, 0.30, 0.0005, 1}}, SYS_TIME_FSM_STATE_INIT, MIB_navSysTimeAccuracy_notKnown, 0},
        {"a NaN time is ignored", {{0, NAN, 0.0005, 1}}, SYS_TIME_FSM_STATE_INIT, MIB_navSysTimeAccuracy_notKnown, 0},
        {"the first sample only starts", {good}, SYS_TIME_FSM_STATE_PPS_INACTIVE, MIB_navSysTimeAccuracy_secondGreater10, 0},
        {"no pulses", {good, {0, 0.0, 0.0005, 0}, {0, 0.0, 0.0005, 0}}, SYS_TIME_FSM_STATE_PPS_INACTIVE,
         MIB_navSysTimeAccuracy_secondGreater10, 0},
        {"two pulses a second", {good, {0, 0.0, 0.0005, 2}, {0, 0.0, 0.0005, 2}}, SYS_TIME_FSM_STATE_PPS_INACTIVE,
         MIB_navSysTimeAccuracy_secondGreater10, 0},
        {"an error of 1.5 s", {good, {0, 0.0, 1.5, 1}, {0, 0.0, 1.5, 1}}, SYS_TIME_FSM_STATE_PPS_INACTIVE,
         MIB_navSysTimeAccuracy_secondGreater10, 0},
        {"set at 12:00:01.02", {good, {0, 0.02, 0.0005, 1}}, SYS_TIME_FSM_STATE_LOCKED,
         MIB_navSysTimeAccuracy_secondGreater10, 1},
        {"12:00:00.99 names 12:00:01", {good, {-1, 0.99, 0.0005, 1}, {-1, 0.99, 0.0005, 1}},
         SYS_TIME_FSM_STATE_LOCKED, MIB_navSysTimeAccuracy_milliSec1, 1},
        {"12:00:00.94 names none", {good, {-1, 0.94, 0.0005, 1}}, SYS_TIME_FSM_STATE_PPS_INACTIVE,
         MIB_navSysTimeAccuracy_secondGreater10, 0},
        {"locked and good", {good, good, good}, SYS_TIME_FSM_STATE_LOCKED, MIB_navSysTimeAccuracy_milliSec1, 1},
        {"locked within a second", {good, good, good, {0, 0.0, 1.0, 1}}, SYS_TIME_FSM_STATE_LOCKED,
         MIB_navSysTimeAccuracy_second1, 1},
        {"a second ahead is doubted", {good, good, good, {1, 0.0, 0.0005, 1}}, SYS_TIME_FSM_STATE_MAYBE_NOT_LOCKED,
         MIB_navSysTimeAccuracy_second1, 1},
        {"five samples ahead are not enough",
         {good, good, good, {1, 0, 0.0005, 1}, {1, 0, 0.0005, 1}, {1, 0, 0.0005, 1}, {1, 0, 0.0005, 1}, {1, 0, 0.0005, 1}},
         SYS_TIME_FSM_STATE_MAYBE_NOT_LOCKED, MIB_navSysTimeAccuracy_second1, 1},
        {"the sixth sets the time again",
         {good, good, good, {1, 0, 0.0005, 1}, {1, 0, 0.0005, 1}, {1, 0, 0.0005, 1}, {1, 0, 0.0005, 1},
          {1, 0, 0.0005, 1}, {1, 0, 0.0005, 1}},
         SYS_TIME_FSM_STATE_LOCKED, MIB_navSysTimeAccuracy_second10, 2},
        {"a changing difference restarts the doubt",
         {good, good, good, {1, 0, 0.0005, 1}, {1, 0, 0.0005, 1}, {2, 0, 0.0005, 1}, {2, 0, 0.0005, 1}},
         SYS_TIME_FSM_STATE_MAYBE_NOT_LOCKED, MIB_navSysTimeAccuracy_second1, 1},
    };
    mib_service_t* m = mib();
    for (const Case& c : cases) {
        // Accuracy and status live in the shared service and would otherwise carry over from the
        // previous case.
        ASSERT_EQ(mib_set_navSysTimeAccuracy(m, MIB_navSysTimeAccuracy_notKnown), VLTR_OK);
        ASSERT_EQ(mib_set_navSysTimeStatus(m, MIB_navSysTimeStatus_notSet), VLTR_OK);
        // With a limit of 5, five samples that are a second ahead only raise doubt, and the sixth
        // sets the time again.
        sys_time_fsm fsm = {SYS_TIME_FSM_STATE_INIT, m, 5, 0, 0, 0, MIB_navSysTimeAccuracy_notKnown};
        // The counter runs on across the samples of a case, as feed adds each row's pulses to it.
        int pps = 100;
        log_capture::lines.clear();
        const size_t before = 0;
        uint32_t fix_second = 0;
        for (const Sample& s : c.samples) {
            const int last = fsm.last_pps_cnt;
            const size_t sets = count_logged("Set TSF with UTC time");
            ASSERT_EQ(feed(&fsm, s, &pps, &fix_second), VLTR_OK) << c.name;
            // A setting names the fix's second, and the system time then reads it.
            if (count_logged("Set TSF with UTC time") > sets) {
                // The log was cleared for this case, so a count of one also shows that the same
                // second was not set twice.
                EXPECT_EQ(count_logged("Set TSF with UTC time " + std::to_string(fix_second) + " seconds"), 1u) << c.name;
                EXPECT_EQ(system_second(), fix_second) << c.name;
            }
            // The negated comparison is deliberate: NaN fails <=, so a NaN fraction is treated as
            // ignored, like 0.30 or 0.94. An ignored sample must leave the remembered pulse count
            // untouched.
            if (!(std::fabs(s.fraction - std::round(s.fraction)) <= 0.05)) EXPECT_EQ(fsm.last_pps_cnt, last) << c.name;
        }
        EXPECT_EQ(fsm.state, c.state) << c.name;
        EXPECT_EQ(nav_sys_time_accuracy_get(), c.accuracy) << c.name;
        EXPECT_EQ(count_logged("Set TSF with UTC time") - before, c.sets) << c.name;
        EXPECT_EQ(nav_sys_time_status_get(), c.sets ? MIB_navSysTimeStatus_set : MIB_navSysTimeStatus_notSet) << c.name;
        // Only the case with a second setting gets here; the run of doubtful samples must be
        // logged once, at the limit.
        if (c.sets == 2) EXPECT_EQ(count_logged("Number of consecutive samples with no TSF lock: 5"), 1u);
    }
}

// A fix whose count of leap seconds is not yet the system's sets the TSF to the fix's own TAI
// second; the time of day reads it by the system's count.
TEST_F(NavUpdate, ATimeSetWritesTheFixsTaiIntoTheTsf) {
    mib_service_t* m = mib();
    ASSERT_EQ(mib_set_navSysTimeStatus(m, MIB_navSysTimeStatus_notSet), VLTR_OK);
    sys_time_fsm fsm = {SYS_TIME_FSM_STATE_INIT, m, 5, 0, 0, 0, MIB_navSysTimeAccuracy_notKnown};
    int pps = 100;
    uint32_t fix_second = 0;
    ASSERT_EQ(feed(&fsm, {0, 0.0, 0.0005, 1}, &pps, &fix_second), VLTR_OK);
    // The last value puts the fix one leap second ahead. With a system count of 5 and second
    // 1700000000, the TSF gets 627084806, which the clock reads back as 1700000001.
    ASSERT_EQ(feed(&fsm, {0, 0.0, 0.0005, 1, 1}, &pps, &fix_second), VLTR_OK);
    ASSERT_EQ(fsm.state, SYS_TIME_FSM_STATE_LOCKED);
    EXPECT_EQ(system_second(), fix_second + 1);   // one leap second more in the fix: its TAI is a second on
    uint64_t tsf = 0;
    ASSERT_EQ(wlan_get_tsf_value(&tsf), VLTR_OK);
    const uint64_t tai = uint64_t(fix_second) + 1 - 1072915200u + uint64_t(get_leap_seconds_since_2004());
    // The TSF counts microseconds; the division drops the part of the second that has passed since
    // the setting.
    EXPECT_EQ(tsf / 1000000, tai);
}

TEST_F(NavUpdate, StartRefusals) {
    nav_update_config_t c = {{5, 0}, GPIO_NUM_NONE, 10, 5, 0};
    EXPECT_EQ(nav_update_init(nullptr), VLTR_ERR_INVALID_ARG);
    EXPECT_EQ(nav_update_init(&c), VLTR_ERR_NOT_SUPPORTED);
    // Both starts above were refused, so there is no pulse count to read.
    uint32_t n;
    EXPECT_EQ(nav_update_pps_cnt_get(&n), VLTR_ERR_INVALID_STATE);
}

}  // namespace
