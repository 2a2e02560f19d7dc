// The PVD member of the J2735 demonstration commands: "j2735r63_pvd", "txPvd", "rxPvd".
#pragma once

#include <atomic>
#include <cstddef>

#include "j2735/pvd.h"
#include "libcli/cli.h"
#include "tx_api.h"

int cmd_j2735r63_pvd(cli_instance_t* cli, const char* command, char* argv[], int argc);
int cmd_txPvd(cli_instance_t* cli, const char* command, char* argv[], int argc);
int cmd_rxPvd(cli_instance_t* cli, const char* command, char* argv[], int argc);

int _encode_txPvd(unsigned char* buf, size_t size, size_t* length);
void _show_pvd_standard_item(const pvd_standard_item* item);
void _cmd_pvd_free_struct(pvd_standard_item* item);
void* j2735_pvd_calloc(size_t count, size_t size);

// Fills a zeroed record with the sample of both commands: 0, or -MEMORY_ALLOCATE_FAIL after a
// failed allocation (what was taken stays in the record for _cmd_pvd_free_struct).
int _fill_pvd_standard_item(pvd_standard_item* item);

extern std::atomic<int> stop_pvd;
VOID stop_pvd_func(ULONG input);
