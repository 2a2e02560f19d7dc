// Pin multiplexing: field positions, GPIO use of pins and the board's fixed set-ups.

#include "tarvel/iomux/iomux.h"

#include <array>
#include <initializer_list>
#include <utility>

#include "tarvel/base/io.h"
#include "tarvel/platform/bug.h"

namespace {

// Selects pin functions by writing bit fields in five configuration registers. A table gives the
// register, position and width for each entry number, and iomux_write checks the entry and value
// against it before changing the field. GPIO calls first translate a pin number into an entry and
// its input or output value, and the board set-ups are lists of entry and value pairs written in
// order. The hardware registers hold the only changing state, so where two set-ups touch the same
// entry, the later call wins.
struct iomux_position_t {
    uint8_t reg;
    uint8_t pos;
    uint8_t width;
};

constexpr std::array<uint32_t, 5> kRegs = {TARVEL_REG_IOMUX_CFG_0, TARVEL_REG_IOMUX_CFG_1, TARVEL_REG_IOMUX_CFG_2,
                                           TARVEL_REG_IOMUX_CFG_3, TARVEL_REG_IOMUX_CFG_4};

// Indexed by iomux_entry_t, so the rows must keep the enum's order. Row 29, for example, is
// IOMUX_SOR_7: register 1, bits 29 to 31.
constexpr std::array<iomux_position_t, IOMUX_MAX_ENTRY> iomux_positions = {{
    // Register 0: 2-bit fields at 0, 2, ... 30.
    {0, 0, 2}, {0, 2, 2}, {0, 4, 2}, {0, 6, 2}, {0, 8, 2}, {0, 10, 2}, {0, 12, 2}, {0, 14, 2},
    {0, 16, 2}, {0, 18, 2}, {0, 20, 2}, {0, 22, 2}, {0, 24, 2}, {0, 26, 2}, {0, 28, 2}, {0, 30, 2},
    // Register 1: ten 2-bit fields, then four 3-bit fields.
    {1, 0, 2}, {1, 2, 2}, {1, 4, 2}, {1, 6, 2}, {1, 8, 2}, {1, 10, 2}, {1, 12, 2}, {1, 14, 2},
    {1, 16, 2}, {1, 18, 2}, {1, 20, 3}, {1, 23, 3}, {1, 26, 3}, {1, 29, 3},
    // Register 2.
    {2, 0, 3}, {2, 3, 3}, {2, 6, 3}, {2, 9, 3}, {2, 12, 2}, {2, 14, 2}, {2, 16, 2}, {2, 18, 8},
    {2, 26, 2}, {2, 28, 2}, {2, 30, 2},
    // Register 3: 2-bit fields at 0, 2, ... 30.
    {3, 0, 2}, {3, 2, 2}, {3, 4, 2}, {3, 6, 2}, {3, 8, 2}, {3, 10, 2}, {3, 12, 2}, {3, 14, 2},
    {3, 16, 2}, {3, 18, 2}, {3, 20, 2}, {3, 22, 2}, {3, 24, 2}, {3, 26, 2}, {3, 28, 2}, {3, 30, 2},
    // Register 4.
    {4, 0, 17}, {4, 17, 3}, {4, 20, 3}, {4, 23, 3}, {4, 26, 3}, {4, 29, 3},
}};

// The mux entry behind one GPIO, with the field values that make it an input or an output.
struct gpio_iomux_t {
    uint8_t entry;
    uint8_t input;
    uint8_t output;
};

// Indexed by GPIO number: GPIO 10 is on IOMUX_SOR_7 and GPIO 13 on IOMUX_SOR_6.
constexpr std::array<uint8_t, 32> kGpioEntries = {
    IOMUX_GPS_RF2_BB_0, IOMUX_GPS_RF2_BB_1, IOMUX_GPS_RF2_BB_2, IOMUX_GPS_RF2_BB_3,
    IOMUX_IRQ_4, IOMUX_IRQ_5, IOMUX_IRQ_6, IOMUX_IRQ_7,
    IOMUX_TXD_0, IOMUX_TXD_1, IOMUX_SOR_7, IOMUX_RXD_0, IOMUX_RXD_1, IOMUX_SOR_6, IOMUX_SOR_1, IOMUX_SOR_3,
    IOMUX_SOR_5, IOMUX_SOR_0, IOMUX_SOR_2, IOMUX_SOR_4, IOMUX_I2SSCK, IOMUX_I2SWS, IOMUX_I2SSD, IOMUX_TX_CAN_1,
    IOMUX_SPI_2_RXD, IOMUX_SPI_2_TXD, IOMUX_SPI_2_SCLK, IOMUX_SPI_2_FRAME,
    IOMUX_GPIO_28, IOMUX_GPIO_29, IOMUX_GPIO_30, IOMUX_GPIO_31,
};

constexpr std::array<gpio_iomux_t, 32> make_gpio2iomux() {
    std::array<gpio_iomux_t, 32> t{};
    // GPIOs 0 to 28 take 2 for input and 1 for output; 29 to 31 take 1 and 0. The split falls
    // inside the IOMUX_GPIO_28 to IOMUX_GPIO_31 group.
    for (size_t g = 0; g < t.size(); ++g)
        t[g] = g <= 28 ? gpio_iomux_t{kGpioEntries[g], 2, 1} : gpio_iomux_t{kGpioEntries[g], 1, 0};
    return t;
}
constexpr auto gpio2iomux = make_gpio2iomux();

using Setting = std::pair<uint8_t, uint32_t>;

// Stops at the first failure and leaves the earlier settings written.
vltr_rc_t write_all(std::initializer_list<Setting> settings) {
    for (const Setting& s : settings) {
        vltr_rc_t rc = iomux_write(s.first, s.second);
        if (rc != VLTR_OK) return rc;
    }
    return VLTR_OK;
}

// Width 3 gives 7. Widths of 32 or more are handled apart because shifting a 32-bit value by 32 is
// undefined.
uint32_t field_mask(uint32_t width) { return width >= 32 ? ~0u : (1u << width) - 1; }

}  // namespace

void tarvel_set_iomux_func(uint32_t reg, uint32_t position, uint32_t width, uint32_t value) {
    // For IOMUX_SOR_7 the mask is 0xE0000000 and value 1 becomes 0x20000000; the register's other
    // fields are written back as read.
    uint32_t mask = field_mask(width) << position;
    uint32_t v = chip_read32(reg);
    tarvel_reg_write(reg, (v & ~mask) | ((value << position) & mask));
}

uint32_t tarvel_get_iomux_func(uint32_t reg_offset, uint32_t position, uint32_t width) {
    // Takes an offset from 0x41000000, while the setter takes a full address:
    // TARVEL_REG_IOMUX_CFG_0 is offset 0x15100 here.
    return (chip_read32(0x41000000u + reg_offset) >> position) & field_mask(width);
}

vltr_rc_t iomux_write(uint8_t entry, uint32_t value) {
    if (entry >= IOMUX_MAX_ENTRY) return VLTR_ERR_INVALID_ARG;
    const iomux_position_t& p = iomux_positions[entry];
    // A value too wide for its field is refused, not cut: 4 does not fit a 2-bit field.
    if (value & ~field_mask(p.width)) return VLTR_ERR_INVALID_ARG;
    tarvel_set_iomux_func(kRegs[p.reg], p.pos, p.width, value);
    return VLTR_OK;
}

vltr_rc_t iomux_gpio_input_set(uint8_t gpio) {
    if (gpio > 31) return VLTR_ERR_INVALID_ARG;
    return iomux_write(gpio2iomux[gpio].entry, gpio2iomux[gpio].input);
}

vltr_rc_t iomux_gpio_output_set(uint8_t gpio) {
    if (gpio > 31) return VLTR_ERR_INVALID_ARG;
    return iomux_write(gpio2iomux[gpio].entry, gpio2iomux[gpio].output);
}

void tarvel_iomux_map() {
    vltr_rc_t rc = iomux_write(IOMUX_IRQ_3, 1);
    BUG_ON(vltr_error(rc));
    rc = iomux_gpio_output_set(10);
    BUG_ON(vltr_error(rc));
    rc = iomux_gpio_output_set(13);
    BUG_ON(vltr_error(rc));
}

vltr_rc_t iomux_init() {
    // Both CAN_1 entries appear twice, and the order matters: they pass through 5 and end at 0.
    return write_all({{IOMUX_SPI_2_RXD, 0}, {IOMUX_SPI_2_TXD, 0}, {IOMUX_SPI_2_SCLK, 0}, {IOMUX_TXD_1, 0},
                      {IOMUX_RXD_1, 0}, {IOMUX_RX_CAN_1, 5}, {IOMUX_TX_CAN_1, 5}, {IOMUX_I2SSD, 5},
                      {IOMUX_I2SWS, 5}, {IOMUX_I2SSCK, 4}, {IOMUX_ETX_EN, 0}, {IOMUX_RX_CAN_1, 0},
                      {IOMUX_TX_CAN_1, 0}});
}

vltr_rc_t iomux_mii_enable() {
    return write_all({{IOMUX_I2SSCK, 4}, {IOMUX_I2SWS, 5}, {IOMUX_I2SSD, 5}, {IOMUX_TX_CAN_1, 5}, {IOMUX_RX_CAN_1, 5}});
}

// These are three of the entries iomux_mii_enable sets, so the two set-ups exclude each other.
vltr_rc_t iomux_i2s_enable() { return write_all({{IOMUX_I2SSCK, 0}, {IOMUX_I2SWS, 0}, {IOMUX_I2SSD, 0}}); }

vltr_rc_t iomux_enable_rf_pa() { return write_all({{IOMUX_PA_CNTL_0, 0}, {IOMUX_PA_CNTL_1, 0}}); }

vltr_rc_t iomux_disable_rf_pa() { return write_all({{IOMUX_PA_CNTL_0, 2}, {IOMUX_PA_CNTL_1, 2}}); }
