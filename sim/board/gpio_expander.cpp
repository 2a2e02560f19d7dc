// The PCA9554A GPIO expander model on the I2C bus.

#include <array>
#include <atomic>
#include <mutex>

#include "sim_gpio_expander.h"
#include "sim_i2c.h"

namespace {

// Models one expander chip whose pin levels are worked out from its registers at each read. On the
// bus, a start makes the next written byte choose a register, and later writes and reads use that
// choice. Tests set the outside levels and look at pins or registers through the free functions at
// the end, which share the single model; mu_ guards the registers between the two sides.
constexpr uint8_t kAddress = 0x38;
enum : unsigned { kInput = 0, kOutput = 1, kPolarity = 2, kConfig = 3 };

class Pca9554a final : public sim::i2c::Slave {
public:
    void reset() {
        std::lock_guard<std::mutex> g(mu_);
        regs_ = {0, 0xFF, 0x00, 0xFF};
        pointer_ = 0;
        outside_ = 0xFF;
    }
    // Leaves pointer_ alone, so a read after a repeated start gets the register chosen before it.
    bool i2c_start(bool) override {
        first_ = true;
        return !fail_.load();
    }
    bool i2c_write(uint8_t byte) override {
        std::lock_guard<std::mutex> g(mu_);
        if (first_) {
            // The mask keeps the index inside regs_: byte 0x05 selects register 1.
            pointer_ = byte & 3u;
            first_ = false;
        } else if (pointer_ != kInput) {
            regs_[pointer_] = byte;   // the input port is read-only
        }
        return true;
    }
    uint8_t i2c_read() override {
        std::lock_guard<std::mutex> g(mu_);
        return pointer_ == kInput ? uint8_t(levels() ^ regs_[kPolarity]) : regs_[pointer_];
    }
    uint8_t pins() {
        std::lock_guard<std::mutex> g(mu_);
        return levels();
    }
    uint8_t reg(unsigned r) {
        std::lock_guard<std::mutex> g(mu_);
        return r == kInput ? uint8_t(levels() ^ regs_[kPolarity]) : regs_[r & 3u];
    }
    void set_inputs(uint8_t v) {
        std::lock_guard<std::mutex> g(mu_);
        outside_ = v;
    }
    std::atomic<bool> fail_{false};

private:
    // A set configuration bit makes the pin an input. Configuration F0, output 05 and outside AF
    // give A0 | 05 = A5. Callers hold mu_.
    uint8_t levels() const { return uint8_t((regs_[kConfig] & outside_) | (~regs_[kConfig] & regs_[kOutput])); }
    std::mutex mu_;
    std::array<uint8_t, 4> regs_{0, 0xFF, 0x00, 0xFF};
    unsigned pointer_ = 0;
    uint8_t outside_ = 0xFF;
    bool first_ = true;
};

Pca9554a& model() {
    static Pca9554a m;
    return m;
}

}  // namespace

namespace sim::board {

void gpio_expander_attach() {
    model().reset();
    // reset does not touch the fault switch, so it is cleared here.
    model().fail_ = false;
    sim::i2c::attach(kAddress, &model());
}
void gpio_expander_set_inputs(uint8_t levels) { model().set_inputs(levels); }
uint8_t gpio_expander_pins() { return model().pins(); }
uint8_t gpio_expander_register(unsigned reg) { return model().reg(reg); }
void gpio_expander_fail(bool on) { model().fail_ = on; }

}  // namespace sim::board
