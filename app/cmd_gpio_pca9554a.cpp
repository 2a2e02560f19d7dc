/*
 * Reads and changes the expander's registers with one I2C exchange per octet. Changes to the
 * output, polarity and configuration registers run through masked_write, which reads the old
 * value, replaces the chosen bits and writes the result back. The command sets a pin's direction
 * first and then reads or drives it, while app_cli_print carries the output of both the command
 * and the driver.
 */
#include "app/cmd_gpio_pca9554a.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "tarvel/i2c/i2c.h"
#include "tarvel/libc/fw_libc.h"
#include "wave/port/i_print.h"

namespace {

cli_instance_t* pca544a_cli = nullptr;

enum : uint8_t { kRegInput = 0, kRegOutput = 1, kRegPolarity = 2, kRegConfig = 3 };

int masked_write(uint8_t chip, uint8_t reg, uint8_t mask, uint8_t data) {
    uint8_t old = 0;
    if (i2c_read(chip, reg, 1, &old, 1) != 0) return -1;
    // data must lie within mask, as it is not masked itself. With old 0x03 and mask 0x04, data
    // 0x04 gives 0x07 and data 0 gives 0x03.
    uint8_t v = uint8_t((old & ~mask) | data);
    return i2c_write(chip, reg, 1, &v, 1) != 0 ? 1 : 0;
}

constexpr const char* kUsage =
    "Usage : \ngpio_pca9554a <direction> <PIN> <value>\n"
    "<direction> 0:input  1:output \n"
    "<PIN> 0 ~ 7 \n"
    "<value> 0 ~ 1 this parameter only for output \n"
    "Example : \ngpio_pca9554a 0 0 \n"
    "gpio_pca9554a 1 0 0 \n";

}  // namespace

void app_cli_print(cli_instance_t* cli, const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // libcli ends the line itself; on the console a text without its own end gets one.
    size_t n = std::strlen(text);
    // The text goes in as an argument and not as the format, so percent signs in it print
    // unchanged.
    if (cli) cli_print(cli, "%s", text);
    else fw::printf(n && text[n - 1] == '\n' ? "%s" : "%s\n", text);
}

int i2c_read(uint8_t chip, uint8_t reg, int, uint8_t* value, int) {
    // The register number has to be sent first, as it selects what the receive below returns.
    if (vltr_rc_t rc = i2c_pio_send(chip, &reg, 1, I2C_FLAG_READ_FOLLOWS); rc != VLTR_OK) {
        app_cli_print(pca544a_cli, "i2c_read : Failed to choose REG over I2C , rc = %u\n", unsigned(rc));
        return 1;
    }
    if (vltr_rc_t rc = i2c_pio_receive(chip, value, 1, 0); rc != VLTR_OK) {
        app_cli_print(pca544a_cli, "i2c_read :Failed to read over I2C , rc = %u\n", unsigned(rc));
        return 1;
    }
    return 0;
}

int i2c_write(uint8_t chip, uint8_t reg, int, const uint8_t* value, int) {
    const uint8_t bytes[2] = {reg, value[0]};
    if (vltr_rc_t rc = i2c_pio_send(chip, bytes, sizeof bytes, 0); rc != VLTR_OK) {
        app_cli_print(pca544a_cli, "i2c_write:Failed to set over I2C , rc = %u\n", unsigned(rc));
        return 1;
    }
    return 0;
}

int pca9554a_set_val(uint8_t chip, uint8_t mask, uint8_t data) { return masked_write(chip, kRegOutput, mask, data); }
int pca9554a_set_pol(uint8_t chip, uint8_t mask, uint8_t data) { return masked_write(chip, kRegPolarity, mask, data); }
int pca9554a_set_dir(uint8_t chip, uint8_t mask, uint8_t data) { return masked_write(chip, kRegConfig, mask, data); }

uint8_t pca9554a_get_val(uint8_t chip) {
    uint8_t v = 0;
    // 255 is also what a port with all eight pins high reads as, so the value alone does not prove
    // a failure.
    return i2c_read(chip, kRegInput, 1, &v, 1) != 0 ? 255 : v;
}

int cmd_gpio_pca9554a(cli_instance_t* cli, const char*, char* argv[], int argc) {
    pca544a_cli = cli;
    // The -1 fits no direction and no pin, so too few words end at the usage.
    const int64_t dir = argc >= 2 ? i_atoi(argv[0]) : -1;
    const int64_t pin = argc >= 2 ? i_atoi(argv[1]) : -1;
    if (pin >= 0 && pin <= 7) {
        const uint8_t bit = uint8_t(1u << pin);
        if (argc == 2 && dir == 0) {
            // A set configuration bit makes the pin an input, a cleared one an output; pin 3 has
            // bit 0x08.
            pca9554a_set_dir(kPca9554aAddress, bit, bit);
            app_cli_print(cli, "pin 0x%x = %d\n", unsigned(pin), (pca9554a_get_val(kPca9554aAddress) & bit) ? 1 : 0);
            return 0;
        }
        const int64_t value = argc == 3 ? i_atoi(argv[2]) : -1;
        if (argc == 3 && dir == 1 && (value == 0 || value == 1)) {
            pca9554a_set_dir(kPca9554aAddress, bit, 0);
            pca9554a_set_val(kPca9554aAddress, bit, value ? bit : 0);
            app_cli_print(cli, "pin 0x%x set to %d\n", unsigned(pin), int(value));
            return 0;
        }
    }
    app_cli_print(cli, "%s", kUsage);
    return 0;
}
