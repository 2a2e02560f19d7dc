// The EVA member of the J2735 demonstration commands: "j2735r63_eva", "txEva", "rxEva".
#pragma once

#include <atomic>
#include <cstddef>

#include "j2735/rsa_eva.h"
#include "libcli/cli.h"
#include "tx_api.h"

// The handlers return the result of the shared demonstration routines. _cmd_eva_free_struct
// releases the nested RSA message before the record and accepts null; _show_eva_standard_item
// reads its argument at once and needs a valid record.
int cmd_j2735r63_eva(cli_instance_t* cli, const char* command, char* argv[], int argc);
int cmd_txEva(cli_instance_t* cli, const char* command, char* argv[], int argc);
int cmd_rxEva(cli_instance_t* cli, const char* command, char* argv[], int argc);

int _encode_txEva(unsigned char* buf, size_t size, size_t* length);
void _show_eva_standard_item(const eva_standard_item* item);
void _cmd_eva_free_struct(eva_standard_item* item);
void* j2735_eva_calloc(size_t count, size_t size);

extern std::atomic<int> stop_eva;
VOID stop_eva_func(ULONG input);
