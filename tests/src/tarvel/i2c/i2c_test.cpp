// I2C master driver over the controller model and a register-file slave: register writes and
// reads, absent and refusing slaves, a hung bus ended by the time-out, a slave slow on the host
// past the time-out, argument checks.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "chip_bus.h"
#include "sim_chip.h"
#include "sim_clock.h"
#include "tarvel/cpu/reset.h"
#include "tarvel/irq/irq.h"
#include "sim_i2c.h"
#include "tarvel/i2c/i2c.h"
#include "tests/support/busy_cpu.h"
#include "tx_api.h"

namespace {

// A device of 256 byte registers: the first byte written selects the register, later bytes
// write from there on; reads go on from the selected register.
class RegisterFile final : public sim::i2c::Slave {
public:
    bool i2c_start(bool read) override {
        first_ = !read;
        return true;
    }
    bool i2c_write(uint8_t byte) override {
        std::lock_guard<std::mutex> g(mu_);
        // The bus held up on the host, as a busy host may hold up the model's work.
        if (int ms = stall_ms_.exchange(0)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            if (TX_SEMAPHORE* s = after_stall_.exchange(nullptr)) tx_semaphore_put(s);
        }
        if (first_) pointer_ = byte;
        else if (refuse_data_) return false;
        else regs_[pointer_++] = byte;
        first_ = false;
        return true;
    }
    uint8_t i2c_read() override {
        std::lock_guard<std::mutex> g(mu_);
        return regs_[pointer_++];
    }
    void i2c_stop() override { stops_++; }
    bool i2c_holds_clock() override { return holds_clock_; }

    uint8_t reg(uint8_t r) {
        std::lock_guard<std::mutex> g(mu_);
        return regs_[r];
    }
    std::atomic<int> stops_{0};
    std::atomic<bool> holds_clock_{false};
    std::atomic<bool> refuse_data_{false};
    std::atomic<int> stall_ms_{0};   // the next byte written stalls the bus this long on the host
    std::atomic<TX_SEMAPHORE*> after_stall_{nullptr};   // put as the stall ends

private:
    std::mutex mu_;
    std::array<uint8_t, 256> regs_{};
    uint8_t pointer_ = 0;
    bool first_ = false;
};

constexpr i2c_slave_address_t kAddress = 0x48;
constexpr uint32_t kStatusReg = 0x41031C04;
RegisterFile chip;

// The stop condition ends a little after the transfer's result is back.
bool bus_idle() {
    for (int i = 0; i < 20 && chip_read32(kStatusReg) != 0; ++i) tx_thread_sleep(1);
    return chip_read32(kStatusReg) == 0;
}

struct I2cTest : ::testing::Test {
    static void SetUpTestSuite() {
        sim::chip::install_models();
        tarvel_vic_init();
        arm_low_level_init();
        sim::i2c::attach(kAddress, &chip);
        i2c_driver_config_t bad{402};
        ASSERT_EQ(i2c_driver_init(&bad), VLTR_ERR_INVALID_ARG);
        ASSERT_EQ(i2c_driver_init(nullptr), VLTR_ERR_INVALID_ARG);
        ASSERT_EQ(sys_init_i2c(), VLTR_OK);
    }
};

}  // namespace

TEST_F(I2cTest, ControllerIsSetUpOnceWithItsDivisor) {
    EXPECT_EQ(chip_read32(0x41031C14), 1u | (400u >> 1));
    EXPECT_EQ(chip_read32(0x41031C1C), 0u);
    EXPECT_EQ(chip_read32(0x41031C0C) & 0x04u, 0x04u);
    i2c_driver_config_t again{400};
    EXPECT_EQ(i2c_driver_init(&again), VLTR_ERR_INVALID_STATE);
}

TEST_F(I2cTest, RegisterWriteThenRegisterReadStoresExactlyTheBytesAsked) {
    const uint8_t write[] = {0x10, 0xAB, 0xCD, 0xEF};
    int stops = chip.stops_;
    ASSERT_EQ(i2c_pio_send(kAddress, write, sizeof write, 0), VLTR_OK);
    EXPECT_EQ(chip.reg(0x10), 0xAB);
    EXPECT_EQ(chip.reg(0x12), 0xEF);

    const uint8_t select[] = {0x11};
    uint8_t got[3] = {0, 0, 0x5A};
    ASSERT_EQ(i2c_pio_send(kAddress, select, 1, I2C_FLAG_READ_FOLLOWS), VLTR_OK);
    ASSERT_EQ(i2c_pio_receive(kAddress, got, 2, 0), VLTR_OK);
    EXPECT_EQ(got[0], 0xCD);
    EXPECT_EQ(got[1], 0xEF);
    EXPECT_EQ(got[2], 0x5A) << "a byte beyond the length was stored";
    EXPECT_TRUE(bus_idle());
    EXPECT_EQ(chip.stops_ - stops, 3) << "every transfer ends with a stop";
}

TEST_F(I2cTest, BusFaultsComeBackAsCodes) {
    uint8_t buf[2] = {1, 2};
    EXPECT_EQ(i2c_pio_send(0x21, buf, 2, 0), VLTR_ERR_NOT_FOUND) << "absent slave, send";
    EXPECT_TRUE(bus_idle()) << "the bus is left stopped";
    EXPECT_EQ(i2c_pio_receive(0x21, buf, 2, 0), VLTR_ERR_INVALID_STATE) << "absent slave, receive";
    chip.refuse_data_ = true;
    EXPECT_EQ(i2c_pio_send(kAddress, buf, 2, 0), VLTR_ERR_INVALID_STATE) << "data byte refused";
    chip.refuse_data_ = false;
    EXPECT_EQ(i2c_pio_send(kAddress, buf, 2, 0), VLTR_OK);
}

TEST_F(I2cTest, HungBusEndsInTimeOutAndIsFreedForTheNextTransfer) {
    const uint8_t write[] = {0x20, 0x77};
    chip.holds_clock_ = true;
    ULONG t0 = tx_time_get();
    EXPECT_EQ(i2c_pio_send(kAddress, write, sizeof write, 0), VLTR_ERR_TIMEOUT);
    EXPECT_GE(tx_time_get() - t0, ULONG(I2C_TRANSFER_TIMEOUT_BASE_TICKS));
    uint8_t got = 0;
    EXPECT_EQ(i2c_pio_receive(kAddress, &got, 1, 0), VLTR_ERR_TIMEOUT);
    chip.holds_clock_ = false;
    ASSERT_EQ(i2c_pio_send(kAddress, write, sizeof write, 0), VLTR_OK);
    EXPECT_EQ(chip.reg(0x20), 0x77);
}

// A bus phase held up on the host for longer than the driver's time-out gives no time-out: the
// phase has ended before the driver starts to wait.
TEST_F(I2cTest, APhaseHeldUpPastTheTimeOutStillCompletesTheTransfer) {
    const uint8_t write[] = {0x40, 0x5C};
    ULONG t0 = tx_time_get();
    chip.stall_ms_ = 300;   // 600 ticks, three times the time-out
    EXPECT_EQ(i2c_pio_send(kAddress, write, sizeof write, 0), VLTR_OK);
    EXPECT_EQ(chip.reg(0x40), 0x5C);
    tx_thread_sleep(1);
    EXPECT_GE(tx_time_get() - t0, 590u) << "the unit's time stood still during the stall";
}

// The same with a busy thread made ready as the held-up phase ends: the rest of the transfer
// still runs before the driver waits, so the busy thread delays nothing into a time-out.
TEST_F(I2cTest, AHeldUpPhaseEndingAsTheCpuGetsBusyStillCompletesTheTransfer) {
    test_busy_cpu::BusyCpu busy(40);   // put as the stall ends
    const uint8_t write[] = {0x41, 0x6D};
    chip.after_stall_ = busy.go();
    chip.stall_ms_ = 300;   // 600 ticks, three times the time-out
    EXPECT_EQ(i2c_pio_send(kAddress, write, sizeof write, 0), VLTR_OK);
    EXPECT_EQ(chip.reg(0x41), 0x6D);
    EXPECT_TRUE(bus_idle());
}

TEST_F(I2cTest, TransfersOfTwoThreadsTakeTheBusInTurn) {
    static TX_THREAD other;
    static TX_SEMAPHORE other_done;
    alignas(16) static unsigned char stack[16 * 1024];
    static vltr_rc_t other_rc;
    ASSERT_EQ(tx_semaphore_create(&other_done, "other done", 0), TX_SUCCESS);
    // Less urgent than the test thread: it runs while the test thread waits for its transfer,
    // and its own transfer has to wait for the bus.
    ASSERT_EQ(tx_thread_create(&other, "other I2C user",
                               [](ULONG) {
                                   static const uint8_t w[] = {0x31, 0x22};
                                   other_rc = i2c_pio_send(kAddress, w, sizeof w, 0);
                                   tx_semaphore_put(&other_done);
                               },
                               0, stack, sizeof stack, 33, 33, TX_NO_TIME_SLICE, TX_AUTO_START),
              TX_SUCCESS);
    const uint8_t mine[] = {0x30, 0x11};
    EXPECT_EQ(i2c_pio_send(kAddress, mine, sizeof mine, 0), VLTR_OK);
    ASSERT_EQ(tx_semaphore_get(&other_done, 2000), TX_SUCCESS);
    EXPECT_EQ(other_rc, VLTR_OK);
    EXPECT_EQ(chip.reg(0x30), 0x11);
    EXPECT_EQ(chip.reg(0x31), 0x22);
}

TEST_F(I2cTest, ArgumentFaultsAreRefusedBeforeTheBusIsTouched) {
    uint8_t buf[1] = {0};
    ASSERT_TRUE(bus_idle());
    int stops = chip.stops_;
    EXPECT_EQ(i2c_pio_send(0x80, buf, 1, 0), VLTR_ERR_NOT_SUPPORTED);
    EXPECT_EQ(i2c_pio_receive(0x80, buf, 1, 0), VLTR_ERR_NOT_SUPPORTED);
    EXPECT_EQ(i2c_pio_send(kAddress, nullptr, 1, 0), VLTR_ERR_INVALID_ARG);
    EXPECT_EQ(i2c_pio_receive(kAddress, nullptr, 1, 0), VLTR_ERR_INVALID_ARG);
    EXPECT_EQ(i2c_pio_receive(kAddress, buf, 0, 0), VLTR_ERR_INVALID_ARG);
    EXPECT_EQ(chip.stops_, stops);
}
