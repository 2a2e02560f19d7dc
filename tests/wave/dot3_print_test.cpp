// The console lock: two threads printing at once, on a console that gives the CPU away after
// every character (as the UART's register writes may), still give whole lines.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "tarvel/libc/fw_libc.h"
#include "tx_api.h"
#include "wave/dot3_print.h"

namespace {

std::string console;

void slow_write(const char* text) {
    for (; *text; ++text) {
        console += *text;
        tx_thread_relinquish();
    }
}

}  // namespace

int fw::printf(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    slow_write(text);
    return n;
}

int fw::puts(const char* text) {
    slow_write(text);
    slow_write("\n");
    return 1;
}

namespace {

constexpr int kLines = 40;

struct printer {
    TX_THREAD thread{};
    alignas(8) unsigned char stack[16384];
    bool done = false;
    static VOID entry(ULONG id) {
        for (int i = 0; i < kLines; ++i) {
            if (i % 2)
                dot3_printf("printer %lu line %d of the test\n", id, i);
            else
                dot3_puts(id == 0 ? "printer 0 puts its line" : "printer 1 puts its line");
        }
    }
};

TEST(Dot3Print, LinesOfTwoThreadsNeverCutIntoEachOther) {
    dot3_print_init();
    static printer p[2];
    // Both become ready before either runs, so that they take turns at every character.
    UINT old = 0;
    tx_thread_priority_change(tx_thread_identify(), 10, &old);
    for (ULONG id = 0; id < 2; ++id)
        tx_thread_create(&p[id].thread, "printer", printer::entry, id, p[id].stack, sizeof p[id].stack, 20, 20,
                         TX_NO_TIME_SLICE, TX_AUTO_START);
    tx_thread_priority_change(tx_thread_identify(), old, &old);
    // Both run above this thread: when it runs again, both have printed everything.
    int whole = 0;
    for (size_t at = 0; at < console.size();) {
        size_t end = console.find('\n', at);
        ASSERT_NE(end, std::string::npos);
        const std::string line = console.substr(at, end - at);
        const bool known = line == "printer 0 puts its line" || line == "printer 1 puts its line" ||
                           line.rfind("printer ", 0) == 0 && line.find(" of the test") == line.size() - 12 &&
                               line.find("printer", 1) == std::string::npos;
        EXPECT_TRUE(known) << line;
        whole += known;
        at = end + 1;
    }
    EXPECT_EQ(whole, 2 * kLines);
}

// A run under one hold, with a direct console write among its prints (as the message codecs
// make), comes out whole while another thread prints single lines.
struct run_printer {
    TX_THREAD thread{};
    alignas(8) unsigned char stack[16384];
    static VOID entry(ULONG id) {
        for (int i = 0; i < kLines / 4; ++i) {
            if (id == 1) {
                dot3_puts("single line");
                continue;
            }
            dot3_print_hold hold;
            dot3_puts("run begins");
            fw::printf("run direct line\n");
            dot3_printf("run line %d\n", i);
            dot3_puts("run ends");
        }
    }
};

TEST(Dot3Print, AHeldRunIsNeverCutByAnotherThread) {
    dot3_print_init();
    console.clear();
    static run_printer p[2];
    UINT old = 0;
    tx_thread_priority_change(tx_thread_identify(), 10, &old);
    for (ULONG id = 0; id < 2; ++id)
        tx_thread_create(&p[id].thread, "run printer", run_printer::entry, id, p[id].stack, sizeof p[id].stack, 20, 20,
                         TX_NO_TIME_SLICE, TX_AUTO_START);
    tx_thread_priority_change(tx_thread_identify(), old, &old);
    std::vector<std::string> lines;
    for (size_t at = 0; at < console.size();) {
        size_t end = console.find('\n', at);
        ASSERT_NE(end, std::string::npos);
        lines.push_back(console.substr(at, end - at));
        at = end + 1;
    }
    int runs = 0, singles = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] == "single line") {
            ++singles;
            continue;
        }
        ASSERT_EQ(lines[i], "run begins") << console;
        ASSERT_LT(i + 3, lines.size());
        EXPECT_EQ(lines[i + 1], "run direct line");
        EXPECT_EQ(lines[i + 2], "run line " + std::to_string(runs));
        EXPECT_EQ(lines[i + 3], "run ends");
        i += 3;
        ++runs;
    }
    EXPECT_EQ(runs, kLines / 4);
    EXPECT_EQ(singles, kLines / 4);
}

}  // namespace
