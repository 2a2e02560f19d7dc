// GNSS UART bridge over the GPIO model. The bridge never returns, so each case runs it in a
// child process; a host thread there plays the PC and the receiver on the pins and ends the
// child with the verdict.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "chip_bus.h"
#include "sim_chip.h"
#include "tarvel/cpu/reset.h"
#include "tarvel/gpio_uart_bridge/gpio_uart_bridge.h"

namespace {

// Judges the bridge from outside, by the levels and direction bits of its pins. Each case passes
// run_bridge a configuration, an action and an observer. The observer polls the pins from its own
// thread while the bridge holds the test thread, and its verdict becomes the exit code the parent
// checks: 0 for success, 1 for a failed observation, 2 if the bridge came back. Observers wait for
// the preparation steps first and check the copying last, as copying begins once those steps are
// over.
constexpr gpio_num_t kAntiWd = 20, kReset = 16, kProgram = 17;
constexpr gpio_num_t kGpsTx = 9, kGpsRx = 12, kConsoleTx = 8, kConsoleRx = 11;

// Only the anti-watchdog and program pins vary between cases. The 0 after kReset and the 1 after
// the program pin match the levels the observers expect during reset and in programming mode.
gpio_uart_bridge_config_t board(gpio_num_t anti_wd, gpio_num_t program) {
    return {anti_wd,       kReset,     0,          program,    1,          kGpsTx,     kGpsRx,     kConsoleTx,
            kConsoleRx,    IOMUX_TXD_1, IOMUX_RXD_1, IOMUX_TXD_0, IOMUX_RXD_0, IOMUX_SOR_6, IOMUX_SOR_7};
}

// Reads the pin's direction bit in its controller: pin 17 is bit 1 of 0x41102400. A set bit means
// output.
bool is_output(gpio_num_t pin) { return chip_read32(0x41100000 + (pin / 8) * 0x1000 + 0x400) & (1u << (pin % 8)); }

// Waits up to two seconds for `cond`.
bool eventually(const std::function<bool()>& cond) {
    // The condition is tried before the first sleep, so one that already holds costs no wait.
    for (int i = 0; i < 2000; ++i) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Both directions copy levels once the loop runs.
bool copies_levels() {
    using sim::chip::gpio_drive;
    using sim::chip::gpio_level;
    // Going high, low and high again forces changes on both outputs, so a line that merely rested
    // at the wanted level cannot pass.
    for (bool level : {true, false, true}) {
        gpio_drive(kGpsRx, level);
        if (!eventually([&] { return gpio_level(kConsoleTx) == level; })) return false;
        gpio_drive(kConsoleRx, level);
        if (!eventually([&] { return gpio_level(kGpsTx) == level; })) return false;
    }
    return true;
}

// In the child: runs `observe` on a host thread, which ends the process with its verdict, and
// the bridge on the test thread.
[[noreturn]] void run_bridge(gpio_uart_bridge_config_t config, uint32_t action, std::function<bool()> observe) {
    // The models must be in place before the calls below reach the chip.
    sim::chip::install_models();
    tarvel_vic_init();
    arm_low_level_init();
    gpio_uart_bridge_config_set(&config);
    // Started before the bridge, which does not give the thread back. The lambda holds its own
    // copy of `observe`, and _Exit ends the process without running destructors under the busy
    // bridge.
    std::thread([observe] { std::_Exit(observe() ? 0 : 1); }).detach();
    gpio_uart_bridge_start(action);
    std::_Exit(2);  // a preparation step failed
}

struct GpioUartBridgeTest : ::testing::Test {
    // In this style the child runs the test binary afresh instead of going on from a fork of a
    // process that may have threads.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

}  // namespace

TEST_F(GpioUartBridgeTest, BridgeOnlyCopiesWithoutTouchingTheReset) {
    // The direction bits are read after the copying is seen, when any reset step would already
    // have made its pin an output.
    EXPECT_EXIT(run_bridge(board(GPIO_NUM_NONE, kProgram), BRIDGE_ONLY,
                           [] { return copies_levels() && !is_output(kReset) && !is_output(kProgram); }),
                ::testing::ExitedWithCode(0), "");
}

TEST_F(GpioUartBridgeTest, ActionTwoSkipsTheResetLikeBridgeOnly) {
    EXPECT_EXIT(run_bridge(board(GPIO_NUM_NONE, kProgram), 2, [] { return copies_levels() && !is_output(kReset); }),
                ::testing::ExitedWithCode(0), "");
}

TEST_F(GpioUartBridgeTest, ResetHoldsTheReceiverForASecondThenBridges) {
    EXPECT_EXIT(run_bridge(board(GPIO_NUM_NONE, kProgram), BRIDGE_WITH_RESET,
                           [] {
                               using sim::chip::gpio_level;
                               bool held = eventually([] { return is_output(kReset) && !gpio_level(kReset); });
                               // The clock starts when a poll first sees the reset low, slightly
                               // after it fell, so the measured time comes out short; the limit is
                               // therefore 800 ms and not a full second.
                               auto t0 = std::chrono::steady_clock::now();
                               bool released = eventually([] { return gpio_level(kReset); });
                               auto held_for = std::chrono::steady_clock::now() - t0;
                               return held && released && held_for > std::chrono::milliseconds(800) &&
                                      !is_output(kProgram) && copies_levels();
                           }),
                ::testing::ExitedWithCode(0), "");
}

TEST_F(GpioUartBridgeTest, ProgrammingModeWithAndWithoutItsPin) {
    EXPECT_EXIT(run_bridge(board(GPIO_NUM_NONE, kProgram), BRIDGE_WITH_RESET_AND_PROG,
                           [] {
                               // Direction and level are checked together, since a high level on
                               // an input would not show that the bridge drives the pin.
                               auto programming = [] { return is_output(kProgram) && sim::chip::gpio_level(kProgram); };
                               return eventually(programming) &&
                                      eventually([] { return sim::chip::gpio_level(kReset); }) && copies_levels();
                           }),
                ::testing::ExitedWithCode(0), "");
    // Program pin not fitted: the receiver is reset, without programming mode.
    EXPECT_EXIT(run_bridge(board(GPIO_NUM_NONE, GPIO_NUM_NONE), BRIDGE_WITH_RESET_AND_PROG,
                           [] {
                               // The low reset must be seen first: the pin may read high before
                               // the reset has begun, and the wait for its release would then pass
                               // at once.
                               return eventually([] { return is_output(kReset) && !sim::chip::gpio_level(kReset); }) &&
                                      eventually([] { return sim::chip::gpio_level(kReset); }) &&
                                      !is_output(kProgram) && copies_levels();
                           }),
                ::testing::ExitedWithCode(0), "");
}

TEST_F(GpioUartBridgeTest, AntiWatchdogLineToggles) {
    EXPECT_EXIT(run_bridge(board(kAntiWd, GPIO_NUM_NONE), BRIDGE_ONLY,
                           [] {
                               int changes = 0;
                               bool last = sim::chip::gpio_level(kAntiWd);
                               // Samples every 100 microseconds or slower and stops at four
                               // changes, more than the single change that setting up the pin
                               // might cause. Toggles between two samples can go unseen, so the
                               // count is a lower bound.
                               for (int i = 0; i < 2000 && changes < 4; ++i) {
                                   bool now = sim::chip::gpio_level(kAntiWd);
                                   changes += now != last;
                                   last = now;
                                   std::this_thread::sleep_for(std::chrono::microseconds(100));
                               }
                               return changes >= 4 && copies_levels();
                           }),
                ::testing::ExitedWithCode(0), "");
}
