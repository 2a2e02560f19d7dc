// The syslog line as every sink receives it.
#include <gtest/gtest.h>
#include <sys/time.h>

#include <cstdarg>
#include <string>

#include "tarvel/syslog/syslog_core.h"

namespace {

// 2023-11-14 22:13:20 UTC and 42 us.
const struct timeval kFixedTime = {1700000000, 42};

std::string line(int level, int number, const char* format, ...) {
    char block[SYSLOG_BLOCK_BYTES];
    va_list args;
    va_start(args, format);
    size_t len = syslog_line_format(block, level, number, "ARM", kFixedTime, format, args);
    va_end(args);
    EXPECT_EQ(len, std::string(block).size());
    return block;
}

TEST(SyslogLine, PrefixCarriesLevelNumberCpuTimeAndLetter) {
    struct Case {
        int level;
        char letter;
    };
    for (Case c : {Case{3, 'E'}, Case{4, 'W'}, Case{5, 'N'}, Case{6, 'I'}, Case{7, 'D'}}) {
        std::string expected = "<" + std::to_string(c.level) + ">17: ARM: Nov 14 2023 22:13:20.000042: " +
                               c.letter + " (uart.c) uart_init: speed 9600\n";
        EXPECT_EQ(line(c.level, 17, "(%s) %s: speed %d", "uart.c", "uart_init", 9600), expected);
    }
}

TEST(SyslogLine, LongMessageIsCutWithNewlineAt254) {
    std::string text = line(3, 1, "%s", std::string(400, 'x').c_str());
    ASSERT_EQ(text.size(), 255u);
    EXPECT_EQ(text[254], '\n');
    EXPECT_EQ(text[253], 'x');
}

TEST(SyslogLine, LineThatJustFitsKeepsEveryCharacter) {
    std::string prefix = line(3, 1, "");
    ASSERT_EQ(prefix.back(), '\n');
    size_t room = 254 - (prefix.size() - 1);   // message length that makes a 254-character text
    std::string text = line(3, 1, "%s", std::string(room, 'y').c_str());
    ASSERT_EQ(text.size(), 255u);
    EXPECT_EQ(text[253], 'y');
    EXPECT_EQ(text[254], '\n');
    std::string longer = line(3, 1, "%s", std::string(room + 1, 'y').c_str());
    EXPECT_EQ(longer, text);   // one more character is cut, not the newline
}

TEST(SyslogLine, RawTextEndsWithNewline) {
    char block[SYSLOG_BLOCK_BYTES] = "irq %d";
    EXPECT_EQ(syslog_line_end(block, 6), 7u);
    EXPECT_STREQ(block, "irq %d\n");
}

// A format that ends in a newline of its own is printed as one line, not one and an empty one.
TEST(SyslogLine, OwnTrailingNewlinesBecomeTheLinesOne) {
    EXPECT_EQ(line(3, 2, "(%s) %s: v2x_socket_create: %s\n", "v2x_rsvc_daemon.c", "f", "Invalid argument"),
              "<3>2: ARM: Nov 14 2023 22:13:20.000042: E (v2x_rsvc_daemon.c) f: v2x_socket_create: Invalid argument\n");
    EXPECT_EQ(line(3, 2, "two\n\n"), "<3>2: ARM: Nov 14 2023 22:13:20.000042: E two\n");
    char block[SYSLOG_BLOCK_BYTES] = "irq\n";
    EXPECT_EQ(syslog_line_end(block, 4), 4u);
    EXPECT_STREQ(block, "irq\n");
}

}  // namespace
