// Hex dump lines as syslog receives them, hex-string parsing and the byte reader.

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "tarvel/hexdump/hexdump.h"
#include "tarvel/syslog/syslog_core.h"
#include "tx_api.h"

namespace {

// Checks the dump by the text that leaves syslog, and the hex-string parser and byte reader by
// direct calls. The suite starts syslog once with a console sink that appends to this vector. A
// dump test empties the vector, prints, sleeps until the syslog thread has delivered, and compares
// the lines without their prefix.
std::vector<std::string> lines;

void keep(const char* line) { lines.emplace_back(line); }

// The pools and the queue area are static because syslog is given their addresses and goes on
// working after the suite's set-up returns.
alignas(16) std::array<unsigned char, 16 * 264> info_pool;
alignas(16) std::array<unsigned char, 4 * 264> err_pool;
std::array<ULONG, 64> queue_area;

// The message of each line after the syslog prefix, as the dump wrote it. The syslog thread
// hands the lines to the sink when it gets the CPU.
std::vector<std::string> dumped(const void* buf, size_t len, int ascii) {
    lines.clear();
    print_hexdump(buf, len, ascii);
    // Sixteen bytes a line, rounded up: 20 bytes give 35 / 16 = 2 lines, 0 bytes give none.
    size_t expected = (len + 15) / 16;
    for (int i = 0; i < 400 && lines.size() < expected; ++i) tx_thread_sleep(1);
    // Two more ticks let a surplus line arrive, so that it shows in the count.
    tx_thread_sleep(2);
    std::vector<std::string> out;
    for (const std::string& l : lines) {
        size_t at = l.find("print_hexdump: ");
        // Skips the 15 characters of the marker and drops the line's last character. A line
        // without the marker is kept whole and fails the comparison.
        out.push_back(at == std::string::npos ? l : l.substr(at + 15, l.size() - at - 16));
    }
    return out;
}

struct Hexdump : ::testing::Test {
    static void SetUpTestSuite() {
        syslog_config_t config = {{61, 0}, 7, SYSLOG_TO_CONSOLE_MASK, info_pool.data(), info_pool.size(),
                                  err_pool.data(), err_pool.size(), queue_area.data(), sizeof queue_area};
        ASSERT_EQ(syslog_init(&config), VLTR_OK);
        syslog_sink_func_set(SYSLOG_TO_CONSOLE, keep, "test");
    }
};

}  // namespace

TEST_F(Hexdump, TwentyBytesMakeTwoLines) {
    std::array<uint8_t, 20> data{};
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(0x41 + i);
    // Replaces the letter D with a control character, which the text column must show as a dot.
    data[3] = 0x0A;
    auto plain = dumped(data.data(), data.size(), 0);
    ASSERT_EQ(plain.size(), 2u);
    EXPECT_EQ(plain[0], "00000000: 41 42 43 0a 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50");
    EXPECT_EQ(plain[1], "00000010: 51 52 53 54");
    auto with_text = dumped(data.data(), data.size(), 1);
    ASSERT_EQ(with_text.size(), 2u);
    EXPECT_EQ(with_text[0], "00000000: 41 42 43 0a 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50  ABC.EFGHIJKLMNOP");
    // A full row has 47 characters of hex and two spaces, 49 in all. Four bytes take 11, so 38
    // spaces bring the text under that of the row above.
    EXPECT_EQ(with_text[1], "00000010: 51 52 53 54" + std::string(49 - 11, ' ') + "QRST");
    EXPECT_TRUE(dumped(data.data(), 0, 1).empty());
}

TEST(Hexstr, ParsesPairsAndALeadingOddDigit) {
    struct {
        const char* text;
        size_t room;
        vltr_rc_t rc;
        std::vector<uint8_t> bytes;
    } const cases[] = {
        {"0aFF", 2, VLTR_OK, {0x0A, 0xFF}},
        {"abc", 2, VLTR_OK, {0x0A, 0xBC}},
        {"abc", 1, VLTR_ERR_OUT_OF_BOUNDS, {}},
        {"", 0, VLTR_OK, {}},
        {"1g", 1, VLTR_ERR_INVALID_ARG, {}},
    };
    for (const auto& c : cases) {
        std::array<uint8_t, 8> buf{};
        // Carries the room in and the byte count out. "abc" needs two bytes, 0A and BC, so a room
        // of 1 is refused.
        size_t len = c.room;
        EXPECT_EQ(hexstr_to_buffer(c.text, std::string(c.text).size(), buf.data(), &len), c.rc) << c.text;
        if (c.rc == VLTR_OK) {
            EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + len), c.bytes) << c.text;
        }
    }
}

TEST(Memio, ReadsBytesUntilTheEnd) {
    const uint8_t data[] = {7, 9};
    // The second pointer is one past the last byte, so the third read fails.
    memio_t m{data, data + 2};
    uint8_t b = 0;
    ASSERT_EQ(memio_read_uint8(&m, &b), VLTR_OK);
    EXPECT_EQ(b, 7);
    ASSERT_EQ(memio_read_uint8(&m, &b), VLTR_OK);
    EXPECT_EQ(b, 9);
    EXPECT_EQ(memio_read_uint8(&m, &b), VLTR_ERR_OUT_OF_BOUNDS);
}
