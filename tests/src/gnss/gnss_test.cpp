// The GNSS layer and the Teseo driver against the Teseo model on UART 1: refusals before and
// at start, the firmware version (asked, cached, unanswered), the reset commands byte for byte,
// the hardware reset pulse, and the watchdog over a receiver that falls silent.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "gnss/gnss.h"
#include "gnss/gnss_hw_reset.h"
#include "sim_clock.h"
#include "log_capture.h"
#include "tests/support/gnss_link.h"

namespace {

size_t count_logged(const std::string& text) {
    size_t n = 0;
    for (const std::string& line : log_capture::lines) n += line.find(text) != std::string::npos;
    return n;
}

gnss_config_t config(gnss_model_t model, int wd) {
    return {model, user_gnss_hw_reset, wd, {63, 0}, "/dev/uart1", 230400, "$XXGLL", "$PSTMCPU", {5, 0},
            nav_data_publish, nullptr};
}

sim::gnss::Settings teseo(bool answer = true, const std::string& version = "BINIMG_4.6.8.1_ARM") {
    sim::gnss::Settings s;
    s.loop = true;
    s.rate = 1.0;
    s.version = version;
    s.answer_version = answer;
    return s;
}

double seconds_now() { return double(sim::clock::now_ns()) / 1e9; }

// Before the layer starts, and the models it refuses; the last case starts it.
class Gnss : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        gnss_link::attach_uart1(230400);
        gnss_config_t na = config(GNSS_MODEL_NA, 1);
        ASSERT_EQ(gnss_init(&na), VLTR_OK);
        nmea_io_stats_t stats;
        coord_ego_t offset{1, 2, 3};
        EXPECT_EQ(gnss_stats_get(&stats), VLTR_ERR_INVALID_STATE);
        EXPECT_EQ(gnss_input_poll_start(), VLTR_ERR_INVALID_STATE);
        EXPECT_EQ(gnss_antenna_offset_set(&offset), VLTR_ERR_INVALID_STATE);
        char buf[16];
        size_t size = sizeof buf;
        EXPECT_EQ(gnss_fw_version_get(buf, &size, &gnss_default_wait), VLTR_ERR_INVALID_STATE);
        gnss_reset_params_t warm{GNSS_RESET_TYPE_SW, GNSS_START_TYPE_WARM, 0};
        EXPECT_EQ(gnss_reset(&warm, nullptr), VLTR_ERR_INVALID_STATE);
        for (gnss_model_t m : std::initializer_list<gnss_model_t>{GNSS_MODEL_UBLOX_MAX_7, GNSS_MODEL_UBLOX_MAX_M8, 4}) {
            gnss_config_t c = config(m, 1);
            EXPECT_EQ(gnss_init(&c), VLTR_ERR_NOT_SUPPORTED) << int(m);
        }

        ASSERT_TRUE(sim::gnss::receiver_start(teseo(false)));
        gnss_config_t c = config(GNSS_MODEL_STMICRO_TESEO_II, 1);
        ASSERT_EQ(gnss_init(&c), VLTR_OK);
        EXPECT_EQ(gnss_init(&c), VLTR_OK);
        EXPECT_EQ(count_logged("GNSS is already initialized"), 1u);
        EXPECT_TRUE(gnss_input_poll_enabled());
        started_s = seconds_now();
    }
    static double started_s;
};
double Gnss::started_s;

TEST_F(Gnss, FirmwareVersionAskedOnceThenCached) {
    char buf[80];
    size_t size = sizeof buf;
    // The model does not answer: the request goes out and the wait runs out after its second.
    const double t0 = seconds_now();
    EXPECT_EQ(gnss_fw_version_get(buf, &size, &gnss_default_wait), VLTR_ERR_TIMEOUT);
    EXPECT_GE(seconds_now() - t0, 0.99);
    EXPECT_NE(sim::gnss::receiver_written().find("$PSTMGETPAR,2500\r\n"), std::string::npos);
    EXPECT_EQ(gnss_fw_version_get(buf, &size, nullptr), VLTR_ERR_UNSPECIFIED);
    size = 1;
    EXPECT_EQ(gnss_fw_version_get(buf, &size, &gnss_default_wait), VLTR_ERR_INVALID_ARG);

    ASSERT_TRUE(sim::gnss::receiver_start(teseo(true, "TESEO_5.8.13")));
    // Asked once the new receiver talks: its answer never joins a sentence the old one broke off.
    nmea_io_stats_t before, now;
    ASSERT_EQ(gnss_stats_get(&before), VLTR_OK);
    ASSERT_TRUE(gnss_link::wait_for([&] {
        gnss_stats_get(&now);
        return now.rx_nmea_sentence_cnt > before.rx_nmea_sentence_cnt + 1;
    }, 30));
    size = sizeof buf;
    ASSERT_EQ(gnss_fw_version_get(buf, &size, &gnss_default_wait), VLTR_OK);
    EXPECT_STREQ(buf, "TESEO_5.8.13");
    EXPECT_EQ(size, 13u);

    // Cached: a new receiver with another text is not asked.
    ASSERT_TRUE(sim::gnss::receiver_start(teseo(true, "OTHER")));
    size = sizeof buf;
    ASSERT_EQ(gnss_fw_version_get(buf, &size, nullptr), VLTR_OK);
    EXPECT_STREQ(buf, "TESEO_5.8.13");
    EXPECT_EQ(sim::gnss::receiver_written(), "");
    size = 5;
    EXPECT_EQ(gnss_fw_version_get(buf, &size, nullptr), VLTR_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(count_logged("Buffer is too small, version string length: 13"), 1u);
}

TEST_F(Gnss, ResetCommandsByteForByte) {
    struct Case {
        gnss_reset_params_t params;
        vltr_rc_t rc;
        const char* sent;
    } cases[] = {
        {{GNSS_RESET_TYPE_SW, GNSS_START_TYPE_COLD, 0x1F}, VLTR_OK, "$PSTMCOLD,15\r\n$PSTMSRR\r\n"},
        {{GNSS_RESET_TYPE_GNSS_ONLY, GNSS_START_TYPE_WARM, 0}, VLTR_OK, "$PSTMWARM\r\n"},
        {{GNSS_RESET_TYPE_SW, GNSS_START_TYPE_HOT, 0}, VLTR_OK, "$PSTMHOT\r\n$PSTMSRR\r\n"},
        {{GNSS_RESET_TYPE_GNSS_ONLY, GNSS_START_TYPE_HOT, 1}, VLTR_ERR_NOT_SUPPORTED, ""},
        {{GNSS_RESET_TYPE_SW, GNSS_START_TYPE_WARM, 4}, VLTR_ERR_NOT_SUPPORTED, ""},
        {{GNSS_RESET_TYPE_NA, GNSS_START_TYPE_HOT, 0}, VLTR_ERR_INVALID_ARG, ""},
        {{GNSS_RESET_TYPE_SW, GNSS_START_TYPE_NA, 0}, VLTR_ERR_INVALID_ARG, ""},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(sim::gnss::receiver_start(teseo()));
        EXPECT_EQ(gnss_reset(&c.params, nullptr), c.rc) << c.sent;
        EXPECT_EQ(sim::gnss::receiver_written(), c.sent);
    }
    // The hardware reset is the board's 10 ms pulse on GPIO 16, and no command.
    gnss_reset_params_t hw{GNSS_RESET_TYPE_HW, GNSS_START_TYPE_COLD, 0};
    EXPECT_EQ(gnss_reset(&hw, nullptr), VLTR_OK);
    EXPECT_EQ(sim::gnss::receiver_written(), "");
    // 20 ticks of 500 us: a tick sleep starts within a tick, so it lasts 19 to 20 ticks.
    const auto resets = sim::gnss::receiver_resets();
    ASSERT_EQ(resets.size(), 1u);
    EXPECT_GE(resets[0].low_ms, 9.4);
}

TEST_F(Gnss, AntennaOffsetIsTakenWholeOrNotAtAll) {
    coord_ego_t a{0.5, -0.25, 1.0}, out{};
    ASSERT_EQ(gnss_antenna_offset_set(&a), VLTR_OK);
    coord_ego_t bad{2.0, NAN, 3.0};
    EXPECT_EQ(gnss_antenna_offset_set(&bad), VLTR_ERR_INVALID_ARG);
    ASSERT_EQ(gnss_antenna_offset_get(&out), VLTR_OK);
    EXPECT_EQ(out.x_m, 0.5);
    EXPECT_EQ(out.y_m, -0.25);
    EXPECT_EQ(out.z_m, 1.0);
    nmea_address_t e10, e1;
    ASSERT_EQ(gnss_cycle_enders_get(&e10, &e1), VLTR_OK);
    EXPECT_EQ(e1.type, NMEA_TYPE_PROPRIETARY);
    EXPECT_EQ(e1.formatter, NMEA_FORMATTER_STM_CPU);
    EXPECT_EQ(e10.formatter, NMEA_FORMATTER_GLL);
}

// Runs last: the watchdog over the whole story of a receiver that falls silent.
TEST_F(Gnss, WatchdogResetsASilentReceiverFiveTimesThenWaits) {
    ASSERT_TRUE(sim::gnss::receiver_start(teseo()));
    // With polling stopped nothing is reset, however long the receiver is silent.
    ASSERT_EQ(gnss_input_poll_stop(), VLTR_OK);
    sim::gnss::receiver_fall_silent(sim::gnss::Silence::kForGood);
    gnss_link::wait_for([] { return false; }, 7);
    EXPECT_TRUE(sim::gnss::receiver_resets().empty());
    EXPECT_EQ(count_logged("No change in RX NMEA counter!"), 0u);

    // Polling again, after the start's grace: a warning and a reset each 2 s tick, five in all,
    // then the warning that gives up and no more.
    ASSERT_TRUE(sim::gnss::receiver_start(teseo()));
    ASSERT_EQ(gnss_input_poll_start(), VLTR_OK);
    ASSERT_TRUE(gnss_link::wait_for([] { return gnss_wd_state_get() == GNSS_WD_STATE_OK; }, 60));
    sim::gnss::receiver_fall_silent(sim::gnss::Silence::kForGood);
    ASSERT_TRUE(gnss_link::wait_for([] { return count_logged("GNSS HW reset attempts maxed out at 5") == 1; }, 120));
    EXPECT_EQ(count_logged("No change in RX NMEA counter!"), 6u);
    for (int i = 1; i <= 5; ++i)
        EXPECT_EQ(count_logged("GNSS HW reset attempt " + std::to_string(i) + "/5"), 1u) << i;
    auto resets = sim::gnss::receiver_resets();
    ASSERT_EQ(resets.size(), 5u);
    for (size_t i = 0; i < resets.size(); ++i) {
        EXPECT_GE(resets[i].low_ms, 9.4) << i;
        if (i) EXPECT_NEAR(resets[i].at_s - resets[i - 1].at_s, 2.0, 0.5) << i;
    }
    gnss_link::wait_for([] { return false; }, 5);
    EXPECT_EQ(sim::gnss::receiver_resets().size(), 5u);

    // Sentences come back: watching starts again, and a receiver silent until its next reset
    // is brought back by one.
    ASSERT_TRUE(sim::gnss::receiver_start(teseo()));
    ASSERT_TRUE(gnss_link::wait_for([] { return gnss_wd_state_get() == GNSS_WD_STATE_OK; }, 60));
    sim::gnss::receiver_fall_silent(sim::gnss::Silence::kUntilReset);
    ASSERT_TRUE(gnss_link::wait_for([] { return count_logged("No change in RX NMEA counter!") == 7; }, 60));
    ASSERT_TRUE(gnss_link::wait_for([] { return sim::gnss::receiver_resets().size() == 1; }, 10));
    nmea_io_stats_t before, after;
    gnss_stats_get(&before);
    ASSERT_TRUE(gnss_link::wait_for([&] { gnss_stats_get(&after); return after.rx_nmea_sentence_cnt > before.rx_nmea_sentence_cnt; }, 10));
    gnss_link::wait_for([] { return false; }, 5);
    EXPECT_EQ(sim::gnss::receiver_resets().size(), 1u);
    EXPECT_EQ(count_logged("GNSS HW reset attempt 2/5"), 1u);   // only the first round's
}

}  // namespace
