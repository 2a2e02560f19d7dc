// The second program's commands: "radvd" and "netif" on every command-line instance, after the
// internal command set (the shell step calls this hook when it is linked).

#include "netif_command.h"
#include "radvd_command.h"
#include "ref-sys/sys_init.h"

vltr_rc_t cli_module_commands_register(cli_instance_t* cli) {
    cli_register_command(cli, nullptr, "radvd", cmd_radvd, PRIVILEGE_UNPRIVILEGED, MODE_ANY,
                         "ICMPv6 Router Advertisement (RA) daemon simulator");
    cli_register_command(cli, nullptr, "netif", cmd_netif, PRIVILEGE_UNPRIVILEGED, MODE_ANY, "netif commands");
    return VLTR_OK;
}
