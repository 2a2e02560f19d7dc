// Model of the SC16IS7xx-style SPI-to-UART bridge chip: registers 0-15 with the divisor
// (LCR bit 7) and enhanced (LCR = 0xBF) pages, TCR/TLR behind MCR bit 2 with EFR bit 4, 64-byte
// receive FIFO, a transmitter that hands each byte to the far side at once (TXLVL stays 64),
// internal loopback (MCR bit 4), and the interrupt output, low while an enabled interrupt
// (line status, received data, transmitter empty) is pending. Each 16-bit SPI frame is one
// register access: command byte (register << 3, bit 7 = read) and data byte; a read answers
// in the data byte of the same frame.

#include <deque>
#include <memory>
#include <vector>
#include <mutex>

#include "sim_chip.h"
#include "sim_serial_bridge.h"
#include "sim_spi.h"

namespace sim::board {

namespace {

constexpr size_t kFifo = 64;

class Bridge final : public SerialBridge, public sim::spi::Peer {
public:
    explicit Bridge(unsigned irq_pin) : irq_pin_(irq_pin) { sim::chip::gpio_drive(irq_pin_, true); }

    uint16_t spi_exchange(uint16_t mosi) override {
        uint8_t cmd = uint8_t(mosi >> 8), data = uint8_t(mosi);
        unsigned reg = (cmd >> 3) & 0xF;
        uint8_t answer = 0;
        int out = -1;
        {
            std::lock_guard<std::mutex> g(mu_);
            if (frames_.size() >= 256) frames_.pop_front();
            frames_.push_back(mosi);
            if (cmd & 0x80) answer = read(reg);
            else out = write(reg, data);
        }
        if (out >= 0) {
            SerialPeer* p = peer();
            if (p) p->uart_receive(uint8_t(out));
        }
        update_irq();
        return answer;
    }

    void uart_send(const uint8_t* data, size_t size) override {
        {
            std::lock_guard<std::mutex> g(mu_);
            for (size_t i = 0; i < size; ++i) push(data[i], 0);
        }
        update_irq();
    }

    void uart_send_with_error(uint8_t byte, uint8_t lsr_errors) override {
        {
            std::lock_guard<std::mutex> g(mu_);
            push(byte, uint8_t(lsr_errors & 0x1E));
        }
        update_irq();
    }

    std::vector<uint16_t> frames_take() override {
        std::lock_guard<std::mutex> g(mu_);
        std::vector<uint16_t> out(frames_.begin(), frames_.end());
        frames_.clear();
        return out;
    }

    void attach(SerialPeer* p) override {
        std::lock_guard<std::mutex> g(mu_);
        peer_ = p;
    }

private:
    SerialPeer* peer() {
        std::lock_guard<std::mutex> g(mu_);
        return peer_;
    }

    void push(uint8_t byte, uint8_t errors) {
        if (rx_.size() >= kFifo) {
            lsr_errors_ |= 0x02;   // overrun
            return;
        }
        rx_.push_back(byte);
        lsr_errors_ |= errors;
    }

    bool divisor_page() const { return (lcr_ & 0x80) && lcr_ != 0xBF; }
    bool enhanced_page() const { return lcr_ == 0xBF; }
    bool tcr_tlr() const { return (efr_ & 0x10) && (mcr_ & 0x04); }

    uint8_t lsr() const {
        return uint8_t((rx_.empty() ? 0 : 0x01) | lsr_errors_ | 0x60);
    }

    uint8_t iir() const {
        uint8_t fifo = (fcr_ & 0x01) ? 0xC0 : 0x00;
        if ((ier_ & 0x04) && lsr_errors_) return fifo | 0x06;
        if ((ier_ & 0x01) && !rx_.empty()) return fifo | 0x04;
        if ((ier_ & 0x02) && thr_empty_irq_) return fifo | 0x02;
        return fifo | 0x01;
    }

    uint8_t read(unsigned reg) {
        switch (reg) {
        case 0: {
            if (divisor_page()) return dll_;
            if (rx_.empty()) return 0;
            uint8_t b = rx_.front();
            rx_.pop_front();
            return b;
        }
        case 1: return divisor_page() ? dlh_ : ier_;
        case 2: {
            if (enhanced_page()) return efr_;
            uint8_t v = iir();
            if ((v & 0x3F) == 0x02) thr_empty_irq_ = false;   // reading IIR clears the THR interrupt
            return v;
        }
        case 3: return lcr_;
        case 4: return mcr_;
        case 5: {
            uint8_t v = lsr();
            lsr_errors_ = 0;
            return v;
        }
        case 6: return tcr_tlr() ? tcr_ : msr_;
        case 7: return tcr_tlr() ? tlr_ : spr_;
        case 8: return uint8_t(kFifo);
        case 9: return uint8_t(rx_.size());
        case 15: return efcr_;
        default: return 0;
        }
    }

    // Returns the byte to transmit, or -1.
    int write(unsigned reg, uint8_t v) {
        switch (reg) {
        case 0:
            if (divisor_page()) {
                dll_ = v;
                return -1;
            }
            thr_empty_irq_ = true;
            if (mcr_ & 0x10) {
                push(v, 0);
                return -1;
            }
            return v;
        case 1:
            if (divisor_page()) dlh_ = v;
            else ier_ = v;
            return -1;
        case 2:
            if (enhanced_page()) {
                efr_ = v;
            } else {
                fcr_ = v;
                if (v & 0x02) rx_.clear();
            }
            return -1;
        case 3: lcr_ = v; return -1;
        case 4: mcr_ = v; return -1;
        case 6:
            if (tcr_tlr()) tcr_ = v;
            return -1;
        case 7:
            if (tcr_tlr()) tlr_ = v;
            else spr_ = v;
            return -1;
        case 15: efcr_ = v; return -1;
        default: return -1;
        }
    }

    void update_irq() {
        bool pending;
        {
            std::lock_guard<std::mutex> g(mu_);
            pending = !(iir() & 0x01);
        }
        sim::chip::gpio_drive(irq_pin_, !pending);
    }

    unsigned irq_pin_;
    std::mutex mu_;
    SerialPeer* peer_ = nullptr;
    std::deque<uint8_t> rx_;
    std::deque<uint16_t> frames_;
    uint8_t lsr_errors_ = 0;
    bool thr_empty_irq_ = false;
    uint8_t dll_ = 0, dlh_ = 0, ier_ = 0, fcr_ = 0, efr_ = 0, lcr_ = 0, mcr_ = 0, msr_ = 0, tcr_ = 0, tlr_ = 0,
            spr_ = 0, efcr_ = 0;
};

}  // namespace

SerialBridge* serial_bridge_install(unsigned spi_device, unsigned irq_pin) {
    static std::vector<std::unique_ptr<Bridge>> bridges;   // live as long as the process
    bridges.push_back(std::make_unique<Bridge>(irq_pin));
    sim::spi::attach(spi_device, bridges.back().get());
    return bridges.back().get();
}

}  // namespace sim::board
