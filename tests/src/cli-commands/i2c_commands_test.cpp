// i2c_write and i2c_read on the I2C driver over the controller model, against a slave that
// records every transfer: the byte layout on the bus and what the commands print. The shell's
// print is replaced by a recorder.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "cli-commands/cli_commands.h"
#include "print_recorder.h"
#include "sim_chip.h"
#include "sim_i2c.h"
#include "tarvel/i2c/i2c.h"
#include "tarvel/irq/irq.h"
#include "tarvel/cpu/reset.h"

namespace {

// Records the bytes of each write transfer; reads answer from a fixed pattern.
class Recorder final : public sim::i2c::Slave {
public:
    bool i2c_start(bool read) override {
        std::lock_guard<std::mutex> g(mu_);
        if (!read) transfers_.emplace_back();
        return true;
    }
    bool i2c_write(uint8_t byte) override {
        std::lock_guard<std::mutex> g(mu_);
        transfers_.back().push_back(byte);
        return true;
    }
    uint8_t i2c_read() override { return uint8_t(0xA0 + next_++); }
    std::vector<std::vector<uint8_t>> transfers() {
        std::lock_guard<std::mutex> g(mu_);
        return transfers_;
    }
    void clear() {
        std::lock_guard<std::mutex> g(mu_);
        transfers_.clear();
        next_ = 0;
    }

private:
    std::mutex mu_;
    std::vector<std::vector<uint8_t>> transfers_;
    uint8_t next_ = 0;
};

Recorder slave;

// The handler's lines; the slave's record starts afresh.
std::vector<std::string> run(print_recorder::Handler handler, const char* path, std::vector<std::string> words) {
    slave.clear();
    return print_recorder::run(handler, path, std::move(words));
}

struct I2cCommands : ::testing::Test {
    static void SetUpTestSuite() {
        sim::chip::install_models();
        tarvel_vic_init();
        arm_low_level_init();
        sim::i2c::attach(0x50, &slave);
        ASSERT_EQ(sys_init_i2c(), VLTR_OK);
    }
};

TEST_F(I2cCommands, WriteSendsTheRegisterByteThenTheDataBytes) {
    struct Case {
        std::string data, size;
        std::vector<uint8_t> bus;
    };
    const Case cases[] = {
        {"12345", "3", {0x20, 0x01, 0x23, 0x45}},   // an odd text: its leading digit alone
        {"a1b2", "2", {0x20, 0xA1, 0xB2}},
        {"a1b2c3", "2", {0x20, 0xA1, 0xB2}},        // stops after size bytes
        {"7", "1", {0x20, 0x07}},
    };
    for (const Case& c : cases) {
        const auto lines = run(cli_cmd_i2c_write, "i2c_write", {"50", "20", c.data, c.size});
        EXPECT_EQ(lines, (std::vector<std::string>{"write arguments OK iter = 1",
                                                   "Write[" + c.size + " bytes] success from reg_addr[0x20]"}))
            << c.data;
        EXPECT_EQ(slave.transfers(), std::vector<std::vector<uint8_t>>{c.bus}) << c.data;
    }
    EXPECT_EQ(run(cli_cmd_i2c_write, "i2c_write", {"50", "20", "12"}),
              std::vector<std::string>{"Failed! I2C write needs 4 arguments, got 3. Please try again."});
    EXPECT_TRUE(slave.transfers().empty());
}

TEST_F(I2cCommands, ReadSelectsTheRegisterThenReadsSizeBytes) {
    const auto lines = run(cli_cmd_i2c_read, "i2c_read", {"50", "2a", "2"});
    EXPECT_EQ(lines, (std::vector<std::string>{"Read success from reg_addr[0x2a] value:", "byte[0], value[a0]",
                                               "byte[1], value[a1]"}));
    EXPECT_EQ(slave.transfers(), std::vector<std::vector<uint8_t>>{{0x2a}});
    EXPECT_EQ(run(cli_cmd_i2c_read, "i2c_read", {"50", "2a", "1"}),
              std::vector<std::string>{"Read success from reg_addr[0x2a] value[0xa0]"});
}

}  // namespace
