// The interactive register mode: the session's lines go to the register-line handler until
// "q" or Ctrl-C. The device letter and interface index are one setting for all sessions.
#include <cstdio>
#include <cstring>

#include "cli-commands/cli_commands.h"
#include "cli-commands/reg_devices.h"

namespace {

// Runs a prompt loop over a current device letter and interface. Each line goes to regs_line,
// which either switches that setting or looks up the device's table entry and calls its read or
// write. A refused access is logged by the accessor, not reported in the session.
constexpr char kUsage[] =
    "Regs interactive mode.\nPress ctrl-c to exit\nUsage:\n    [m|p|f|c|e] [0|1]    - change mode and wlan index\n"
    "    r [addr] [iters] - read iters registers, starting from addr\n    w [addr] [val]   - write val to addr\n"
    "Notes:\n    e - All access is 16 bit aligned\nExamples:\n    m      - move to mac mode\n"
    "    f 1    - move to rf mode, wlan index 1\n    r 11   - read register 0x11\n"
    "    r 0 10 - read 16 registers, starting from 0x0\n";

char regs_letter = 'p';
int regs_iface = 0;
char regs_prompt[5];

void regs_line(cli_instance_t* cli, const char* line) {
    char c = 0;
    unsigned a = 0, b = 0;
    // Numbers are hexadecimal, the count included: "r 0 10" reads 16 registers. %c does not skip
    // blanks, so an indented line matches no command.
    const int n = std::sscanf(line, "%c %x %x", &c, &a, &b);
    if (n < 1) return;
    if (reg_device_find(c)) {
        if (n == 1) {
            regs_letter = c;
        } else if (a <= 1) {
            // An index above 1 changes neither setting, so "f 2" leaves the mode as it was.
            regs_iface = static_cast<int>(a);
            regs_letter = c;
        }
        return;
    }
    // Not null: regs_letter starts as 'p' and is set just to letters the table holds.
    const reg_device_t* device = reg_device_find(regs_letter);
    if (c == 'r' && n >= 2) {
        const unsigned count = n == 3 ? b : 1;
        uint32_t addr = a;
        for (unsigned i = 0; i < count; ++i, addr += device->step) {
            uint32_t value = 0;
            // The first refused address ends the dump.
            if (device->read(regs_iface, addr, &value) != 0) break;
            cli_print(cli, "%c%d[%04x] = %08x", regs_letter, regs_iface, addr, value);
        }
    } else if (c == 'w' && n == 3) {
        device->write(regs_iface, a, b);
    }
}

}  // namespace

int cli_cmd_regs(cli_instance_t* cli, const char* command, char** argv, int argc) {
    if (argc > 0 && argv[0][0] == '?') {
        cli_print(cli, "%s", kUsage);
        return 0;
    }
    for (;;) {
        // Letter, one digit, "> " and the terminator fill the five bytes exactly.
        std::snprintf(regs_prompt, sizeof regs_prompt, "%c%d> ", regs_letter, regs_iface);
        char line[128];
        if (cli_session_line_read(cli, regs_prompt, line, sizeof line) <= 0) return 0;
        if (std::strcmp(line, "q") == 0) return 0;
        regs_line(cli, line);
    }
}
