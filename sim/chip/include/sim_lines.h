// Interrupt lines of the peripheral interrupt controller as the device models drive them.
//
// A model sets its line high while its device asks for service and low once the driver has
// cleared the cause, as a level-triggered line does. The lines end at whatever is connected as
// the sink (the interrupt controller's model, or a test's stand-in); with none connected a line
// only keeps its level.
#pragma once

#include <cstdint>

namespace sim::chip {

constexpr unsigned kPeripheralLineCount = 32;

using PeripheralLineSink = void (*)(unsigned line, bool level);

// Connects the lines; the sink is handed the current level of every line that is high.
void peripheral_line_sink_set(PeripheralLineSink sink);

// Any host thread; a change of level only is passed on.
void peripheral_line_set(unsigned line, bool level);
bool peripheral_line_level(unsigned line);

}  // namespace sim::chip
