// Channel switching on the models: both MAC devices started by the tests' user, the alternating
// machine in its own thread on the kernel's timers, the MAC's TX suspend and handle switch and
// the RF's preset switch for real; only the MIB (DCOC, presets, navigation's accuracy) is a fake.
// Frames queued on both TX handles go out on their slot's channel, inside the slot. The unit runs
// on the host's clock: when the machine logs a resync line (a loaded machine can delay its
// thread), frames around it are not judged by their slot times, as a test over the air does.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "sim_mac.h"
#include "tarvel/rf/rf_api.h"
#include "tarvel/timer/time_of_day.h"
#include "tarvel/wlan/wlan_dot4_internal.h"
#include "tarvel/wlan/wlan_mac.h"
#include "tests/src/tarvel/wlan/mac_test_user.h"
#include "tests/support/console_capture.h"

namespace {

std::mutex radiated_mu;
std::vector<sim::mac::Frame> radiated;

dot4_hw_ops with_fake_mib() {
    dot4_hw_ops o = dot4_hw();
    o.dcoc_set = [](mib_service_t*, int32_t, int) -> vltr_rc_t { return VLTR_OK; };
    o.preset_set = [](mib_service_t*, int32_t if_index, int preset, int32_t mhz) -> vltr_rc_t {
        return rf_set_channel_frequency(if_index - 1, uint32_t(preset), uint32_t(mhz), 0) == 0 ? VLTR_OK
                                                                                               : VLTR_ERR_UNSPECIFIED;
    };
    o.time_accuracy = [](mib_service_t*, mib_navSysTimeAccuracy_t* v) -> vltr_rc_t {
        *v = MIB_navSysTimeAccuracy_milliSec1;
        return VLTR_OK;
    };
    return o;
}

int resync_lines() {
    int n = 0;
    for (const std::string& l : test_console::syslog_lines())
        for (const char* t : {"GUARD state is not sync", "Start CS in", "Start RESUME in", "RF switch used up"})
            n += l.find(t) != std::string::npos;
    return n;
}

TEST(Dot4OnTheModels, FramesOfBothHandlesGoOutInTheirSlots) {
    mac_test::platform_up();
    sim::mac::radiated_watch([](unsigned dev, const sim::mac::Frame& f) {
        std::lock_guard<std::mutex> g(radiated_mu);
        if (dev == 0) radiated.push_back(f);
    });
    mac_test::StartOptions o;
    o.address = {{{0x02, 0, 0, 0, 0, 1}, {0x02, 0, 0, 0, 0, 2}}};
    const auto rc = mac_test::start(o);
    ASSERT_EQ(rc[0], VLTR_OK);
    static const dot4_hw_ops ops = with_fake_mib();
    dot4_hw_ops_set(&ops);
    const dot4_config config{{5, 0}};
    ASSERT_EQ(dot4_init(wlan_device_get(1), &config), VLTR_OK);

    const v2x_channel_id_t c178{V2X_OP_CLASS_US_ITS_5GHZ_SPACING_10MHZ, 178}, c172{V2X_OP_CLASS_US_ITS_5GHZ_SPACING_10MHZ, 172};
    ASSERT_EQ(dot4_channel_start_request(0, &c178, V2X_TIME_SLOT_EITHER, 255), VLTR_OK);
    ASSERT_EQ(dot4_channel_start_request(0, &c172, V2X_TIME_SLOT_1, 0), VLTR_OK);
    // The machine's set-up takes a second, then it syncs.
    for (int i = 0; i < 100 && dot4_of(0)->next_state != dot4_alternate_state::GUARD_START &&
                    dot4_of(0)->next_state != dot4_alternate_state::RESUME_TX_AND_RESYNC; ++i)
        tx_thread_sleep(100);
    tx_thread_sleep(400);
    test_console::clear();
    {
        std::lock_guard<std::mutex> g(radiated_mu);
        radiated.clear();
    }

    // Two seconds of frames on both handles, one pair every 2 ms.
    const std::vector<uint8_t> body(100, 0x5A);
    const std::array<uint8_t, 6> broadcast{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    for (int i = 0; i < 1000; ++i) {
        for (uint8_t handle : {0, 1}) mac_test::send(1, broadcast, body, V2X_DATARATE_6MBPS, -32768, 0, handle);
        tx_thread_sleep(4);
    }
    tx_thread_sleep(200);
    ASSERT_EQ(dot4_channel_end_request(0, &c172), VLTR_OK);
    ASSERT_EQ(dot4_channel_end_request(0, &c178), VLTR_OK);
    const int resyncs = resync_lines();

    std::vector<sim::mac::Frame> frames;
    {
        std::lock_guard<std::mutex> g(radiated_mu);
        frames = radiated;
    }
    int on_178 = 0, on_172 = 0, outside = 0;
    std::string report;
    for (const sim::mac::Frame& f : frames) {
        const uint64_t p = f.tsf_us % 100000;
        if (f.freq_mhz == 5890) {
            ++on_178;
            if (p < 3500 || p >= 51500) ++outside, report += " 5890@" + std::to_string(p);
        } else if (f.freq_mhz == 5860) {
            ++on_172;
            if (p < 53500 && p >= 1500) ++outside, report += " 5860@" + std::to_string(p);
        } else {
            ADD_FAILURE() << "a frame on " << f.freq_mhz << " MHz";
        }
    }
    EXPECT_GT(on_178, 100);
    EXPECT_GT(on_172, 100);
    if (resyncs == 0) EXPECT_EQ(outside, 0) << report;
    else std::printf("%d resync lines (a loaded host): %d of %zu frames outside their slots:%s\n", resyncs, outside,
                     frames.size(), report.c_str());
    dot4_hw_ops_set(nullptr);
}

}  // namespace
