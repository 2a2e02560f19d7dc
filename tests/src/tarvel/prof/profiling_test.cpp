// CPU-load profiling on the kernel's counters: a busy thread and an idle stretch measured
// against the host clock, the sorted query, and the periodic print-out whose loads add up.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdarg>
#include <mutex>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

#include "tarvel/libc/fw_libc.h"
#include "tarvel/prof/profiling.h"
#include "tx_api.h"

namespace {
std::mutex report_mutex;
std::string report_text;

std::string report_output() {
    std::lock_guard<std::mutex> g(report_mutex);
    return report_text;
}

void report_clear() {
    std::lock_guard<std::mutex> g(report_mutex);
    report_text.clear();
}
}  // namespace

// The report's console output, kept for inspection.
int fw::debug_printf(const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::lock_guard<std::mutex> g(report_mutex);
    report_text += text;
    return n;
}

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kBusy = std::chrono::milliseconds(100);

TX_THREAD busy_thread;
alignas(16) unsigned char busy_stack[16384];

// Keeps the CPU for `kBusy` of host time, then ends.
void busy(ULONG) {
    auto until = Clock::now() + kBusy;
    volatile unsigned spin = 0;
    while (Clock::now() < until) spin = spin + 1;
}

// Resets the counters, then runs the busy thread (more urgent than the runner) and lets the CPU
// idle for about as long; returns the time that passed in cycles of the CPU's 360 MHz clock.
uint64_t busy_then_idle() {
    tx_thread_delete(&busy_thread);
    auto start = Clock::now();
    EXPECT_EQ(prof_stats_reset(0), VLTR_OK);
    EXPECT_EQ(tx_thread_create(&busy_thread, "busy", busy, 0, busy_stack, sizeof busy_stack, 20, 20,
                               TX_NO_TIME_SLICE, TX_AUTO_START),
              TX_SUCCESS);
    tx_thread_sleep(200);   // 100 ms of idle CPU
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count()) * 36 / 100;
}

double percent(uint64_t part, uint64_t whole) { return double(part) * 100.0 / double(whole); }

}  // namespace

TEST(Profiling, BusyThreadAndIdleShareTheMeasuredTime) {
    uint64_t elapsed = busy_then_idle();
    prof_cycles_info_t info{};
    prof_thread_entry_t entries[64];
    unsigned count = 64;
    ASSERT_EQ(prof_stats_get(0, &info, entries, &count), VLTR_OK);
    EXPECT_EQ(count, unsigned(_tx_thread_created_count));
    // The counters cover the time that passed, no more and no less (loosely).
    EXPECT_GT(info.total, elapsed * 8 / 10);
    EXPECT_LT(info.total, elapsed * 12 / 10);
    uint64_t sum = info.idle + info.isrs;
    for (unsigned i = 0; i < count; ++i) sum += entries[i].cycles;
    EXPECT_EQ(sum, info.total);
    ASSERT_STREQ(entries[0].thread_name, "busy");
    EXPECT_GT(percent(entries[0].cycles, info.total), 30.0);
    EXPECT_LT(percent(entries[0].cycles, info.total), 70.0);
    EXPECT_GT(percent(info.idle, info.total), 30.0);
    for (unsigned i = 1; i < count; ++i) EXPECT_GE(entries[i - 1].cycles, entries[i].cycles);
}

TEST(Profiling, AQueryKeepsTheBusiestThreadsItHasRoomFor) {
    busy_then_idle();
    prof_cycles_info_t info{};
    prof_thread_entry_t entries[3];
    unsigned count = 1;
    ASSERT_EQ(prof_stats_get(0, &info, entries, &count), VLTR_OK);
    EXPECT_EQ(count, 1u);
    EXPECT_STREQ(entries[0].thread_name, "busy");
    EXPECT_EQ(prof_stats_get(1, &info, entries, &count), VLTR_ERR_INVALID_ARG);
    EXPECT_EQ(prof_stats_get(0, &info, nullptr, &count), VLTR_ERR_INVALID_ARG);
    EXPECT_EQ(prof_stats_reset(2), VLTR_ERR_INVALID_ARG);
}

TEST(Profiling, TheReportListsEveryThreadAndItsLoadsAddUpToAHundred) {
    busy_then_idle();
    report_clear();
    periodic_execution_profile_report();
    std::istringstream report(report_output());
    std::string line;
    ASSERT_TRUE(std::getline(report, line));
    EXPECT_EQ(line, std::string(76, '-'));
    double total = 0;
    int lines = 0;
    bool saw_busy = false;
    while (std::getline(report, line)) {
        // "[CPU0] 00000000\tIdle   ...\t   123\t 50.00%": four tab-separated fields; a thread's
        // line adds "\tstack USED/SIZE", its stack's high-water mark and declared size.
        unsigned cpu = 9, address = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "[CPU%u] %x", &cpu, &address), 2) << line;
        std::istringstream fields(line);
        std::string head, name_field, cycles_field, load_field, stack_field;
        ASSERT_TRUE(std::getline(fields, head, '\t') && std::getline(fields, name_field, '\t') &&
                    std::getline(fields, cycles_field, '\t') && std::getline(fields, load_field, '\t'))
            << line;
        std::getline(fields, stack_field);
        std::string name = name_field.substr(0, name_field.find_last_not_of(' ') + 1);
        ASSERT_EQ(load_field.back(), '%') << line;
        double load = std::stod(load_field);
        EXPECT_EQ(cpu, 0u);
        if (lines < 2) {
            EXPECT_EQ(name, lines == 0 ? "Idle" : "ISRs");
            EXPECT_EQ(address, 0u);
            EXPECT_EQ(stack_field, "") << line;
        } else {
            auto* t = reinterpret_cast<TX_THREAD*>(uintptr_t(address));
            unsigned long used = 0, size = 0;
            ASSERT_EQ(std::sscanf(stack_field.c_str(), "stack %lu/%lu", &used, &size), 2) << line;
            EXPECT_EQ(size, t->tx_thread_stack_size) << line;
            if (t->tx_thread_run_count) {
                EXPECT_GT(used, 0u) << line;   // a thread that ran used its stack
            }
        }
        saw_busy |= name == "busy";
        total += load;
        ++lines;
    }
    EXPECT_EQ(lines, 2 + int(_tx_thread_created_count));
    EXPECT_TRUE(saw_busy);
    EXPECT_NEAR(total, 100.0, 2.0);
}

TEST(Profiling, ThePeriodicReportLeavesOutThreadsBelowTheMinimumLoad) {
    EXPECT_EQ(periodic_execution_profile_init(nullptr), VLTR_ERR_INVALID_ARG);
    periodic_execution_profile_config_t config{{10, 0}, 0, 20.0};
    EXPECT_EQ(periodic_execution_profile_init(&config), VLTR_ERR_INVALID_ARG);
    config.period_us = 100000;
    ASSERT_EQ(periodic_execution_profile_init(&config), VLTR_OK);
    tx_thread_sleep(20);   // the alarm's first report comes at once; the next after one period
    report_clear();
    tx_thread_sleep(300);   // an idle CPU: only the Idle and ISRs lines pass 20 %
    std::string out = report_output();
    EXPECT_NE(out.find("\tIdle"), std::string::npos) << out;
    EXPECT_NE(out.find("\tISRs"), std::string::npos) << out;
    EXPECT_EQ(out.find("test runner"), std::string::npos) << out;
}
