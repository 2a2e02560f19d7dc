// The RF transceiver model (sim/ only): an I2C slave at 7-bit address 0x48 with channels A and B,
// reached over I2C and over each GRFI block's serial port (GRFI 0 on channel A, GRFI 1 on B).
// Register space: registers 0..31 are 8-bit and unpaged, 32..63 16-bit and unpaged, 64..255
// 16-bit and paged; register 0 is the page register (the page in its high byte) and page 15 is
// no page. Each access path (the I2C port, each GRFI port) has its own page register. Paged
// registers of pages 1..14 do not read back directly: a read copies the value into register
// 0x30 unless the page's bit of the mask in register 0x27 is set (mask 0: every page readable).
#pragma once

#include <cstdint>
#include <vector>

namespace sim::board {

// One I2C transfer as the model saw it, from its start to its stop.
struct MavrinTransfer {
    bool read;
    std::vector<uint8_t> bytes;
};

enum class MavrinPort { i2c = 0, grfi_a = 1, grfi_b = 2 };
enum class MavrinNack { data_frame, page_select };

void mavrin_install();
// Test settings: the power-on state (registers cleared, revision 0x00B0, address 0x48, the log
// emptied), the revision register's value, and one NACK of the next transfer of the kind (its
// second byte is refused and nothing is written).
void mavrin_reset();
void mavrin_set_revision(uint16_t value);
void mavrin_inject_nack(MavrinNack kind);
// The transfers since the last call.
std::vector<MavrinTransfer> mavrin_log_take();
// A register as the transceiver holds it (page ignored below 64).
uint16_t mavrin_register(uint8_t page, uint8_t reg);
void mavrin_register_set(uint8_t page, uint8_t reg, uint16_t value);
uint8_t mavrin_address();

// An access of a GRFI port: register 0 selects the port's page.
void mavrin_port_write(MavrinPort port, uint8_t reg, uint16_t value);
uint16_t mavrin_port_read(MavrinPort port, uint8_t reg);

}  // namespace sim::board
