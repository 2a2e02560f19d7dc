// The "dot4" command group: 1609.4 channel start and end requests and the channel-switching test
// traffic, on one shell instance.
#pragma once

#include "libcli/cli.h"
#include "tarvel/platform/vltr_rc.h"

// 0, or 2 for a null instance.
vltr_rc_t dot4_cli_init(cli_instance_t* cli);
