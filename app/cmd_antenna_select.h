// Antenna selection of the internal GNSS receiver on expander pin 0 (the "antenna_select"
// handler, which nothing registers).
#pragma once

#include "libcli/cli.h"

// 0, or -1 after the usage.
int cmd_antenna_select(cli_instance_t* cli, const char* command, char* argv[], int argc);
