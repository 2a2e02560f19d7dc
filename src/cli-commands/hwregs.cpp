// The one-shot register command: hwregs <op> <device> <interface> <addr> [<value/count>].
// For 'c' and 'e' the interface word is present and ignored, as the usage text shows.
#include <cstdlib>
#include <cstring>

#include "cli-commands/cli_commands.h"
#include "cli-commands/reg_devices.h"

namespace {

// Every op shares this text, printed only when the first word starts with '?'. A bad command gets
// a short message of its own instead.
constexpr char kUsage[] =
    "Set and get register value.\nusage: <op-code> <device> <wlan:0/1> <addr> [<value/cnt>]\nOp-codes:\n'r' - read\n"
    "'w' - write\nDevices:\n'm' - MAC regs\n'p' - PHY regs\n'f' - rf via grfi\n'c' - Tarvel top regs\n"
    "'e' - Chip select extended\n";

// A "0x" prefix is optional here, and a word without a leading hex digit gives 0 rather than an
// error.
uint32_t hex_word(const char* word) { return static_cast<uint32_t>(std::strtoul(word, nullptr, 16)); }
uint32_t dec_word(const char* word) { return static_cast<uint32_t>(std::strtoul(word, nullptr, 10)); }

}  // namespace

int cli_cmd_hwregs(cli_instance_t* cli, const char* command, char** argv, int argc) {
    // The argc test has to come first, since argv[0] is read only when there is at least one word.
    if (argc > 0 && argv[0][0] == '?') {
        cli_print(cli, "%s", kUsage);
        return 0;
    }
    if (argc == 0) {
        cli_print(cli, "bad command: not enough arguments");
        return -1;
    }
    // Only the first letter counts, so "read" works the same as "r".
    const char op = argv[0][0];
    if (op != 'r' && op != 'w') {
        cli_print(cli, "bad command: unknown opcode");
        return -1;
    }
    // A read takes an optional fifth word, the count, while a write needs it as the value.
    if ((op == 'r' && argc != 4 && argc != 5) || (op == 'w' && argc != 5)) {
        cli_print(cli, "bad command: not enough arguments");
        return -1;
    }
    const reg_device_t* device = reg_device_find(argv[1][0]);
    if (!device) {
        cli_print(cli, "bad command: unknown device");
        return -1;
    }
    const uint32_t iface = dec_word(argv[2]);
    // The index is limited to 0 and 1 only for devices kept per interface; for the others the word
    // is parsed but not judged.
    if (device->per_interface && iface > 1) {
        cli_print(cli, "bad command: unknown wlan index");
        return -1;
    }
    uint32_t addr = hex_word(argv[3]);
    uint32_t value = 0;
    if (op == 'w') {
        // After the write the register is read back, so the printed value is what the device
        // returns, not what was typed.
        if (device->write(static_cast<int>(iface), addr, hex_word(argv[4])) != 0) return -1;
        if (device->read(static_cast<int>(iface), addr, &value) != 0) return -1;
        cli_print(cli, "0x%x", value);
        return 0;
    }
    const uint32_t count = argc == 5 ? dec_word(argv[4]) : 1;
    // The address moves by the device's own step: with a step of 4, address 100 and count 3 read
    // 0x100, 0x104 and 0x108. A count of 0 prints nothing and succeeds; a failed read ends the
    // loop with the earlier values already printed.
    for (uint32_t i = 0; i < count; ++i, addr += device->step) {
        if (device->read(static_cast<int>(iface), addr, &value) != 0) return -1;
        cli_print(cli, "0x%x", value);
    }
    return 0;
}
