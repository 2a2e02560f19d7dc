// The PCA9554A I2C GPIO expander (sim/ only): eight pins behind four registers at address 0x38
// (0 input port, 1 output port, 2 polarity inversion, 3 configuration with 1 = input). A write
// sets the register pointer with its first byte and writes the pointed register with the next;
// a read returns the pointed register. Pins configured as outputs drive the output register's
// bits; input pins read the levels the outside gives them (pulled up: 1).
#pragma once

#include <cstdint>

namespace sim::board {

// Attaches the expander at 0x38 in its power-on state (output 0xFF, polarity 0, all inputs).
void gpio_expander_attach();
// The levels the outside drives on the pins configured as inputs.
void gpio_expander_set_inputs(uint8_t levels);
// The levels on the eight pins now.
uint8_t gpio_expander_pins();
uint8_t gpio_expander_register(unsigned reg);
// While on, the expander acknowledges no start condition.
void gpio_expander_fail(bool on);

}  // namespace sim::board
