// Register access to a serial bridge chip through the SPI controller it sits on, as its driver
// does in normal mode: one 16-bit frame per access, register << 3 with bit 7 for a read in the
// high byte, the data in the low byte, a read answered in the same frame.
#pragma once

#include <cstdint>

#include "chip_bus.h"

namespace bridge_test {

enum Reg : uint8_t { RHR = 0, IER = 1, IIR = 2, FCR = 2, LCR = 3, MCR = 4, LSR = 5, MSR = 6, SPR = 7, TXLVL = 8, RXLVL = 9 };

struct BridgeAccess {
    uint32_t spi_base;
    // The controller in master mode with 16-bit frames.
    void start() const {
        chip_write16(spi_base + 0x00, 0x0F);
        chip_write16(spi_base + 0x04, 2);
    }
    uint8_t frame(uint16_t word) const {
        chip_write16(spi_base + 0x08, word);
        return uint8_t(chip_read16(spi_base + 0x08));
    }
    uint8_t rd(uint8_t reg) const { return frame(uint16_t((0x80 | reg << 3) << 8)); }
    void wr(uint8_t reg, uint8_t v) const { frame(uint16_t(reg << 3 << 8 | v)); }
};

}  // namespace bridge_test
