// GPIO pin interrupts: the pins of group g (GPIO 8g .. 8g + 7) share GP line g + 3, whose
// handler fans out to the pins' own handlers.

#include "tarvel/base/io.h"
#include "tarvel/irq/irq.h"
#include "tarvel/log/log.h"
#include "tarvel/platform/bug.h"

namespace {

// Shares each GP line among eight GPIO pins and calls the handler of each pin that is both raised
// and enabled. Binding a pin in a group with none bound also binds the dispatcher to the group's
// GP line, with the group number as its context. On an interrupt the dispatcher reads the status
// register once and goes through the group's pins in rising order. Two bit masks in
// tarvel_gpio_isrs carry the state: a bound pin has its handler stored, an enabled pin is
// dispatched.
constexpr uint32_t kGpioStatus = 0x41015120;

uint32_t group_of(uint32_t gpio) { return gpio / 8; }
uint32_t gp_line_of_group(uint32_t group) { return group + TARVEL_GP_INTR_IO_0; }
uint32_t group_bits(uint32_t group) { return 0xFFu << (group * 8); }

}  // namespace

gpio_isr_collection_t tarvel_gpio_isrs = {kGpioStatus, {}, {}, 0, 0};

int tarvel_bind_gpio_dispatcher_isr(uint32_t gpio, irq_handler_t handler, void* ctx) {
    if (gpio > 31) return -1;
    gpio_isr_collection_t& c = tarvel_gpio_isrs;
    uint32_t bit = 1u << gpio;
    if (c.bound_isrs & bit) return -2;
    uint32_t group = group_of(gpio);
    if (!(c.bound_isrs & group_bits(group))) {
        int rc = tarvel_bind_gp_isr(gp_line_of_group(group), tarvel_gpio_dispatcher_isr,
                                    reinterpret_cast<void*>(uintptr_t(group)));
        if (rc != 0) return rc;
    }
    // The entry is filled and marked bound before the enable, which calls BUG() on an unbound pin
    // and lets the GP line interrupt.
    c.gpio_isr[gpio] = handler;
    c.gpio_isr_ctxt[gpio] = ctx;
    c.bound_isrs |= bit;
    tarvel_enable_gpio_dispatcher_intr(gpio);
    return 0;
}

void tarvel_enable_gpio_dispatcher_intr(uint32_t gpio) {
    gpio_isr_collection_t& c = tarvel_gpio_isrs;
    if (gpio >= 32 || !(c.bound_isrs & (1u << gpio))) BUG();
    tarvel_enable_gp_intr(gp_line_of_group(group_of(gpio)));
    c.enabled_isrs |= 1u << gpio;
}

void tarvel_disable_gpio_dispatcher_isr(uint32_t gpio) {
    if (gpio > 31) BUG();
    gpio_isr_collection_t& c = tarvel_gpio_isrs;
    uint32_t bit = 1u << gpio;
    if (!(c.enabled_isrs & bit)) {
        VLTR_LOG(LOG_ERR, "No ISR set for GPIO %lu", (unsigned long)gpio);
        return;
    }
    c.enabled_isrs &= ~bit;
    uint32_t group = group_of(gpio);
    if (!(c.enabled_isrs & group_bits(group))) tarvel_disable_gp_intr(gp_line_of_group(group));
}

void tarvel_clear_gpio_dispatcher_isr(uint32_t gpio) {
    gpio_isr_collection_t& c = tarvel_gpio_isrs;
    if (gpio >= 32 || !(c.enabled_isrs & (1u << gpio))) BUG();
    uint32_t group = group_of(gpio);
    uint32_t status = tarvel_reg_read(c.interrupt_status_register);
    if (!(status & group_bits(group) & ~(1u << gpio))) tarvel_clear_gp_isr(gp_line_of_group(group));
}

irqreturn_t tarvel_gpio_dispatcher_isr(unsigned int, void* group_ctx) {
    gpio_isr_collection_t& c = tarvel_gpio_isrs;
    uint32_t group = uint32_t(reinterpret_cast<uintptr_t>(group_ctx));
    uint32_t status = tarvel_reg_read(c.interrupt_status_register);
    for (uint32_t gpio = group * 8; gpio < group * 8 + 8; ++gpio) {
        uint32_t bit = 1u << gpio;
        if (!(status & bit) || !(c.enabled_isrs & bit)) continue;
        c.gpio_isr[gpio](gpio, c.gpio_isr_ctxt[gpio]);
        tarvel_clear_gpio_dispatcher_isr(gpio);
    }
    return IRQ_HANDLED;
}

void tarvel_unbind_gpio_dispatcher_isr(uint32_t gpio, irq_handler_t) {
    if (gpio > 31) BUG();
    gpio_isr_collection_t& c = tarvel_gpio_isrs;
    uint32_t bit = 1u << gpio;
    if (!(c.bound_isrs & bit)) return;
    c.bound_isrs &= ~bit;
    c.enabled_isrs &= ~bit;
    c.gpio_isr[gpio] = nullptr;
    c.gpio_isr_ctxt[gpio] = nullptr;
}
