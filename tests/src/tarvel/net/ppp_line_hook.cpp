// The test program's PPP line (boot parameter "ppp_test_line=pty"): until the command line
// starts the PPP bridge, this starts it at the end of start-up on a pty of its own, so that a
// peer on the pty reaches the unit while the console and telnet stay the tester's. The pty's
// path goes to the console as "PPP test line PATH". Linked only into stationfw_test.

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

#include "sim_cpu.h"
#include "tarvel/bootparam/bootparam.h"
#include "tarvel/libc/fw_libc.h"
#include "tarvel/libc/posix_file.h"
#include "ref-sys/sys_init.h"
#include "tarvel/net/ppp_bridge.h"

namespace {

int g_master = -1;

int line_write(posix_file_t*, const void* buf, size_t n) {
    sim::cpu::OffCpu off;
    return int(::write(g_master, buf, n));
}

int line_read(posix_file_t*, void* buf, size_t n) {
    sim::cpu::OffCpu off;
    return int(::read(g_master, buf, n));
}

posix_file_t g_line{line_write, line_read, nullptr, nullptr, nullptr, nullptr, 1};

}  // namespace

void tarvel_user_init() {
    char value[8] = "";
    size_t size = sizeof value;
    if (bootparam_get("ppp_test_line", value, &size) != VLTR_OK || std::strcmp(value, "pty") != 0) return;
    g_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (g_master < 0 || grantpt(g_master) != 0 || unlockpt(g_master) != 0) {
        fw::printf("PPP test line: no pty\n");
        return;
    }
    // The hook holds the line's far end open too, raw, so that the line neither echoes nor
    // hangs up while no peer has it open.
    int far_end = ::open(ptsname(g_master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios raw{};
    if (far_end >= 0 && tcgetattr(far_end, &raw) == 0) {
        cfmakeraw(&raw);
        tcsetattr(far_end, TCSANOW, &raw);
    }
    int fd = fd_alloc(&g_line);
    if (fd < 0) return;
    ppp_bridge_uart_fd_set(fd);
    ppp_bridge_start(115200);
    fw::printf("PPP test line %s\n", ptsname(g_master));
}
