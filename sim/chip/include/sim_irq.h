// Peripheral interrupt lines as device models drive them (sim/ only; firmware includes
// chip_irq.h). A model attaches a level probe to its line and calls line_changed() after any
// change that may move the level, never while holding a lock its probe or its registers take.
#pragma once

#include <functional>

namespace sim::irq {

// The CPU interrupt source that carries the peripheral lines.
constexpr unsigned kCpuSource = 2;

void line_attach(unsigned line, std::function<bool()> level);
void line_detach(unsigned line);
void line_changed();

}  // namespace sim::irq
