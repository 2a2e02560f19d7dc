// The SPAT member of the J2735 demonstration commands: "j2735r63_spat", "txSpat", "rxSpat".
#pragma once

#include <atomic>
#include <cstddef>

#include "j2735/spat.h"
#include "libcli/cli.h"
#include "tx_api.h"

// Declares the console commands for SPAT records, the encoder of the transmit sample, and the
// helpers that print, release and allocate record memory. The stop flag is atomic because
// stop_spat_func may set it from another thread's context.
int cmd_j2735r63_spat(cli_instance_t* cli, const char* command, char* argv[], int argc);
int cmd_txSpat(cli_instance_t* cli, const char* command, char* argv[], int argc);
int cmd_rxSpat(cli_instance_t* cli, const char* command, char* argv[], int argc);

int _encode_txSpat(unsigned char* buf, size_t size, size_t* length);
void _show_spat_standard_item(const spat_standard_item* item);
void _cmd_spat_free_struct(spat_standard_item* item);
void* j2735_spat_calloc(size_t count, size_t size);

extern std::atomic<int> stop_spat;
VOID stop_spat_func(ULONG input);
