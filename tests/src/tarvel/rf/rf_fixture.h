// Shared by the RF driver's tests: the models mapped, interrupts and the I2C master running, the
// transceiver model in its power-on state, and the I2C frames it logged.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sim_chip.h"
#include "sim_mavrin.h"
#include "tarvel/cpu/reset.h"
#include "tarvel/i2c/i2c.h"
#include "tarvel/irq/irq.h"

namespace rf_test {

struct RfTest : ::testing::Test {
    static void SetUpTestSuite() {
        static bool up = false;
        if (up) return;
        up = true;
        sim::chip::install_models();
        tarvel_vic_init();
        arm_low_level_init();
        ASSERT_EQ(sys_init_i2c(), VLTR_OK);
    }
    void SetUp() override { sim::board::mavrin_reset(); }
};

// The logged transfers as text, one per frame: "w 10 34 00" or "r 12 34".
inline std::vector<std::string> frames() {
    std::vector<std::string> out;
    for (const sim::board::MavrinTransfer& t : sim::board::mavrin_log_take()) {
        std::string s = t.read ? "r" : "w";
        for (uint8_t b : t.bytes) {
            char hex[4];
            std::snprintf(hex, sizeof hex, " %02X", b);
            s += hex;
        }
        out.push_back(s);
    }
    return out;
}

// Whether the kernel holds a thread of that name.
inline bool thread_named(const char* name) {
    TX_THREAD* t = _tx_thread_created_ptr;
    for (ULONG i = 0; t && i < _tx_thread_created_count; ++i, t = t->tx_thread_created_next)
        if (std::strcmp(t->tx_thread_name, name) == 0) return true;
    return false;
}

}  // namespace rf_test
