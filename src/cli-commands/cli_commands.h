// The system's own command tree on a command-line instance.
#pragma once

#include "libcli/cli.h"
#include "tarvel/platform/vltr_rc.h"

// Registers the internal command set on the instance; always 0.
vltr_rc_t cli_internal_commands_register(cli_instance_t* cli);

// Register access (hwregs) and the register mode (regs).
int cli_cmd_hwregs(cli_instance_t* cli, const char* command, char** argv, int argc);
int cli_cmd_regs(cli_instance_t* cli, const char* command, char** argv, int argc);
