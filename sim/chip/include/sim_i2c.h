// The I2C bus as outside devices see it (sim/ only): a device model (an RF transceiver, the GPIO
// expander, a test's register file) implements Slave and attaches at its 7-bit address. The
// controller's model calls it off the CPU, one bus phase at a time, with no lock of its own held.
#pragma once

#include <cstdint>

namespace sim::i2c {

class Slave {
public:
    virtual ~Slave() = default;
    // A start condition (or repeated start) addressed this device: true to acknowledge.
    // `read` is the direction bit of the address byte.
    virtual bool i2c_start(bool read) { return true; }
    // The master wrote a byte: true to acknowledge it.
    virtual bool i2c_write(uint8_t byte) = 0;
    // The master clocks a byte in from the device.
    virtual uint8_t i2c_read() = 0;
    // A stop condition ended the transfer.
    virtual void i2c_stop() {}
    // While true the device holds the clock line low: the bus makes no progress at all.
    virtual bool i2c_holds_clock() { return false; }
};

// Attaches `slave` at `address` (0..127), replacing any device there; null detaches.
void attach(uint8_t address, Slave* slave);

}  // namespace sim::i2c
