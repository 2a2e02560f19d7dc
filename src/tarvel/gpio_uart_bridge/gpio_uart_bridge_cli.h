// The GNSS UART bridge's command, "gpio_uart_bridge", on every command-line instance.
#pragma once

#include "tarvel/gpio_uart_bridge/gpio_uart_bridge.h"

struct cli_def;

// Keeps the board's pin record and registers the command on instances 0, 1 and 2 in turn: 0, 2
// for a null record, or the code of the first instance that cannot be found.
vltr_rc_t gpio_uart_bridge_init(const gpio_uart_bridge_config_t* config);

// "?" prints the usage; one argument is the action (decimal), none means action 0.
int cmd_gpio_uart_bridge(cli_def* cli, const char* command, char* argv[], int argc);
