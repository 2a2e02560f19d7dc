// Shared by the register-model tests: every model mapped once, and a wait for a condition that a
// model's host thread brings about.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "chip_bus.h"
#include "sim_chip.h"

namespace sim_chip_test {

struct ModelTest : ::testing::Test {
    static void SetUpTestSuite() { sim::chip::install_models(); }
};

// Polls `done` until it holds or `bound` passes (a busy host slows a model's thread, never fails
// the test); true when it held.
template <typename Done>
bool wait_until(Done&& done, std::chrono::milliseconds bound = std::chrono::seconds(20)) {
    auto end = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

}  // namespace sim_chip_test
