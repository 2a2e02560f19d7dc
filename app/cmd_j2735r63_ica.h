// The ICA member of the J2735 demonstration commands: "j2735r63_ica", "txIca", "rxIca".
#pragma once

#include <atomic>
#include <cstddef>

#include "j2735/ica.h"
#include "libcli/cli.h"
#include "tx_api.h"

// The handlers return the result of the shared demonstration routines. _cmd_ica_free_struct
// releases the path history, its block and then the record, and accepts null; stop_ica_func raises
// the atomic flag stop_ica.
int cmd_j2735r63_ica(cli_instance_t* cli, const char* command, char* argv[], int argc);
int cmd_txIca(cli_instance_t* cli, const char* command, char* argv[], int argc);
int cmd_rxIca(cli_instance_t* cli, const char* command, char* argv[], int argc);

int _encode_txIca(unsigned char* buf, size_t size, size_t* length);
void _show_ica_standard_item(const ica_standard_item* item);
void _cmd_ica_free_struct(ica_standard_item* item);
void* j2735_ica_calloc(size_t count, size_t size);

extern std::atomic<int> stop_ica;
VOID stop_ica_func(ULONG input);
