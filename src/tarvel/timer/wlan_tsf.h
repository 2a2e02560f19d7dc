// The WLAN driver's MAC register access and TSF reading, as the time of day uses them.
#pragma once

#include <cstdint>

#include "tarvel/platform/vltr_rc.h"

#define WLAN_MAC_BLOCK_1 0x41000000u
#define WLAN_MAC_BLOCK_2 0x41180000u
#define WLAN_TSF_HIGH 0x204u
#define WLAN_TSF_LOW 0x208u
#define WLAN_TSF_CONFIG 0x87Cu
#define WLAN_TSF_CONFIG_PPS_MODE 0x1000u

uint32_t get_machw_regs(uint32_t base, uint32_t offset);
void set_machw_regs(uint32_t base, uint32_t offset, uint32_t value);
vltr_rc_t wlan_tsf_interface_used_set(int if_index);
uint8_t wlan_tsf_interface_used_get();
vltr_rc_t wlan_get_tsf_direct(int dev_id, uint64_t* tsf);
vltr_rc_t wlan_get_tsf_value(uint64_t* tsf);
