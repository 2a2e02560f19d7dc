// General-purpose interrupt lines, cascaded into VIC line 9.

#include "tarvel/base/io.h"
#include "tarvel/irq/irq.h"
#include "tarvel/log/log.h"

namespace {

// Shares one VIC interrupt among 32 general-purpose lines. Binding stores a handler in the common
// table and unmasks its line, and the first binding also attaches the cascade handler to the VIC.
// That handler picks one active line per call and runs its entry, and removing the last binding
// detaches it again.
constexpr uint32_t kGpBase = 0x41015070;
constexpr uint32_t kGpMask = kGpBase + 0x00;
constexpr uint32_t kGpUnmask = kGpBase + 0x04;
constexpr uint32_t kGpClear = kGpBase + 0x08;
constexpr uint32_t kGpPending = kGpBase + 0x10;

// Counts interrupts on lines that had no handler.
unsigned gp_unhandled;

}  // namespace

int tarvel_bind_gp_isr(uint32_t line, irq_handler_t handler, void* dev) {
    if (line > 31) return -1;
    irq_entry_t& e = tarvel_isrs.gp_isrs[line];
    // A line has one owner: a second bind returns -2 and leaves the first handler in place.
    if (e.isr) return -2;
    e = {handler, dev};
    tarvel_reg_write(kGpUnmask, 1u << line);
    if (tarvel_isrs.gp_isrs_count == 0) {
        int rc = tarvel_bind_isr(TARVEL_INTR_GENERAL_PURPOSE, tarvel_gp_isr, nullptr);
        if (rc != 0) {
            VLTR_LOG(LOG_ERR, "ISR already bound to interrupt %d", int(line));
            return rc;
        }
    }
    tarvel_isrs.gp_isrs_count++;
    return 0;
}

void tarvel_unbind_gp_isr(uint32_t line, irq_handler_t handler) {
    if (line > 31) return;
    irq_entry_t& e = tarvel_isrs.gp_isrs[line];
    if (e.isr != handler) VLTR_LOG(LOG_ERR, "tarvel_unbind_gp_isr: isr mismatch");
    // Masked before the entry is emptied, so that the line does not interrupt with no handler to
    // serve it.
    tarvel_disable_gp_intr(line);
    if (e.isr) tarvel_isrs.gp_isrs_count--;
    e = {};
    if (tarvel_isrs.gp_isrs_count == 0) tarvel_unbind_isr(TARVEL_INTR_GENERAL_PURPOSE, tarvel_gp_isr);
}

void tarvel_enable_gp_intr(uint32_t line) { tarvel_reg_write(kGpUnmask, 1u << line); }

void tarvel_clear_gp_isr(uint32_t line) { tarvel_reg_write(kGpClear, 1u << line); }

void tarvel_disable_gp_intr(uint32_t line) {
    uint32_t masked = chip_read32(kGpMask);
    tarvel_reg_write(kGpMask, masked | (1u << line));
}

irqreturn_t tarvel_gp_isr(unsigned int irq, void*) {
    if (irq != TARVEL_INTR_GENERAL_PURPOSE) {
        VLTR_LOG(LOG_ERR, "Bad interrupt number %d", int(irq));
        return IRQ_NONE;
    }
    uint32_t pending = chip_read32(kGpPending);
    uint32_t masked = chip_read32(kGpMask);
    uint32_t active = pending & ~masked;
    // Also guards the next step, as __builtin_clz is undefined for 0.
    if (!active) return IRQ_HANDLED;
    uint32_t line = 31u - __builtin_clz(active);
    uint32_t bit = 1u << line;
    const irq_entry_t& e = tarvel_isrs.gp_isrs[line];
    tarvel_reg_write(kGpMask, bit);
    if (!e.isr) {
        // Nobody serves it: left unmasked it would raise VIC line 9 forever. It stays masked
        // until a handler is bound.
        tarvel_reg_write(kGpClear, bit);
        gp_unhandled++;
        return IRQ_HANDLED;
    }
    e.isr(line, e.dev);
    // Cleared before unmasking, or the request just served would raise the line again.
    tarvel_reg_write(kGpClear, bit);
    tarvel_reg_write(kGpUnmask, bit);
    return IRQ_HANDLED;
}

unsigned tarvel_gp_unhandled_count() { return gp_unhandled; }
