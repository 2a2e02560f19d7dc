// The CSR member of the J2735 demonstration commands: "j2735r63_csr", "txCsr", "rxCsr".
#pragma once

#include <atomic>
#include <cstddef>

#include "j2735/csr.h"
#include "libcli/cli.h"
#include "tx_api.h"

// The handlers return the result of the shared demonstration routines. _cmd_csr_free_struct
// releases the requests array and then the record itself, so the pointer is dead afterwards;
// stop_csr_func raises the atomic flag stop_csr.
int cmd_j2735r63_csr(cli_instance_t* cli, const char* command, char* argv[], int argc);
int cmd_txCsr(cli_instance_t* cli, const char* command, char* argv[], int argc);
int cmd_rxCsr(cli_instance_t* cli, const char* command, char* argv[], int argc);

int _encode_txCsr(unsigned char* buf, size_t size, size_t* length);
void _show_csr_standard_item(const csr_standard_item* item);
void _cmd_csr_free_struct(csr_standard_item* item);
void* j2735_csr_calloc(size_t count, size_t size);

extern std::atomic<int> stop_csr;
VOID stop_csr_func(ULONG input);
