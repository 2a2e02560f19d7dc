// GNSS UART bridge: for a firmware update of the GNSS receiver from a PC on the console port,
// the unit stops its own operation and copies pin levels between the console UART pins and the
// GNSS UART pins for good (optionally after resetting the receiver into programming mode),
// keeping the external watchdog quiet by toggling its anti-watchdog line.
#pragma once

#include <cstdint>

#include "tarvel/gpio/gpio.h"
#include "tarvel/iomux/iomux.h"
#include "tarvel/platform/vltr_rc.h"

struct gpio_uart_bridge_config_t {
    gpio_num_t anti_wd_gpio;
    gpio_num_t gnss_rst_gpio;
    uint8_t gnss_rst_gpio_polarity;  // the level that holds the receiver in reset
    gpio_num_t gnss_program_gpio;
    uint8_t gnss_program_gpio_polarity;  // the level that selects programming mode
    gpio_num_t gps_tx_gpio;
    gpio_num_t gps_rx_gpio;
    gpio_num_t console_tx_gpio;
    gpio_num_t console_rx_gpio;
    iomux_entry_t gps_tx_iomux_control;
    iomux_entry_t gps_rx_iomux_control;
    iomux_entry_t console_tx_iomux_control;
    iomux_entry_t console_rx_iomux_control;
    iomux_entry_t gnss_rst_iomux_control;
    iomux_entry_t gnss_program_iomux_control;
};

enum bridge_action_mode {
    BRIDGE_WITH_RESET = 0,
    BRIDGE_WITH_RESET_AND_PROG = 1,
    BRIDGE_ONLY = 3,
};

// Keeps a copy of the board's pin record for the bridge (the command's registration on the
// command-line instances comes with the shell).
vltr_rc_t gpio_uart_bridge_config_set(const gpio_uart_bridge_config_t* config);

// Does not return once the bridge runs; returns a code only when a preparation step fails.
vltr_rc_t gpio_uart_bridge_start(uint32_t action);
