// The console lock: two threads printing at once, on a console that gives the CPU away after
// every character (as the UART's register writes may), still give whole lines.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>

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

}  // namespace
