// The GNSS UART bridge's command on the command-line instances.

#include "tarvel/gpio_uart_bridge/gpio_uart_bridge_cli.h"

#include <libcli.h>

#include <array>
#include <cstring>

#include "libcli/cli.h"
#include "tarvel/log/log.h"

namespace {

constexpr const char* kName = "gpio_uart_bridge";

struct action_row {
    const char* word;
    bridge_action_mode action;
    const char* what;
};

// The actions the usage lists, by the word that names each.
constexpr std::array<action_row, 3> kActions = {{
    {"0", BRIDGE_WITH_RESET, "Bridge + Reset only"},
    {"1", BRIDGE_WITH_RESET_AND_PROG, "Bridge + Reset with Program"},
    {"3", BRIDGE_ONLY, "Bridge Only (test)"},
}};

void usage(cli_def* cli) {
    cli_print(cli,
              "gpio_uart_bridge\nusage: gpio_uart_bridge [<Action>]\n<Action>: 0 - Bridge + Reset only "
              "(default)\n          1 - Bridge + Reset with Program\n          3 - Bridge Only (test) \n");
}

// The command's word as it was typed: libcli hands a handler the full name of the command an
// abbreviation matched, but keeps the line's words.
const char* typed_name(const cli_def* cli) {
    const cli_pipeline* p = cli ? cli->pipeline : nullptr;
    return p && p->num_words > 0 && p->words[0] ? p->words[0] : kName;
}

}  // namespace

// The bridge takes the processor until the next reset, so only the forms the usage lists start
// it, and only under the command's full name: any other argument list prints the usage, and an
// abbreviation (which "gpio ..." becomes when no other command begins so) says what it would
// start and asks for the full name.
int cmd_gpio_uart_bridge(cli_def* cli, const char*, char* argv[], int argc) {
    if (argc == 1 && std::strcmp(argv[0], "?") == 0) {
        usage(cli);
        return 0;
    }
    const action_row* row = argc == 0 ? &kActions[0] : nullptr;
    for (const action_row& r : kActions)
        if (argc == 1 && std::strcmp(argv[0], r.word) == 0) row = &r;
    if (!row) {
        usage(cli);
        return -1;
    }
    if (std::strcmp(typed_name(cli), kName) != 0) {
        cli_print(cli,
                  "\"%s\" would start the GNSS UART bridge (%s), which holds the unit until it is reset.\n"
                  "Type the command's full name \"%s\" to start it.",
                  typed_name(cli), row->what, kName);
        return -1;
    }
    // Returns only when a preparation step failed; once running, only a reset ends the bridge.
    return gpio_uart_bridge_start(row->action) == VLTR_OK ? 0 : -1;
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
