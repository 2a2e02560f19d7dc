// "gps show": the newest fix of the application-side GPS cache.
#pragma once

#include "libcli/cli.h"

int cmd_gps(cli_instance_t* cli, const char* command, char* argv[], int argc);
