// The MAP member of the J2735 demonstration commands: "j2735r63_map", "txMap", "rxMap".
#pragma once

#include <atomic>
#include <cstddef>

#include "j2735/map.h"
#include "libcli/cli.h"
#include "tx_api.h"

// Declares the three console commands for MAP messages, together with the helpers that encode,
// print, allocate and free, and the stop flag with its callback.
int cmd_j2735r63_map(cli_instance_t* cli, const char* command, char* argv[], int argc);
int cmd_txMap(cli_instance_t* cli, const char* command, char* argv[], int argc);
int cmd_rxMap(cli_instance_t* cli, const char* command, char* argv[], int argc);

int _encode_txMap(unsigned char* buf, size_t size, size_t* length);
void _show_map_standard_item(const map_standard_item* item);
void _cmd_map_free_struct(map_standard_item* item);
void* j2735_map_calloc(size_t count, size_t size);

// Atomic, so one thread may set it while another polls it without a data race.
extern std::atomic<int> stop_map;
VOID stop_map_func(ULONG input);
