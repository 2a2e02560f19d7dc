// RX IQ calibration: the search's order of points, the correction's register format, and the
// calibration on both devices started on the models, against the PHY's EVM model (hidden
// imbalance, samples held back, a zero nbin product) with what it must put back.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "log_capture.h"
#include "sim_chip.h"
#include "sim_mac.h"
#include "sim_mavrin.h"
#include "tarvel/phy/phy.h"
#include "tarvel/rf/grfi.h"
#include "tarvel/rf/mavrin_cal.h"
#include "tarvel/rf/mavrin_rx_iq.h"
#include "tarvel/wlan/wlan_mib.h"
#include "tests/src/tarvel/wlan/wlan_init_devices.h"

namespace rx_iq_test {
namespace {

TEST(RxIqSearch, PointsAlternateOutwardUntilBothSidesCloseOrTheRangeEnds) {
    struct Step {
        float x, y, next;   // next NaN: the search is over
    };
    const float nan = std::nanf("");
    struct Case {
        const char* name;
        float min, max;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"the right side closes after +1.5, then the left goes on alone until it closes",
         -10, 10,
         {{0, 0, 0.5f}, {0.5f, -0.1f, -0.5f}, {-0.5f, -0.05f, 1.0f}, {1.0f, -0.2f, -1.0f}, {-1.0f, -0.1f, 1.5f},
          {1.5f, 0.5f, -1.5f}, {-1.5f, -0.15f, -2.0f}, {-2.0f, 0.2f, nan}}},
        {"a next point beyond the range ends the search", -1, 1,
         {{0, 0, 0.5f}, {0.5f, -1, -0.5f}, {-0.5f, -1, 1.0f}, {1.0f, -2, -1.0f}, {-1.0f, -2, nan}}},
    };
    for (const Case& c : cases) {
        rx_iq_stats s = rx_iq_stats_fresh();
        s.x_min = c.min;
        s.x_max = c.max;
        s.y_max_diff_allowed = 0.2f;
        s.search_dir = 1;
        s.search_dir_opt = 3;
        for (const Step& st : c.steps) {
            float next = 0;
            rx_iq_add_stats_point(&s, st.x, st.y, &next);
            if (std::isnan(st.next))
                EXPECT_TRUE(std::isnan(next)) << c.name << ": after " << st.x << " got " << next;
            else
                EXPECT_FLOAT_EQ(next, st.next) << c.name << ": after " << st.x;
        }
    }
}

uint32_t phy(int dev, uint32_t reg) {
    uint32_t v = 0;
    read_phy_reg(phy_base_get(dev), reg, &v);
    return v;
}

// The correction as the EVM model reads it back: {phase degrees, amplitude dB}.
std::pair<double, double> correction(int dev) {
    const double ratio = (phy(dev, 332) & 0x3FF) / 256.0;
    const auto v = int64_t(int32_t(phy(dev, 333)));
    const int64_t k = std::llround(double(v) / 65536.0);
    return {std::atan(-double(v - k * 65536) / (ratio * 8192.0)) * 180.0 / M_PI, 10 * std::log10(ratio)};
}

TEST(RxIqApply, PhaseAndAmplitudeGoIntoTheRegistersAsAnArithmeticSum) {
    wlan_init_test::platform_up();
    struct Case {
        double phase, amp;
        uint32_t r332, r333;
    };
    // A positive phase gives a negative s, which borrows from round(k) in the upper half.
    const Case cases[] = {{2.0, 0.3, 274, 0x2004FECD}, {-2.0, 0.0, 256, 0x2005011E}};
    for (const Case& c : cases) {
        mavrin_apply_phase_amplitude(1, c.phase, c.amp);
        EXPECT_EQ(phy(1, 332), c.r332) << c.phase;
        EXPECT_EQ(phy(1, 333), c.r333) << c.phase;
    }
}

// A medium that counts what reaches the air.
struct CountingMedium : sim::mac::Medium {
    std::atomic<int> radiated{0};
    void radiate(const sim::mac::Frame&) override { ++radiated; }
    uint64_t busy_until_ns(unsigned) override { return 0; }
};

// What the calibration of device d must put back.
struct Restored {
    std::array<uint16_t, 2> modes;
    int dcoc_enabled;
    std::array<uint16_t, 6> dcoc_regs;
    uint32_t tx_signals;
    std::array<uint32_t, 4> tx_iq;
    bool operator==(const Restored&) const = default;
};

class RxIq : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        wlan_init_test::init_and_start();
        sim::mac::medium_set(&medium);
        sim::mac::radiated_watch([](unsigned, const sim::mac::Frame&) { ++sent; });
    }
    static void TearDownTestSuite() {
        sim::mac::radiated_watch(nullptr);
        sim::mac::medium_set(nullptr);
    }
    void SetUp() override { log_capture::lines.clear(); }

    static Restored snapshot(int d) {
        Restored r{};
        mib_service_t* s = nullptr;
        EXPECT_EQ(mib_default_service_get(&s), VLTR_OK);
        r.modes = {sim::board::mavrin_register(0, 0x12), sim::board::mavrin_register(0, 0x1A)};
        EXPECT_EQ(mib_get_wlanDcocEnabled(s, d + 1, &r.dcoc_enabled), VLTR_OK);
        const std::array<uint8_t, 6> regs = {0x70, 0x74, 0x76, 0x78, 0x7C, 0x7E};
        for (size_t i = 0; i < regs.size(); ++i)
            r.dcoc_regs[i] = sim::board::mavrin_register(d ? 0x13 : 0x10, regs[i]);
        r.tx_signals = grfi_tx_signals_get(wlan_rf_channel_t(1 - d));
        r.tx_iq = {phy(0, 330), phy(0, 331), phy(1, 330), phy(1, 331)};
        return r;
    }

    static bool logged(const std::string& part) {
        return std::any_of(log_capture::lines.begin(), log_capture::lines.end(),
                           [&](const std::string& l) { return l.find(part) != std::string::npos; });
    }

    static inline CountingMedium medium;
    static inline std::atomic<int> sent{0};
};

TEST_F(RxIq, FindsTheHiddenImbalanceWithinAStepAndPutsTheRestBack) {
    for (int d : {0, 1}) {
        const Restored before = snapshot(d);
        const int sent_before = sent;
        ASSERT_EQ(mavrin_rx_iq_calibrate(d), 0) << d;
        const auto [phase, amp] = correction(d);
        const auto [hidden_phase, hidden_amp] = sim::chip::phy_iq_imbalance(unsigned(d));
        EXPECT_LE(std::fabs(phase - hidden_phase), 0.5) << "device " << d << " phase " << phase;
        EXPECT_LE(std::fabs(amp - hidden_amp), 0.1 + 1e-6) << "device " << d << " amplitude " << amp;
        EXPECT_TRUE(snapshot(d) == before) << d;
        EXPECT_GT(sent - sent_before, 30 * 10) << "the other device's test frames";
        EXPECT_EQ(sim::board::mavrin_register(d ? 0x13 : 0x10, 0x40), 0x0105);
    }
    EXPECT_EQ(medium.radiated, 0) << "test frames on the air";
}

// Without EVM samples every phase point is measured again until the search's 30 s are over.
TEST_F(RxIq, AZeroNbinProductRepeatsThePointUntilTheLimit) {
    const Restored before = snapshot(0);
    sim::chip::phy_evm_nbin_zero(0, true);
    const auto start = std::chrono::steady_clock::now();
    const int rc = mavrin_rx_iq_calibrate(0);
    sim::chip::phy_evm_nbin_zero(0, false);
    EXPECT_EQ(rc, 8);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(29));
    EXPECT_TRUE(logged("Phase minimize process failed"));
    EXPECT_TRUE(snapshot(0) == before);
    EXPECT_DOUBLE_EQ(correction(0).first, 0.0) << "the point measured again";
}

// EVM samples gone once the amplitude search has begun (332 leaves 0 dB): its points are
// measured again rather than scored as NaN, until its own 30 s are over.
TEST_F(RxIq, AnAmplitudePointWithoutSamplesIsMeasuredAgain) {
    std::atomic<bool> stop{false};
    std::thread watcher([&] {
        while (!stop && sim::chip::phy_register(0, 332) != 256) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        while (!stop && sim::chip::phy_register(0, 332) == 256) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        sim::chip::phy_evm_nbin_zero(0, true);
    });
    const int rc = mavrin_rx_iq_calibrate(0);
    stop = true;
    watcher.join();
    sim::chip::phy_evm_nbin_zero(0, false);
    EXPECT_EQ(rc, 8);
    EXPECT_TRUE(logged("Amplitude minimize process failed"));
    EXPECT_FALSE(logged("Phase minimize process failed"));
}

// Samples held back after the first point: the collections time out, and a timed-out point is
// measured again rather than scored from the earlier point's statistics.
TEST_F(RxIq, ATimedOutMeasurementIsNotScored) {
    const Restored before = snapshot(1);
    sim::chip::phy_evm_hold(1, 45);
    const int rc = mavrin_rx_iq_calibrate(1);
    sim::chip::phy_evm_hold(1, -1);
    EXPECT_EQ(rc, 8);
    EXPECT_TRUE(logged("Unexpected RXOOB status 3 for channel 1"));
    EXPECT_TRUE(snapshot(1) == before);
    EXPECT_NEAR(correction(1).first, 0.5, 0.01) << "the second point, measured again";
}

}  // namespace
}  // namespace rx_iq_test
