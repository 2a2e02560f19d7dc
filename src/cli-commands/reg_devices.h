// The register devices of the command line by their letter: the chip's registers ('c'), the
// external chip-select space ('e'), the RF transceiver ('f'), MAC ('m') and PHY ('p') of an
// interface, each with its checked accessors and the address step between registers.
#pragma once

#include <cstdint>

struct reg_device_t {
    char letter;
    bool per_interface;   // the interface index selects the block
    uint32_t step;        // address step from one register to the next
    int (*read)(int iface, uint32_t addr, uint32_t* value);
    int (*write)(int iface, uint32_t addr, uint32_t value);
};

// The device of a letter, or null.
const reg_device_t* reg_device_find(char letter);
