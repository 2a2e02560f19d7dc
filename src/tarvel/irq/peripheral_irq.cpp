// Peripheral interrupt lines, cascaded into VIC line 12. One line is served per entry, the
// kernel tick (timer 0) first; the controller raises VIC line 12 again for the rest.

#include "tarvel/base/io.h"
#include "tarvel/base/low_level_init.h"
#include "tarvel/irq/irq.h"

namespace {

uint32_t pic_reg(uint32_t offset) { return g_tarvel_bus_base_p + offset; }

unsigned peripheral_unhandled;

}  // namespace

int tarvel_bind_peripheral_isr(uint32_t line, irq_handler_t handler, void* dev) {
    if (line > 31) return -1;
    irq_entry_t& e = tarvel_isrs.peripheral_isrs[line];
    if (e.isr) return -2;
    e = {handler, dev};
    tarvel_enable_peripheral_intr(line);
    if (tarvel_isrs.peripheral_isrs_count == 0 &&
        tarvel_isrs.isrs[TARVEL_INTR_PERIPHERAL].isr != tarvel_peripheral_irq_dispatcher) {
        if (tarvel_bind_isr(TARVEL_INTR_PERIPHERAL, tarvel_peripheral_irq_dispatcher, nullptr) != 0)
            return -3;
    }
    tarvel_isrs.peripheral_isrs_count++;
    return 0;
}

void tarvel_unbind_peripheral_isr(uint32_t line, irq_handler_t) {
    if (line > 31) return;
    // Masked before the entry is emptied, so that the dispatcher does not meet an enabled line
    // without a handler.
    tarvel_disable_peripheral_intr(line);
    irq_entry_t& e = tarvel_isrs.peripheral_isrs[line];
    if (e.isr) tarvel_isrs.peripheral_isrs_count--;
    e = {};
}

void tarvel_enable_peripheral_intr(uint32_t line) {
    tarvel_reg_write(pic_reg(g_tarvel_irq_offsets.pic_unmask), 1u << line);
}

void tarvel_disable_peripheral_intr(uint32_t line) {
    tarvel_reg_write(pic_reg(g_tarvel_irq_offsets.pic_mask), 1u << line);
}

irqreturn_t tarvel_peripheral_irq_dispatcher(unsigned int, void*) {
    uint32_t pending = chip_read32(pic_reg(g_tarvel_irq_offsets.pic_pending));
    uint32_t masked = chip_read32(pic_reg(g_tarvel_irq_offsets.pic_mask));
    uint32_t active = pending & ~masked;
    if (!active) return IRQ_HANDLED;
    constexpr uint32_t kTick = 1u << TARVEL_PERIPHERAL_INTR_TIMER0;
    uint32_t line = (active & kTick) ? uint32_t(TARVEL_PERIPHERAL_INTR_TIMER0) : 31u - __builtin_clz(active);
    const irq_entry_t& e = tarvel_isrs.peripheral_isrs[line];
    if (e.isr) {
        e.isr(line, e.dev);
    } else {
        // Nobody serves it: it stays masked until a handler is bound.
        tarvel_disable_peripheral_intr(line);
        peripheral_unhandled++;
    }
    tarvel_reg_write(pic_reg(g_tarvel_irq_offsets.pic_clear), 1u << line);
    return IRQ_HANDLED;
}

unsigned tarvel_peripheral_unhandled_count() { return peripheral_unhandled; }
