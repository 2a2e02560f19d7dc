// The radios' TSF counters, the system's clock: 64-bit microsecond counters of the MAC blocks,
// upper word at 0x204 and lower word at 0x208; 0x87C bit 12 puts a counter in PPS mode, where a
// value written takes effect at the next PPS edge.
#pragma once

#include <cstdint>

#include "tarvel/platform/vltr_rc.h"
#include "tarvel/wlan/wlan_regs.h"

#define WLAN_TSF_HIGH 0x204u
#define WLAN_TSF_LOW 0x208u
#define WLAN_TSF_CONFIG 0x87Cu
#define WLAN_TSF_CONFIG_PPS_MODE 0x1000u

// The interface (1 or 2) whose counter gives the time; 255 (not set) counts as 1. Above 2: 2.
vltr_rc_t wlan_tsf_interface_used_set(int if_index);
uint8_t wlan_tsf_interface_used_get();
// Device 0 or 1's counter, upper word first; another device gives 2.
vltr_rc_t wlan_get_tsf_direct(int dev_id, uint64_t* tsf);
// The counter of the interface in use; null gives 2.
vltr_rc_t wlan_get_tsf_value(uint64_t* tsf);
