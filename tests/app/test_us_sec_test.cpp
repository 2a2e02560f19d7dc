// "test_us_sec" on the 1609.2 library (hash engine model, ECC service, software HSM): the usage,
// the dump's layout, an unsigned round, signed and verified rounds for PSID 32 judged by
// tshark's ieee1609dot2 dissector, and the wait for a system time after the 1609.2 epoch.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "app/cmd_test_us_sec.h"
#include "dot2_test_support.h"
#include "tests/support/console_capture.h"
#include "tarvel/timer/timestd.h"
#include "tarvel/timer/time_of_day.h"
#include "tx_api.h"

namespace {

// Takes the words by value because argv needs writable char pointers that stay alive for the whole
// call. argv ends in a null pointer that argc does not count. The captured console text is cleared
// first, so what a test reads afterwards comes from this command alone.
int run(std::vector<std::string> words) {
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    test_console::clear();
    return cmd_test_us_sec(nullptr, "test_us_sec", argv.data(), int(words.size()));
}

// The hex text of the dump that follows `heading` in `text` (up to its length line).
std::string dump_after(const std::string& text, const std::string& heading, size_t from = 0) {
    // The search starts at `from`, so a caller can skip the dumps of earlier rounds that carry the
    // same heading.
    size_t at = text.find(heading, from);
    if (at == std::string::npos) return "";
    at += heading.size();
    std::string hex;
    // The "\nlength = " line ends the dump. Blanks between groups and line ends are dropped, so
    // the layout does not matter to the comparison: 20 octets give 40 hex digits in one run.
    for (size_t end = text.find("\nlength = ", at); at < end; ++at)
        if (text[at] != ' ' && text[at] != '\n') hex += text[at];
    return hex;
}

dot2_test::Bytes unhex(const std::string& hex) {
    dot2_test::Bytes b;
    // Takes two digits per octet: "038010" gives 0x03, 0x80, 0x10. A single digit left at the end
    // is ignored, since i + 1 must still lie inside the text.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) b.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return b;
}

// The library is started once for the suite and reset before each test, so a test must set up the
// system time it needs by itself.
class TestUsSec : public ::testing::Test {
protected:
    static void SetUpTestSuite() { dot2_test::start_library("test_us_sec"); }
    void SetUp() override { dot2_test::reset_library(); }
};

TEST_F(TestUsSec, FewerThanFiveArgumentsPrintTheUsage) {
    // Four words, one short of the five needed. The usage is printed, yet the command still
    // returns 0.
    EXPECT_EQ(run({"123", "0", "0", "16"}), 0);
    EXPECT_EQ(test_console::output(),
              "usage: test_us_sec <psid> <sign_flag> <verify_flag> <msg_len> <repeat>\n"
              "<psid>: \tpsid to be encoded if <sign_flag> is set\n"
              "<sign_flag>:\t0: not sign; 1: sign\n"
              "<verify_flag>:\t0: only decode, not verify; 1: decode and verify\n"
              "<msg_len>:\tlength of testing message, 1~256\n"
              "<repeat>:\t# of testing rounds\n");
}

TEST_F(TestUsSec, ADumpOfTwentyOctets) {
    std::vector<uint8_t> v(20);
    // Each octet holds its own index, so a swapped or lost octet shows in the text. The expected
    // dump has groups of four octets, sixteen octets to a line, and the length in decimal.
    for (size_t i = 0; i < v.size(); ++i) v[i] = uint8_t(i);
    test_console::clear();
    dot2_demo_dump(v.data(), uint32_t(v.size()));
    EXPECT_EQ(test_console::output(), "00010203 04050607 08090a0b 0c0d0e0f\n10111213\nlength = 20\n");
}

TEST_F(TestUsSec, AnUnsignedRoundDecodesToTheMessage) {
    // PSID 123, neither signed nor verified, a message of 16 octets, one round.
    EXPECT_EQ(run({"123", "0", "0", "16", "1"}), 0);
    const std::string& out = test_console::output();
    EXPECT_EQ(out.find("Generated cert"), std::string::npos) << out;
    const std::string msg = dump_after(out, "Test msg (round 1):\n");
    ASSERT_EQ(msg.size(), 32u) << out;
    // The encoding is three octets and then the message unchanged. The third, 0x10, is the message
    // length of 16.
    EXPECT_EQ(dump_after(out, "Encoded 1609.2 data:"), "038010" + msg);
    EXPECT_EQ(dump_after(out, "Decoded 1609.2 data:"), msg);
    EXPECT_EQ(out.find("Test msg (round 2)"), std::string::npos);
    EXPECT_NE(out.find("Dot2 demo thread was removed.\n"), std::string::npos);
}

TEST_F(TestUsSec, SignedRoundsForPsid32VerifyAndReadAsSignedData) {
    // Has to come before the run: with the time set, the signed run must not print the wait line,
    // which is checked below.
    dot2_test::set_system_time(true);
    EXPECT_EQ(run({"32", "1", "1", "300", "2"}), 0);   // a length over 256 becomes 100
    const std::string out = test_console::output();
    EXPECT_TRUE(std::regex_search(out, std::regex("dot2_generate_cert: [0-9]+\\.[0-9]{3} ms\n"))) << out;
    EXPECT_NE(out.find("Generated cert (cmh "), std::string::npos);
    EXPECT_EQ(out.find("Wait system time"), std::string::npos);
    for (const char* round : {"Test msg (round 1):\n", "Test msg (round 2):\n"}) {
        SCOPED_TRACE(round);
        // The place of this round's heading is passed to dump_after for the encoded and decoded
        // dumps. Without it, round 2 would be compared with the dumps of round 1.
        const size_t at = out.find(round);
        ASSERT_NE(at, std::string::npos) << out;
        const std::string msg = dump_after(out, round);
        // 100 octets make 200 hex digits, which shows that the asked length of 300 was replaced.
        EXPECT_EQ(msg.size(), 200u);
        EXPECT_EQ(dump_after(out, "Decoded 1609.2 data:", at), msg);
        // The encoded octets go to a decoder outside the library, so a mistake that the library's
        // encoder and decoder share would still show.
        const std::string view = dot2_test::tshark_view(unhex(dump_after(out, "Encoded 1609.2 data:", at)));
        EXPECT_NE(view.find("signedData"), std::string::npos) << view;
        EXPECT_TRUE(std::regex_search(view, std::regex("psid: [^\n]*\\(32\\)"))) << view;
        EXPECT_EQ(view.find("Malformed"), std::string::npos) << view;
    }
    EXPECT_EQ(out.find("dot2_decode_msg():"), std::string::npos) << out;
    EXPECT_NE(out.find("Dot2 demo thread was removed.\n"), std::string::npos);
}

TEST_F(TestUsSec, ASignedRunWaitsOnceForTheSystemTimeToPassTheEpoch) {
    // Two seconds before 2004-01-01 00:00:38: the run waits, says so once, and goes on.
    settimeofday_func = _settimeofday_r;
    set_timeofday_tsf_mode(0);
    // 1072915200 is 2004-01-01 00:00:00 UTC, so this value is 00:00:36. The clock needs two more
    // seconds to reach 00:00:38.
    struct timeval early {1072915236, 0};
    ASSERT_EQ(fw::settimeofday(&early, nullptr), 0);
    nav_sys_time_status_set(MIB_navSysTimeStatus_set);
    EXPECT_EQ(run({"32", "1", "1", "20", "1"}), 0);
    const std::string out = test_console::output();
    size_t waits = 0;
    for (size_t at = out.find("Wait system time be after 1609.2 start time...\n"); at != std::string::npos;
         at = out.find("Wait system time", at + 1))
        ++waits;
    // The wait lasts about two seconds but must be told a single time, not once per poll.
    EXPECT_EQ(waits, 1u) << out;
    // The wait has to come before the certificate is generated, not merely before the message is
    // signed.
    EXPECT_LT(out.find("Wait system time"), out.find("Generated cert (cmh ")) << out;
    EXPECT_NE(out.find("Decoded 1609.2 data:"), std::string::npos) << out;
    EXPECT_NE(out.find("Dot2 demo thread was removed.\n"), std::string::npos);
}

}  // namespace
