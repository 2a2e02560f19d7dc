// GNSS UART bridge: receiver reset and programming mode, the pins' switch to GPIO, and the copy
// loop that owns the processor with interrupts off until the unit is reset.

#include "tarvel/gpio_uart_bridge/gpio_uart_bridge.h"

#include <initializer_list>

#include "chip_bus.h"
#include "tarvel/log/log.h"
#include "tarvel/platform/bug.h"
#include "tx_api.h"

namespace {

// The bridge passes levels, not bytes, so it needs no baud rate or frame format. A stored pin
// record drives the preparation, which runs as ordinary thread code and can sleep or return an
// error. After that a polling loop takes over and never gives control back.
constexpr ULONG kResetHoldTicks = 2000;  // 1 s
constexpr uint32_t kIomuxGpio = 1;
constexpr uint32_t kIomuxInput = 2, kIomuxOutput = 1;
// All bits are set so that one value drives any pin high; the masked address lets only that pin's
// bit through.
constexpr uint32_t kHigh = 0xFF, kLow = 0;

// With these defaults a start without a configuration ends with an error at the interrupt masking,
// since GPIO_NUM_NONE is not a valid pin.
gpio_uart_bridge_config_t cfg{GPIO_NUM_NONE, GPIO_NUM_NONE, 0, GPIO_NUM_NONE, 1,           GPIO_NUM_NONE,
                              GPIO_NUM_NONE, GPIO_NUM_NONE, GPIO_NUM_NONE};

bool fitted(gpio_num_t pin) { return pin != GPIO_NUM_NONE; }

// The masked-data register that reads and drives only this pin.
uint32_t get_gpio_addr(gpio_num_t pin) {
    // Pin 10 gives 0x41101000 + (4 << 2) = 0x41101010. A bad pin stops at BUG_ON, as there is no
    // address to return.
    uint32_t base = 0;
    vltr_rc_t rc = gpio_registers_base_address_get(pin, &base);
    if (rc != VLTR_OK) {
        VLTR_LOG(LOG_ERR, "ERROR: GPIO address converting faliure, rc = %d ", rc);
        BUG_ON(rc != VLTR_OK);
    }
    return base + (4u << (pin % 8));
}

// Addresses are worked out before the loop, so each pass is only a few register accesses. The time
// of one pass limits how short a pulse can be copied.
[[noreturn]] void low_level_bridge() {
    const bool anti_wd = fitted(cfg.anti_wd_gpio);
    const uint32_t anti_wd_addr = anti_wd ? get_gpio_addr(cfg.anti_wd_gpio) : 0;
    const uint32_t gnss_rx = get_gpio_addr(cfg.gps_rx_gpio), gnss_tx = get_gpio_addr(cfg.gps_tx_gpio);
    const uint32_t console_rx = get_gpio_addr(cfg.console_rx_gpio), console_tx = get_gpio_addr(cfg.console_tx_gpio);
    uint32_t anti_wd_level = kLow;
    // The previous interrupt state is dropped because nothing restores it. From here no other
    // thread or interrupt handler runs.
    tx_interrupt_control(TX_INT_DISABLE);
    for (;;) {
        if (anti_wd) {
            // The level starts low, so the first pass writes high and each later pass inverts it.
            anti_wd_level = anti_wd_level ? kLow : kHigh;
            chip_write32(anti_wd_addr, anti_wd_level);
        }
        // A read gives the pin's own bit, which may sit elsewhere in the target's controller: pin
        // 10 high reads 0x04, which would leave pin 13 (bit 0x20) low. Hence the conversion to
        // kHigh or kLow.
        chip_write32(console_tx, chip_read32(gnss_rx) ? kHigh : kLow);
        chip_write32(gnss_tx, chip_read32(console_rx) ? kHigh : kLow);
    }
}

void reset_receiver(uint32_t action) {
    // The programming level is set before the reset pulse and stays set afterwards, so it is
    // already present when the receiver leaves reset.
    if (action == BRIDGE_WITH_RESET_AND_PROG && fitted(cfg.gnss_program_gpio)) {
        vltr_rc_t rc = gpio_dir_set(cfg.gnss_program_gpio, GPIO_OUTPUT);
        if (rc != VLTR_OK) VLTR_LOG(LOG_ERR, "Failed set gpio direction for GNSS program, rc = %d", rc);
        BUG_ON(rc != VLTR_OK);
        rc = gpio_data_set(cfg.gnss_program_gpio, cfg.gnss_program_gpio_polarity);
        if (rc != VLTR_OK) VLTR_LOG(LOG_ERR, "Failed set gpio direction for GNSS program ");
        BUG_ON(rc != VLTR_OK);
        uint32_t level = 0;
        rc = gpio_data_get(cfg.gnss_program_gpio, &level);
        if (rc != VLTR_OK) VLTR_LOG(LOG_ERR, "Failed get gpio direction for GNSS program ");
        BUG_ON(rc != VLTR_OK);
    }
    if (fitted(cfg.gnss_rst_gpio)) {
        vltr_rc_t rc = gpio_dir_set(cfg.gnss_rst_gpio, GPIO_OUTPUT);
        if (rc == VLTR_OK) rc = gpio_data_set(cfg.gnss_rst_gpio, cfg.gnss_rst_gpio_polarity);
        if (rc == VLTR_OK) {
            // The sleep needs a thread context, and interrupts must still be on for the ticks to
            // advance.
            tx_thread_sleep(kResetHoldTicks);
            // The logical not gives the opposite level: polarity 1 releases with 0, polarity 0
            // with 1.
            rc = gpio_data_set(cfg.gnss_rst_gpio, !cfg.gnss_rst_gpio_polarity);
        }
        if (rc != VLTR_OK) VLTR_LOG(LOG_ERR, "Failed set gpio direction for GNSS Reset");
        BUG_ON(rc != VLTR_OK);
    }
}

}  // namespace

vltr_rc_t gpio_uart_bridge_config_set(const gpio_uart_bridge_config_t* config) {
    if (!config) {
        VLTR_LOG(LOG_ERR, "Mandatory argument missing");
        return VLTR_ERR_INVALID_ARG;
    }
    // The whole record is copied, so the caller's need not outlive the call. A later call replaces
    // every field.
    cfg = *config;
    return VLTR_OK;
}

// Steps already done are not undone when a later one fails, so pins may stay reconfigured after an
// error return.
vltr_rc_t gpio_uart_bridge_start(uint32_t action) {
    vltr_rc_t rc;
    if (fitted(cfg.anti_wd_gpio) && (rc = gpio_dir_set(cfg.anti_wd_gpio, GPIO_OUTPUT)) != VLTR_OK) {
        VLTR_LOG(LOG_ERR, "Failed set gpio direction for Anti-WD");
        return rc;
    }
    if (action == BRIDGE_WITH_RESET || action == BRIDGE_WITH_RESET_AND_PROG) {
        if (fitted(cfg.gnss_rst_gpio) && fitted(cfg.gnss_program_gpio)) {
            if ((rc = iomux_write(cfg.gnss_rst_iomux_control, kIomuxGpio)) != VLTR_OK) return rc;
            if ((rc = iomux_write(cfg.gnss_program_iomux_control, kIomuxGpio)) != VLTR_OK) return rc;
        }
        reset_receiver(action);
    }
    // These four pins are mandatory: an unfitted one fails here, before any of their directions
    // change.
    for (gpio_num_t pin : {cfg.gps_tx_gpio, cfg.gps_rx_gpio, cfg.console_tx_gpio, cfg.console_rx_gpio}) {
        if ((rc = gpio_irq_mask_set(pin, GPIO_MASKED)) != VLTR_OK) {
            VLTR_LOG(LOG_ERR, "Failed to mask gpio irq");
            return rc;
        }
    }
    const struct {
        gpio_num_t pin;
        gpio_dir_t dir;
    } directions[] = {{cfg.gps_rx_gpio, GPIO_INPUT},
                      {cfg.gps_tx_gpio, GPIO_OUTPUT},
                      {cfg.console_rx_gpio, GPIO_INPUT},
                      {cfg.console_tx_gpio, GPIO_OUTPUT}};
    for (const auto& d : directions)
        if ((rc = gpio_dir_set(d.pin, d.dir)) != VLTR_OK) return rc;
    const struct {
        iomux_entry_t entry;
        uint32_t mode;
    } muxes[] = {{cfg.console_rx_iomux_control, kIomuxInput},
                 {cfg.console_tx_iomux_control, kIomuxOutput},
                 {cfg.gps_rx_iomux_control, kIomuxInput},
                 {cfg.gps_tx_iomux_control, kIomuxOutput}};
    // The multiplexer entries come after the directions because gpio_dir_set changes the pin
    // multiplexer too; this way the configured modes are written last.
    for (const auto& m : muxes)
        if ((rc = iomux_write(m.entry, m.mode)) != VLTR_OK) return rc;
    low_level_bridge();
}
