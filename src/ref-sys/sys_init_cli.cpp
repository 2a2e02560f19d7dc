// The command-line step of the sequence: the shell with its three instances, and the internal
// command set on each of them.
#include "cli-commands/cli_commands.h"
#include "libcli/cli.h"
#include "ref-sys/sys_init.h"
#include "tarvel/log/log.h"
#include "tarvel/uart/uart.h"

namespace {

// Starts the command shell, then walks the instance types from the minimum to the maximum and
// registers the internal commands on each, followed by the module commands where there are some.
// The first error is logged and ends the walk, with nothing undone. A separate function takes the
// console away from the shell.
constexpr char kLogFile[] = "sys_init";

cli_config_t cli_config = {
    "\n  Veltrane V2X unit rbx734v2\n  stationfw command line\n",
    "jiq",
    3,
    1,
};

}  // namespace

vltr_rc_t sys_init_libc() {
    vltr_rc_t rc = cli_start(&cli_config);
    if (rc != VLTR_OK) {
        fw::syslog(LOG_ERR, "(%s) %s: cli_start failed: %d", kLogFile, __func__, rc);
        return rc;
    }
    for (unsigned type = CLI_INSTANCE_TYPE_MIN; type <= CLI_INSTANCE_TYPE_MAX; ++type) {
        cli_instance_t* cli = nullptr;
        rc = cli_instance_get(&cli, static_cast<cli_instance_type_t>(type));
        if (rc != VLTR_OK) {
            fw::syslog(LOG_ERR, "(%s) %s: cli_instance_get failed: %d", kLogFile, __func__, rc);
            return rc;
        }
        rc = cli_internal_commands_register(cli);
        if (rc != VLTR_OK) {
            fw::syslog(LOG_ERR, "(%s) %s: cli_interanl_commands_register failed: %d", kLogFile, __func__, rc);
            return rc;
        }
        // The hook may be null; the instance then has the internal commands alone.
        if (cli_module_commands_register) cli_module_commands_register(cli);
    }
    return VLTR_OK;
}

vltr_rc_t sys_init_console_disable() {
    vltr_rc_t rc = cli_suspend(CLI_INSTANCE_TYPE_UART);
    if (rc != VLTR_OK) return rc;
    // Done after the shell has been suspended on the UART; if that fails, logging stays as it was.
    uart_write_to_sram_log_enabled_set(1);
    return VLTR_OK;
}
