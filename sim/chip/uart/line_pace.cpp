// A serial line's pace (line_pace.h).
#include "sim/chip/uart/line_pace.h"

#include <time.h>

#include <algorithm>
#include <cerrno>

#include "sim_clock.h"
#include "sim_cpu.h"

namespace sim::uart {

namespace {
constexpr uint64_t kNsPerSecond = 1'000'000'000;
}

LinePace::LinePace(uint32_t baud, unsigned bits_per_char, size_t depth)
    : baud_(baud ? baud : 1), bits_(bits_per_char), depth_(depth ? depth : 1) {}

void LinePace::speed_set(uint32_t baud, unsigned bits_per_char) {
    baud_ = baud ? baud : 1;
    bits_ = bits_per_char;
    // The carry is counted in 1/baud ns, so it means nothing at a new speed; line_free_ns_ stays,
    // as characters already sent keep their time.
    remainder_ = 0;
}

uint64_t LinePace::writer_wait_until(uint64_t now_ns) const {
    // The FIFO has room while no more than depth - 1 characters remain on the line.
    return drained_at(depth_ - 1, now_ns) > now_ns ? drained_at(kTxTriggerLevel, now_ns) : now_ns;
}

uint64_t LinePace::drained_at(size_t level, uint64_t now_ns) const {
    // At 115200 baud and 10 bits, level 31 is 2690972 ns of line time and level 4 is 347222 ns.
    const uint64_t ahead_ns = std::min(level, depth_) * bits_ * kNsPerSecond / baud_;
    return line_free_ns_ > now_ns + ahead_ns ? line_free_ns_ - ahead_ns : now_ns;
}

void LinePace::put(uint64_t at_ns) {
    const uint64_t char_time = uint64_t(bits_) * kNsPerSecond;   // in 1/baud ns
    // Carrying the fraction stops long runs from drifting: at 115200 baud and 10 bits a character
    // adds 86805 ns and 64000 over; the second makes 128000, which adds 1 ns and leaves 12800.
    remainder_ += char_time % baud_;
    line_free_ns_ = std::max(line_free_ns_, at_ns) + char_time / baud_ + remainder_ / baud_;
    remainder_ %= baud_;
}

void line_wait_until(uint64_t until_ns) {
    const uint64_t now = sim::clock::now_ns();
    if (until_ns <= now) return;
    sim::cpu::OffCpu off;
    timespec left{time_t((until_ns - now) / kNsPerSecond), long((until_ns - now) % kNsPerSecond)};
    // An interrupted nanosleep leaves the unslept time in `left`, so the retry doesn't start over.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

unsigned LinePace::bits_of_lcr_h(uint32_t lcr_h) {
    // 0x70 gives 8 data bits, no parity and one stop bit: 10 with the start bit.
    const unsigned data = 5 + ((lcr_h >> 5) & 3);
    const unsigned parity = (lcr_h >> 1) & 1;
    const unsigned stop = (lcr_h >> 3) & 1 ? 2 : 1;
    return 1 + data + parity + stop;
}

}  // namespace sim::uart
