// Interrupt controllers and handler binding.
//
// Interrupts reach the CPU through the VIC (32 lines). VIC line 12 carries the peripheral
// controller (UARTs, timers, watchdog, DMA channels, I2C, SPI, I2S, CAN) and VIC line 9 the
// general-purpose (GP) controller, whose lines 3 to 6 carry the GPIO pins in groups of eight.
// Drivers bind one handler and one context per line during start-up, in thread context; the
// handlers run in interrupt context, one at a time, and each line is acknowledged after its
// handler has run.
//
// tarvel_vic_init() must have run (the start-up thread does it) before any line is bound.
#pragma once

#include <cstdint>

enum irqreturn_t { IRQ_NONE = 0, IRQ_HANDLED = 1 };

// Handler of a VIC, peripheral, GP or GPIO line: (line, context). Only the result of a VIC
// handler is used.
typedef irqreturn_t (*irq_handler_t)(unsigned int irq, void* dev);

struct irq_entry_t {
    irq_handler_t isr;
    void* dev;
};

struct isrs_t {
    irq_entry_t isrs[32];
    irq_entry_t gp_isrs[32];
    irq_entry_t peripheral_isrs[32];
    int isrs_count;
    int gp_isrs_count;
    int peripheral_isrs_count;
};
extern isrs_t tarvel_isrs;

struct gpio_isr_collection_t {
    uint32_t interrupt_status_register;   // bus address of the GPIO status register
    irq_handler_t gpio_isr[32];
    void* gpio_isr_ctxt[32];
    uint32_t enabled_isrs;
    uint32_t bound_isrs;
};
extern gpio_isr_collection_t tarvel_gpio_isrs;

enum tarvel_intr {
    TARVEL_INTR_GENERAL_PURPOSE = 9,
    TARVEL_INTR_PERIPHERAL = 12,
    TARVEL_INTR_KEYWRAP = 14,
    TARVEL_INTR_BELL_RING_FROM_GPS = 15,
    TARVEL_INTR_BELL_RING_FROM_SEC = 16,
    TARVEL_INTR_ETHERNET = 19,
    TARVEL_INTR_V2X_CE = 20,
    TARVEL_INTR_ECC_CORE_2 = 21,
    TARVEL_INTR_ECC_CORE_1 = 22,
    TARVEL_INTR_ECC_CORE_0 = 23,
    TARVEL_INTR_MAC_PA_0 = 30,
    TARVEL_INTR_MAC_PA_1 = 31,
};

enum tarvel_gp_intr {
    TARVEL_GP_INTR_SPI_READ_RESULT_AVAIL = 0,
    TARVEL_GP_INTR_TSSI_FIFO_NOT_EMPTY = 1,
    TARVEL_GP_INTR_TSSI_FIFO_FULL = 2,
    TARVEL_GP_INTR_IO_0 = 3,
    TARVEL_GP_INTR_IO_1 = 4,
    TARVEL_GP_INTR_IO_2 = 5,
    TARVEL_GP_INTR_IO_3 = 6,
    TARVEL_GP_INTR_PA_1_TX_ABORT_DONE = 11,
    TARVEL_GP_INTR_PA_0_TX_ABORT_DONE = 12,
    TARVEL_GP_INTR_PA_1_JTDM_PERIOD = 13,
    TARVEL_GP_INTR_PA_0_JTDM_PERIOD = 14,
    TARVEL_GP_INTR_PA_1_JTDM_IMMEDIATE = 15,
    TARVEL_GP_INTR_PA_0_JTDM_IMMEDIATE = 16,
    TARVEL_GP_INTR_QDMA_1 = 17,
    TARVEL_GP_INTR_QDMA_0 = 18,
    TARVEL_GP_INTR_GRFI_1_GENERAL_PURPOSE_GPS = 22,
    TARVEL_GP_INTR_GRFI_0_GENERAL_PURPOSE_GPS = 23,
    TARVEL_GP_INTR_1609_CE_AHB_MASTER_ERR = 26,
    TARVEL_GP_INTR_GRFI_1_GENERAL_PURPOSE = 28,
    TARVEL_GP_INTR_GRFI_0_GENERAL_PURPOSE = 29,
    TARVEL_GP_INTR_PA_1_READY_EXCEPTION = 30,
    TARVEL_GP_INTR_PA_0_READY_EXCEPTION = 31,
};

enum tarvel_peripheral_intr {
    TARVEL_PERIPHERAL_INTR_I2C = 10,
    TARVEL_PERIPHERAL_INTR_HDMAC_CH_0 = 11,
    TARVEL_PERIPHERAL_INTR_HDMAC_CH_1 = 12,
    TARVEL_PERIPHERAL_INTR_HDMAC_CH_2 = 13,
    TARVEL_PERIPHERAL_INTR_HDMAC_CH_3 = 14,
    TARVEL_PERIPHERAL_INTR_HDMAC_CH_4 = 15,
    TARVEL_PERIPHERAL_INTR_HDMAC_CH_5 = 16,
    TARVEL_PERIPHERAL_INTR_HDMAC_CH_6 = 17,
    TARVEL_PERIPHERAL_INTR_HDMAC_CH_7 = 18,
    TARVEL_PERIPHERAL_INTR_TIMER0 = 19,
    TARVEL_PERIPHERAL_INTR_TIMER1 = 20,
    TARVEL_PERIPHERAL_INTR_WD = 21,
    TARVEL_PERIPHERAL_INTR_UART1 = 22,
    TARVEL_PERIPHERAL_INTR_UART0 = 23,
    TARVEL_PERIPHERAL_INTR_SPI2 = 26,
    TARVEL_PERIPHERAL_INTR_SPI1 = 27,
    TARVEL_PERIPHERAL_INTR_SPI0 = 28,
    TARVEL_PERIPHERAL_INTR_I2S = 29,
    TARVEL_PERIPHERAL_INTR_CAN_1 = 30,
    TARVEL_PERIPHERAL_INTR_CAN_0 = 31,
};

// VIC set-up (start-up thread, interrupts off).
void vic_register_irq(uint32_t line, uint32_t vector);
void arm_enable_vic_mode();
void tarvel_vic_init();
void vic_irq_clear(uint32_t line);
void vic_irq_mask(uint32_t line);
void vic_irq_unmask(uint32_t line);
void vic_irq_mode(uint32_t line, int mode);

// A pending line that has no handler, at any of the three levels, is masked, cleared and
// counted, so that a device holding it up cannot keep the CPU in interrupts; binding a handler
// unmasks it again.

// VIC lines. Bind results: 0, -1 for a line above 31, -2 when a handler is already bound.
int tarvel_bind_isr(uint32_t line, irq_handler_t handler, void* dev);
void tarvel_unbind_isr(uint32_t line, irq_handler_t handler);
void tarvel_enable_intr(uint32_t line);
void tarvel_disable_intr(uint32_t line);
void tarvel_vic_irq_clear(uint32_t line);
irqreturn_t tarvel_irq_dispatcher(uint32_t line);
unsigned tarvel_vic_unhandled_count();

// Peripheral lines (VIC line 12); -3 when VIC line 12 cannot be bound.
int tarvel_bind_peripheral_isr(uint32_t line, irq_handler_t handler, void* dev);
void tarvel_unbind_peripheral_isr(uint32_t line, irq_handler_t handler);
void tarvel_enable_peripheral_intr(uint32_t line);
void tarvel_disable_peripheral_intr(uint32_t line);
irqreturn_t tarvel_peripheral_irq_dispatcher(unsigned int irq, void* dev);
unsigned tarvel_peripheral_unhandled_count();

// GP lines (VIC line 9).
int tarvel_bind_gp_isr(uint32_t line, irq_handler_t handler, void* dev);
void tarvel_unbind_gp_isr(uint32_t line, irq_handler_t handler);
void tarvel_enable_gp_intr(uint32_t line);
void tarvel_disable_gp_intr(uint32_t line);
void tarvel_clear_gp_isr(uint32_t line);
irqreturn_t tarvel_gp_isr(unsigned int irq, void* dev);
unsigned tarvel_gp_unhandled_count();

// GPIO lines (GP lines 3 to 6; GPIO n on GP line n / 8 + 3).
int tarvel_bind_gpio_dispatcher_isr(uint32_t gpio, irq_handler_t handler, void* ctx);
void tarvel_enable_gpio_dispatcher_intr(uint32_t gpio);
void tarvel_disable_gpio_dispatcher_isr(uint32_t gpio);
void tarvel_clear_gpio_dispatcher_isr(uint32_t gpio);
irqreturn_t tarvel_gpio_dispatcher_isr(unsigned int gp_line, void* group);
void tarvel_unbind_gpio_dispatcher_isr(uint32_t gpio, irq_handler_t handler);
