// A pty as the PPP bridge's line (pty_line.h).

#include "pty_line.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "sim_cpu.h"
#include "tarvel/libc/posix_file.h"

namespace {

int g_master = -1;
bool g_stalled = false;   // the far end took nothing within kPatienceMs

// How long a write waits for a far end that is reading but behind: a pty has no line speed,
// so the unit writes faster than any serial line and a reader that keeps up at a line's
// speed still falls behind for a moment.
constexpr int kPatienceMs = 200;

// A serial line has no flow control: what a far end that stopped reading does not take is
// lost, and the writer then never waits for it (until it reads again).
int line_write(posix_file_t*, const void* buf, size_t n) {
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

int line_read(posix_file_t*, void* buf, size_t n) {
    sim::cpu::OffCpu off;
    pollfd p{g_master, POLLIN, 0};
    while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
    return int(::read(g_master, buf, n));
}

posix_file_t g_line{line_write, line_read, nullptr, nullptr, nullptr, nullptr, 1};

}  // namespace

int pty_line_open(std::string* far_end) {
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
