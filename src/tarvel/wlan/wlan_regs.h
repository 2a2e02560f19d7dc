// Register access to the radios' MAC blocks. Offsets 0x15000 to 0x151C8 are the range both
// devices share: it is reached at 0x41000000 + offset whatever block is given.
#pragma once

#include <cstdint>

#define WLAN_MAC_BLOCK_1 0x41000000u
#define WLAN_MAC_BLOCK_2 0x41180000u
#define WLAN_MAC_COMMON_FIRST 0x15000u
#define WLAN_MAC_COMMON_LAST 0x151C8u

// The 32-bit register at `offset` of the block at `base`, with a memory barrier after the load.
uint32_t get_machw_regs(uint32_t base, uint32_t offset);
// Writes it, with a synchronisation barrier before the store.
void set_machw_regs(uint32_t base, uint32_t offset, uint32_t value);
