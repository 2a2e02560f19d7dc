// Board peripherals from the command line: the "gpio" group (console and Telnet1) and raw I2C
// transfers (i2c_read, i2c_write in the internal tree).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli-commands/cli_commands.h"
#include "tarvel/base/io.h"
#include "tarvel/gpio/gpio.h"
#include "tarvel/i2c/i2c.h"
#include "tx_api.h"

namespace {

// The pin of a decimal word, taken as one byte.
gpio_num_t pin_of(const char* word) { return gpio_num_t(std::strtoul(word, nullptr, 10)); }

int gpio_dir_set_cmd(cli_instance_t* cli, const char*, char** argv, int argc) {
    // A request for help takes the same path as a wrong word count and returns -1, as in the other
    // gpio commands; the I2C commands below return 0 for it.
    if (argc != 2 || cli_usage_asked(argc, argv)) {
        cli_print(cli, "gpio dir_set [gpio_num] [<IN/OUT>]");
        return -1;
    }
    const gpio_num_t pin = pin_of(argv[0]);
    int dir = 0;
    // The match is exact and in capitals, so "out" is refused before the pin is touched.
    if (std::strcmp(argv[1], "OUT") == 0) dir = 1;
    else if (std::strcmp(argv[1], "IN") == 0) dir = 0;
    else {
        cli_print(cli, "Error! direction should one of the following: IN/OUT");
        return -1;
    }
    // Printed before the call, so the line shows what was attempted even when the driver then
    // refuses it.
    cli_print(cli, "gpio_num = %d: Set to direction = %d", int(pin), dir);
    if (gpio_dir_set(pin, gpio_dir_t(dir)) != VLTR_OK) {
        cli_print(cli, "Failed to set GPIO direction");
        return -1;
    }
    cli_print(cli, "GPIO direction set successful");
    return 0;
}

int gpio_dir_get_cmd(cli_instance_t* cli, const char*, char** argv, int argc) {
    if (argc != 1 || cli_usage_asked(argc, argv)) {
        cli_print(cli, "gpio dir_get [gpio_num]");
        return -1;
    }
    const gpio_num_t pin = pin_of(argv[0]);
    gpio_dir_t dir = GPIO_INPUT;
    if (gpio_dir_get(pin, &dir) != VLTR_OK) {
        cli_print(cli, "Failed to get GPIO direction");
        return -1;
    }
    // Anything other than GPIO_INPUT is shown as OUT.
    cli_print(cli, "gpio_num = %d: current direction = %s", int(pin), dir != GPIO_INPUT ? "OUT" : "IN");
    return 0;
}

int gpio_data_set_cmd(cli_instance_t* cli, const char*, char** argv, int argc) {
    if (argc != 2 || cli_usage_asked(argc, argv)) {
        cli_print(cli, "gpio data_set [gpio_num] [data:<1/0>]");
        return -1;
    }
    const gpio_num_t pin = pin_of(argv[0]);
    // The number goes to the driver as typed; it is not reduced to 0 or 1 here, unlike the level
    // shown by gpio_data_get_cmd.
    const uint32_t level = uint32_t(std::strtoul(argv[1], nullptr, 10));
    cli_print(cli, "gpio_num = %d: Set to level = %d", int(pin), int(level));
    if (gpio_data_set(pin, level) != VLTR_OK) {
        cli_print(cli, "Failed to set GPIO value at output\n");
        return -1;
    }
    cli_print(cli, "GPIO set value successful\n");
    return 0;
}

int gpio_data_get_cmd(cli_instance_t* cli, const char*, char** argv, int argc) {
    if (argc != 1 || cli_usage_asked(argc, argv)) {
        cli_print(cli, "gpio data_get [gpio_num]");
        return -1;
    }
    const gpio_num_t pin = pin_of(argv[0]);
    uint32_t level = 0;
    if (gpio_data_get(pin, &level) != VLTR_OK) {
        cli_print(cli, "Failed to read GPIO#%d level", int(pin));
        return -1;
    }
    // Any level above 0 is shown as 1, so the output does not depend on which non-zero value the
    // driver gives.
    cli_print(cli, "gpio_num = %d: current level = %d", int(pin), level > 0 ? 1 : 0);
    return 0;
}

// An offset from the base address of the pin's register block, with the label to print for it.
struct gpio_reg {
    uint32_t offset;
    const char* name;
};
// The labels are padded to 13 characters so that the dump lines up. Offset 0x414 is not in the
// table, so the dump goes from 0x410 straight to 0x418.
constexpr gpio_reg kGpioRegs[] = {
    {0x400, "PL061_DIR    "}, {0x404, "PL061_GPIOS  "}, {0x408, "PL061_GPIOIBE"}, {0x40C, "PL061_GPIOIEV"},
    {0x410, "PL061_GPIOIE "}, {0x418, "PL061_GPIOMIS"}, {0x41C, "PL061_GPIOIC "},
};

// The pin serves only to find its register block. A PL061 register holds one bit for each of the
// eight lines of the block, so the values printed also cover the pin's neighbours.
int gpio_reg_dump_cmd(cli_instance_t* cli, const char*, char** argv, int argc) {
    if (argc != 1 || cli_usage_asked(argc, argv)) {
        cli_print(cli, "gpio reg_dump [gpio_num]");
        return -1;
    }
    const gpio_num_t pin = pin_of(argv[0]);
    uint32_t base = 0;
    if (gpio_registers_base_address_get(pin, &base) != VLTR_OK) {
        cli_print(cli, "Failed to get GPIO#%d registers base address", int(pin));
        return -1;
    }
    cli_print(cli, "Registers of GPIO#%d:", int(pin));
    // The address in brackets is the offset alone, such as 0x00000410, while the read uses base
    // plus offset.
    for (const gpio_reg& r : kGpioRegs)
        cli_print(cli, "%s (0x%08lx) = 0x%08lx", r.name, static_cast<unsigned long>(r.offset),
                  static_cast<unsigned long>(tarvel_reg_read(base + r.offset)));
    return 0;
}

cli_instance_t* g_seen[CLI_INSTANCE_TYPE_MAX + 1];

// The receive buffer takes this many bytes and the write frame one more, so raising the limit
// enlarges both and moves the size checks along with them.
constexpr size_t kI2cMax = 16;

}  // namespace

// The result is the smaller of `size` and the bytes the text holds, and nothing is written past
// it. "1a2b3" with size 3 becomes 0x01, 0xa2, 0xb3; an empty text writes nothing and returns 0.
size_t cli_i2c_data_bytes(const char* text, size_t size, uint8_t* out) {
    // Two hex digits per byte; an odd-length text gives its leading digit a byte of its own.
    const size_t len = std::strlen(text);
    size_t at = 0, n = 0;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return 0;
    };
    // The size test matters here because this write comes before the loop's own bound: with size 0
    // even one byte would be too many.
    if (len % 2 && size > 0) {
        out[n++] = uint8_t(digit(text[0]));
        at = 1;
    }
    // The first digit of a pair is the high half: '4' and 'f' give 4 << 4 | 15 = 0x4f. Filling
    // stops at `size`, and any digits left over are ignored.
    for (; at + 2 <= len && n < size; at += 2) out[n++] = uint8_t(digit(text[at]) << 4 | digit(text[at + 1]));
    return n;
}

int cli_cmd_i2c_read(cli_instance_t* cli, const char* command, char** argv, int argc) {
    if (cli_usage_asked(argc, argv)) {
        cli_print(cli, "%s [--i2c_addr(hex)] [--reg_addr(hex)] [--size] <--iter>", command);
        return 0;
    }
    if (argc < 3) {
        cli_print(cli, "Failed! I2C read  rc=%d. Please try again.", 0);
        return -1;
    }
    const unsigned address = unsigned(std::strtoul(argv[0], nullptr, 16));
    const uint8_t reg = uint8_t(std::strtoul(argv[1], nullptr, 16));
    // Decimal, unlike the two hex words before it, so "16" is the largest size accepted.
    const unsigned long size = std::strtoul(argv[2], nullptr, 10);
    // Without a fourth word there is one round; a typed 0 skips the loop and returns success
    // without touching the bus.
    const unsigned long rounds = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 1;
    if (size > kI2cMax) {
        cli_print(cli, "unsupported size[%d] MAX. size[%d]", int(size), int(kI2cMax));
        return -1;
    }
    // Each round is a complete transfer, register number first and then the data, and the first
    // failure ends the command without trying the remaining rounds.
    for (unsigned long round = 0; round < rounds; ++round) {
        if (round) tx_thread_sleep(1);
        if (vltr_rc_t rc = i2c_pio_send(i2c_slave_address_t(address), &reg, 1, 1); rc != VLTR_OK) {
            cli_print(cli, "failed i2c_pio_send, rc = %d", int(rc));
            return -1;
        }
        // Cleared anew in each round, so no byte of an earlier round can show up in a later one.
        uint8_t data[kI2cMax] = {};
        if (vltr_rc_t rc = i2c_pio_receive(i2c_slave_address_t(address), data, size, 0); rc != VLTR_OK) {
            cli_print(cli, "failed i2c_pio_receive, rc = %d", int(rc));
            return -1;
        }
        if (size == 1) {
            cli_print(cli, "Read success from reg_addr[0x%x] value[0x%x]", unsigned(reg), unsigned(data[0]));
        } else {
            cli_print(cli, "Read success from reg_addr[0x%x] value:", unsigned(reg));
            for (unsigned long i = 0; i < size; ++i) cli_print(cli, "byte[%d], value[%x]", int(i), unsigned(data[i]));
        }
    }
    return 0;
}

int cli_cmd_i2c_write(cli_instance_t* cli, const char* command, char** argv, int argc) {
    if (cli_usage_asked(argc, argv)) {
        cli_print(cli, "%s [--i2c_addr(hex)] [--reg_addr(hex)] [--data(hex)] [--size] <--iter>", command);
        return 0;
    }
    if (argc < 4) {
        cli_print(cli, "Failed! I2C write needs 4 arguments, got %d. Please try again.", argc);
        return -1;
    }
    const unsigned address = unsigned(std::strtoul(argv[0], nullptr, 16));
    const unsigned long size = std::strtoul(argv[3], nullptr, 10);
    // This check guards the frame below: the data starts at its second byte, and size + 1 bytes
    // are sent from it.
    if (size > kI2cMax) {
        cli_print(cli, "unsupported size[%d] MAX. size[%d]", int(size), int(kI2cMax));
        return -1;
    }
    uint8_t frame[kI2cMax + 1] = {};
    frame[0] = uint8_t(std::strtoul(argv[1], nullptr, 16));
    // The returned count is not needed, as the frame is already zeroed and `size` alone sets the
    // length sent. With size 3, the text "ff" gives the data bytes ff 00 00.
    cli_i2c_data_bytes(argv[2], size, frame + 1);
    const int iter = argc > 4 ? int(std::strtoul(argv[4], nullptr, 16)) : 1;
    cli_print(cli, "write arguments OK iter = %d", iter);
    // Register number and data go out in one transfer of size + 1 bytes; with size 0 only the
    // register number is sent.
    if (vltr_rc_t rc = i2c_pio_send(i2c_slave_address_t(address), frame, size + 1, 0); rc != VLTR_OK) {
        cli_print(cli, "failed to select page, rc = %d", int(rc));
        return -1;
    }
    cli_print(cli, "Write[%d bytes] success from reg_addr[0x%x]", int(size), unsigned(frame[0]));
    return 0;
}

void gpio_cli_register(cli_instance_t* cli) {
    // Other kinds of session get no gpio group. The test comes before the first-time check, so
    // they are turned away without reaching g_seen.
    if (!cli_instance_is(cli, CLI_INSTANCE_TYPE_UART) && !cli_instance_is(cli, CLI_INSTANCE_TYPE_TELNET)) return;
    if (!cli_set_first_time(g_seen, cli)) return;
    constexpr int p = PRIVILEGE_UNPRIVILEGED, m = MODE_ANY;
    // The group has no handler of its own and is registered for MODE_EXEC, while its subcommands
    // take MODE_ANY. Its returned pointer is the parent of the five below, so it must be
    // registered first.
    cli_command* top = cli_register_command(cli, nullptr, "gpio", nullptr, p, MODE_EXEC, "GPIO control");
    cli_register_command(cli, top, "dir_set", gpio_dir_set_cmd, p, m, "Sets the direction of the GPIO <in/out>");
    cli_register_command(cli, top, "dir_get", gpio_dir_get_cmd, p, m, "Gets the direction of the GPIO <in/out>");
    cli_register_command(cli, top, "data_set", gpio_data_set_cmd, p, m, "Sets the data of the GPIO <1/0>");
    cli_register_command(cli, top, "data_get", gpio_data_get_cmd, p, m, "Gets the data of the GPIO <1/0>");
    cli_register_command(cli, top, "reg_dump", gpio_reg_dump_cmd, p, m, "Dumps the register content of a specific GPIO");
}
