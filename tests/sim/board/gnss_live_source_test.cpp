// The GNSS receiver's live sources, a pty and a TCP server, with the NMEA input on UART 1 as the
// driver: sentences pass as they are written, the PPS line pulses at each new whole second (also
// after an epoch at .99, as a file's epochs have it),
// what the driver writes reaches the far end (and the version request is still answered), and
// a TCP source whose server drops it connects again.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>

#include "nmea/nmea_io.h"
#include "sim_chip.h"
#include "sim_socket.h"
#include "tests/support/gnss_link.h"
#include "tx_api.h"

namespace {

namespace host = sim::ip::host;

nmea_io_t io = NMEA_IO_INIT;
std::atomic<unsigned> handled;

vltr_rc_t count_sentence(nmea_t*, const char*) {
    ++handled;
    return VLTR_OK;
}

unsigned received() {
    nmea_io_stats_t s;
    nmea_io_stats_get(&io, &s);
    return s.rx_nmea_sentence_cnt;
}

// Three seconds' epochs, each with a tenth after it: two whole, one at .99 (the next second's).
std::string three_seconds() {
    std::string text;
    for (const char* t : {"120000.00", "120000.10", "120001.99", "120002.10", "120003.00", "120003.10"})
        text += gnss_link::sentences({std::string("GPRMC,") + t + ",A,4807.038,N,01131.000,E,0,0,140326,,,A"});
    return text;
}

// What the far end has received so far, waiting until it holds `text`.
bool far_end_gets(int fd, const std::string& text, std::string* got) {
    return gnss_link::wait_for([&] {
        char buf[256];
        long n;
        while ((n = host::receive(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0) got->append(buf, size_t(n));
        return got->find(text) != std::string::npos;
    }, 20);
}

class LiveSource : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        gnss_link::attach_uart1(230400);
        nmea_io_config_t config = {"/dev/uart1", 230400, {5, 0}, count_sentence, nullptr};
        ASSERT_EQ(nmea_io_open(&io, &config), VLTR_OK);
        ASSERT_EQ(nmea_io_input_poll_start(&io), VLTR_OK);
    }
    void TearDown() override { sim::gnss::receiver_stop(); }

    // The far end: sends three seconds, then checks the pulses, the count, the way back.
    static void play(int far, bool socket) {
        nmea_io_stats_reset(&io);
        const uint64_t pulses = sim::gnss::receiver_pps_pulses();
        const std::string text = three_seconds();
        const bool sent = socket ? host::send_all(far, text.data(), text.size())
                                 : ::write(far, text.data(), text.size()) == long(text.size());
        ASSERT_TRUE(sent);
        ASSERT_TRUE(gnss_link::wait_for([] { return received() == 6; }, 30)) << received();
        EXPECT_TRUE(gnss_link::wait_for([&] { return sim::gnss::receiver_pps_pulses() - pulses == 3; }, 5))
            << sim::gnss::receiver_pps_pulses() - pulses;
        ASSERT_TRUE(gnss_link::wait_for([] { return !sim::chip::gpio_level(6); }, 5)) << "low again after the edge";

        const std::string request = gnss_link::sentences({"PSTMGETPAR,2500"});
        ASSERT_EQ(nmea_io_write_sentence(&io, request.c_str(), request.size() + 1, &vltr_wait_forever), VLTR_OK);
        std::string back;
        if (socket) {
            EXPECT_TRUE(far_end_gets(far, request, &back)) << back;
        } else {
            EXPECT_TRUE(gnss_link::wait_for([&] {
                char buf[256];
                long n;
                while ((n = ::read(far, buf, sizeof buf)) > 0) back.append(buf, size_t(n));
                return back.find(request) != std::string::npos;
            }, 20)) << back;
        }
        EXPECT_TRUE(gnss_link::wait_for([] { return received() == 7; }, 20)) << "the version answer";
    }
};

TEST_F(LiveSource, Pty) {
    const std::string link = gnss_link::file("receiver.pty", "");
    sim::gnss::Settings s;
    s.file = "pty:" + link;
    ASSERT_TRUE(sim::gnss::receiver_start(s));
    const int far = ::open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(far, 0);
    play(far, false);
    ::close(far);
    sim::gnss::receiver_stop();
    EXPECT_NE(::access(link.c_str(), F_OK), 0) << "the link goes with the receiver";

    s.file = "pty:/nonexistent-folder/receiver.pty";
    EXPECT_FALSE(sim::gnss::receiver_start(s));
}

TEST_F(LiveSource, TcpServerAndItsComeBack) {
    const int server = host::listen_on(0x7F000001, 0, 2);
    ASSERT_GE(server, 0);
    sockaddr_in a{};
    ASSERT_TRUE(host::local_address(server, &a));
    sim::gnss::Settings s;
    s.file = "tcp:127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    ASSERT_TRUE(sim::gnss::receiver_start(s));
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(host::wait_one(server, POLLIN, 20000)) << "round " << round;
        const int far = host::accept_next(server);
        ASSERT_GE(far, 0);
        play(far, true);
        host::close_fd(far);   // the receiver connects again
    }
    host::close_fd(server);

    for (const char* bad : {"tcp:127.0.0.1", "tcp:localhost:2947", "tcp:127.0.0.1:0", "tcp:127.0.0.1:70000"}) {
        s.file = bad;
        EXPECT_FALSE(sim::gnss::receiver_start(s)) << bad;
    }
}

}  // namespace
