// Model of the five SPI controllers (PL022 register layout): control, prescaler, status, DMA
// control, interrupt mask and clear, and the data FIFO. A frame written to the data register
// while the controller is enabled is exchanged with the attached peer at once and its answer
// queued in the receive FIFO (eight frames; further answers are lost, as on an overrun). The DMA
// request inputs follow the FIFOs: transmit while enabled with transmit DMA on and room for the
// answer, receive while frames wait with receive DMA on. Frames are clocked only by writes: a controller in slave mode
// waits for its own transmit data, as no outside master drives the clock here.
//
// The bus runs at its clock: the controller's input clock (the CPU clock for controllers 0
// and 1, 120 MHz for the others) divided by the prescaler and by 1 + the serial clock rate
// field of control 0. A frame is exchanged with the peer at once, but the line stays busy for
// the frame's bits, and transmit DMA is asked for only while the line is less than
// kLineAheadNs ahead of the clock: a transfer moves no faster than the bus.

#include <algorithm>
#include <array>
#include <deque>
#include <mutex>

#include "sim_bus.h"
#include "sim_chip.h"
#include "sim_clock.h"
#include "sim_dma.h"
#include "sim_spi.h"

namespace {

constexpr uint32_t kBase = 0x41019000;
constexpr uint32_t kStride = 0x1000;
constexpr size_t kFifoDepth = 8;
constexpr uint64_t kSlowControllerHz = 120000000;
// How far ahead of the clock the line may be booked: the DMA controller looks again at a
// request input that said no within a few hundred microseconds.
constexpr uint64_t kLineAheadNs = 500000;

enum Reg : uint32_t {
    kCr0 = 0x00,
    kCr1 = 0x04,
    kDr = 0x08,
    kSr = 0x0C,
    kCpsr = 0x10,
    kImsc = 0x14,
    kRis = 0x18,
    kMis = 0x1C,
    kIcr = 0x20,
    kDmacr = 0x24,
};

constexpr uint32_t kCr1Enable = 1u << 1;
constexpr uint32_t kDmaRx = 1u << 0;
constexpr uint32_t kDmaTx = 1u << 1;
constexpr uint32_t kSrTxEmpty = 1u << 0, kSrTxNotFull = 1u << 1, kSrRxNotEmpty = 1u << 2, kSrRxFull = 1u << 3;
constexpr uint32_t kRisOverrun = 1u << 0;

class Spi final : public sim::bus::Device, public sim::chip::DmaRequester {
public:
    explicit Spi(unsigned index) : index_(index) {}

    uint32_t read32(uint32_t offset) override { return read(offset & ~3u); }
    void write32(uint32_t offset, uint32_t value) override { write(offset & ~3u, value); }
    uint16_t read16(uint32_t offset) override { return uint16_t(read(offset & ~3u)); }
    void write16(uint32_t offset, uint16_t value) override { write(offset & ~3u, value); }
    uint8_t read8(uint32_t offset) override { return uint8_t(read(offset & ~3u)); }
    void write8(uint32_t offset, uint8_t value) override { write(offset & ~3u, value); }

    bool dma_request(unsigned input) override {
        std::lock_guard<std::mutex> g(mu_);
        // With receive DMA on, transmission waits for room in the receive FIFO (the receive
        // channel keeps pace on the chip); without it answers beyond eight frames are lost.
        if (input == tx_input())
            return (cr1_ & kCr1Enable) && (dmacr_ & kDmaTx) && (!(dmacr_ & kDmaRx) || rx_.size() < kFifoDepth) &&
                   line_free_ns_ <= sim::clock::now_ns() + kLineAheadNs;
        return (dmacr_ & kDmaRx) && !rx_.empty();
    }

    // The transmit channel's stop ends the transfer for the peer: every frame of it has been
    // exchanged by then.
    void dma_stopped(unsigned input) override {
        if (input != tx_input()) return;
        std::lock_guard<std::mutex> g(peer_mu_);
        if (peer_) peer_->spi_transfer_end();
    }

    void attach(sim::spi::Peer* p) {
        std::lock_guard<std::mutex> g(peer_mu_);
        peer_ = p;
    }

    unsigned tx_input() const { return 2 * index_ + 17; }
    unsigned rx_input() const { return 2 * index_ + 16; }

private:
    uint32_t read(uint32_t offset) {
        std::lock_guard<std::mutex> g(mu_);
        switch (offset) {
            case kCr0: return cr0_;
            case kCr1: return cr1_;
            case kDr: {
                if (rx_.empty()) return 0;
                uint16_t v = rx_.front();
                rx_.pop_front();
                return v;
            }
            case kSr:
                return kSrTxEmpty | kSrTxNotFull | (rx_.empty() ? 0 : kSrRxNotEmpty) |
                       (rx_.size() >= kFifoDepth ? kSrRxFull : 0);
            case kCpsr: return cpsr_;
            case kImsc: return imsc_;
            case kRis: return ris_;
            case kMis: return ris_ & imsc_;
            case kDmacr: return dmacr_;
            default: return 0;
        }
    }

    void write(uint32_t offset, uint32_t value) {
        if (offset == kDr) {
            shift_frame(uint16_t(value));
            return;
        }
        std::lock_guard<std::mutex> g(mu_);
        switch (offset) {
            case kCr0: cr0_ = value & 0xFFFF; break;
            case kCr1: cr1_ = value & 0xF; break;
            case kCpsr: cpsr_ = value & 0xFE; break;
            case kImsc: imsc_ = value & 0xF; break;
            case kIcr: ris_ &= ~(value & 3u); break;
            case kDmacr: dmacr_ = value & 3u; break;
            default: break;
        }
    }

    // The frame's time on the line, in ns; 0 before the prescaler is set.
    uint64_t frame_ns() const {
        const uint64_t clock = index_ <= 1 ? sim::chip::cpu_clock_hz() : kSlowControllerHz;
        const uint64_t divisor = uint64_t(cpsr_) * (1 + ((cr0_ >> 8) & 0xFF));
        return uint64_t((cr0_ & 0xF) + 1) * divisor * 1000000000ull / clock;
    }

    void shift_frame(uint16_t out) {
        uint16_t mask;
        {
            std::lock_guard<std::mutex> g(mu_);
            if (!(cr1_ & kCr1Enable)) return;
            mask = uint16_t((1u << ((cr0_ & 0xF) + 1)) - 1);
            line_free_ns_ = std::max(line_free_ns_, sim::clock::now_ns()) + frame_ns();
        }
        uint16_t in = mask;
        {
            std::lock_guard<std::mutex> g(peer_mu_);
            if (peer_) in = peer_->spi_exchange(out & mask) & mask;
        }
        std::lock_guard<std::mutex> g(mu_);
        if (rx_.size() < kFifoDepth) rx_.push_back(in);
        else ris_ |= kRisOverrun;
    }

    unsigned index_;
    std::mutex mu_;
    std::mutex peer_mu_;  // held across an exchange: a peer is never detached mid-frame
    sim::spi::Peer* peer_ = nullptr;
    uint32_t cr0_ = 0, cr1_ = 0, cpsr_ = 0, imsc_ = 0, ris_ = 0, dmacr_ = 0;
    uint64_t line_free_ns_ = 0;   // when the line has shifted every frame given to it
    std::deque<uint16_t> rx_;
};

std::array<Spi, sim::spi::kDeviceCount>& controllers() {
    static std::array<Spi, sim::spi::kDeviceCount> s{Spi(0), Spi(1), Spi(2), Spi(3), Spi(4)};
    return s;
}

}  // namespace

namespace sim::chip {

void spi_install() {
    for (unsigned n = 0; n < sim::spi::kDeviceCount; ++n) {
        Spi& s = controllers()[n];
        sim::bus::map(kBase + n * kStride, kStride, &s, "SPI " + std::to_string(n));
        hdmac_requester_set(s.tx_input(), &s);
        hdmac_requester_set(s.rx_input(), &s);
    }
}

}  // namespace sim::chip

namespace sim::spi {

void attach(unsigned device, Peer* peer) {
    if (device >= kDeviceCount) sim::bus::fatal("SPI peer on a controller that does not exist");
    controllers()[device].attach(peer);
    sim::chip::hdmac_kick();
}

}  // namespace sim::spi
