// The initialisation sequence's failure policy, with failures injected into the steps.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ref-sys/sys_init.h"
#include "tarvel/libc/fw_libc.h"
#include "tarvel/libc/posix_file.h"
#include "tarvel/log/log.h"
#include "tx_api.h"

namespace {

// The recorders shared by the tests here: printed text, logged lines with their level, and the
// steps that ran, in order. sys_init_run writes to the first two through kOut, the step functions
// to the third. A test compares them with what its step table should leave behind.
std::string console;
std::vector<std::pair<int, std::string>> logged;
std::vector<std::string> ran;

void print(const char* text) { console += text; }
void log(int level, const char* text) { logged.emplace_back(level, text); }
// The print function comes first and the log function second, so a failure's text lands in
// `console` or `logged` according to the step's report setting.
const sys_init_output kOut{print, log};

// Start functions that note their run and return a set result.
template <int Rc>
int step(sys_init_state&) {
    // The code doubles as the step's name in `ran`: a table that gives each step its own number
    // shows which ran and in what order, while one filled with step<0> shows only how many.
    ran.push_back(std::to_string(Rc));
    return Rc;
}

// For a step's `applies`: with this predicate the step is passed over, with neither its text
// printed nor its start function called.
bool never(const sys_init_state&) { return false; }

class SysInit : public ::testing::Test {
protected:
    // The recorders are globals and outlive each test's fixture object, so they are emptied before
    // every test. A test that runs a sequence twice clears between the runs what it reads afresh.
    void SetUp() override {
        console.clear();
        logged.clear();
        ran.clear();
    }
    sys_init_state state{};
};

TEST_F(SysInit, EachPolicyDecidesWhetherTheSequenceGoesOn) {
    using policy = sys_init_policy;
    using report = sys_init_report;
    // One row for each outcome. Code 2 goes on and logs; it has no text, so no "OK" either. Code 7
    // is ignored and still prints "OK". Code 3 logs, and ok_always adds the "OK". Code 4 prints
    // its failure in place of "OK". Code 1 counts as success because only negative codes fail
    // there. Code 5 has no policy set and ends the sequence.
    const sys_init_step steps[] = {
        {.text = "Initializing A ... ", .start = step<0>},
        {.start = step<2>, .policy = policy::goes_on, .report = report::log,
         .failure = "(%s) %s: b failed, rc=%d"},
        {.text = "Initializing C ... ", .start = step<7>, .policy = policy::ignored},
        {.text = "Initializing D ... ", .start = step<3>, .policy = policy::goes_on,
         .report = report::log, .level = 4, .failure = "(%s) %s: d failed, rc=%d\n", .ok_always = true},
        {.text = "Initializing skipped ... ", .start = step<9>, .applies = never},
        {.text = "Initializing WLAN ... ", .start = step<4>, .policy = policy::goes_on,
         .failure = "wlan_init failed, rc=%d\n"},
        {.text = "Initializing IP ... ", .start = step<1>, .fails_when_negative = true},
        {.text = "Initializing E ... ", .start = step<5>, .failure = "e failed, rc=%d\n"},
        {.start = step<6>},
    };
    EXPECT_FALSE(sys_init_run(steps, state, kOut));
    EXPECT_EQ(console,
              "Initializing A ... OK\n"
              "Initializing C ... OK\n"
              "Initializing D ... OK\n"
              "Initializing WLAN ... wlan_init failed, rc=4\n"
              "Initializing IP ... OK\n"
              "Initializing E ... e failed, rc=5\n");
    // 9 is missing because its step does not apply, and 6 because the step with code 5 ended the
    // sequence before it.
    EXPECT_EQ(ran, (std::vector<std::string>{"0", "2", "7", "3", "4", "1", "5"}));
    ASSERT_EQ(logged.size(), 2u);
    // The step sets neither level nor function, so this pins the defaults: level 3 and the name
    // tarvel_sys_init.
    EXPECT_EQ(logged[0], (std::pair<int, std::string>{3, "(sys_init) tarvel_sys_init: b failed, rc=2"}));
    EXPECT_EQ(logged[1], (std::pair<int, std::string>{4, "(sys_init) tarvel_sys_init: d failed, rc=3\n"}));
}

TEST_F(SysInit, EndingStepsLogWithTheirFunctionNameAndCodeText) {
    const sys_init_step steps[] = {
        {.text = "Initializing WD ... ", .start = step<2>, .report = sys_init_report::log,
         .function = "sys_init_wd", .failure = "(%s) %s: sys_init_wd failed: %s",
         .code_as_text = true},
    };
    // One failure with two log lines: `failure` goes out under the step's own function name,
    // `failure_then` under tarvel_sys_init, both with the same code. Here -3 is a failure even
    // with fails_when_negative.
    const sys_init_step negative[] = {
        {.start = [](sys_init_state&) { return -3; }, .report = sys_init_report::log,
         .function = "sys_init_v2x", .failure = "(%s) %s: first, rc=%d",
         .failure_then = "(%s) %s: then, rc=%d", .fails_when_negative = true},
    };
    EXPECT_FALSE(sys_init_run(steps, state, kOut));
    // With the report going to the log, the console line stays open after the step's text: no
    // "OK", no failure text and no line end.
    EXPECT_EQ(console, "Initializing WD ... ");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].second, "(sys_init) sys_init_wd: sys_init_wd failed: Invalid argument");
    logged.clear();
    EXPECT_FALSE(sys_init_run(negative, state, kOut));
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0].second, "(sys_init) sys_init_v2x: first, rc=-3");
    EXPECT_EQ(logged[1].second, "(sys_init) tarvel_sys_init: then, rc=-3");
}

// The system's own table: a step that fails ends the sequence there with its own text, and
// nothing after it (the application entry included) runs.
TEST_F(SysInit, SystemTableStopsAtAFailingEssentialStep) {
    // A copy, so start functions and conditions can be replaced while the system's table stays as
    // it is for the other tests.
    std::vector<sys_init_step> steps(sys_init_steps().begin(), sys_init_steps().end());
    ASSERT_FALSE(steps.empty());
    // The table's size stands for "not found", as no index reaches it.
    size_t syslog_at = steps.size();
    for (size_t i = 0; i < steps.size(); ++i) {
        if (steps[i].text && std::string(steps[i].text) == "Initializing syslog ... ") syslog_at = i;
        steps[i].start = step<0>;
        steps[i].applies = nullptr;   // board hook and application entry present
    }
    // Strictly below the last index: the step must be found and must have at least one step behind
    // it, or stopping there would prove nothing.
    ASSERT_LT(syslog_at, steps.size() - 1);
    steps[syslog_at].start = step<1>;
    EXPECT_FALSE(sys_init_run(steps, state, kOut));
    // Steps 0 to syslog_at ran, the failing one included: a failure at index 1 would leave two
    // entries.
    EXPECT_EQ(ran.size(), syslog_at + 1);
    EXPECT_NE(console.find("Initializing syslog ... syslog init failed, rv=1\n"), std::string::npos)
        << console;
    ran.clear();
    // The same table with the failure taken out must run to its end, which shows that the injected
    // code alone stopped it.
    steps[syslog_at].start = step<0>;
    EXPECT_TRUE(sys_init_run(steps, state, kOut));
    EXPECT_EQ(ran.size(), steps.size());
}

// Without MIB configuration support both save statuses are set right after the syslog level
// and sink, each step with its own warning when it fails; neither ends the sequence.
TEST_F(SysInit, BothSaveStatusStepsLogTheirOwnLineAndGoOn) {
    std::vector<sys_init_step> steps(sys_init_steps().begin(), sys_init_steps().end());
    size_t sink_at = steps.size(), wlan_at = steps.size(), nav_at = steps.size(), shared_at = steps.size();
    for (size_t i = 0; i < steps.size(); ++i) {
        // Text and failure may be null, and a std::string must not be built from a null pointer,
        // so an empty string takes their place.
        const std::string text = steps[i].text ? steps[i].text : "", failure = steps[i].failure ? steps[i].failure : "";
        if (text == "Initializing syslog level and sink ... ") sink_at = i;
        if (failure.find("wlan_mib_config_save_status_set failed.") != std::string::npos) wlan_at = i;
        if (failure.find("nav_mib_config_save_status_set failed.") != std::string::npos) nav_at = i;
        if (failure.find("Shared mibconf WLAN data") != std::string::npos) shared_at = i;
        steps[i].start = step<0>;
        steps[i].applies = nullptr;
    }
    // With nav_at found, the equalities below can hold for sink_at and wlan_at only if those were
    // found too.
    ASSERT_LT(nav_at, steps.size());
    EXPECT_EQ(wlan_at, sink_at + 1);
    EXPECT_EQ(nav_at, wlan_at + 1);
    EXPECT_EQ(shared_at, nav_at + 1);
    steps[wlan_at].start = step<2>;
    steps[nav_at].start = step<2>;
    EXPECT_TRUE(sys_init_run(steps, state, kOut));
    EXPECT_EQ(ran.size(), steps.size());
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0], std::make_pair(4, std::string("(sys_init) tarvel_sys_init: wlan_mib_config_save_status_set failed.")));
    EXPECT_EQ(logged[1], std::make_pair(4, std::string("(sys_init) tarvel_sys_init: nav_mib_config_save_status_set failed.")));
}

// The system's radio steps: a failing WLAN start is printed in place of "OK" and the sequence
// goes on to the V2X stack, whose failure ends it with both lines.
TEST_F(SysInit, WlanFailurePrintsAndGoesOnV2xFailureEnds) {
    std::vector<sys_init_step> steps(sys_init_steps().begin(), sys_init_steps().end());
    size_t wlan_at = steps.size(), v2x_at = steps.size(), ecc_at = steps.size(), sample_at = steps.size();
    for (size_t i = 0; i < steps.size(); ++i) {
        const std::string text = steps[i].text ? steps[i].text : "";
        if (text == "Initializing WLAN ... ") wlan_at = i;
        if (text == "Initializing V2X stack ... ") v2x_at = i;
        if (text == "Initializing ECC service ... ") ecc_at = i;
        if (text == "Initializing V2X sample ... ") sample_at = i;
        steps[i].start = step<0>;
        steps[i].applies = nullptr;
    }
    ASSERT_LT(v2x_at, steps.size());
    EXPECT_EQ(sample_at, ecc_at + 1);   // the CBR publishers exist before the radio measures
    EXPECT_EQ(wlan_at, sample_at + 1);
    EXPECT_EQ(v2x_at, wlan_at + 1);
    steps[wlan_at].start = step<5>;
    EXPECT_TRUE(sys_init_run(steps, state, kOut));
    EXPECT_NE(console.find("Initializing WLAN ... wlan_init failed, rc=5\nInitializing V2X stack ... OK\n"),
              std::string::npos)
        << console;
    // Only these two are cleared. `logged` keeps whatever the first run left, so the V2X lines are
    // read from its end.
    console.clear();
    ran.clear();
    steps[wlan_at].start = step<0>;
    steps[v2x_at].start = step<11>;
    EXPECT_FALSE(sys_init_run(steps, state, kOut));
    EXPECT_EQ(ran.size(), v2x_at + 1);
    EXPECT_NE(console.find("Initializing WLAN ... OK\nInitializing V2X stack ... "), std::string::npos) << console;
    ASSERT_GE(logged.size(), 2u);
    EXPECT_EQ(logged[logged.size() - 2].second, "(sys_init) sys_init_v2x: v2x_hw_service_init failed, rc=11");
    EXPECT_EQ(logged.back().second, "(sys_init) tarvel_sys_init: v2x_sys_init failed, rc=11");
}

// The standard streams for the end-to-end case: what the console device receives.
std::string device_out;
// Returns the full count, so the caller sees every write as complete.
int device_write(posix_file_t*, const void* buf, size_t n) {
    device_out.append(static_cast<const char*>(buf), n);
    return static_cast<int>(n);
}
posix_file_t device{device_write, nullptr, nullptr, nullptr, nullptr, nullptr, 1};

// The text goes through "%s" so that a percent sign in it is not taken as a format.
void console_print(const char* text) { fw::printf("%s", text); }
void syslog_line(int level, const char* text) { fw::syslog(level, "%s", text); }

int syslog_step(sys_init_state&) { return static_cast<int>(sys_init_syslog_base()); }

// An ending step that reports only through syslog, while the start-up thread still holds the
// CPU: its reason reaches the console once the syslog thread runs.
TEST_F(SysInit, AnEndingStepsLoggedReasonReachesTheConsole) {
    // Set before the run, since console_print writes through the standard streams and its text
    // must land in device_out.
    posix_stdio_all_set(&device);
    const sys_init_step steps[] = {
        {.text = "Initializing syslog ... ", .start = syslog_step, .failure = "syslog init failed, rv=%d\n"},
        {.text = "Initializing DMA SW ... ", .start = step<4>, .report = sys_init_report::log,
         .failure = "(%s) %s: hdmac_sw_init failed, rc=%d"},
    };
    EXPECT_FALSE(sys_init_run(steps, state, sys_init_output{console_print, syslog_line}));
    // The second step has already failed here, but its reason is still queued: the device holds
    // the printed texts only.
    EXPECT_EQ(device_out, "Initializing syslog ... OK\nInitializing DMA SW ... ");
    // Below the syslog thread (priority 61) for a moment: it prints what waits in its queue.
    UINT old = 0;
    // In ThreadX a larger number is a lower priority, so at 62 this thread gives way to the ready
    // syslog thread at 61. The second call puts the old priority back.
    tx_thread_priority_change(tx_thread_identify(), 62, &old);
    tx_thread_priority_change(tx_thread_identify(), old, &old);
    EXPECT_NE(device_out.find(": E (sys_init) tarvel_sys_init: hdmac_sw_init failed, rc=4\n"),
              std::string::npos)
        << device_out;
    // The checks above are EXPECTs, which do not leave the test, so this line is reached even when
    // one fails.
    posix_stdio_all_set(nullptr);
}

}  // namespace
