// A pty as the PPP bridge's line (pty_line.h).

#include "pty_line.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "sim/chip/uart/line_pace.h"
#include "sim_clock.h"
#include "sim_cpu.h"
#include "tarvel/libc/posix_file.h"

namespace {

int g_master = -1;
bool g_stalled = false;   // the far end took nothing within kPatienceMs
constexpr unsigned kBitsPerChar = 10;   // 8N1: start, eight data bits, stop
sim::uart::LinePace g_pace{115200, kBitsPerChar};      // the unit's transmitter
sim::uart::LinePace g_far_pace{115200, kBitsPerChar};  // the far end's: what the unit receives
sim::clock::Sleeper g_arrival;

// How long a write waits for a far end that is reading but behind: a pty has no line speed,
// so the unit writes faster than any serial line and a reader that keeps up at a line's
// speed still falls behind for a moment.
constexpr int kPatienceMs = 200;

// A serial line has no flow control: what a far end that stopped reading does not take is
// lost, and the writer then never waits for it (until it reads again).
int byte_write(const void* buf, size_t n) {
    ssize_t rc = ::write(g_master, buf, n);
    if (rc < 0 && errno == EAGAIN && !g_stalled) {
        sim::cpu::OffCpu off;
        pollfd p{g_master, POLLOUT, 0};
        g_stalled = ::poll(&p, 1, kPatienceMs) <= 0;
        if (!g_stalled) rc = ::write(g_master, buf, n);
    }
    if (rc >= 0) g_stalled = false;
    return rc < 0 && errno == EAGAIN ? int(n) : int(rc);
}

// The line's speed: a byte that finds the transmitter's FIFO full waits, off the CPU, until the
// FIFO has drained to the transmit interrupt's level (which would wake the writer), so the far
// end gets the bytes no faster than the line carries them.
int line_write(posix_file_t*, const void* buf, size_t n) {
    const auto* bytes = static_cast<const unsigned char*>(buf);
    for (size_t i = 0; i < n; ++i) {
        uint64_t now = sim::clock::now_ns();
        if (const uint64_t until = g_pace.writer_wait_until(now); until > now) {
            sim::uart::line_wait_until(until);
            now = std::max(until, sim::clock::now_ns());
        }
        const int rc = byte_write(bytes + i, 1);
        if (rc < 0) return i > 0 ? int(i) : rc;
        g_pace.put(now);
    }
    return int(n);
}

// The far end's bytes arrive no faster than the line carries them either: a read returns once
// the line has carried what it read (the far end's writes wait in the pty meanwhile).
int line_read(posix_file_t*, void* buf, size_t n) {
    sim::cpu::OffCpu off;
    pollfd p{g_master, POLLIN, 0};
    while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
    const ssize_t got = ::read(g_master, buf, n);
    const uint64_t now = sim::clock::now_ns();
    for (ssize_t i = 0; i < got; ++i) g_far_pace.put(now);
    if (got > 0) g_arrival.sleep_until(g_far_pace.drained_at(0, now));
    return int(got);
}

posix_file_t g_line{line_write, line_read, nullptr, nullptr, nullptr, nullptr, 1};

}  // namespace

int pty_line_open(std::string* far_end, uint32_t baud) {
    g_pace.speed_set(baud, kBitsPerChar);
    g_far_pace.speed_set(baud, kBitsPerChar);
    g_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (g_master < 0 || grantpt(g_master) != 0 || unlockpt(g_master) != 0) return -1;
    *far_end = ptsname(g_master);
    int held = ::open(far_end->c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios raw{};
    if (held >= 0 && tcgetattr(held, &raw) == 0) {
        cfmakeraw(&raw);
        tcsetattr(held, TCSANOW, &raw);
    }
    return fd_alloc(&g_line);
}
