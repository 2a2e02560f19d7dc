// NMEA input and output over UART 1 with the GNSS receiver model as the peer: the shipped
// recordings at two line speeds, a cut sentence, speed sensing (found, dead line, noise) and
// writes (the PPS line's settings: tests/sim/board/gnss_receiver_test.cpp).
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "nmea/nmea_io.h"
#include "sim_chip.h"
#include "sim_clock.h"
#include "tests/support/console_capture.h"
#include "tests/support/gnss_link.h"
#include "tx_api.h"

namespace {

// Runs one opened NMEA link against a simulated receiver and checks what gets through in both
// directions. The receiver plays text into the UART, the link's input polling splits the bytes
// into sentences, and a handler counts those accepted, so its count can be held against the link's
// own statistics. The link is opened once and shared by the tests, so a test that relies on exact
// numbers resets the statistics first.
nmea_io_t io = NMEA_IO_INIT;
// Atomic because the input polling calls the handler while the test body resets and reads the
// count.
std::atomic<unsigned> handled;

vltr_rc_t count_sentence(nmea_t*, const char*) {
    ++handled;
    return VLTR_OK;
}

nmea_io_stats_t stats() {
    nmea_io_stats_t s;
    nmea_io_stats_get(&io, &s);
    return s;
}

class Link : public ::testing::Test {
protected:
    // Opening is done once for the suite, since a link that is already open is refused: a second
    // handle on the same device gets VLTR_ERR_NOT_SUPPORTED, the same handle again
    // VLTR_ERR_INVALID_STATE. Once polling has started, the handler can run at any time.
    static void SetUpTestSuite() {
        gnss_link::attach_uart1(230400);
        nmea_io_config_t config = {"/dev/uart1", 230400, {5, 0}, count_sentence, nullptr};
        ASSERT_EQ(nmea_io_open(&io, &config), VLTR_OK);
        nmea_io_t second = NMEA_IO_INIT;
        EXPECT_EQ(nmea_io_open(&second, &config), VLTR_ERR_NOT_SUPPORTED);
        EXPECT_EQ(nmea_io_open(&io, &config), VLTR_ERR_INVALID_STATE);
        ASSERT_EQ(nmea_io_input_poll_start(&io), VLTR_OK);
    }
    // Runs after a failed ASSERT too, so no receiver keeps sending into the next test.
    void TearDown() override { sim::gnss::receiver_stop(); }

    static void start(sim::gnss::Settings s) { ASSERT_TRUE(sim::gnss::receiver_start(s)); }
    static bool logged(const std::string& text) {
        for (const std::string& line : test_console::syslog_lines())
            if (line.find(text) != std::string::npos) return true;
        return false;
    }
};

// Binary mode keeps CR LF as two bytes, so the size can be compared with the bytes received. A
// file that can't be opened gives an empty string, which the caller's line count check catches.
std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST_F(Link, TheShippedRecordingsPassAtBothLineSpeeds) {
    struct Case { std::string file; uint32_t speed; uint64_t whole_seconds; } cases[] = {
        {sim::gnss::default_recording_1hz(), 230400, 60},
        {sim::gnss::default_recording_1hz(), 921600, 60},
        {sim::gnss::default_recording_10hz(), 230400, 10},
    };
    for (const Case& c : cases) {
        const std::string text = read_all(c.file);
        size_t lines = 0;
        for (char ch : text) lines += ch == '\n';
        ASSERT_GT(lines, 300u);
        ASSERT_EQ(nmea_io_speed_set(&io, c.speed), VLTR_OK);
        nmea_io_stats_reset(&io);
        handled = 0;
        start({c.file, c.speed, false, 50.0, sim::gnss::Pps::kOn, false});
        // Both conditions are needed: the receiver can be done while its last bytes are still on
        // their way. The >= lets a surplus end the wait and then fail in the exact comparison
        // below.
        ASSERT_TRUE(gnss_link::wait_for([&] { return sim::gnss::receiver_finished() && stats().rx_bytes_cnt >= text.size(); },
                                        120))
            << c.speed << ": " << stats().rx_bytes_cnt << " of " << text.size();
        const nmea_io_stats_t s = stats();
        EXPECT_EQ(s.rx_bytes_cnt, text.size()) << c.file << " " << c.speed;
        EXPECT_EQ(s.rx_nmea_sentence_cnt, lines) << c.file << " " << c.speed;
        EXPECT_EQ(s.rx_nmea_sentence_error_cnt, 0u) << c.file << " " << c.speed;
        EXPECT_EQ(handled.load(), lines) << c.file << " " << c.speed;
        EXPECT_EQ(sim::gnss::receiver_pps_pulses(), c.whole_seconds) << c.file << " " << c.speed;
        // TearDown runs only after the last case, so the receiver is stopped here before the speed
        // changes.
        sim::gnss::receiver_stop();
    }
}

// A "$" starts a new sentence: a sentence cut short (or noise) before it is one receive error,
// and the sentence after it on the same line is read whole.
TEST_F(Link, ACutSentenceCostsOnlyItself) {
    const std::string rmc = gnss_link::sentences({"GPRMC,120000.00,A,4807.0380,N,01131.0020,E,20.00,75.00,140326,,,A"});
    const std::string gga = gnss_link::sentences({"GPGGA,120000.00,4807.0380,N,01131.0020,E,1,04,0.8,465.0,M,47.3,M,,"});
    const std::string gll = gnss_link::sentences({"GPGLL,4807.0380,N,01131.0020,E,120000.00,A,A"});
    // The first 40 characters of the RMC end inside the longitude, at 01131.002, with no checksum
    // or line end. The two noise bytes together count as one error.
    const std::string text = rmc.substr(0, 40) + gga + "\x01\xff" + gll + "$" + rmc + gga;
    ASSERT_EQ(nmea_io_speed_set(&io, 230400), VLTR_OK);
    nmea_io_stats_reset(&io);
    handled = 0;
    start({gnss_link::file("cut.nmea", text), 230400, false, 1.0, sim::gnss::Pps::kOn, false});
    ASSERT_TRUE(gnss_link::wait_for([&] { return stats().rx_bytes_cnt >= text.size(); }, 60));
    const nmea_io_stats_t s = stats();
    EXPECT_EQ(s.rx_bytes_cnt, text.size());
    EXPECT_EQ(s.rx_nmea_sentence_cnt, 4u);   // GGA, GLL, RMC, GGA
    EXPECT_EQ(handled.load(), 4u);
    EXPECT_EQ(s.rx_nmea_sentence_error_cnt, 3u);   // the cut RMC, the noise before GLL, a lone "$"
}

TEST_F(Link, SpeedSenseFindsTheReceiverOrSaysWhyNot) {
    // Starts away from the receiver's 57600, so sensing has to change the speed to succeed.
    ASSERT_EQ(nmea_io_speed_set(&io, 9600), VLTR_OK);
    start({"", 57600, false, 4.0, sim::gnss::Pps::kOn, true});
    test_console::clear();
    uart_speed_bps_t found = 0;
    ASSERT_EQ(nmea_io_nmea_speed_sense(&io, &found), VLTR_OK);
    EXPECT_EQ(found, 57600u);
    EXPECT_TRUE(logged("Sensed NMEA speed: 57600 bits/s"));

    start({"", 57600, true, 1.0, sim::gnss::Pps::kOn, true});   // dead: nothing at all
    const uint64_t t0 = sim::clock::now_ns();
    // The result pointer may be null: the search still runs. Silence gives VLTR_ERR_IO, while
    // unreadable input gives VLTR_ERR_UNSPECIFIED further down.
    EXPECT_EQ(nmea_io_nmea_speed_sense(&io, nullptr), VLTR_ERR_IO);
    const double seconds = double(sim::clock::now_ns() - t0) / 1e9;
    EXPECT_GE(seconds, 10.9);
    EXPECT_LT(seconds, 40.0);
    EXPECT_TRUE(logged("NMEA I/O device seems dead, nothing was read"));

    start({"", 1200, false, 4.0, sim::gnss::Pps::kOn, true});   // a speed the link never takes: noise
    EXPECT_EQ(nmea_io_nmea_speed_sense(&io, nullptr), VLTR_ERR_UNSPECIFIED);
    EXPECT_TRUE(logged("Failed to sense NMEA speed"));
    EXPECT_GT(stats().rx_nmea_sentence_error_cnt, 0u);
}

TEST_F(Link, WritesReachTheReceiverByteForByte) {
    start({"", 230400, true, 1.0, sim::gnss::Pps::kOff, false});
    nmea_io_stats_reset(&io);
    const std::string good = gnss_link::sentences({"PSTMSETPAR,1201,0x00000042"});
    ASSERT_EQ(nmea_io_write_sentence(&io, good.c_str(), good.size() + 1, &vltr_wait_forever), VLTR_OK);
    EXPECT_EQ(sim::gnss::receiver_written(), good);
    EXPECT_EQ(stats().tx_nmea_sentence_cnt, 1u);
    EXPECT_EQ(stats().tx_bytes_cnt, good.size());

    std::string bad = good;
    // Flips the lowest bit of the second checksum digit, which stands just before CR LF: *57
    // becomes *56.
    bad[bad.size() - 3] ^= 1;
    EXPECT_EQ(nmea_io_write_sentence(&io, bad.c_str(), bad.size() + 1, &vltr_wait_forever), VLTR_ERR_PROTOCOL);
    EXPECT_EQ(stats().tx_nmea_sentence_error_cnt, 1u);
    // What the receiver got adds up from its start, so an unchanged value shows that nothing of
    // the refused sentence was sent.
    EXPECT_EQ(sim::gnss::receiver_written(), good);

    const std::string gga = gnss_link::sentences({"GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,"});
    // The size has to include the terminating null. Without the + 1 the last character is taken
    // for it, and the final line feed isn't sent.
    ASSERT_EQ(nmea_io_write_sentence(&io, gga.c_str(), gga.size(), &vltr_wait_forever), VLTR_OK);
    EXPECT_EQ(sim::gnss::receiver_written(), good + gga.substr(0, gga.size() - 1));   // one character less

    EXPECT_EQ(nmea_io_write_sentence(&io, gga.c_str(), 1, &vltr_wait_forever), VLTR_ERR_INVALID_ARG);
    EXPECT_EQ(nmea_io_write_sentence(&io, gga.c_str(), gga.size() + 1, nullptr), VLTR_ERR_NOT_SUPPORTED);
    const vltr_wait_t interval = {VLTR_WAIT_INTERVAL, 1000};
    char buf[8];
    EXPECT_EQ(nmea_io_read_sentence(&io, buf, sizeof buf, &interval), VLTR_ERR_NOT_SUPPORTED);
    EXPECT_EQ(nmea_io_write_sentence(nullptr, gga.c_str(), gga.size() + 1, &vltr_wait_forever), VLTR_ERR_INVALID_ARG);
}

}  // namespace
