// The RF transceiver model (sim/ only): an I2C slave at 7-bit address 0x48 with channels A and B,
// reached over I2C and over each GRFI block's serial port (GRFI 0 on channel A, GRFI 1 on B).
// Register space: registers 0..31 are 8-bit and unpaged, 32..63 16-bit and unpaged, 64..255
// 16-bit and paged; register 0 is the page register (the page in its high byte) and page 15 is
// no page. Each access path (the I2C port, each GRFI port) has its own page register. Paged
// registers of pages 1..14 do not read back directly: a read copies the value into register
// 0x30 unless the page's bit of the mask in register 0x27 is set (mask 0: every page readable).
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace sim::board {

// One I2C transfer as the model saw it, from its start to its stop.
struct MavrinTransfer {
    bool read;
    std::vector<uint8_t> bytes;
};

enum class MavrinPort { i2c = 0, grfi_a = 1, grfi_b = 2 };
enum class MavrinNack { data_frame, page_select };
// Faults a test switches on: the bandwidth tuner never reports done; the capbank status always
// says "above", so no search settles; the auxiliary ADC never finishes a conversion.
enum class MavrinFault { bw_tuner_stuck = 0, capbank_unsettled = 1, adc_stuck = 2 };
// The bandwidth tuner's codes for one width: page 7/8 0x43 (RX) and page 9/10 0x41 (TX).
struct MavrinBwCodes {
    uint16_t rx_bb;
    uint16_t tx_bb;
};

void mavrin_install();
// Test settings: the power-on state (registers cleared, revision 0x00B0, address 0x48, the log
// emptied), the revision register's value, and one NACK of the next transfer of the kind (its
// second byte is refused and nothing is written).
void mavrin_reset();
void mavrin_set_revision(uint16_t value);
void mavrin_inject_nack(MavrinNack kind);
// The transfers since the last call (or the last reset). The log is kept only from the first
// reset or take on.
std::vector<MavrinTransfer> mavrin_log_take();
// A register as the transceiver holds it (page ignored below 64).
uint16_t mavrin_register(uint8_t page, uint8_t reg);
void mavrin_register_set(uint8_t page, uint8_t reg, uint16_t value);
uint8_t mavrin_address();

// An access of a GRFI port: register 0 selects the port's page.
void mavrin_port_write(MavrinPort port, uint8_t reg, uint16_t value);
uint16_t mavrin_port_read(MavrinPort port, uint8_t reg);

// The synthesiser: channel 0 is A, 1 is B; the active preset is bit 2 of page 0 0x12 (A) or 0x1A
// (B). Frequencies in MHz as decoded from the preset's page (11/12 for A, 13/14 for B).
double mavrin_frequency_mhz(int channel);
double mavrin_preset_frequency_mhz(int channel, int preset);
int mavrin_active_preset(int channel);
// Capbank and VCO-bias targets (settings, reset by mavrin_reset): the values at 5860 MHz; the
// capbank target rises and the bias target falls by one per 10 MHz. The targets at a frequency
// as {capbank, bias}.
void mavrin_tuning_targets_set(int channel, int capbank_at_5860, int bias_at_5860);
std::pair<int, int> mavrin_tuning_targets(int channel, double mhz);
// The codes the bandwidth tuner leaves for a width (0 for 10 MHz, 1 for 20 MHz).
void mavrin_bw_codes_set(int channel, int bw_index, MavrinBwCodes codes);
MavrinBwCodes mavrin_bw_codes(int channel, int bw_index);
void mavrin_fault_set(MavrinFault fault, bool on);
// The DC-offset optimum of a channel's gain (0 HIGH, 1 MID, 2 LOW): the DAC pair at which the PHY
// measures no residual DC (settings within +-100, reset by mavrin_reset).
struct MavrinDac {
    int real;
    int imaginary;
};
void mavrin_dc_optimum_set(int channel, int gain, MavrinDac dac);
MavrinDac mavrin_dc_optimum(int channel, int gain);
// The loop-back's hidden transmitter errors of a channel: the TX IQ imbalance (phase in degrees,
// amplitude ratio) that a predistortion of the same phase and amplitude cancels, and the LO
// leakage as the correction that cancels it (I = 4 x nibble 12 + nibble 8, Q = 4 x nibble 4 +
// nibble 0, nibbles signed). The temperature sensor's reading in 0x34 (16834 at 25 degrees).
struct MavrinTxIq {
    double phase_deg;
    double amplitude;
};
struct MavrinLo {
    int i;
    int q;
};
void mavrin_tx_iq_set(int channel, MavrinTxIq iq);
MavrinTxIq mavrin_tx_iq(int channel);
void mavrin_lo_set(int channel, MavrinLo lo);
MavrinLo mavrin_lo(int channel);
void mavrin_temperature_reading_set(uint16_t value);

}  // namespace sim::board
