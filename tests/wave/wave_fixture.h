// A started stack on the recording stand-in for each test: the radio glue starts once per
// process, the stack anew for every test.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/console_capture.h"
#include "tests/wave/v2x_standin.h"
#include "tx_api.h"
#include "wave/dot3_api.h"
#include "wave/dot3_hal.h"
#include "wave/dot4_wave.h"

class WaveStack : public ::testing::Test {
protected:
    void SetUp() override {
        static bool radio_started = false;
        if (!radio_started) ASSERT_EQ(wave_init(), VLTR_OK);
        radio_started = true;
        v2x_standin::reset();
        wme_wsm_queue_limit_set(64);
        dot3_init();
        test_console::clear();
        v2x_standin::reset();
    }
    void TearDown() override {
        v2x_standin::air(false);
        dot3_exit();
    }

    // Waits (up to 10 s of the unit's ticks) until `done` holds.
    template <class F>
    static bool eventually(F&& done) {
        for (int i = 0; i < 20000; ++i) {
            if (done()) return true;
            tx_thread_sleep(1);
        }
        return done();
    }

    // The console lines that begin with `prefix`.
    static std::vector<std::string> lines_with(const std::string& prefix) {
        std::vector<std::string> out;
        const std::string& text = test_console::output();
        for (size_t at = 0; at < text.size();) {
            size_t end = text.find('\n', at);
            if (end == std::string::npos) end = text.size();
            std::string line = text.substr(at, end - at);
            if (line.rfind(prefix, 0) == 0) out.push_back(line);
            at = end + 1;
        }
        return out;
    }
};

// A WSMP frame for `psid` with a one-octet length.
inline std::vector<uint8_t> wsmp_frame(uint8_t psid, std::vector<uint8_t> data) {
    std::vector<uint8_t> frame = {0x03, 0x00, psid, static_cast<uint8_t>(data.size())};
    frame.insert(frame.end(), data.begin(), data.end());
    return frame;
}
