// The GNSS UART bridge's command on the command-line instances.

#include "tarvel/gpio_uart_bridge/gpio_uart_bridge_cli.h"

#include <libcli.h>

#include <cstdlib>
#include <cstring>

#include "libcli/cli.h"
#include "tarvel/log/log.h"

int cmd_gpio_uart_bridge(cli_def* cli, const char*, char* argv[], int argc) {
    if (argc == 1 && std::strcmp(argv[0], "?") == 0) {
        cli_print(cli,
                  "gpio_uart_bridge\nusage: gpio_uart_bridge [<Action>]\n<Action>: 0 - Bridge + Reset only "
                  "(default)\n          1 - Bridge + Reset with Program\n          3 - Bridge Only (test) \n");
        return 0;
    }
    uint32_t action = BRIDGE_WITH_RESET;
    if (argc == 1) action = static_cast<uint32_t>(std::strtoul(argv[0], nullptr, 10));
    // Returns only when a preparation step failed; once running, only a reset ends the bridge.
    return gpio_uart_bridge_start(action) == VLTR_OK ? 0 : -1;
}

vltr_rc_t gpio_uart_bridge_init(const gpio_uart_bridge_config_t* config) {
    if (!config) {
        VLTR_LOG(LOG_ERR, "Mandatory argument missing");
        return VLTR_ERR_INVALID_ARG;
    }
    vltr_rc_t rc = gpio_uart_bridge_config_set(config);
    if (rc != VLTR_OK) return rc;
    for (int type = CLI_INSTANCE_TYPE_MIN; type <= CLI_INSTANCE_TYPE_MAX; ++type) {
        cli_instance_t* cli = nullptr;
        rc = cli_instance_get(&cli, static_cast<cli_instance_type_t>(type));
        if (rc != VLTR_OK) return rc;
        cli_register_command(cli, nullptr, "gpio_uart_bridge", cmd_gpio_uart_bridge, PRIVILEGE_UNPRIVILEGED, MODE_EXEC,
                             "Create gpio bridge between UART devices. Used for GPS FW update.");
    }
    return VLTR_OK;
}
