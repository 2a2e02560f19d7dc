// The syslog path from a caller to the console sink, with the kernel running: which lines are
// kept, their numbers and letters, and lines logged before the syslog thread first runs.
#include <gtest/gtest.h>
#include <sys/time.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sim_cpu.h"
#include "tarvel/libc/posix_file.h"
#include "tarvel/log/log.h"
#include "tarvel/syslog/syslog_core.h"
#include "tx_api.h"

namespace {

// The standard streams: a device that keeps what the console sink prints.
struct Console {
    posix_file_t file{write, nullptr, nullptr, nullptr, nullptr, nullptr, 1};
    static inline std::string out;
    static int write(posix_file_t*, const void* buf, size_t n) {
        out.append(static_cast<const char*>(buf), n);
        return static_cast<int>(n);
    }
};

Console console;
alignas(16) std::array<unsigned char, 16 * 264> info_pool;
alignas(16) std::array<unsigned char, 4 * 264> err_pool;
std::array<ULONG, 64> queue_area;

void fixed_clock(struct timeval* tv) { *tv = {1700000000, 42}; }   // Nov 14 2023 22:13:20 UTC

// Lets the syslog thread (priority 61) drain the queue: below it for a moment, the test thread
// gets the CPU back only once the syslog thread waits on an empty queue.
std::string drained() {
    UINT old = 0;
    tx_thread_priority_change(tx_thread_identify(), 62, &old);
    tx_thread_priority_change(tx_thread_identify(), old, &old);
    std::string out = Console::out;
    Console::out.clear();
    return out;
}

bool core_up = false;

void core_start() {
    if (core_up) return;
    syslog_config_t config = {{61, 0},
                              LOG_ERR,
                              SYSLOG_TO_CONSOLE_MASK,
                              info_pool.data(),
                              info_pool.size(),
                              err_pool.data(),
                              err_pool.size(),
                              queue_area.data(),
                              sizeof queue_area};
    ASSERT_EQ(syslog_init(&config), VLTR_OK);
    ASSERT_EQ(syslog_console_init(&config), VLTR_OK);
    core_up = true;
}

class Syslog : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        posix_stdio_all_set(&console.file);
        syslog_clock_func_set(fixed_clock);
    }
};

TEST_F(Syslog, LinesWaitForTheThreadOnceTheCoreIsUp) {
    ASSERT_FALSE(core_up) << "runs first";
    fw::syslog(LOG_ERR, "before the core");   // no core yet: lost
    core_start();
    VLTR_LOG(LOG_ERR, "kept %d", 1);
    VLTR_LOG(LOG_ERR, "kept %d", 2);
    EXPECT_EQ(Console::out, "");   // the syslog thread has not run yet
    EXPECT_EQ(syslog_is_queue_empty(), 0);
    EXPECT_EQ(drained(),
              "<3>1: ARM: Nov 14 2023 22:13:20.000042: E (syslog_test.cpp) TestBody: kept 1\n"
              "<3>2: ARM: Nov 14 2023 22:13:20.000042: E (syslog_test.cpp) TestBody: kept 2\n");
    EXPECT_EQ(syslog_is_queue_empty(), 1);
}

TEST_F(Syslog, LevelDecidesWhatIsKept) {
    core_start();
    drained();
    ASSERT_EQ(syslog_trace_level_set(LOG_WARNING), VLTR_OK);
    fw::syslog(LOG_NOTICE, "dropped notice");
    fw::syslog(LOG_WARNING, "warning");
    fw::syslog(8, "dropped eight");
    fw::syslog(2, "dropped two");
    std::string out = drained();
    EXPECT_NE(out.find(": W warning\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("dropped"), std::string::npos) << out;

    EXPECT_EQ(syslog_trace_level_set(9), VLTR_ERR_INVALID_ARG);
    EXPECT_EQ(syslog_trace_level_get(), static_cast<uint32_t>(LOG_WARNING));
    ASSERT_EQ(syslog_trace_level_set(LOG_DEBUG), VLTR_OK);
    fw::syslog(LOG_DEBUG, "debug");
    EXPECT_NE(drained().find(": D debug\n"), std::string::npos);
}

TEST_F(Syslog, SinkMaskAndRoutineBothGateDelivery) {
    core_start();
    drained();
    syslog_trace_sink_set(0);
    fw::syslog(LOG_ERR, "masked");
    EXPECT_EQ(drained(), "");
    syslog_trace_sink_set(SYSLOG_TO_CONSOLE_MASK | SYSLOG_TO_TCP_MASK);   // TCP has no routine
    fw::syslog(LOG_ERR, "shown");
    EXPECT_NE(drained().find("shown"), std::string::npos);
    syslog_info_param_t info{};
    syslog_info_get(&info);
    EXPECT_STREQ(info.sink_name, "CONSOLE");
}

constexpr unsigned kTestIrq = 5;

// The placeholder stays unfilled on purpose: an interrupt's line is its bare format.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
void irq_entry() {
    fw::syslog(LOG_ERR, "from irq %d");
    sim::cpu::irq_lower(kTestIrq);
}
#pragma GCC diagnostic pop

TEST_F(Syslog, InterruptsLogTheBareFormat) {
    core_start();
    drained();
    sim::cpu::irq_bind(kTestIrq, irq_entry);
    sim::cpu::irq_raise(kTestIrq);
    std::string out = drained();
    EXPECT_EQ(out, "from irq %d\n");
}

// A clock that the test steps.
struct timeval stepped_now;
void stepped_clock(struct timeval* tv) { *tv = stepped_now; }

// A clock that goes back (a leap second taken up before the time is set, a time set back) holds
// the lines' times at the last line's until it has passed it.
TEST_F(Syslog, LineTimesNeverGoBack) {
    core_start();
    drained();
    syslog_clock_func_set(stepped_clock);
    const struct { time_t s; suseconds_t us; const char* stamp; } kSteps[] = {
        {1700000000, 449000, "22:13:20.449000"},
        {1699999999, 750000, "22:13:20.449000"},   // 1 s back, 0.3 s later: held
        {1700000000, 449000, "22:13:20.449000"},
        {1700000000, 449001, "22:13:20.449001"},   // past it: the clock's own again
        {1700000001, 0, "22:13:21.000000"},
    };
    std::string want, out;
    for (const auto& step : kSteps) {
        stepped_now = {step.s, step.us};
        fw::syslog(LOG_ERR, "at %ld.%06ld", long(step.s), long(step.us));
        out += drained();   // the error pool holds four lines
        char line[64];
        std::snprintf(line, sizeof line, "%s: E at %ld.%06ld\n", step.stamp, long(step.s), long(step.us));
        want += line;
    }
    syslog_clock_func_set(fixed_clock);
    std::string stamps;
    for (size_t at = 0; (at = out.find("Nov 14 2023 ", at)) != std::string::npos;) {
        at += 12;
        stamps += out.substr(at, out.find('\n', at) + 1 - at);
    }
    EXPECT_EQ(stamps, want) << out;
}

}  // namespace
