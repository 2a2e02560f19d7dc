// wlan_init on the models: both device records configured from the record, the random
// addresses, the start-up dummy frame over a recording V2X service, and the clock setter that
// wlan_init installs writing both TSF counters at the next PPS edge once the MACs run.
#include <gtest/gtest.h>

#include <sys/time.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "log_capture.h"
#include "sim_chip.h"
#include "tarvel/crypto/rng_hw.h"
#include "tarvel/rf/rf_ops.h"
#include "tarvel/timer/time_of_day.h"
#include "tarvel/wlan/wlan_init.h"
#include "v2x_service_fake.h"
#include "wlan_init_devices.h"

namespace wlan_init_test {
namespace {

// Matches a substring of a captured line, so callers can leave out the variable end of a message.
bool logged(const std::string& part) {
    return std::any_of(log_capture::lines.begin(), log_capture::lines.end(),
                       [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

// The set-up runs once for the suite and not per test, so the device state that one test leaves is
// what the next one starts from.
class WlanInit : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        platform_up();
        ASSERT_EQ(rng_hw_init(), VLTR_OK);
    }
};

// The tests run in order on one pair of devices: configured, then the dummy frame, then started.
TEST_F(WlanInit, ConfiguresBothDevicesFromTheRecord) {
    const timeval early{1700000000, 0};
    EXPECT_NE(fw::settimeofday(&early, nullptr), 0);   // no setter before wlan_init

    wlan_config_t c = wlan_config_defaults();
    wlan_config_board_values_apply(&c);
    // Only device 1 is given an address, so device 0 shows the generated one. The other overrides
    // are likewise made on one device at a time, which shows that the two records are filled
    // independently.
    c.if_config[1].wlan_mac = {{0x02, 0x11, 0x22, 0x35, 0x44, 0x55}};
    c.if_config[0].tx_rate = 24;
    c.if_config[1].rf_params.tx_power_dbm8 = 120;
    c.if_config[1].priority = 21;
    ASSERT_EQ(wlan_init(&c), VLTR_OK);

    const DeviceView a = device(0), b = device(1);
    // In the first octet bit 0 clear means unicast and bit 1 set means locally administered, so
    // the masked value must be 0x02.
    EXPECT_EQ(a.address[0] & 0x03, 0x02) << "unicast, locally administered";
    EXPECT_NE(a.address, (std::array<uint8_t, 6>{0x02, 0, 0, 0, 0, 0}));   // random
    EXPECT_EQ(b.address, (std::array<uint8_t, 6>{0x02, 0x11, 0x22, 0x35, 0x44, 0x55}));
    EXPECT_EQ(a.init_tx_rate, 24u);
    EXPECT_EQ(b.init_tx_rate, 12u);
    // Power is in eighths of a dBm: 160 is 20 dBm, and the 120 set for device 1 is 15 dBm.
    EXPECT_EQ(a.tx_power_dbm8, 160);
    EXPECT_EQ(b.tx_power_dbm8, 120);
    EXPECT_EQ(a.priority, 20);
    EXPECT_EQ(b.priority, 21);
    for (const DeviceView& d : {a, b}) {
        EXPECT_EQ(d.time_slice_us, 10000u);
        EXPECT_EQ(d.rf_disable, 0);
        EXPECT_EQ(d.override_sa, 0);
        EXPECT_EQ(d.filter_ucast, 1);
        EXPECT_EQ(d.qos, 1);
        EXPECT_EQ(d.tx_div, 0);
        EXPECT_EQ(d.arib, 0);
        EXPECT_EQ(d.bssid, (std::array<uint8_t, 6>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    }
    EXPECT_EQ(settimeofday_func, &_settimeofday_r);
}

TEST_F(WlanInit, DummyFrameGoesOutWithTheTransmitterSilenced) {
    uint32_t before = 0;
    ASSERT_EQ(rf_get_grfi_tx_signals(1, &before), 0);
    // The word must differ from the silenced value beforehand, or the checks at the send and after
    // it could not tell a change from none.
    ASSERT_NE(before, 0x80000000u);
    v2x_fake::reset();
    send_dummy_frame(2);
    ASSERT_EQ(v2x_fake::sent.size(), 1u);
    const v2x_fake::Sent& s = v2x_fake::sent[0];
    EXPECT_EQ(s.config.if_index, 2);
    EXPECT_EQ(s.config.protocol.frame_type, V2X_FRAME_TYPE_DATA);
    EXPECT_EQ(s.config.protocol.protocol_id, 0x0102u);
    // The explicit length of 10 takes in the terminating zero, so the body is nine digits and a
    // NUL.
    EXPECT_EQ(s.body, std::string("123456789", 10));
    // The fake recorded this word during the send itself; by the time send_dummy_frame returns,
    // the earlier value is back, as checked below.
    EXPECT_EQ(s.tx_signals_at_send, 0x80000000u);
    EXPECT_FALSE(s.waited);
    const eui48_t none{}, all{{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
    EXPECT_EQ(std::memcmp(&s.params.source_address, &none, 6), 0);
    EXPECT_EQ(std::memcmp(&s.params.dest_address, &all, 6), 0);
    EXPECT_EQ(s.params.user_priority, -128);
    EXPECT_EQ(s.params.channel_id.op_class, V2X_OP_CLASS_NA);
    EXPECT_EQ(s.params.channel_id.channel_num, 0);
    EXPECT_EQ(s.params.datarate, V2X_DATARATE_NA);
    EXPECT_EQ(s.params.power_dbm8, -80);
    EXPECT_EQ(s.params.expiry_time_ms, 0);
    uint32_t after = 0;
    ASSERT_EQ(rf_get_grfi_tx_signals(1, &after), 0);
    EXPECT_EQ(after, before);
    EXPECT_EQ(v2x_fake::sockets_deleted, 1);

    // Without a service nothing is opened.
    v2x_fake::reset();
    // The failed service lookup must end the call before a socket is opened, leaving only the log
    // line.
    v2x_fake::service_rc = VLTR_ERR_NOT_FOUND;
    log_capture::lines.clear();
    send_dummy_frame(1);
    EXPECT_TRUE(v2x_fake::sent.empty());
    EXPECT_EQ(v2x_fake::sockets_open, 0);
    EXPECT_TRUE(logged("send_dummy_frame: v2x_hw_service_get: "));
    v2x_fake::reset();
}

// The chosen time lies 1000 s after the 2004 epoch, and the TSF counts microseconds from that
// epoch. The setter only prepares the value; the counters take it at the edge, which begins the
// following second, so they then read from 1001 s and not 1000 s.
TEST_F(WlanInit, SettingTheTimeWritesBothTsfsAtTheNextPpsEdge) {
    ASSERT_TRUE(start_devices());   // the MAC start turns PPS mode on
    const uint64_t base = tai_usec_since_2004_to_posix_time(0);
    const timeval tv{time_t(base + 1000), 0};
    ASSERT_EQ(fw::settimeofday(&tv, nullptr), 0);
    // The window is ten seconds wide, so it would catch a counter written at once, whether with
    // the set second or the next.
    auto near_set_time = [](uint64_t t) { return t >= 1000'000'000u && t < 1010'000'000u; };
    for (int dev : {0, 1}) EXPECT_FALSE(near_set_time(tsf(dev))) << dev << ": " << tsf(dev);   // not before the edge
    sim::chip::tsf_pps_edge();
    for (int dev : {0, 1}) {
        // The one-second range allows for the counter running on between the edge and the read,
        // yet still rejects a value that is a whole second off.
        EXPECT_GE(tsf(dev), 1001'000'000u) << dev;
        EXPECT_LT(tsf(dev), 1002'000'000u) << dev;
    }
}

}  // namespace
}  // namespace wlan_init_test
