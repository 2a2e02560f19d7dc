// The SSM member of the J2735 demonstration commands: "j2735r63_ssm", "txSsm", "rxSsm". Its
// sample, print-out and release are the member's own routines (app/j2735).
#pragma once

#include <atomic>
#include <cstddef>

#include "libcli/cli.h"
#include "tx_api.h"

int cmd_j2735r63_ssm(cli_instance_t* cli, const char* command, char* argv[], int argc);
int cmd_txSsm(cli_instance_t* cli, const char* command, char* argv[], int argc);
int cmd_rxSsm(cli_instance_t* cli, const char* command, char* argv[], int argc);

// The transmit sample encoded into buf: 0, -1 ("ssm encode fail...") or -9 (an allocation
// failed; nothing is sent).
int _encode_txSsm(unsigned char* buf, size_t size, size_t* length);

extern std::atomic<int> stop_ssm;
VOID stop_ssm_func(ULONG input);
