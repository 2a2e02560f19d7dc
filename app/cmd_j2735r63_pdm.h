// The PDM member of the J2735 demonstration commands: "j2735r63_pdm", "txPdm", "rxPdm".
#pragma once

#include <atomic>
#include <cstddef>

#include "j2735/pdm.h"
#include "libcli/cli.h"
#include "tx_api.h"

// Declares the libcli command handlers for PDM, with helpers that encode, print, allocate and free
// a pdm_standard_item. The stop flag is atomic and global, and stop_pdm_func has the signature of
// a ThreadX timer callback.
int cmd_j2735r63_pdm(cli_instance_t* cli, const char* command, char* argv[], int argc);
int cmd_txPdm(cli_instance_t* cli, const char* command, char* argv[], int argc);
int cmd_rxPdm(cli_instance_t* cli, const char* command, char* argv[], int argc);

int _encode_txPdm(unsigned char* buf, size_t size, size_t* length);
void _show_pdm_standard_item(const pdm_standard_item* item);
void _cmd_pdm_free_struct(pdm_standard_item* item);
void* j2735_pdm_calloc(size_t count, size_t size);

extern std::atomic<int> stop_pdm;
VOID stop_pdm_func(ULONG input);
