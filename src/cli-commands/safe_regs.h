// Register access for the command line: every access is checked against a fixed table of
// allowed regions (and against what answers on the bus) and a refusal is logged, so a typed
// address never reaches a register outside the tables.
#pragma once

#include <cstdint>

// Unchecked primitives of the MAC and PHY blocks of interface 0 or 1.
void read_phy(int iface, uint32_t reg, uint32_t* value);
void write_phy(int iface, uint32_t reg, uint32_t value);
void read_mac(int iface, uint32_t offset, uint32_t* value);
void write_mac(int iface, uint32_t offset, uint32_t value);

// Checked accessors: 0, or -1 after logging the refusal.
int safe_read_phy(int iface, uint32_t reg, uint32_t* value);
int safe_write_phy(int iface, uint32_t reg, uint32_t value);
int safe_read_mac(int iface, uint32_t offset, uint32_t* value);
int safe_write_mac(int iface, uint32_t offset, uint32_t value);
// RF registers (page << 8 | register) through the radio RF driver's read_rf and write_rf.
int safe_read_rf(int iface, uint32_t reg, uint32_t* value);
int safe_write_rf(int iface, uint32_t reg, uint32_t value);
int safe_read_tarvel(uint32_t addr, uint32_t* value);
int safe_write_tarvel(uint32_t addr, uint32_t value);
int safe_read_extneded_chip_select(uint32_t addr, uint32_t* value);
int safe_write_extneded_chip_select(uint32_t addr, uint32_t value);
