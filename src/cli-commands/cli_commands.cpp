// The internal command set: one row per command, registered in this order on each instance.
#include "cli-commands/cli_commands.h"

#include <array>

#include "navigation/nav_cli.h"

namespace {

struct command_row {
    const char* word;
    int (*handler)(cli_instance_t*, const char*, char**, int);
    const char* help;
};

constexpr std::array<command_row, 2> kCommands = {{
    {"hwregs", cli_cmd_hwregs, "Read / Write HW registers"},
    {"regs", cli_cmd_regs, "Interactive regs mode"},
}};

}  // namespace

vltr_rc_t cli_internal_commands_register(cli_instance_t* cli) {
    for (const command_row& row : kCommands)
        cli_register_command(cli, nullptr, row.word, row.handler, PRIVILEGE_UNPRIVILEGED, MODE_ANY, row.help);
    // The navigation groups, on every instance (after the CAN command set in the full tree).
    for (auto group : {gnss_cli_init, teseo_cli_init, nav_cli_init, nav_update_cli_init}) group(cli);
    return VLTR_OK;
}
