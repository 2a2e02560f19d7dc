// Model of the chip's two CAN controllers (0x41036000 on peripheral line 31, 0x41037000 on
// line 30) and of the CAN bus between them.
//
// Each controller has fifteen message buffers of 32 bytes at +0x000 and its configuration
// registers at +0x200 (word 0 configuration, 1 bit timing, 2/3 global mask, 4/5 basic mask,
// 6 interrupt enable, 7 interrupt pending, 8 interrupt clear, 9 buffer interrupts, 10 status
// pending, 11 error counters, 12 error diagnostic).
//
// The bus is the model's own: a frame a controller transmits reaches every other running
// controller, and is acknowledged when one of them is running. Acceptance: a mask bit set means
// "don't care", so the default masks (all ones) accept every frame; buffers 0 to 13 use the
// global mask, buffer 14 the basic mask. A frame goes to the lowest matching empty receive
// buffer (code 2); when every matching buffer is full the lowest one is overwritten and marks
// the overrun (code 6). Transmission completes at once: the buffer returns to code 8.
// Diagnostic modes (configuration bits 6..10): listen-only never transmits, internal loop
// delivers to the controller itself only, loopback to itself and to the bus, ignore-ack needs
// no other node. A transmission nobody acknowledges stays pending and counts 8 transmit errors.
//
// Every buffer or register change happens under one lock, so the firmware never sees a buffer
// half written (cntstat bit 0 stays clear).

#include <array>
#include <mutex>

#include "sim_bus.h"
#include "sim_chip.h"
#include "sim_clock.h"
#include "sim_intc.h"

namespace sim::chip {

namespace {

constexpr uint32_t kBase[2] = {0x41036000, 0x41037000};
constexpr unsigned kLine[2] = {31, 30};
constexpr unsigned kBuffers = 15;
constexpr uint32_t kRegs = 0x200;

constexpr uint32_t kCodeRxEmpty = 2, kCodeRxFull = 4, kCodeRxOverrun = 6, kCodeTxIdle = 8, kCodeTx = 12;
constexpr uint32_t kConfRun = 1u << 0;
constexpr uint32_t kDiag = 1u << 10;
constexpr uint32_t kDiagListenOnly = 1u << 6, kDiagIgnoreAck = 1u << 7, kDiagLoopback = 1u << 8,
                   kDiagInternalLoop = 1u << 9;
constexpr uint32_t kStatusIrq = 0x8000;

// One frame as it travels on the bus.
struct Frame {
    uint32_t id;
    bool extended;
    bool remote;
    uint32_t length;   // the data length code, 0..15 (more than 8 carries 8 bytes)
    std::array<uint8_t, 8> data;
};

struct Buffer {
    std::array<uint32_t, 8> w{};   // cntstat, tstp, data3, data2, data1, data0, id0, id1
    uint32_t code() const { return w[0] & 0xF; }
};

// The identifier words of a frame, as the buffer layout holds them (id1 << 16 | id0).
uint32_t id_words(const Frame& f) {
    if (f.extended) {
        uint32_t id1 = ((f.id >> 13) & 0xFFE0) | ((f.id >> 15) & 7) | 0x18;
        uint32_t id0 = (f.id << 1) & 0xFFFF;
        return id1 << 16 | id0;
    }
    return (f.id << 5 & 0xFFE0) << 16;
}

// Identifier bits compared by acceptance: everything but the two remote-request bits and the
// always-set bit 4 of extended frames.
constexpr uint32_t kIdBits = 0xFFEFFFFE;

class Controller final : public sim::bus::Device {
public:
    explicit Controller(unsigned index) : index_(index) {}

    uint32_t read32(uint32_t offset) override {
        std::lock_guard<std::mutex> g(bus_mutex());
        if (offset < kBuffers * 32) return buf_[offset / 32].w[(offset % 32) / 4];
        if (offset < kRegs) return 0;
        unsigned r = (offset - kRegs) / 4;
        switch (r) {
        case 7: return pending_;
        case 10: {
            uint32_t p = pending_ & 0x7FFF;
            if (p == 0) return 0;
            return uint32_t(__builtin_ctz(p)) + 1;
        }
        case 11: return tx_errors_ | rx_errors_ << 8;
        default: return r < regs_.size() ? regs_[r] : 0;
        }
    }

    void write32(uint32_t offset, uint32_t value) override {
        {
            std::lock_guard<std::mutex> g(bus_mutex());
            if (offset < kBuffers * 32) {
                unsigned b = offset / 32, word = (offset % 32) / 4;
                buf_[b].w[word] = value & 0xFFFF;   // buffer words are 16 bits wide
                if (word == 0 && buf_[b].code() == kCodeTx) transmit(b);
            } else if (offset >= kRegs) {
                unsigned r = (offset - kRegs) / 4;
                if (r == 8) {
                    pending_ &= ~value;
                } else if (r == 11) {
                    tx_errors_ = value & 0xFF;
                    rx_errors_ = (value >> 8) & 0xFF;
                } else if (r < regs_.size() && r != 7 && r != 10) {
                    regs_[r] = value;
                    if (r == 0 && (value & kConfRun)) retry_pending();
                }
            }
            update_line();
        }
        intc_deliver();
    }

    bool running() const { return regs_[0] & kConfRun; }
    bool diag(uint32_t bit) const { return (regs_[0] & kDiag) && (regs_[0] & bit); }

    // A frame from the bus (lock held); true when a buffer took it.
    bool receive(const Frame& f) {
        if (!running()) return false;
        uint32_t words = id_words(f);
        int target = -1;
        for (unsigned b = 0; b < kBuffers; ++b) {
            uint32_t code = buf_[b].code();
            if (code != kCodeRxEmpty && code != kCodeRxFull && code != kCodeRxOverrun) continue;
            if (!accepts(b, words)) continue;
            if (code == kCodeRxEmpty) {
                target = int(b);
                break;
            }
            if (target < 0) target = int(b);
        }
        if (target < 0) return false;
        Buffer& buf = buf_[unsigned(target)];
        uint32_t code = buf.code() == kCodeRxEmpty ? kCodeRxFull : kCodeRxOverrun;
        uint32_t id1 = words >> 16, id0 = words & 0xFFFF;
        if (f.remote) {
            if (f.extended) id0 |= 1;
            else id1 |= 1u << 4;
        }
        buf.w[1] = uint32_t(sim::clock::unit_counts(sim::clock::now_ns(), 1000000)) & 0xFFFF;
        for (unsigned i = 0; i < 4; ++i)   // data0 (word 5) holds bytes 0 and 1, data3 (word 2) 6 and 7
            buf.w[5 - i] = uint32_t(f.data[2 * i]) << 8 | f.data[2 * i + 1];
        buf.w[6] = id0;
        buf.w[7] = id1;
        buf.w[0] = (buf.w[0] & 0xF0) | f.length << 12 | code;
        raise(unsigned(target));
        return true;
    }

    void update_line() { intc_set_level(Intc::Peripheral, kLine[index_], (pending_ & regs_[6]) != 0); }

private:
    bool accepts(unsigned b, uint32_t words) const {
        uint32_t mask = b == 14 ? (regs_[5] << 16 | (regs_[4] & 0xFFFF)) : (regs_[3] << 16 | (regs_[2] & 0xFFFF));
        uint32_t want = buf_[b].w[7] << 16 | buf_[b].w[6];
        return ((words ^ want) & kIdBits & ~mask) == 0;
    }

    void raise(unsigned b) {
        pending_ |= 1u << b;
        update_line();
    }

    Frame frame_of(unsigned b) const {
        const Buffer& buf = buf_[b];
        Frame f{};
        uint32_t id1 = buf.w[7], id0 = buf.w[6];
        f.extended = id1 & 8;
        if (f.extended) {
            f.id = (id1 & 7) << 15 | (id1 & 0xFFE0) << 13 | id0 >> 1;
            f.remote = id0 & 1;
        } else {
            f.id = id1 >> 5;
            f.remote = id1 & 0x10;
        }
        f.length = (buf.w[0] >> 12) & 0xF;
        for (unsigned i = 0; i < 4; ++i) {
            f.data[2 * i] = uint8_t(buf.w[5 - i] >> 8);
            f.data[2 * i + 1] = uint8_t(buf.w[5 - i]);
        }
        if (f.remote) f.data = {};
        return f;
    }

    void transmit(unsigned b);
    void retry_pending() {
        for (unsigned b = 0; b < kBuffers; ++b)
            if (buf_[b].code() == kCodeTx) transmit(b);
    }

    unsigned index_;
    std::array<Buffer, kBuffers> buf_{};
    std::array<uint32_t, 13> regs_{};
    uint32_t pending_ = 0;
    uint32_t tx_errors_ = 0, rx_errors_ = 0;

public:
    static std::mutex& bus_mutex() {
        static std::mutex m;
        return m;
    }
};

std::array<Controller*, 2> g_controllers{};

void Controller::transmit(unsigned b) {
    if (!running() || diag(kDiagListenOnly)) return;
    Frame f = frame_of(b);
    bool acked = diag(kDiagIgnoreAck) || diag(kDiagLoopback) || diag(kDiagInternalLoop);
    if (diag(kDiagLoopback) || diag(kDiagInternalLoop)) receive(f);
    if (!diag(kDiagInternalLoop)) {
        for (Controller* other : g_controllers) {
            if (other == this || !other->running()) continue;
            acked = true;
            if (other->receive(f)) other->update_line();
        }
    }
    if (!acked) {
        tx_errors_ = tx_errors_ + 8 > 255 ? 255 : tx_errors_ + 8;
        return;
    }
    if (tx_errors_) --tx_errors_;
    buf_[b].w[0] = (buf_[b].w[0] & ~0xFu) | kCodeTxIdle;
    raise(b);
}

}  // namespace

void can_install() {
    static std::array<Controller, 2> controllers{Controller(0), Controller(1)};
    for (unsigned i = 0; i < 2; ++i) {
        g_controllers[i] = &controllers[i];
        sim::bus::map(kBase[i], 0x1000, &controllers[i], i == 0 ? "CAN 0" : "CAN 1");
    }
}

}  // namespace sim::chip
