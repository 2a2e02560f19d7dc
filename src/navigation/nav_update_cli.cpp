// The `nav_update` command group: the PPS counter and the navigation update's tracing.
#include <cstdlib>
#include <cstring>

#include "navigation/nav_cli.h"
#include "navigation/nav_update.h"

namespace {

// Each handler checks its arguments first and answers a help request or a wrong count with the
// usage line and 0, so -1 comes back only when the counter can't be read. The table pairs handlers
// with command names, and the init function registers it as one group.
int pps_cnt_get(cli_instance_t* cli, const char*, char** argv, int argc) {
    if (nav_cli_usage_asked(argv, argc) || argc != 0) {
        cli_print(cli, "usage: nav_update pps_cnt_get");
        return 0;
    }
    uint32_t count = 0;
    vltr_rc_t rc = nav_update_pps_cnt_get(&count);
    if (rc != VLTR_OK) {
        cli_print(cli, "Failed to get PPS cnt (rc=%d)", rc);
        return -1;
    }
    cli_print(cli, "PPS counter: %lu", static_cast<unsigned long>(count));
    return 0;
}

int trace_enabled(cli_instance_t* cli, const char*, char** argv, int argc) {
    // The count is tested before argv[0] is read; whole strings are compared, so "01" or "on" gets
    // the usage.
    if (nav_cli_usage_asked(argv, argc) || argc != 1 || (std::strcmp(argv[0], "0") != 0 && std::strcmp(argv[0], "1") != 0)) {
        cli_print(cli, "usage: nav_update trace_enabled <0|1>");
        return 0;
    }
    // Past the check the argument is exactly "0" or "1", so its first character decides.
    nav_update_trace_enabled = argv[0][0] == '1';
    cli_print(cli, "nav-update trace: %s", nav_update_trace_enabled ? "enabled" : "disabled");
    return 0;
}

constexpr nav_cli_command_t kCommands[] = {
    {"pps_cnt_get", pps_cnt_get, "Get PPS counter"},
    {"trace_enabled", trace_enabled, "Enable/disable nav-update tracing"},
};

}  // namespace

vltr_rc_t nav_update_cli_init(cli_instance_t* cli) {
    // kCommands has static storage, so its address stays valid after this call returns.
    return nav_cli_group_register(cli, "nav_update", "Nav-update commands", kCommands, std::size(kCommands));
}
