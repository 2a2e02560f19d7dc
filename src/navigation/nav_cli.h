// The command groups of navigation and the GNSS receiver: `nav` (fixes and satellite reports,
// sequence numbers), `nav_update` (PPS counter, tracing), `gnss` (the receiver through the
// GNSS layer) and `teseo` (firmware update, dead-reckoning feeder, DR calibration reports).
// Each registers its group word and commands on one shell instance.
#pragma once

#include <iterator>

#include "libcli/cli.h"
#include "tarvel/platform/vltr_rc.h"

// 0, or 2 for a null instance.
vltr_rc_t nav_cli_init(cli_instance_t* cli);
vltr_rc_t nav_update_cli_init(cli_instance_t* cli);
vltr_rc_t gnss_cli_init(cli_instance_t* cli);
vltr_rc_t teseo_cli_init(cli_instance_t* cli);

// A group's commands, registered under its word in table order; shared by the four groups.
struct nav_cli_command_t {
    const char* word;
    int (*handler)(cli_instance_t*, const char*, char**, int);
    const char* help;
};
vltr_rc_t nav_cli_group_register(cli_instance_t* cli, const char* group, const char* help,
                                 const nav_cli_command_t* commands, size_t count);
// A first word beginning with '?'.
bool nav_cli_usage_asked(char** argv, int argc);
// A command of one word, "start" or "stop": runs the matching operation and prints `failure`
// (with its code) when it fails; another word prints `usage`. 0 or -1.
int nav_cli_start_stop(cli_instance_t* cli, char** argv, int argc, vltr_rc_t (*start)(), vltr_rc_t (*stop)(),
                       const char* usage, const char* failure);
