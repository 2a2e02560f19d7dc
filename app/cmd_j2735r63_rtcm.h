// The RTCM member of the J2735 demonstration commands: "j2735r63_rtcm", "txRtcm", "rxRtcm".
#pragma once

#include <atomic>
#include <cstddef>

#include "j2735/corrections.h"
#include "libcli/cli.h"
#include "tx_api.h"

int cmd_j2735r63_rtcm(cli_instance_t* cli, const char* command, char* argv[], int argc);
int cmd_txRtcm(cli_instance_t* cli, const char* command, char* argv[], int argc);
int cmd_rxRtcm(cli_instance_t* cli, const char* command, char* argv[], int argc);

int _encode_txRtcm(unsigned char* buf, size_t size, size_t* length);
// Reads through item without a null test, so it needs a valid record.
void _show_rtcm_standard_item(const rtcm_standard_item* item);
// Frees the record as well as its parts, so item must be a block from this command's allocator,
// not a local variable. Null is ignored.
void _cmd_rtcm_free_struct(rtcm_standard_item* item);
void* j2735_rtcm_calloc(size_t count, size_t size);

extern std::atomic<int> stop_rtcm;
VOID stop_rtcm_func(ULONG input);
