// Interrupt inputs of the chip's interrupt controllers, as device models drive them (sim/ only).
//
// Three controllers share one layout of one-bit-per-line registers (mask, unmask, clear, mode,
// pending): the VIC, whose output is the CPU's IRQ source sim::cpu::kIrqSourceVic, and the
// peripheral and general-purpose (GP) controllers, whose outputs are VIC lines 12 and 9.
//
// A line is pending while its device holds its level up, or after a pulse until the firmware
// writes the line's bit to the clear register. A controller's output is up while a pending line
// is unmasked. The VIC hands the CPU the vector registered for its lowest pending unmasked line.
#pragma once

#include <cstdint>

namespace sim::chip {

enum class Intc : uint8_t { Vic, Peripheral, Gp };

// A device's interrupt output as a level. May be called with the device model's own lock held.
void intc_set_level(Intc controller, unsigned line, bool level);
// A one-time event, latched until cleared. May be called with the device model's lock held.
void intc_pulse(Intc controller, unsigned line);
// Signals the CPU when the VIC's output is up. Devices call it after a change, holding no lock.
void intc_deliver();

// A peripheral line's level and the CPU signalled in one call, for line sources that hold no
// model lock when they report a change.
void intc_peripheral_line(unsigned line, bool level);

// For tests: the raw pending and the unmasked lines of a controller.
uint32_t intc_pending(Intc controller);
uint32_t intc_enabled(Intc controller);

}  // namespace sim::chip
