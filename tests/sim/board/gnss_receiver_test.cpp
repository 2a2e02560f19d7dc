// The GNSS receiver model as a test tool and as the default receiver. A recording's epochs come
// from its valid sentences only: every other line passes as it stands and stalls nothing; no
// sentence reaches the driver before the line could have carried the ones ahead of it; past
// midnight and through a leap second the steps are a second; a loop's passes go on in time. The
// PPS line pulses at each whole second (also for epochs at .99 of the second), and miss-one and
// two-in-one act once the firmware enabled the PPS interrupt. The default receiver sends each
// UTC second of the host, in the receiver's order, at the position it was given. The NMEA input
// on UART 1 is the driver; a PPS handler bound through the GPIO driver counts as the navigation's.
#include <gtest/gtest.h>

#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "nmea/nmea_io.h"
#include "sim/board/gnss_recording.h"
#include "sim_chip.h"
#include "sim_clock.h"
#include "tarvel/gpio/gpio.h"
#include "tests/support/gnss_link.h"

namespace {

using sim::gnss::lines_of;
using sim::gnss::Pps;

constexpr gpio_num_t kPpsPin = 6;

nmea_io_t io = NMEA_IO_INIT;
std::mutex mu;
std::string arrived;   // every byte the NMEA input took, in order
std::vector<std::pair<uint64_t, size_t>> blocks;   // when each block of it was taken, its size
std::atomic<unsigned> counted;   // pulses the firmware's handler saw

vltr_rc_t ignore(nmea_t*, const char*) { return VLTR_OK; }

void input(const void* data, size_t size, nmea_io_direction_t) {
    std::lock_guard<std::mutex> lock(mu);
    arrived.append(static_cast<const char*>(data), size);
    blocks.emplace_back(sim::clock::now_ns(), size);
}

std::string taken() {
    std::lock_guard<std::mutex> lock(mu);
    return arrived;
}

irqreturn_t count_pulse(unsigned int, void*) {
    gpio_irq_clear(kPpsPin);
    ++counted;
    return IRQ_HANDLED;
}

std::string field(const std::string& sentence, size_t n) {
    size_t at = 0;
    for (size_t i = 0; i < n; ++i) {
        at = sentence.find(',', at);
        if (at == std::string::npos) return {};
        ++at;
    }
    return sentence.substr(at, sentence.find_first_of(",*", at) - at);
}

// What a case sent came last: the input may still have held a line cut short before it.
bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// POSIX seconds of an RMC sentence's time and date.
int64_t rmc_posix(const std::string& rmc) {
    const std::string t = field(rmc, 1), d = field(rmc, 9);
    const std::chrono::year_month_day date{std::chrono::year{2000 + std::atoi(d.substr(4, 2).c_str())},
                                           std::chrono::month{unsigned(std::atoi(d.substr(2, 2).c_str()))},
                                           std::chrono::day{unsigned(std::atoi(d.substr(0, 2).c_str()))}};
    return std::chrono::sys_days{date}.time_since_epoch().count() * 86400 + std::atoi(t.substr(0, 2).c_str()) * 3600 +
           std::atoi(t.substr(2, 2).c_str()) * 60 + std::atoi(t.substr(4, 2).c_str());
}

std::vector<std::string> sentences_of(const std::string& text, const std::string& address) {
    std::vector<std::string> out;
    for (const std::string& line : lines_of(text))
        if (line.rfind(address + ",", 0) == 0) out.push_back(line);
    return out;
}

double host_utc() {
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return double(t.tv_sec) + t.tv_nsec / 1e9;
}

std::string rmc(const std::string& time, const std::string& date = "311226") {
    return gnss_link::sentences({"GPRMC," + time + ",A,4807.038,N,01131.000,E,0,0," + date + ",,,A"});
}

TEST(Recording, EpochsComeFromValidSentencesAndStepBySeconds) {
    const std::string bad_checksum = "$GPRMC,235959,A,4807.038,N,01131.000,E,0,0,311226,,,A*00\r\n";
    const std::string overlong = std::string(300, 'x') + "\r\n";
    struct Case {
        const char* what;
        std::string text;
        std::vector<double> offsets;
        double first_pulse, pass;
    } cases[] = {
        {"whole seconds", rmc("100000") + rmc("100001") + rmc("100002"), {0, 1, 2}, 0, 3},
        {"past midnight", rmc("235959") + rmc("000000", "010127"), {0, 1}, 0, 2},
        {"a leap second lasts one", rmc("235958") + rmc("235959") + rmc("235960") + rmc("000000", "010127"),
         {0, 1, 2, 3}, 0, 4},
        {"epochs at .99", rmc("100000.99") + rmc("100001.99") + rmc("100002.99"), {0, 1, 2}, 0.01, 3},
        {"10 Hz", rmc("100000.0") + rmc("100000.1") + rmc("100000.2"), {0, 0.1, 0.2}, 0, 1},
        {"hostile lines open no epoch", rmc("100000") + bad_checksum + "\x01\x02garbage\r\n" + overlong +
         "$GPRMC,999999,A*7F\r\n" + rmc("100001") + "no line end", {0, 1}, 0, 2},
        {"a jump back or far ahead lasts the last step", rmc("100000.0") + rmc("100000.1") + rmc("090000.0") +
         rmc("120000.0"), {0, 0.1, 0.2, 0.3}, 0, 1},
        {"lines before the first time go with it", "$PSTMCPU,34.21,-1,98*47\r\n" + rmc("100000.5"), {0}, 0.5, 1},
        {"no time at all", "junk\r\n" + bad_checksum, {0}, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const sim::gnss::Recording r = sim::gnss::recording_of(c.text);
        std::vector<double> offsets;
        std::string all;
        for (const sim::gnss::Epoch& e : r.epochs) {
            offsets.push_back(e.offset_s);
            all += e.bytes;
        }
        ASSERT_EQ(offsets.size(), c.offsets.size());
        for (size_t i = 0; i < offsets.size(); ++i) EXPECT_NEAR(offsets[i], c.offsets[i], 1e-9) << i;
        EXPECT_EQ(all, c.text) << "every line, as it stands";
        EXPECT_NEAR(r.first_pulse_s, c.first_pulse, 1e-9);
        EXPECT_EQ(r.pass_s, c.pass);
    }
}

TEST(Recording, ShiftedSentencesMoveTheirTimeDateAndWeek) {
    struct Case {
        std::string in, out;
        int64_t seconds;
    } cases[] = {
        {rmc("235959.50"), rmc("000000.50", "010127"), 1},
        {rmc("100000", "280224"), rmc("100000", "290224"), 86400},   // a leap year's day
        {gnss_link::sentences({"PSTMUTC,235930.000,31122026,1798761570,18,2"}),
         gnss_link::sentences({"PSTMUTC,000030.000,01012027,1798761630,18,2"}), 60},
        {gnss_link::sentences({"PSTMTG,2450,604790.000,20,1,10,1032.5,1f,3,1,1,0,2450,604790.000,1,0,0.0,0"}),
         gnss_link::sentences({"PSTMTG,2451,10.000,20,1,10,1032.5,1f,3,1,1,0,2451,10.000,1,0,0.0,0"}), 20},
        {gnss_link::sentences({"GPGGA,235959,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,"}),
         gnss_link::sentences({"GPGGA,000059,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,"}), 60},
        {gnss_link::sentences({"GPZDA,235959.00,31,12,2026,00,00"}),
         gnss_link::sentences({"GPZDA,000001.00,01,01,2027,00,00"}), 2},
        {"$GPRMC,100000,A*00\r\n", "$GPRMC,100000,A*00\r\n", 60},   // not a valid sentence: as it stands
        {gnss_link::sentences({"GNGSA,A,3,02,05,1.4,0.8,1.1"}), gnss_link::sentences({"GNGSA,A,3,02,05,1.4,0.8,1.1"}),
         60},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sim::gnss::shifted(c.in, c.seconds), c.out) << c.in;
        EXPECT_TRUE(!sim::gnss::valid_sentence(c.in) || sim::gnss::valid_sentence(sim::gnss::shifted(c.in, c.seconds)));
    }
}

class Receiver : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        gnss_link::attach_uart1(230400);
        nmea_io_config_t config = {"/dev/uart1", 230400, {5, 0}, ignore, nullptr};
        ASSERT_EQ(nmea_io_open(&io, &config), VLTR_OK);
        ASSERT_EQ(nmea_io_input_callback_set(&io, input), VLTR_OK);
        ASSERT_EQ(nmea_io_input_poll_start(&io), VLTR_OK);
        // The PPS input as the navigation sets it up, its interrupt masked until a case wants it.
        ASSERT_EQ(gpio_dir_set(kPpsPin, GPIO_INPUT), VLTR_OK);
        ASSERT_EQ(gpio_irq_sense_set(kPpsPin, GPIO_SENSE_EDGE), VLTR_OK);
        ASSERT_EQ(gpio_irq_edge_set(kPpsPin, GPIO_EDGE_ONE), VLTR_OK);
        ASSERT_EQ(gpio_irq_event_set(kPpsPin, GPIO_EVENT_RISING_OR_HIGH), VLTR_OK);
        ASSERT_EQ(gpio_irq_handler_set(kPpsPin, count_pulse, nullptr), VLTR_OK);
    }
    void SetUp() override {
        std::lock_guard<std::mutex> lock(mu);
        arrived.clear();
        blocks.clear();
    }
    void TearDown() override {
        sim::gnss::receiver_stop();
        gpio_irq_mask_set(kPpsPin, GPIO_MASKED);
    }

    static void play(const std::string& name, const std::string& text, double rate, Pps pps = Pps::kOn,
                     bool loop = false) {
        sim::gnss::Settings s;
        s.file = gnss_link::file(name, text);
        s.rate = rate;
        s.pps = pps;
        s.loop = loop;
        ASSERT_TRUE(sim::gnss::receiver_start(s));
    }
};

TEST_F(Receiver, HostileLinesPassAsTheyStandWithoutStallingTheReplay) {
    // An old time under a bad checksum once held the replay for 14 hours.
    const std::string text = "\r\n" + rmc("100000") + "$GPRMC,235959,A,4807.038,N,01131.000,E,0,0,311226,,,A*00\r\n" +
                             "$GPGGA,100000,,,,,*ZZ\r\n" + std::string(200, '$') + "\r\n" + "\x80\xff binary\n" +
                             rmc("100001") + "$GPRMC,100002,A,4807.038,N,01131.000,E,0,0,311226,,,A\r\n" + rmc("100003");
    play("hostile.nmea", text, 2.0);
    ASSERT_TRUE(gnss_link::wait_for([&] { return sim::gnss::receiver_finished() && ends_with(taken(), text); }, 60))
        << taken().size() << " of " << text.size() << ":\n" << taken();
}

// An epoch's sentences reach the driver a sentence at a time, each no sooner than the line (10 bits
// a byte at 230400 bit/s) could have carried the ones before it since the epoch began: a driver
// that reads as they come is never handed two sentences at once.
TEST_F(Receiver, NoSentenceComesBeforeTheLineCouldBringIt) {
    std::string text;
    for (int i = 0; i < 12; ++i) text += rmc("100000");
    const uint64_t start = sim::clock::now_ns();
    play("paced.nmea", text, 2.0);   // (at rate 1 the epoch would wait for the host's next second)
    ASSERT_TRUE(gnss_link::wait_for([&] { return taken().size() >= text.size(); }, 60));
    std::lock_guard<std::mutex> lock(mu);
    ASSERT_EQ(blocks.size(), 12u);
    const double byte_ns = 10 * 1e9 / 230400;
    size_t before = 0;
    for (const auto& [at, size] : blocks) {
        EXPECT_GE(double(at - start), before * byte_ns) << "after " << before << " bytes";
        before += size;
    }
}

TEST_F(Receiver, PpsPulsesEverySecondAndItsModesActOnceTheNavigationHasStarted) {
    std::string tenths, late, leap;
    for (const char* s : {"120000", "120001", "120002"}) {
        tenths += rmc(std::string(s) + ".00") + rmc(std::string(s) + ".10");
        late += rmc(std::string(s) + ".99");
    }
    for (const char* s : {"235959", "235960"}) leap += rmc(s);
    leap += rmc("000000", "010127");
    struct Case {
        const char* what;
        const std::string& text;
        Pps pps;
        bool armed;
        uint64_t pulses;
        double seconds;   // the least time the file takes at rate 1
    } cases[] = {
        {"on", tenths, Pps::kOn, true, 3, 2.1},
        {"off", tenths, Pps::kOff, true, 0, 2.1},
        {"miss-one", tenths, Pps::kMissOne, true, 2, 2.1},
        {"two-in-one", tenths, Pps::kTwoInOne, true, 4, 2.1},
        {"miss-one before the navigation", tenths, Pps::kMissOne, false, 3, 2.1},
        {"two-in-one before the navigation", tenths, Pps::kTwoInOne, false, 3, 2.1},
        {"epochs at .99", late, Pps::kOn, true, 3, 2},
        {"a leap second", leap, Pps::kOn, true, 3, 2},
    };
    constexpr double kRate = 4.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        ASSERT_EQ(gpio_irq_mask_set(kPpsPin, c.armed ? GPIO_UNMASKED : GPIO_MASKED), VLTR_OK);
        counted = 0;
        const uint64_t start = sim::clock::now_ns();
        play("pps.nmea", c.text, kRate, c.pps);
        ASSERT_TRUE(gnss_link::wait_for([&] { return sim::gnss::receiver_finished() && ends_with(taken(), c.text); }, 60));
        EXPECT_GE(double(sim::clock::now_ns() - start) / 1e9, c.seconds / kRate - 0.01);
        EXPECT_EQ(sim::gnss::receiver_pps_pulses(), c.pulses);
        if (c.armed) {
            EXPECT_TRUE(gnss_link::wait_for([&] { return counted == c.pulses; }, 10)) << counted;
        }
        EXPECT_TRUE(gnss_link::wait_for([] { return !sim::chip::gpio_level(kPpsPin); }, 10)) << "low after the edge";
        TearDown();
    }
}

TEST_F(Receiver, ALoopsTimeNeverGoesBack) {
    std::string text;
    for (const char* s : {"235958", "235959"}) text += gnss_link::sentences({std::string("PSTMUTC,") + s +
                                                                             ".000,31122026,0,18,2"}) + rmc(s);
    play("loop.nmea", text, 4.0, Pps::kOn, true);
    ASSERT_TRUE(gnss_link::wait_for([] { return sentences_of(taken(), "$GPRMC").size() >= 7; }, 60));
    const std::string got = taken();
    std::vector<int64_t> times;
    for (const std::string& s : sentences_of(got, "$GPRMC")) {
        EXPECT_TRUE(sim::gnss::valid_sentence(s)) << s;
        times.push_back(rmc_posix(s));
    }
    for (size_t i = 1; i < times.size(); ++i) EXPECT_EQ(times[i], times[i - 1] + 1) << got;
    const std::vector<std::string> utc = sentences_of(got, "$PSTMUTC");
    ASSERT_GE(utc.size(), 3u);
    EXPECT_EQ(field(utc[2], 1), "000000.000");
    EXPECT_EQ(field(utc[2], 2), "01012027");
}

TEST_F(Receiver, TheDefaultReceiverSendsTheHostsUtcSecondsAtItsPosition) {
    sim::gnss::Settings s;
    ASSERT_TRUE(sim::gnss::position_parse("-33.8688,151.2093,58", &s.position));
    ASSERT_TRUE(sim::gnss::receiver_start(s));
    ASSERT_TRUE(gnss_link::wait_for([] { return sentences_of(taken(), "$PSTMCPU").size() >= 3; }, 60));
    const double now = host_utc();
    const std::string got = taken();
    // The first epoch may have been cut by the start of the input: the second one whole.
    const size_t first = got.find("$PSTMUTC", got.find("$PSTMCPU"));
    const std::vector<std::string> epoch = lines_of(got.substr(first, got.find("$PSTMUTC", first + 1) - first));
    std::vector<std::string> order;
    for (const std::string& line : epoch) {
        EXPECT_TRUE(sim::gnss::valid_sentence(line)) << line;
        order.push_back(line.substr(0, line.find(',')));
    }
    EXPECT_EQ(order, (std::vector<std::string>{"$PSTMUTC", "$PSTMTG", "$GPGGA", "$GNGSA", "$GNGSA", "$GPGSV", "$GPGSV",
                                               "$GPGSV", "$GLGSV", "$GLGSV", "$GPRMC", "$PSTMCPU"}));
    const std::vector<std::string> rmcs = sentences_of(got, "$GPRMC");
    const int64_t last = rmc_posix(rmcs.back());
    EXPECT_LE(double(last), now + 0.5);
    EXPECT_GT(double(last), now - 10) << "the host's UTC, not a recording's";
    for (size_t i = 1; i < rmcs.size(); ++i) EXPECT_EQ(rmc_posix(rmcs[i]), rmc_posix(rmcs[i - 1]) + 1);
    EXPECT_EQ(field(rmcs.back(), 3) + field(rmcs.back(), 4) + field(rmcs.back(), 5) + field(rmcs.back(), 6),
              "3352.1280S15112.5580E");
    const std::string gga = sentences_of(got, "$GPGGA").back();
    EXPECT_EQ(field(gga, 9), "58.0");
    const std::string utc = sentences_of(got, "$PSTMUTC").back();
    EXPECT_EQ(std::atoll(field(utc, 3).c_str()), rmc_posix(sentences_of(got, "$GPRMC").back()));

    sim::gnss::Position p;
    for (const char* bad : {"", "48", "91,0", "0,181", "1,2,3,4", "1,x", "1,2,"})
        EXPECT_FALSE(sim::gnss::position_parse(bad, &p)) << bad;
}

}  // namespace
