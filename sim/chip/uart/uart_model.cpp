/*
 * Carries bytes between the bus registers and the host. A received burst waits in line_ and moves
 * into rx_fifo_ when it is offered, when DR is read or when CR is written; a byte written to DR is
 * timed on tx_line_ and then handed to the sink. One mutex guards the registers and both queues,
 * and it is released before a sink, a wire or line_changed() is called, since the interrupt
 * callback takes it again. Threads blocked in receive() sleep on space_, so a change that could
 * let them go on must notify it.
 */
#include "sim/chip/uart/uart_model.h"

#include <chrono>

#include "sim/chip/uart/uart_host.h"
#include "sim_clock.h"
#include "sim_irq.h"

namespace sim::uart {

UartModel::UartModel(unsigned irq_line, TxSink tx) : irq_line_(irq_line), tx_(std::move(tx)) {
    sim::irq::line_attach(irq_line_, [this] { return irq_level(); });
}

UartModel::~UartModel() {
    close();
    sim::irq::line_detach(irq_line_);
}

bool UartModel::irq_level() const {
    std::lock_guard<std::mutex> lock(mutex_);
    uint32_t ris = rx_fifo_.empty() ? 0 : (kIntRx | kIntRt);
    return (ris & imsc_) != 0;
}

uint32_t UartModel::read32(uint32_t offset) {
    uint32_t value = 0;
    bool drained = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        uint32_t ris = rx_fifo_.empty() ? 0 : (kIntRx | kIntRt);
        switch (offset) {
        case kDr:
            if (!rx_fifo_.empty()) {
                value = rx_fifo_.front();
                // The refill runs only when a burst is waiting. An empty line counts as drained on
                // each read, which also wakes a receive() waiting to offer the next burst.
                rx_fifo_.pop_front();
                // The level moves when the FIFO empties, also while a disabled receiver leaves
                // the rest of a burst on the line.
                drained = line_.empty() || refill_locked() || rx_fifo_.empty();
            }
            break;
        case kFr: value = rx_fifo_.empty() ? kFrRxEmpty : 0; break;
        case kIbrd: value = ibrd_pending_; break;
        case kFbrd: value = fbrd_pending_; break;
        case kLcrH: value = lcr_h_; break;
        case kCr: value = cr_; break;
        case kIfls: value = ifls_; break;
        case kImsc: value = imsc_; break;
        case kRis: value = ris; break;
        case kMis: value = ris & imsc_; break;
        default: break;
        }
    }
    if (drained) {
        space_.notify_all();
        sim::irq::line_changed();
    }
    return value;
}

void UartModel::write32(uint32_t offset, uint32_t value) {
    bool level_may_move = false;
    bool send = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        switch (offset) {
        // With the UART or its transmitter disabled the byte is dropped. Sending waits until the
        // lock is released, because line_take() locks again and may sleep.
        case kDr: send = (cr_ & (kCrEnable | kCrTxEnable)) == (kCrEnable | kCrTxEnable); break;
        case kIbrd: ibrd_pending_ = value & 0xFFFF; break;
        case kFbrd: fbrd_pending_ = value & 0x3F; break;
        case kLcrH:
            lcr_h_ = value & 0xFF;
            // The divisors take effect only here, so IBRD and FBRD must be written before LCR_H.
            // IBRD 21 and FBRD 45 give 1389, thus 160000000 / 1389 = 115190 baud; a divisor of 0
            // keeps the former speed.
            ibrd_ = ibrd_pending_;
            fbrd_ = fbrd_pending_;
            if (const uint32_t divisor = 64 * ibrd_ + fbrd_; divisor > 0) {
                tx_line_.speed_set(4 * kUartClockHz / divisor, LinePace::bits_of_lcr_h(lcr_h_));
                rx_line_.speed_set(4 * kUartClockHz / divisor, LinePace::bits_of_lcr_h(lcr_h_));
            }
            break;
        // A write that changes nothing moves no level (the driver's every write to the line
        // writes CR twice with the value it has).
        case kCr:
            level_may_move = (value & 0xFFFF) != cr_;
            cr_ = value & 0xFFFF;
            // Enabling the receiver lets in what was left on the line while it was off.
            refill_locked();
            break;
        case kIfls: ifls_ = value & 0x3F; break;
        case kImsc:
            level_may_move = (value & 0x7FF) != imsc_;
            imsc_ = value & 0x7FF;
            break;
        default: break;   // ICR: the receive interrupts clear by draining
        }
    }
    if (send) {
        line_take();
        if (tx_) tx_(static_cast<uint8_t>(value));
    }
    if (level_may_move) {
        space_.notify_all();
        sim::irq::line_changed();
    }
}

void UartModel::line_take() {
    std::unique_lock<std::mutex> lock(mutex_);
    uint64_t now = sim::clock::now_ns();
    // A full FIFO: the line's writer waits, off the CPU, as an interrupt-driven transmitter would.
    for (uint64_t until; t_line_writer && (until = tx_line_.writer_wait_until(now)) > now;) {
        // Register access and receive() go on during the sleep; the loop then checks again, as
        // another thread may have filled the FIFO meanwhile.
        lock.unlock();
        line_wait_until(until);
        lock.lock();
        now = sim::clock::now_ns();
    }
    tx_line_.put(now);
}

bool UartModel::receive(uint8_t byte, uint32_t error_bits) {
    return receive(std::vector<uint32_t>{byte | (error_bits & 0xF00)});
}

bool UartModel::receive(std::vector<uint32_t> words) {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            if (closed_) return false;
            if (wire_) {
                // The copy stays valid if wire_set() replaces the wire during the calls. The wire
                // gets plain bytes, without the error bits.
                TxSink wire = wire_;
                lock.unlock();
                for (uint32_t w : words) wire(static_cast<uint8_t>(w));
                return true;
            }
            if (rx_ready_locked() && line_.empty()) {
                // The burst before this one is still on the line until it has been carried.
                const uint64_t now = sim::clock::now_ns();
                const uint64_t carried = rx_line_.drained_at(0, now);
                if (carried <= now) {
                    // The whole burst is charged at once: 256 words at 115200 baud and 10 bits
                    // hold back the next burst for about 22 ms, while this one can enter the FIFO
                    // now.
                    for (size_t i = 0; i < words.size(); ++i) rx_line_.put(now);
                    break;
                }
                space_.wait_for(lock, std::chrono::nanoseconds(carried - now));
            } else {
                // No timeout here: a DR read that drains, a changed CR or IMSC, wire_set() or
                // close() ends the wait, and every condition is then checked anew.
                space_.wait(lock);
            }
        }
        for (uint32_t w : words) line_.push_back(w & 0xFFF);
        refill_locked();
    }
    sim::irq::line_changed();
    return true;
}

bool UartModel::refill_locked() {
    // False here means the receiver is off, even if the line is empty.
    if (!rx_ready_locked()) return false;
    while (!line_.empty() && rx_fifo_.size() < kFifoDepth) {
        rx_fifo_.push_back(line_.front());
        line_.pop_front();
    }
    return line_.empty();
}

void UartModel::wire_set(TxSink wire) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        wire_ = std::move(wire);
    }
    // A receive() already waiting must wake to send its burst down the new wire.
    space_.notify_all();
}

void UartModel::close() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Never cleared, so later calls of receive() also return false.
        closed_ = true;
    }
    space_.notify_all();
}

uint32_t UartModel::ibrd() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return ibrd_;
}

uint32_t UartModel::fbrd() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return fbrd_;
}

}  // namespace sim::uart
