// Model of the I2S transmitter: clock and transmit control, and the left and right data FIFOs,
// which ask the DMA controller for samples (request inputs 31 and 30) while the transmitter is
// enabled. The bytes written are kept for tests.

#include <mutex>
#include <utility>
#include <vector>

#include "sim_bus.h"
#include "sim_dma.h"
#include "sim_i2s.h"

namespace {

// Samples arrive through one static device: the DMA controller's thread asks dma_request before an
// item, then stores it through the write methods, which append its bytes to the left or right
// vector until take empties that side. One mutex guards the registers, the hold flag and both
// vectors, because the DMA thread runs alongside the other callers.
constexpr uint32_t kBase = 0x41038000;
constexpr uint32_t kSize = 0x20;
constexpr uint32_t kClock = 0x00, kTransmit = 0x08, kLeft = 0x0C, kRight = 0x10;
constexpr uint32_t kTransmitEnable = 1u << 0;
constexpr unsigned kLeftInput = 31, kRightInput = 30;

class I2s final : public sim::bus::Device, public sim::chip::DmaRequester {
public:
    uint32_t read32(uint32_t offset) override {
        std::lock_guard<std::mutex> g(mu_);
        if (offset == kClock) return clock_;
        if (offset == kTransmit) return transmit_;
        return 0;
    }
    void write32(uint32_t offset, uint32_t value) override { write(offset, value, 4); }
    void write16(uint32_t offset, uint16_t value) override { write(offset, value, 2); }
    void write8(uint32_t offset, uint8_t value) override { write(offset, value, 1); }

    // Asked again before every item, with the controller's own lock released, so a hold or a
    // cleared enable bit stops the flow within a pass.
    bool dma_request(unsigned input) override {
        std::lock_guard<std::mutex> g(mu_);
        return (transmit_ & kTransmitEnable) && !held_ && (input == kLeftInput || input == kRightInput);
    }

    std::vector<uint8_t> take(bool left) {
        std::lock_guard<std::mutex> g(mu_);
        // The exchange leaves the chosen vector empty, so each byte is handed out once.
        return std::exchange(left ? left_ : right_, {});
    }

    void hold(bool h) {
        std::lock_guard<std::mutex> g(mu_);
        held_ = h;
    }

private:
    void write(uint32_t offset, uint32_t value, unsigned bytes) {
        std::lock_guard<std::mutex> g(mu_);
        switch (offset & ~3u) {
            case kClock: clock_ = value; break;
            case kTransmit: transmit_ = value; break;
            case kLeft:
            case kRight: {
                std::vector<uint8_t>& fifo = (offset & ~3u) == kLeft ? left_ : right_;
                // Low byte first: a 16-bit write of 0x1234 appends 0x34, then 0x12. Nothing bounds
                // the vector, which grows until taken.
                for (unsigned i = 0; i < bytes; ++i) fifo.push_back(uint8_t(value >> (8 * i)));
                break;
            }
            default: break;
        }
    }

    std::mutex mu_;
    uint32_t clock_ = 0, transmit_ = 0;
    bool held_ = false;
    std::vector<uint8_t> left_, right_;
};

I2s& transmitter() {
    static I2s m;
    return m;
}

}  // namespace

namespace sim::chip {

void i2s_install() {
    sim::bus::map(kBase, kSize, &transmitter(), "I2S transmitter");
    hdmac_requester_set(kLeftInput, &transmitter());
    hdmac_requester_set(kRightInput, &transmitter());
}

std::vector<uint8_t> i2s_take_samples(bool left) { return transmitter().take(left); }

void i2s_hold(bool held) {
    transmitter().hold(held);
    // Wakes a waiting DMA thread, so a released hold is noticed before its 200-microsecond poll
    // runs out.
    hdmac_kick();
}

}  // namespace sim::chip
