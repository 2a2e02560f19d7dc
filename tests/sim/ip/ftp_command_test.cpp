// The FTP server's command parser: control lines, paths against the session's folder, and the
// data-connection arguments.
#include <gtest/gtest.h>

#include <string>

#include "sim/ip/ftp_command.h"

namespace ftp = sim::ip::ftp;

// take_line cuts one line off the front of buf, drops its CRLF or bare LF, and leaves the rest for
// the next call. split upper-cases the verb and keeps the space inside the argument.
TEST(FtpCommand, LinesSplitIntoVerbAndArgument) {
    std::string buf = "user Anna Maria\r\nPASS x\nNOOP", line;
    ASSERT_TRUE(ftp::take_line(buf, line));
    ftp::command c = ftp::split(line);
    EXPECT_EQ(c.verb, "USER");
    EXPECT_EQ(c.arg, "Anna Maria");
    ASSERT_TRUE(ftp::take_line(buf, line));
    EXPECT_EQ(line, "PASS x");
    EXPECT_FALSE(ftp::take_line(buf, line));   // no line end yet
    EXPECT_EQ(buf, "NOOP");
}

TEST(FtpCommand, PathsStayInsideTheVolumes) {
    struct Case {
        const char* cwd;
        const char* arg;
        const char* resolved;   // null: refused
    };
    // From /B:/logs two steps up reach the root, and the other two of the four change nothing. The
    // refused rows hold a volume F:, a colon inside a name and a control character.
    const Case cases[] = {
        {"/", "", "/"},
        {"/", "B:", "/B:/"},
        {"/B:/", "logs\\a.txt", "/B:/logs/a.txt"},
        {"/B:/logs", "../../../..", "/"},
        {"/B:/logs", "../../A:/x", "/A:/x"},
        {"/", "F:/x", nullptr},
        {"/B:/", "a:b", nullptr},
        {"/B:/", "a\x01", nullptr},
    };
    for (const Case& c : cases) {
        std::string out;
        bool ok = ftp::resolve(c.cwd, c.arg, out);
        EXPECT_EQ(ok, c.resolved != nullptr) << c.cwd << " + " << c.arg;
        if (ok && c.resolved) EXPECT_EQ(out, c.resolved) << c.cwd << " + " << c.arg;
    }
    std::string out;
    // The 4 characters of /B:/ and 252 of name make 256, one over the limit.
    EXPECT_FALSE(ftp::resolve("/", "/B:/" + std::string(252, 'n'), out));   // longer than 255
    EXPECT_EQ(ftp::listing_path("-la -R /B:/"), "/B:/");
}

TEST(FtpCommand, PortArguments) {
    uint32_t addr = 0;
    unsigned port = 0;
    // The last two fields are the port's high and low bytes: 4 * 256 + 1 = 1025.
    ASSERT_TRUE(ftp::parse_port("127,0,0,9,4,1", addr, port));
    EXPECT_EQ(addr, 0x7F000009u);
    EXPECT_EQ(port, 1025u);
    EXPECT_FALSE(ftp::parse_port("127,0,0,256,4,1", addr, port));
    EXPECT_FALSE(ftp::parse_port("127,0,0,1,4", addr, port));

    EXPECT_EQ(ftp::parse_eprt("|1|127.0.0.9|2121|", addr, port), ftp::eprt_result::ok);
    EXPECT_EQ(addr, 0x7F000009u);
    EXPECT_EQ(port, 2121u);
    // Family 2 is IPv6: well formed but not accepted, so its result differs from a syntax error.
    EXPECT_EQ(ftp::parse_eprt("|2|::1|2121|", addr, port), ftp::eprt_result::protocol);
    EXPECT_EQ(ftp::parse_eprt("|1|", addr, port), ftp::eprt_result::syntax);
    // A port number past 16 bits is refused (port 0), never taken modulo 2^32 or 2^16.
    for (const char* text : {"|1|127.0.0.9|4294967317|", "|1|127.0.0.9|65536|", "|1|127.0.0.9|-1|",
                             "|1|127.0.0.9|21x|"}) {
        // Starting from 77 shows that the 0 is written by parse_eprt; 4294967317 is 2^32 + 21 and
        // would wrap to 21.
        port = 77;
        EXPECT_EQ(ftp::parse_eprt(text, addr, port), ftp::eprt_result::ok) << text;
        EXPECT_EQ(port, 0u) << text;
    }
}
