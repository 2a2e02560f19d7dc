// The u-blox MAX driver against the receiver model as a MAX-M8 on UART 1: the start's
// configuration as the receiver took it (judged by the model and by gpsd's ubxtool), the port
// speed change between the two PUBX sentences, the leap-second events, and the refusals.
// UbloxCfgMsgRefused runs in a program of its own (the layer starts once per program).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "gnss/gnss.h"
#include "gnss/max.h"
#include "log_capture.h"
#include "sim_cpu.h"
#include "tarvel/uart/uart.h"
#include "tarvel/libc/posix_file.h"
#include "tests/support/gnss_link.h"

namespace {

sim::gnss::Settings max_m8(uint32_t rom_speed_bps = 9600) {
    sim::gnss::Settings s;
    std::string text;
    for (int second = 0; second < 5; ++second) {
        const std::string t = "12000" + std::to_string(second) + ".00";
        text += gnss_link::sentences({"GPGGA," + t + ",4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,",
                                      "PUBX,04," + t + ",191226,475200.00,2032,16D,0,0.0,0",
                                      "GPRMC," + t + ",A,4807.038,N,01131.000,E,0.0,0.0,191226,,,A"});
    }
    s.file = gnss_link::file("ublox.nmea", text);
    s.loop = true;
    s.speed_bps = 115200;
    s.ublox.enabled = true;
    s.ublox.rom_speed_bps = rom_speed_bps;
    return s;
}

gnss_config_t config(int wd) {
    return {GNSS_MODEL_UBLOX_MAX_M8, nullptr, wd, {63, 0}, "/dev/uart1", 9600, "$XXGLL", "$PSTMCPU", {5, 0},
            nav_data_publish, nullptr};
}

// utcLS, utcWNF and utcLSF of an AID-HUI frame.
struct Hui {
    int ls, wnf, lsf;
    bool operator==(const Hui&) const = default;
};
Hui hui_of(const sim::gnss::UbxFrame& f) {
    return {int8_t(f.payload[26]), uint8_t(f.payload[28]) | uint8_t(f.payload[29]) << 8, int8_t(f.payload[32])};
}

std::string run(const std::string& command) {
    sim::cpu::OffCpu off;
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}

TEST(Ublox, StartConfiguresTheReceiver) {
    gnss_link::attach_uart1(9600);
    ASSERT_TRUE(sim::gnss::receiver_start(max_m8()));
    gnss_config_t with_wd = config(1);
    EXPECT_EQ(gnss_init(&with_wd), VLTR_ERR_NOT_SUPPORTED);
    EXPECT_EQ(sim::gnss::receiver_written(), "");
    nav_service_t* service = nullptr;
    ASSERT_EQ(nav_local_service_create(&service), VLTR_OK);
    gnss_config_t c = config(0);
    c.service = service;
    ASSERT_EQ(gnss_init(&c), VLTR_OK);
    // A u-blox receiver sends GLL last: the start-up's "$PSTMCPU" becomes GLL of any talker.
    nmea_address_t e10, e1;
    ASSERT_EQ(gnss_cycle_enders_get(&e10, &e1), VLTR_OK);
    EXPECT_EQ(e1.type, NMEA_TYPE_PARAMETRIC);
    EXPECT_EQ(e1.sentence_id, NMEA_TALKER_NA);
    EXPECT_EQ(e1.formatter, NMEA_FORMATTER_GLL);
    EXPECT_EQ(e10.formatter, NMEA_FORMATTER_GLL);

    // Heard at its own speed: the port configuration at 9600, VTG off at 115200.
    const std::vector<std::string> lines = sim::gnss::receiver_ublox_lines();
    EXPECT_EQ(lines, (std::vector<std::string>{"$PUBX,41,1,0003,0002,115200,0*1D\r\n", "$PUBX,40,VTG,0,0,0,0,0,0*5E\r\n"}));
    const std::vector<sim::gnss::UbxFrame> frames = sim::gnss::receiver_ubx_frames();
    ASSERT_EQ(frames.size(), 4u);
    for (const auto& f : frames) EXPECT_TRUE(f.checksum_ok);
    EXPECT_EQ(frames[0].cls, 0x06);
    EXPECT_EQ(frames[0].id, 0x08);
    EXPECT_EQ(frames[1].cls, 0x06);
    EXPECT_EQ(frames[1].id, 0x01);
    // No count given by a file or a receiver: the current one, 18, one leap second a week from 16.
    EXPECT_EQ(hui_of(frames[2]), (Hui{16, 827, 17}));
    EXPECT_EQ(hui_of(frames[3]), (Hui{17, 828, 18}));
    EXPECT_EQ(gnss_fw_version_get(nullptr, nullptr, nullptr), VLTR_ERR_INVALID_ARG);
    char buf[16];
    size_t size = sizeof buf;
    EXPECT_EQ(gnss_fw_version_get(buf, &size, &gnss_default_wait), VLTR_ERR_NOT_SUPPORTED);
    gnss_reset_params_t hot{GNSS_RESET_TYPE_SW, GNSS_START_TYPE_HOT, 0};
    EXPECT_EQ(gnss_reset(&hot, &gnss_default_wait), VLTR_ERR_NOT_SUPPORTED);

    // gpsd's ubxtool reads the same bytes.
    const std::string path = gnss_link::file("ublox-written.bin", sim::gnss::receiver_written());
    const std::string decoded = run("ubxtool -f " + path + " -v 2 2>&1");
    for (const char* text : {"UBX-CFG-RATE:\n measRate 100 navRate 1 timeRef 1 (GPS)",
                             "UBX-CFG-MSG:\n Class xf1 ID x04 Rates 0 10 0 0 0 0", "utcLS 17", "utcLSF 18"})
        EXPECT_NE(decoded.find(text), std::string::npos) << text << "\n" << decoded;

    // The receiver's $PUBX,04 now carries 18: fixes have 5 leap seconds since 2004.
    nav_fix_subscriber_t* sub = nullptr;
    ASSERT_EQ(nav_fix_subscriber_create(service, &sub), VLTR_OK);
    nav_fix_t fix;
    const vltr_wait_t wait = {VLTR_WAIT_INTERVAL, 5000000};
    ASSERT_EQ(nav_fix_receive(sub, &fix, &wait), VLTR_OK);
    ASSERT_EQ(nav_fix_receive(sub, &fix, &wait), VLTR_OK);
    EXPECT_EQ(fix.time.leap_seconds_since_2004, 5);

    // The leap-second events by UTC offset: 16 sends none; 18 two, the second 17 -> 18 in week 828.
    struct Case {
        nmea_int_t offset;
        std::vector<Hui> sent;
    } cases[] = {{16, {}}, {18, {{16, 827, 17}, {17, 828, 18}}}, {17, {{16, 827, 17}}}};
    for (const Case& k : cases) {
        ASSERT_TRUE(sim::gnss::receiver_start(max_m8(115200)));
        ASSERT_EQ(max_rom_utc_offset_config(nullptr, gnss_nmea_io_get(), k.offset, GNSS_MODEL_UBLOX_MAX_M8), VLTR_OK);
        std::vector<Hui> got;
        for (const auto& f : sim::gnss::receiver_ubx_frames()) {
            EXPECT_TRUE(f.checksum_ok);
            EXPECT_EQ(f.payload.size(), 72u);
            got.push_back(hui_of(f));
        }
        EXPECT_EQ(got, k.sent) << k.offset;
    }
    EXPECT_EQ(max_update_utc_offset_sec(nullptr, 1), VLTR_ERR_INVALID_ARG);
}

// The UART's writes with the CFG-MSG frame cut short, as a receiver that stops taking bytes.
int (*uart_write)(posix_file*, const void*, size_t);
int cfg_msg_refused(posix_file* file, const void* buf, size_t n) {
    const auto* b = static_cast<const uint8_t*>(buf);
    if (n == 16 && b[0] == 0xB5 && b[2] == 0x06 && b[3] == 0x01) return uart_write(file, buf, 8);
    return uart_write(file, buf, n);
}

TEST(UbloxCfgMsgRefused, StartFailsWith1) {
    gnss_link::attach_uart1(9600);
    posix_file_t* uart1 = uart_dev_file(1);
    uart_write = uart1->write;
    uart1->write = cfg_msg_refused;
    ASSERT_TRUE(sim::gnss::receiver_start(max_m8()));
    gnss_config_t c = config(0);
    EXPECT_EQ(gnss_init(&c), VLTR_ERR_UNSPECIFIED);
    bool logged = false;
    for (const std::string& line : log_capture::lines) logged |= line.find("write returned 8") != std::string::npos;
    EXPECT_TRUE(logged);
    EXPECT_EQ(sim::gnss::receiver_ubx_frames().size(), 1u);   // CFG-RATE only
    EXPECT_FALSE(gnss_input_poll_enabled());
}

}  // namespace
