// Binding of peripheral interrupt handlers, as the drivers of this folder's users call it.
//
// The interrupt controller driver defines these; until it is linked in, a build supplies its own
// definitions (the tests do, through their interrupt seam).
#pragma once

enum irqreturn_t { IRQ_NONE = 0, IRQ_HANDLED = 1 };

typedef irqreturn_t (*irq_handler_t)(unsigned int irq, void* dev);

enum tarvel_peripheral_intr {
    TARVEL_PERIPHERAL_INTR_I2C = 10,
    TARVEL_PERIPHERAL_INTR_HDMAC_CH_0 = 11,
    TARVEL_PERIPHERAL_INTR_HDMAC_CH_7 = 18,
};

int tarvel_bind_peripheral_isr(unsigned int line, irq_handler_t handler, void* dev);
