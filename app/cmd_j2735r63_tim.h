// The TIM member of the J2735 demonstration commands: "j2735r63_tim", "txTim", "rxTim". Its
// sample, print-out and release are the member's own routines (app/j2735).
#pragma once

#include <atomic>
#include <cstddef>

#include "libcli/cli.h"
#include "tx_api.h"

int cmd_j2735r63_tim(cli_instance_t* cli, const char* command, char* argv[], int argc);
int cmd_txTim(cli_instance_t* cli, const char* command, char* argv[], int argc);
int cmd_rxTim(cli_instance_t* cli, const char* command, char* argv[], int argc);

// The transmit sample encoded into buf: 0, -1 ("tim encode fail...") or -9 (an allocation
// failed; nothing is sent).
int _encode_txTim(unsigned char* buf, size_t size, size_t* length);

extern std::atomic<int> stop_tim;
VOID stop_tim_func(ULONG input);
