// The RSA member of the J2735 demonstration commands: "j2735r63_rsa", "txRsa", "rxRsa".
#pragma once

#include <atomic>
#include <cstddef>

#include "j2735/rsa_eva.h"
#include "libcli/cli.h"
#include "tx_api.h"

int cmd_j2735r63_rsa(cli_instance_t* cli, const char* command, char* argv[], int argc);
int cmd_txRsa(cli_instance_t* cli, const char* command, char* argv[], int argc);
int cmd_rxRsa(cli_instance_t* cli, const char* command, char* argv[], int argc);

int _encode_txRsa(unsigned char* buf, size_t size, size_t* length);
void _show_rsa_standard_item(const rsa_standard_item* item);
void _cmd_rsa_free_struct(rsa_standard_item* item);
void* j2735_rsa_calloc(size_t count, size_t size);

// The RSA sample into r, its parts from the unit's allocator (EVA embeds the same alert):
// 0, or -MEMORY_ALLOCATE_FAIL with what was taken left in r.
int j2735_demo_fill_rsa_sample(const char* unit, rsa_standard_item& r);
// Releases what the fill took for r (not r itself).
void j2735_demo_release_rsa_parts(const char* unit, rsa_standard_item& r);
// The alert's lines between its "message_id" line and its closing line.
void j2735_demo_show_rsa_body(const rsa_standard_item& r);

extern std::atomic<int> stop_rsa;
VOID stop_rsa_func(ULONG input);
