// The "gpio" group (console and Telnet1 only): direction, level and the pin's PL061 registers.
// A pin is a whole decimal number of one byte and a level 0 or 1, else the usage; the setters
// check the pin before they print what they set.
#include <cstdint>
#include <cstring>

#include "cli-commands/cli_commands.h"
#include "tarvel/base/io.h"
#include "tarvel/gpio/gpio.h"

namespace {

// The pin of a decimal word: a whole number that fits the driver's one byte, never cut to it.
bool pin_of(const char* word, gpio_num_t* pin) {
    long n = 0;
    // The range goes to the parser, so 255 is accepted and 256 is refused instead of becoming pin
    // 0. On refusal *pin is left as it was.
    if (!cli_number(word, 0, 0xFF, &n)) return false;
    *pin = gpio_num_t(n);
    return true;
}

// Whether the driver has the pin: a setter checks before it says what it sets.
bool pin_exists(gpio_num_t pin) {
    // Only the success of the lookup matters here; the address is thrown away.
    uint32_t base = 0;
    return gpio_num_to_base_addr(pin, &base) == VLTR_OK;
}

int gpio_dir_set_cmd(cli_instance_t* cli, const char*, char** argv, int argc) {
    gpio_num_t pin = 0;
    // The order matters: the count is tested first, so argv[0] is not parsed when it is absent. A
    // question also ends here, with the usage and -1.
    if (argc != 2 || cli_usage_asked(argc, argv) || !pin_of(argv[0], &pin)) {
        cli_print(cli, "gpio dir_set [gpio_num] [<IN/OUT>]");
        return -1;
    }
    int dir = 0;
    // The match is exact and in capitals, so "out" is refused. The number is later cast to
    // gpio_dir_t and has to agree with the driver's values.
    if (std::strcmp(argv[1], "OUT") == 0) dir = 1;
    else if (std::strcmp(argv[1], "IN") == 0) dir = 0;
    else {
        cli_print(cli, "Error! direction should one of the following: IN/OUT");
        return -1;
    }
    // Checked ahead of the announcement, so "Set to direction" is not printed for a pin the driver
    // lacks. The driver call below can still fail and has its own message.
    if (!pin_exists(pin)) {
        cli_print(cli, "Failed to set GPIO direction");
        return -1;
    }
    cli_print(cli, "gpio_num = %d: Set to direction = %d", int(pin), dir);
    if (gpio_dir_set(pin, gpio_dir_t(dir)) != VLTR_OK) {
        cli_print(cli, "Failed to set GPIO direction");
        return -1;
    }
    cli_print(cli, "GPIO direction set successful");
    return 0;
}

int gpio_dir_get_cmd(cli_instance_t* cli, const char*, char** argv, int argc) {
    gpio_num_t pin = 0;
    if (argc != 1 || cli_usage_asked(argc, argv) || !pin_of(argv[0], &pin)) {
        cli_print(cli, "gpio dir_get [gpio_num]");
        return -1;
    }
    gpio_dir_t dir = GPIO_INPUT;
    if (gpio_dir_get(pin, &dir) != VLTR_OK) {
        cli_print(cli, "Failed to get GPIO direction");
        return -1;
    }
    // Any value other than GPIO_INPUT is shown as OUT.
    cli_print(cli, "gpio_num = %d: current direction = %s", int(pin), dir != GPIO_INPUT ? "OUT" : "IN");
    return 0;
}

int gpio_data_set_cmd(cli_instance_t* cli, const char*, char** argv, int argc) {
    gpio_num_t pin = 0;
    long level = 0;
    // The || chain stops at the first failure, so argv[1] is parsed only when there are two words
    // and the pin is good. Levels such as 2 get the usage.
    if (argc != 2 || cli_usage_asked(argc, argv) || !pin_of(argv[0], &pin) || !cli_number(argv[1], 0, 1, &level)) {
        cli_print(cli, "gpio data_set [gpio_num] [data:<1/0>]");
        return -1;
    }
    if (!pin_exists(pin)) {
        cli_print(cli, "Failed to set GPIO value at output\n");
        return -1;
    }
    cli_print(cli, "gpio_num = %d: Set to level = %d", int(pin), int(level));
    // This command does not ask for a direction change; that is done with dir_set.
    if (gpio_data_set(pin, uint32_t(level)) != VLTR_OK) {
        cli_print(cli, "Failed to set GPIO value at output\n");
        return -1;
    }
    cli_print(cli, "GPIO set value successful\n");
    return 0;
}

int gpio_data_get_cmd(cli_instance_t* cli, const char*, char** argv, int argc) {
    gpio_num_t pin = 0;
    if (argc != 1 || cli_usage_asked(argc, argv) || !pin_of(argv[0], &pin)) {
        cli_print(cli, "gpio data_get [gpio_num]");
        return -1;
    }
    uint32_t level = 0;
    if (gpio_data_get(pin, &level) != VLTR_OK) {
        cli_print(cli, "Failed to read GPIO#%d level", int(pin));
        return -1;
    }
    // Any nonzero level prints as 1, so a driver value with a higher bit set, such as 8, still
    // reads as a plain level.
    cli_print(cli, "gpio_num = %d: current level = %d", int(pin), level > 0 ? 1 : 0);
    return 0;
}

// The offset is in bytes from the base address of the pin's register block.
struct gpio_reg {
    uint32_t offset;
    const char* name;
};
// The names are padded to 13 characters so that the values line up. The offsets are not
// contiguous: 0x414 has no row and is not read, so do not turn the table into a counted loop.
constexpr gpio_reg kGpioRegs[] = {
    {0x400, "PL061_DIR    "}, {0x404, "PL061_GPIOS  "}, {0x408, "PL061_GPIOIBE"}, {0x40C, "PL061_GPIOIEV"},
    {0x410, "PL061_GPIOIE "}, {0x418, "PL061_GPIOMIS"}, {0x41C, "PL061_GPIOIC "},
};

int gpio_reg_dump_cmd(cli_instance_t* cli, const char*, char** argv, int argc) {
    gpio_num_t pin = 0;
    if (argc != 1 || cli_usage_asked(argc, argv) || !pin_of(argv[0], &pin)) {
        cli_print(cli, "gpio reg_dump [gpio_num]");
        return -1;
    }
    uint32_t base = 0;
    // A PL061 serves eight lines with one set of registers, so the values cover the pin's
    // neighbours as well, with one bit for each line.
    if (gpio_registers_base_address_get(pin, &base) != VLTR_OK) {
        cli_print(cli, "Failed to get GPIO#%d registers base address", int(pin));
        return -1;
    }
    cli_print(cli, "Registers of GPIO#%d:", int(pin));
    // Each row is read from the hardware as it is printed, so the values are not one snapshot. The
    // casts match the %08lx conversions.
    for (const gpio_reg& r : kGpioRegs)
        cli_print(cli, "%s (0x%08lx) = 0x%08lx", r.name, static_cast<unsigned long>(r.offset),
                  static_cast<unsigned long>(tarvel_reg_read(base + r.offset)));
    return 0;
}

// Separate from the array of the same name in the fs commands, so registering one group does not
// mark the other as done.
cli_instance_t* g_seen[CLI_INSTANCE_TYPE_MAX + 1];

}  // namespace

void gpio_cli_register(cli_instance_t* cli) {
    // Shells of other types return here without an error and simply do not get the group.
    if (!cli_instance_is(cli, CLI_INSTANCE_TYPE_UART) && !cli_instance_is(cli, CLI_INSTANCE_TYPE_TELNET)) return;
    if (!cli_set_first_time(g_seen, cli)) return;
    constexpr int p = PRIVILEGE_UNPRIVILEGED, m = MODE_ANY;
    // MODE_EXEC is set on the group word only; the subcommands under it are registered with
    // MODE_ANY.
    cli_command* top = cli_register_command(cli, nullptr, "gpio", nullptr, p, MODE_EXEC, "GPIO control");
    cli_register_command(cli, top, "dir_set", gpio_dir_set_cmd, p, m, "Sets the direction of the GPIO <in/out>");
    cli_register_command(cli, top, "dir_get", gpio_dir_get_cmd, p, m, "Gets the direction of the GPIO <in/out>");
    cli_register_command(cli, top, "data_set", gpio_data_set_cmd, p, m, "Sets the data of the GPIO <1/0>");
    cli_register_command(cli, top, "data_get", gpio_data_get_cmd, p, m, "Gets the data of the GPIO <1/0>");
    cli_register_command(cli, top, "reg_dump", gpio_reg_dump_cmd, p, m, "Dumps the register content of a specific GPIO");
}
