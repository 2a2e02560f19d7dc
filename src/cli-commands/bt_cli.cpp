// The Bluetooth module's command set ("bt"): its device name and its host notifications.
// Registered only when the module answered at start-up.
#include <cstdlib>

#include "cli-commands/cli_commands.h"
#include "tarvel/spbt2632/spbt2632.h"

namespace {

int bt_name_set(cli_instance_t* cli, const char* command, char** argv, int argc) {
    if (cli_usage_asked(argc, argv)) {
        cli_print(cli, "%s <dev_name>", command);
        return 0;
    }
    if (argc != 1) {
        cli_print(cli, "Bad argument[%d]. usage: %s <dev_name>", argc, command);
        return -1;
    }
    if (vltr_rc_t rc = spbt2632_change_dev_name(argv[0]); rc != VLTR_OK) {
        cli_print(cli, "Failed to change BT device name, rc =  %d", int(rc));
        return -1;
    }
    return 0;
}

int bt_notify(cli_instance_t* cli, const char* command, char** argv, int argc) {
    if (cli_usage_asked(argc, argv)) {
        cli_print(cli, "%s <d|e>", command);
        return 0;
    }
    if (argc != 1) {
        cli_print(cli, "Bad argument[%d]. usage: %s <d|e>", argc, command);
        return -1;
    }
    // Read as a decimal number, as the module's tools always have: a letter reads as 0.
    const int value = std::atoi(argv[0]);
    if (vltr_rc_t rc = spbt2632_host_notification_set(uint8_t(value)); rc != VLTR_OK) {
        cli_print(cli, "Failed to set BT host notification, rc = %d", int(rc));
        return -1;
    }
    return 0;
}

cli_instance_t* g_seen[CLI_INSTANCE_TYPE_MAX + 1];

}  // namespace

void spbt2632_cli_register(cli_instance_t* cli) {
    if (!spbt2632_exist() || !cli_set_first_time(g_seen, cli)) return;
    constexpr int p = PRIVILEGE_UNPRIVILEGED, m = MODE_ANY;
    cli_command* top = cli_register_command(cli, nullptr, "bt", nullptr, p, m, "BT SPBT2632 CLI");
    cli_register_command(cli, top, "name_set", bt_name_set, p, m, "Changes name device");
    cli_register_command(cli, top, "notify", bt_notify, p, m,
                         "Set BT DEV notification, d or D for Disable, e or E for enable");
}
