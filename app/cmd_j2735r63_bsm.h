// The BSM member of the J2735 demonstration commands: "j2735r63_bsm", "txBsm", "rxBsm".
#pragma once

#include <atomic>
#include <cstddef>

#include "j2735/bsm.h"
#include "libcli/cli.h"
#include "tx_api.h"

// The three handlers share one cli signature. stop_bsm is atomic so that one thread can set it
// while another reads it without a lock, and stop_bsm_func takes the ULONG that a ThreadX timer
// callback receives.
int cmd_j2735r63_bsm(cli_instance_t* cli, const char* command, char* argv[], int argc);
int cmd_txBsm(cli_instance_t* cli, const char* command, char* argv[], int argc);
int cmd_rxBsm(cli_instance_t* cli, const char* command, char* argv[], int argc);

int _encode_txBsm(unsigned char* buf, size_t size, size_t* length);
void _show_bsm_standard_item(const bsm_standard_item* item);
void _cmd_bsm_free_struct(bsm_standard_item* item);
void* j2735_bsm_calloc(size_t count, size_t size);

extern std::atomic<int> stop_bsm;
VOID stop_bsm_func(ULONG input);
