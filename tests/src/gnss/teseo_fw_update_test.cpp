// The Teseo firmware update and the dead-reckoning feeder against the Teseo model on UART 1:
// a three-chunk update byte for byte with the boot loader's own CRC, the boot loader's faults
// in both modes, the speed refusal before anything is sent; the feeder's sentences from no
// feeds, gyro and wheel feeds, and its counters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

#include "gnss/gnss.h"
#include "gnss/gnss_hw_reset.h"
#include "gnss/teseo_fw_update.h"
#include "gnss/teseo_sou.h"
#include "log_capture.h"
#include "tests/support/gnss_link.h"

namespace {

using sim::gnss::FlasherStep;

// Joins every captured line, each with a newline, so logged() can look for a piece of text
// anywhere. receiver_talking() empties the capture, so the text covers only what was logged since
// the receiver was last set talking.
std::string log_text() {
    std::string out;
    for (const std::string& line : log_capture::lines) out += line + "\n";
    return out;
}

bool logged(const std::string& text) { return log_text().find(text) != std::string::npos; }

// The model replays its input in a loop, so sentences keep coming however long an update takes.
// Without an argument the boot loader has its default settings, which the passing update relies
// on.
sim::gnss::Settings teseo(const sim::gnss::BootLoaderSettings& boot = {}) {
    sim::gnss::Settings s;
    s.loop = true;
    s.boot_loader = boot;
    return s;
}

// The size is also the seed, so the same size gives the same bytes on every run and a failure can
// be repeated. Bytes of any value occur, zeros included, so the image must be handled by its
// length and never as a C string.
std::string image_of(size_t size) {
    std::mt19937 random(size);
    std::string image(size, '\0');
    for (char& c : image) c = char(random());
    return image;
}

// The result points into `image` and owns nothing, so the string must outlive the update; never
// pass a temporary. 230400 is the speed the receiver talks at, 921600 the one the download
// switches to. Tests change single fields afterwards, so one wrong field at a time is tried.
gnss_teseo_fw_update_params_t params(const std::string& image, int recovery = 0) {
    return {image.data(), image.size(), 230400, 921600, 1, 0, recovery, {20, 0}};
}

// A receiver that talks, polled at its speed: where every case starts.
void receiver_talking(const sim::gnss::Settings& s) {
    // ASSERT_* needs a function returning void, which is why this helper gives no result back.
    ASSERT_TRUE(sim::gnss::receiver_start(s));
    nmea_io_t* io = gnss_nmea_io_get();
    // Sets the port to the model's NMEA speed again, since the update before may have ended while
    // the port was at the download speed.
    ASSERT_EQ(nmea_io_speed_set(io, 230400), VLTR_OK);
    ASSERT_EQ(gnss_input_poll_start(), VLTR_OK);
    nmea_io_stats_t before, now;
    ASSERT_EQ(gnss_stats_get(&before), VLTR_OK);
    // Waits for at least two new sentences, for example a count going from 10 to 12, as proof that
    // polling and speed work before the case begins.
    ASSERT_TRUE(gnss_link::wait_for([&] {
        gnss_stats_get(&now);
        return now.rx_nmea_sentence_cnt > before.rx_nmea_sentence_cnt + 1;
    }, 30));
    // Cleared last, so logged() can't match a message of an earlier case or of this start.
    log_capture::lines.clear();
}

// gnss_init() runs once for the whole suite and the tests share the running layer. Each test
// therefore starts the receiver model anew through receiver_talking() and doesn't rely on what
// another test left.
class TeseoFwUpdate : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        gnss_link::attach_uart1(230400);
        sensor_wheels_speed_t wheels{1, 2, 3, 4};
        // Before anything starts, feeds are dropped.
        EXPECT_EQ(gnss_teseo_sou_gyro_1axis_data_feed(5), VLTR_OK);
        EXPECT_EQ(gnss_teseo_sou_wheels_speed_data_feed(&wheels), VLTR_OK);
        std::string image = image_of(100);
        gnss_teseo_fw_update_params_t p = params(image);
        // Has to come before gnss_init() below: the parameters are valid, so the missing layer is
        // what gives VLTR_ERR_INVALID_STATE.
        EXPECT_EQ(gnss_teseo_fw_update(&p), VLTR_ERR_INVALID_STATE);
        ASSERT_TRUE(sim::gnss::receiver_start(teseo()));
        gnss_config_t c = {GNSS_MODEL_STMICRO_TESEO_II, user_gnss_hw_reset, 0, {63, 0}, "/dev/uart1", 230400,
                           "$XXGLL", "$PSTMCPU", {5, 0}, nav_data_publish, nullptr};
        ASSERT_EQ(gnss_init(&c), VLTR_OK);
    }
};

TEST_F(TeseoFwUpdate, ThreeChunksWithTheBootLoadersCrc) {
    receiver_talking(teseo());
    // 40000 bytes make two full chunks of 16384 and a rest of 7232 at offset 32768, so both full
    // and short chunks are written.
    const std::string image = image_of(40000);
    gnss_teseo_fw_update_params_t p = params(image);
    ASSERT_EQ(gnss_teseo_fw_update(&p), VLTR_OK) << log_text();
    for (const char* line : {"Writing chunk 1 from offset 0 of size 16384", "Writing chunk 2 from offset 16384 of size 16384",
                             "Writing chunk 3 from offset 32768 of size 7232", "Received flasher sync",
                             "Received NVM area erase ACK", "Received CRC ACK", "Teseo firmware update completed successfully!"})
        EXPECT_TRUE(logged(line)) << line;
    const sim::gnss::Flash flash = sim::gnss::receiver_flash();
    EXPECT_TRUE(flash.complete && flash.crc_ok);
    EXPECT_EQ(flash.image, image);
    EXPECT_EQ(flash.size, 40000u);
    EXPECT_EQ(flash.download_bps, 921600u);
    EXPECT_TRUE(flash.erase_nvm);
    // The model works out its CRC from the bytes it took, and the driver's function gets the
    // original image. Equal values show that both sides use the same algorithm, not just that the
    // model sent an ACK.
    EXPECT_EQ(flash.crc_computed, teseo_fw_image_crc(image.data(), image.size()));
    // The options record after the sync answer's ACK: 20 bytes with the size, CRC and NVM area.
    const std::string written = sim::gnss::receiver_written();
    // The first 0xA3 is the right one because the image, whose random bytes may hold more of them,
    // is sent after the options.
    const size_t at = written.find('\xA3');
    ASSERT_NE(at, std::string::npos);
    dx_image_options_t options;
    // Copied out, because a position inside a string has no alignment a struct could be read at.
    // This works only while dx_image_options_t has the very layout that is sent.
    std::memcpy(&options, written.data() + at + 1, sizeof options);
    EXPECT_EQ(options.erase_nvm, 1);
    // The speed travels as a code, not as bits per second: 4 goes with the 921600 checked in
    // flash.download_bps above.
    EXPECT_EQ(options.baud_rate, 4);
    EXPECT_EQ(options.firmware_size, 40000u);
    EXPECT_EQ(options.firmware_crc, flash.crc_computed);
    EXPECT_EQ(options.nvm_address_offset, 0x100000u);
    EXPECT_EQ(options.nvm_size, 0x90000u);
    // Back to NMEA: polling again and sentences counted.
    EXPECT_TRUE(gnss_input_poll_enabled());
    nmea_io_stats_t before, now;
    gnss_stats_get(&before);
    EXPECT_TRUE(gnss_link::wait_for([&] {
        gnss_stats_get(&now);
        return now.rx_nmea_sentence_cnt > before.rx_nmea_sentence_cnt + 1;
    }, 30));
}

TEST_F(TeseoFwUpdate, BootLoaderFaults) {
    // One row per fault: what the boot loader does wrong, whether the update runs in recovery
    // mode, the result, and a piece of log naming the step that failed. The log matters because
    // most faults share VLTR_ERR_PROTOCOL and the code alone wouldn't tell them apart.
    struct Case {
        const char* name;
        sim::gnss::BootLoaderSettings boot;
        int recovery;
        vltr_rc_t rc;
        const char* log;
    };
    // Starts from default settings and applies one change, so a row shows just its own fault.
    auto boot = [](auto change) {
        sim::gnss::BootLoaderSettings b;
        change(b);
        return b;
    };
    // The stray byte in sync appears twice on purpose: normal mode gives up with a protocol error,
    // while recovery mode skips it and completes.
    const Case cases[] = {
        {"NACK after the last chunk", boot([](auto& b) { b.nack_at = FlasherStep::kCrc; }), 0, VLTR_ERR_PROTOCOL,
         "Firmware update failed - CRC error"},
        {"NACK of chunk 2", boot([](auto& b) { b.nack_at = FlasherStep::kChunk; b.nack_chunk = 2; }), 0,
         VLTR_ERR_PROTOCOL, "Writing firmware image failed (rc=15)"},
        {"NACK of the options", boot([](auto& b) { b.nack_at = FlasherStep::kOptions; }), 0, VLTR_ERR_PROTOCOL,
         "Writing firmware image options failed (rc=15)"},
        {"NACK of the NVM erase", boot([](auto& b) { b.nack_at = FlasherStep::kEraseNvm; }), 0, VLTR_ERR_PROTOCOL,
         "Erasing flash areas failed (rc=15)"},
        {"FWUPGRADEERROR", boot([](auto& b) { b.fwupgrade_error = true; }), 0, VLTR_ERR_PROTOCOL,
         "Entering firmware update mode failed (rc=15)"},
        {"stray byte in sync, normal mode", boot([](auto& b) { b.stray_byte_in_sync = true; }), 0,
         VLTR_ERR_PROTOCOL, "Sync with device failed (rc=15)"},
        {"stray byte in sync, recovery mode", boot([](auto& b) { b.stray_byte_in_sync = true; }), 1, VLTR_OK,
         "Teseo firmware update completed successfully!"},
        {"noise after the reset, recovery mode", boot([](auto& b) { b.noise_after_reset = true; }), 1, VLTR_OK,
         "Teseo firmware update completed successfully!"},
        // More bytes than the reply queue holds, while the update sleeps after the last chunk's ACK.
        {"600 bytes after the CRC verdict", boot([](auto& b) { b.bytes_after_crc = 600; }), 0, VLTR_OK,
         "Received CRC ACK"},
    };
    // 20000 bytes are a chunk of 16384 and one of 3616, so there is a chunk 2 to refuse.
    const std::string image = image_of(20000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh receiver per row, since a failed update may leave the old one in its boot
        // loader. The cleared log also matters: two rows expect the same success text.
        receiver_talking(teseo(c.boot));
        gnss_teseo_fw_update_params_t p = params(image, c.recovery);
        EXPECT_EQ(gnss_teseo_fw_update(&p), c.rc);
        EXPECT_TRUE(logged(c.log)) << log_text();
        if (c.boot.fwupgrade_error) {
            // Only the request went out: no byte of the flasher protocol.
            EXPECT_EQ(sim::gnss::receiver_written(), "$PSTMFWUPGRADE\r\n");
        }
        // Both recovery rows expect success, so the flash must hold the whole image in spite of
        // the disturbance.
        if (c.recovery) {
            EXPECT_EQ(sim::gnss::receiver_flash().image, image);
        }
    }
}

TEST_F(TeseoFwUpdate, RefusedBeforeAnythingIsSent) {
    receiver_talking(teseo());
    const std::string image = image_of(1000);
    struct Case {
        uart_speed_bps_t nmea, download;
        vltr_rc_t rc;
        const char* log;
    } cases[] = {
        {230400, 300, VLTR_ERR_NOT_SUPPORTED, "Unsupported download speed: 300"},
        {300, 921600, VLTR_ERR_NOT_SUPPORTED, "Unsupported NMEA speed: 300"},
    };
    // Only one of the two speeds is wrong in each row, so the message shows which of them was
    // refused.
    for (const Case& c : cases) {
        gnss_teseo_fw_update_params_t p = params(image);
        p.nmea_speed_bps = c.nmea;
        p.download_speed_bps = c.download;
        EXPECT_EQ(gnss_teseo_fw_update(&p), c.rc);
        EXPECT_TRUE(logged(c.log)) << c.log;
    }
    gnss_teseo_fw_update_params_t p = params(image);
    p.fw_image = nullptr;
    EXPECT_EQ(gnss_teseo_fw_update(&p), VLTR_ERR_INVALID_ARG);
    EXPECT_EQ(gnss_teseo_fw_update(nullptr), VLTR_ERR_INVALID_ARG);
    // Checked once after all four refusals, so a byte sent by any of them would show here.
    EXPECT_EQ(sim::gnss::receiver_written(), "");
    EXPECT_TRUE(gnss_input_poll_enabled());
}

// The feeder's sentences since `from` in what the receiver took, checksums checked.
std::vector<std::string> feeder_sentences(size_t from) {
    // `from` is a byte offset into everything written since the receiver started; 0 takes all
    // sentences.
    const std::string written = sim::gnss::receiver_written();
    std::vector<std::string> out;
    for (size_t at = written.find("$PSTMDRSENMSG,", from); at != std::string::npos;
         at = written.find("$PSTMDRSENMSG,", at + 1)) {
        const size_t end = written.find("\r\n", at);
        // The feeder may be in the middle of a sentence. An unfinished one is left out, and a
        // later call finds it whole.
        if (end == std::string::npos) break;
        const std::string s = written.substr(at, end - at);
        const size_t star = s.find('*');
        unsigned sum = 0;
        // The NMEA checksum is the XOR of the characters between '$' and '*', so the loop starts
        // at 1 and stops before the star. It stays within a byte, hence exactly two hex digits.
        for (size_t i = 1; i < star; ++i) sum ^= static_cast<unsigned char>(s[i]);
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", sum);
        EXPECT_EQ(s.substr(star + 1), hex) << s;
        // Returned with the '$' but without star and checksum, so the tests can compare plain
        // text.
        out.push_back(s.substr(0, star));
    }
    return out;
}

size_t count_of(const std::vector<std::string>& v, const std::string& s) { return size_t(std::count(v.begin(), v.end(), s)); }

TEST_F(TeseoFwUpdate, DeadReckoningFeeds) {
    receiver_talking(teseo());
    // The range sets the gyro's scale: -1000 to 1000 maps onto 0 to 65535. Static, so the pointers
    // in the config stay valid while the feeder runs.
    static const sensor_value_params_t gyro{SENSOR_UNITS_RADPS, -1000, 1000, 1};
    static const sensor_value_params_t wheels{SENSOR_UNITS_MPS, -100, 100, 1};
    gnss_teseo_sou_config_t bad = {GNSS_TESEO_SOU_OPERATING_MODE_NA, &gyro, &wheels, {40, 0}};
    EXPECT_EQ(gnss_teseo_sou_init(&bad), VLTR_ERR_NOT_SUPPORTED);
    // Mode 20 needs both sensors described, so a null wheel range is refused; the same config
    // passes once it is filled in.
    gnss_teseo_sou_config_t config = {GNSS_TESEO_SOU_OPERATING_MODE_20, &gyro, nullptr, {40, 0}};
    EXPECT_EQ(gnss_teseo_sou_init(&config), VLTR_ERR_INVALID_ARG);
    config.wheels_speed_params_ptr = &wheels;
    ASSERT_EQ(gnss_teseo_sou_init(&config), VLTR_OK);

    // No feeds: reverse 0 each period, and both missing counters grow with the periods.
    teseo_sou_stats_t stats;
    ASSERT_TRUE(gnss_link::wait_for([&] { return count_of(feeder_sentences(0), "$PSTMDRSENMSG,2,0,0") >= 5; }, 30));
    ASSERT_EQ(teseo_sou_stats_get(&stats), VLTR_OK);
    // At least and not exactly 5, because the feeder goes on between the wait and the reading.
    EXPECT_GE(stats.gyro_1axis_data_na_cnt, 5u);
    EXPECT_GE(stats.wheels_speed_data_na_cnt, 5u);
    // 32768 is the middle of the scale, what a gyro value of 0 would give. A period without feeds
    // must not report it as a measurement.
    EXPECT_EQ(count_of(feeder_sentences(0), "$PSTMDRSENMSG,4,0,32768"), 0u);
    ASSERT_EQ(teseo_sou_stats_reset(), VLTR_OK);

    // The test runner is more urgent than the feeder, so a period's feeds never split.
    struct Case {
        // Feeds of one period are averaged: 100 and 300 give 200, and (200 + 1000) / 2000 * 65535
        // = 39321. Wheel speeds lose their sign first, so -5 and -7 give 6. Values outside the
        // gyro range are held at its ends: -2000 sends 0, 2000 sends 65535.
        std::vector<sensor_value_t> gyro;
        std::vector<sensor_wheels_speed_t> wheels;
        int reverse;
        // sent[0] is the reverse message and sent[1] the one the wait looks for, so sent[1] must
        // be a sentence that periods without feeds don't send.
        std::vector<std::string> sent;
    } cases[] = {
        {{100, 300}, {}, 0, {"$PSTMDRSENMSG,2,0,0", "$PSTMDRSENMSG,4,0,39321"}},
        {{}, {{-5, 7, 0, 0}}, 1, {"$PSTMDRSENMSG,2,0,1", "$PSTMDRSENMSG,18,0,5,7"}},
        {{-2000}, {{-5, 7, 0, 0}, {-7, 9, 0, 0}}, 0, {"$PSTMDRSENMSG,2,0,0", "$PSTMDRSENMSG,4,0,0", "$PSTMDRSENMSG,18,0,6,8"}},
        {{2000}, {}, 0, {"$PSTMDRSENMSG,2,0,0", "$PSTMDRSENMSG,4,0,65535"}},
    };
    for (const Case& c : cases) {
        const size_t from = sim::gnss::receiver_written().size();
        // Just after a period's sentences: the feeds land in the next period.
        const size_t before = feeder_sentences(0).size();
        ASSERT_TRUE(gnss_link::wait_for([&] { return feeder_sentences(0).size() > before; }, 10));
        for (sensor_value_t g : c.gyro) EXPECT_EQ(gnss_teseo_sou_gyro_1axis_data_feed(g), VLTR_OK);
        for (const sensor_wheels_speed_t& w : c.wheels) EXPECT_EQ(gnss_teseo_sou_wheels_speed_data_feed(&w), VLTR_OK);
        EXPECT_EQ(gnss_teseo_sou_reverse_gear_data_feed(c.reverse), VLTR_OK);
        ASSERT_TRUE(gnss_link::wait_for([&] { return count_of(feeder_sentences(from), c.sent[1]) == 1; }, 10)) << c.sent[1];
        const std::vector<std::string> got = feeder_sentences(from);
        const auto at = std::find(got.begin(), got.end(), c.sent[1]);
        // The reverse message comes just before the match, so there must be an element at `at -
        // 1`.
        ASSERT_GE(at - got.begin(), 1);
        // The period's messages in order 2, 4, 18.
        EXPECT_EQ(std::vector<std::string>(at - 1, at - 1 + long(c.sent.size())), c.sent);
    }
    // One missing wheel is enough to refuse the whole feed.
    const sensor_wheels_speed_t missing{SENSOR_VALUE_NA, 3, 0, 0};
    EXPECT_EQ(gnss_teseo_sou_wheels_speed_data_feed(&missing), VLTR_ERR_DOMAIN);
    EXPECT_EQ(gnss_teseo_sou_gyro_1axis_data_feed(SENSOR_VALUE_NA), VLTR_ERR_DOMAIN);
    ASSERT_EQ(teseo_sou_stats_get(&stats), VLTR_OK);
    // From the -2000 and 2000 rows, one each; the refused SENSOR_VALUE_NA adds to neither.
    EXPECT_EQ(stats.gyro_1axis_scaling_underflow_cnt, 1u);
    EXPECT_EQ(stats.gyro_1axis_scaling_overflow_cnt, 1u);

    // An update stops the feeder and starts it again after.
    const std::string image = image_of(3000);
    gnss_teseo_fw_update_params_t p = params(image);
    ASSERT_EQ(gnss_teseo_fw_update(&p), VLTR_OK);
    EXPECT_TRUE(logged("Teseo SOU state changed to: stopped"));
    EXPECT_TRUE(logged("Teseo SOU state changed to: started"));
    // Otherwise its sentences would turn up in receiver_written() of a test that runs later.
    teseo_sou_stop();
}

}  // namespace
