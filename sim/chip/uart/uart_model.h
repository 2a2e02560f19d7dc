// Model of the chip's PL011-compatible UART: the registers the driver uses, a 32-entry receive
// FIFO fed by a host thread, and a transmitter that hands each byte to a host sink at once. The
// transmitter keeps the line's time (the latched speed and character format): a byte from a
// thread marked as its line's writer (t_line_writer) waits until the 32-entry transmit FIFO has
// room; other bytes never wait.
//
// The receive interrupt (RX, bit 4) and receive time-out (RT, bit 6) are both set while the
// FIFO holds data; they clear as the FIFO drains. Bytes offered while the receiver is disabled
// or the FIFO is full wait with the host thread that offers them, so a pipe loses nothing.
// A burst (several bytes offered at once) waits on the line behind the FIFO and moves in as the
// driver drains it, so its whole length costs the offering thread one call and at most one wake.
// The receiver keeps the line's time too: a burst comes in once the line has carried the one
// before it, so whatever the host offers reaches the driver no faster than the line's speed.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "sim/chip/uart/line_pace.h"
#include "sim_bus.h"

namespace sim::uart {

class UartModel : public sim::bus::Device {
public:
    static constexpr uint32_t kDr = 0x00, kFr = 0x18, kIbrd = 0x24, kFbrd = 0x28, kLcrH = 0x2C,
                              kCr = 0x30, kIfls = 0x34, kImsc = 0x38, kRis = 0x3C, kMis = 0x40,
                              kIcr = 0x44;
    static constexpr uint32_t kFrBusy = 1u << 3, kFrRxEmpty = 1u << 4, kFrTxFull = 1u << 5;
    static constexpr uint32_t kCrEnable = 1u << 0, kCrTxEnable = 1u << 8, kCrRxEnable = 1u << 9;
    static constexpr uint32_t kIntRx = 1u << 4, kIntRt = 1u << 6;
    static constexpr size_t kFifoDepth = 32;

    using TxSink = std::function<void(uint8_t)>;

    UartModel(unsigned irq_line, TxSink tx);
    ~UartModel() override;

    uint32_t read32(uint32_t offset) override;
    void write32(uint32_t offset, uint32_t value) override;

    // Host side: offers one received byte (with DR error bits 8-11, if any), a burst of one.
    bool receive(uint8_t byte, uint32_t error_bits = 0);
    // Host side: offers a burst of data words (bytes with their DR error bits); waits while the
    // previous burst is still on the line (not yet in the FIFO, or not yet carried at the line's
    // speed) or the receiver is off. False when the model is being closed.
    bool receive(std::vector<uint32_t> words);
    // Ends every wait in receive() (the model goes away).
    void close();
    // While a wire is set, the UART's pins belong to something else: what the host side offers
    // goes to `wire` at once instead of the receiver (bytes already in the FIFO stay there).
    // Null gives the pins back.
    void wire_set(TxSink wire);

    // The divisors last latched by a write of LCR_H.
    uint32_t ibrd() const;
    uint32_t fbrd() const;

private:
    bool irq_level() const;
    // A byte enters the transmitter: its time on the line counted, a line writer's wait for room.
    void line_take();
    bool rx_ready_locked() const { return (cr_ & (kCrEnable | kCrRxEnable)) == (kCrEnable | kCrRxEnable); }
    // Moves what waits on the line into the FIFO as far as it has room; true when the line
    // emptied.
    bool refill_locked();

    const unsigned irq_line_;
    TxSink tx_;
    TxSink wire_;
    mutable std::mutex mutex_;
    std::condition_variable space_;
    std::deque<uint32_t> rx_fifo_;
    std::deque<uint32_t> line_;   // a burst's words not yet in the FIFO
    bool closed_ = false;
    uint32_t cr_ = 0, imsc_ = 0, ifls_ = 0, lcr_h_ = 0;
    uint32_t ibrd_pending_ = 0, fbrd_pending_ = 0, ibrd_ = 0, fbrd_ = 0;
    LinePace tx_line_{115200, 10};
    LinePace rx_line_{115200, 10};
};

}  // namespace sim::uart
