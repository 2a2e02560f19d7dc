// The PCA9554A I2C GPIO expander: its driver (one register octet per transfer) and the
// "gpio_pca9554a" command, which nothing registers. The driver prints its failures on the
// instance of the last "gpio_pca9554a" command, on the console until there is one.
#pragma once

#include <cstdint>

#include "libcli/cli.h"

constexpr uint8_t kPca9554aAddress = 0x38;

// 0, or 1 after printing the failed step with the driver's code.
int i2c_read(uint8_t chip, uint8_t reg, int addr_len, uint8_t* value, int value_len);
int i2c_write(uint8_t chip, uint8_t reg, int addr_len, const uint8_t* value, int value_len);
// Change only the masked bits of the output, polarity or configuration register: 0, -1 when
// the read failed, 1 when the write failed.
int pca9554a_set_val(uint8_t chip, uint8_t mask, uint8_t data);
int pca9554a_set_pol(uint8_t chip, uint8_t mask, uint8_t data);
int pca9554a_set_dir(uint8_t chip, uint8_t mask, uint8_t data);
// The input port register, or 255 when the read failed.
uint8_t pca9554a_get_val(uint8_t chip);

int cmd_gpio_pca9554a(cli_instance_t* cli, const char* command, char* argv[], int argc);

// Prints on `cli`, or on the console for none.
void app_cli_print(cli_instance_t* cli, const char* format, ...) __attribute__((format(printf, 2, 3)));
