// The NMEA member of the J2735 demonstration commands: "j2735r63_nmea", "txNmea", "rxNmea".
#pragma once

#include <atomic>
#include <cstddef>

#include "j2735/corrections.h"
#include "libcli/cli.h"
#include "tx_api.h"

// Declares the console commands for NMEA messages and the helpers behind them, including the stop
// flag and the callback that sets it.
int cmd_j2735r63_nmea(cli_instance_t* cli, const char* command, char* argv[], int argc);
int cmd_txNmea(cli_instance_t* cli, const char* command, char* argv[], int argc);
int cmd_rxNmea(cli_instance_t* cli, const char* command, char* argv[], int argc);

int _encode_txNmea(unsigned char* buf, size_t size, size_t* length);
void _show_nmea_standard_item(const nmea_standard_item* item);
void _cmd_nmea_free_struct(nmea_standard_item* item);
void* j2735_nmea_calloc(size_t count, size_t size);

// Declared here and defined once in the source file, whose member table takes its address.
extern std::atomic<int> stop_nmea;
VOID stop_nmea_func(ULONG input);
