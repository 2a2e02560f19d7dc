// The PSM member of the J2735 demonstration commands: "j2735r63_psm", "txPsm", "rxPsm".
#pragma once

#include <atomic>
#include <cstddef>

#include "j2735/psm.h"
#include "libcli/cli.h"
#include "tx_api.h"

// Declares the command handlers and record helpers for PSM. stop_psm_func sets the global stop_psm
// to 1. _cmd_psm_free_struct releases the record together with its path history, so the pointer
// must not be used after the call.
int cmd_j2735r63_psm(cli_instance_t* cli, const char* command, char* argv[], int argc);
int cmd_txPsm(cli_instance_t* cli, const char* command, char* argv[], int argc);
int cmd_rxPsm(cli_instance_t* cli, const char* command, char* argv[], int argc);

int _encode_txPsm(unsigned char* buf, size_t size, size_t* length);
void _show_psm_standard_item(const psm_standard_item* item);
void _cmd_psm_free_struct(psm_standard_item* item);
void* j2735_psm_calloc(size_t count, size_t size);

extern std::atomic<int> stop_psm;
VOID stop_psm_func(ULONG input);
