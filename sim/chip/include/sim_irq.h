// Peripheral interrupt lines driven by a level probe (sim/ only). A model attaches a probe to
// its line of the peripheral interrupt controller and calls line_changed() after any change that
// may move the level, never while holding a lock its probe or its registers take.
#pragma once

#include <functional>

namespace sim::irq {

void line_attach(unsigned line, std::function<bool()> level);
void line_detach(unsigned line);
void line_changed();

}  // namespace sim::irq
