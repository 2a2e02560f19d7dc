// A serial line's pace: every character takes a start bit, its data bits, a parity bit if any
// and its stop bits at the line's speed. The transmitter holds a FIFO of `depth` characters; a
// byte fits in once the character `depth` places ahead of it has left the line, so a writer that
// keeps the FIFO full moves exactly at the line's speed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim::uart {

class LinePace {
public:
    static constexpr size_t kFifoDepth = 32;
    static constexpr size_t kTxTriggerLevel = 4;   // a PL011's transmit interrupt at 1/8 full

    LinePace(uint32_t baud, unsigned bits_per_char, size_t depth = kFifoDepth);
    void speed_set(uint32_t baud, unsigned bits_per_char);

    // What a writer of a byte at `now_ns` waits for: `now_ns` itself while the FIFO has room;
    // once it is full, the time it has drained to the transmit interrupt's level (a writer waits
    // for that interrupt, not for every character).
    uint64_t writer_wait_until(uint64_t now_ns) const;
    // The clock time from which the FIFO holds no more than `level` characters (0: the line is
    // idle).
    uint64_t drained_at(size_t level, uint64_t now_ns) const;
    // Counts a byte that entered the FIFO at `at_ns`.
    void put(uint64_t at_ns);

    // A character's bits for a PL011's line control value (LCR_H): word length in bits 5-6,
    // parity enable in bit 1, two stop bits in bit 3.
    static unsigned bits_of_lcr_h(uint32_t lcr_h);

private:
    uint32_t baud_;
    unsigned bits_;
    size_t depth_;
    uint64_t line_free_ns_ = 0;   // when the last byte put in has left the line
    uint64_t remainder_ = 0;      // the characters' time past whole nanoseconds, in 1/baud ns
};

// A line writer's wait until the clock reads `until_ns`, off the CPU. It runs on the writer's
// firmware stack, whose budget is the chip's (a serial link's thread may have 2 KiB): a plain
// sleep, with no more of it than the sleep's own call.
void line_wait_until(uint64_t until_ns);

// Set on a host thread whose writes to a UART must wait for its line (the thread that alone
// writes a serial link's frames): each byte it writes waits, off the CPU, until the transmitter
// has room, so the far end sees the line's speed. Other writers (the console's text) never wait;
// their bytes still take their time on the line.
inline thread_local bool t_line_writer = false;

}  // namespace sim::uart
