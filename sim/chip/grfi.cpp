// Model of the radios' GRFI blocks (0x4100C000 and 0x4100E000, 0x2000 bytes each): storage, plus
// the software request. A write of 1 to 0x1F10 takes event 7's first sequence word (its index in
// the top byte of 0x1F04) and, when it is a command word, applies the transceiver command it
// points at to the transceiver model, GRFI 0 on channel A's port and GRFI 1 on B's: 8-bit
// commands from 0x0F0 (bit-reversed data | write << 8 | reg << 9), 16-bit ones from 0x1F30
// (bit-reversed reg << 1 | write in bits 15..8) with the bit-reversed data at 0x0F0. A read puts
// the value at 0x1F14 bits 8 up and sets bit 0 of the status 0x1FF8. Sequencing on MAC and PHY
// events, pins and delays come with the MAC's engines, which ask whether the transmit
// sequence's TX-signals word silences the transmitter.

#include <array>
#include <mutex>

#include "sim_bus.h"
#include "sim_chip.h"
#include "sim_mavrin.h"

namespace sim::chip {

namespace {

constexpr uint32_t kBase = 0x4100C000, kStride = 0x2000;
constexpr uint32_t kSwData = 0x0F0, kEventSeq0 = 0x1F00, kEventSeq1 = 0x1F04, kSwRequest = 0x1F10,
                   kReadData = 0x1F14, kWideCmd = 0x1F30, kStatus = 0x1FF8;
constexpr uint32_t kSignalWord = 0x80000000u;

uint32_t reverse(uint32_t v, unsigned bits) {
    uint32_t r = 0;
    for (unsigned i = 0; i < bits; ++i) r |= ((v >> i) & 1) << (bits - 1 - i);
    return r;
}

class Grfi final : public sim::bus::Device {
public:
    explicit Grfi(sim::board::MavrinPort port) : port_(port) {}

    uint32_t read32(uint32_t offset) override {
        std::lock_guard<std::mutex> g(mu_);
        return regs_[offset / 4];
    }

    void write32(uint32_t offset, uint32_t value) override {
        std::unique_lock<std::mutex> g(mu_);
        regs_[offset / 4] = value;
        if (offset != kSwRequest || value != 1) return;
        const uint32_t word = regs_[(regs_[kEventSeq1 / 4] >> 24) & 0xFF];
        if (word & kSignalWord) return;   // pins only
        const bool wide = ((word >> 18) & 3) == 1;
        const uint32_t data = regs_[(word & 0xFFC) / 4];
        uint8_t reg;
        bool write;
        uint16_t v;
        if (wide) {
            const uint32_t cmd = reverse((regs_[kWideCmd / 4] >> 8) & 0xFF, 8);
            reg = uint8_t(cmd >> 1);
            write = cmd & 1;
            v = uint16_t(reverse(data & 0xFFFF, 16));
        } else {
            const uint32_t cmd = reverse(data & 0xFFFF, 16);
            reg = uint8_t((cmd >> 9) & 0x7F);
            write = cmd & 0x100;
            v = uint16_t(reg == 0 ? (cmd & 0xFF) << 8 : cmd & 0xFF);   // the page in the high byte
        }
        g.unlock();
        uint16_t read = 0;
        if (write) sim::board::mavrin_port_write(port_, reg, v);
        else read = sim::board::mavrin_port_read(port_, reg);
        g.lock();
        if (!write) {
            regs_[kReadData / 4] = uint32_t(wide ? read : read & 0xFF) << 8;
            regs_[kStatus / 4] |= 1;
        }
    }

    bool tx_silenced() {
        std::lock_guard<std::mutex> g(mu_);
        const uint32_t tx_first = (regs_[kEventSeq0 / 4] >> 16) & 0xFF;
        return regs_[(tx_first + 1) % regs_.size()] == kSignalWord;
    }

private:
    sim::board::MavrinPort port_;
    std::mutex mu_;
    std::array<uint32_t, kStride / 4> regs_{};
};

std::array<Grfi, 2>& blocks() {
    static std::array<Grfi, 2> b{Grfi(sim::board::MavrinPort::grfi_a), Grfi(sim::board::MavrinPort::grfi_b)};
    return b;
}

}  // namespace

void grfi_install() {
    for (unsigned i = 0; i < 2; ++i) sim::bus::map(kBase + i * kStride, kStride, &blocks()[i], "GRFI " + std::to_string(i));
}

bool grfi_tx_silenced(unsigned id) { return blocks().at(id).tx_silenced(); }

}  // namespace sim::chip
