// The chip's peripheral interrupt lines as the firmware binds them (lines 0 to 31).
//
// A bound handler runs on the CPU in interrupt context while its device holds the line raised;
// it must quiet the device through its registers. Until the interrupt controller's own model
// takes the lines over, they reach the CPU through this small dispatcher with no registers.
#pragma once

constexpr unsigned CHIP_IRQ_LINE_COUNT = 32;

typedef void (*chip_irq_handler_t)(void* context);

void chip_irq_bind(unsigned line, chip_irq_handler_t handler, void* context);
void chip_irq_unbind(unsigned line);
