// The test program's PPP line (boot parameter "ppp_test_line=pty"): until the command line
// starts the PPP bridge, this starts it at the end of start-up (before the application's
// entry) on a pty of its own, so that a peer on the pty reaches the unit while the console and
// telnet stay the tester's. The line's speed is "ppp_test_line_speed" (115200 when not set).
// The pty's path goes to the console as "PPP test line PATH". Linked only into stationfw_test.

#include <cstdlib>
#include <cstring>
#include <string>

#include "pty_line.h"
#include "ref-sys/sys_init.h"
#include "tarvel/bootparam/bootparam.h"
#include "tarvel/libc/fw_libc.h"
#include "tarvel/net/ppp_bridge.h"

void ppp_test_line_start() {
    char value[8] = "";
    size_t size = sizeof value;
    if (bootparam_get("ppp_test_line", value, &size) != VLTR_OK || std::strcmp(value, "pty") != 0) return;
    char speed_text[12] = "";
    size_t speed_size = sizeof speed_text;
    uint32_t speed = 115200;
    if (bootparam_get("ppp_test_line_speed", speed_text, &speed_size) == VLTR_OK && speed_text[0])
        speed = uint32_t(std::strtoul(speed_text, nullptr, 10));
    std::string far_end;
    int fd = pty_line_open(&far_end, speed);
    if (fd < 0) {
        fw::printf("PPP test line: no pty\n");
        return;
    }
    ppp_bridge_uart_fd_set(fd);
    ppp_bridge_start(speed);
    fw::printf("PPP test line %s\n", far_end.c_str());
}
