// Pin multiplexing: the function-select fields of the five IO-mux configuration registers.
#pragma once

#include <cstdint>

#include "tarvel/platform/vltr_rc.h"

// Names the five mux registers and the entries whose function can be selected, with calls to set a
// single entry, a GPIO direction or a whole board set-up. Callers normally pass an entry number
// and a value and leave the register and bit position to the implementation.
#define TARVEL_REG_IOMUX_CFG_0 0x41015100u
#define TARVEL_REG_IOMUX_CFG_1 0x41015104u
#define TARVEL_REG_IOMUX_CFG_2 0x41015108u
#define TARVEL_REG_IOMUX_CFG_3 0x4101510Cu
#define TARVEL_REG_IOMUX_CFG_4 0x41015110u

// The values run from 0 without gaps and index the position table, so a new entry needs a row at
// the same place there. IOMUX_MAX_ENTRY is the table's size, 63, and not an entry.
enum iomux_entry_t : uint8_t {
    IOMUX_TX_RX_MODE_0, IOMUX_TR_SW_OUT_0, IOMUX_PA_CNTL_0, IOMUX_LNAEXT_0,
    IOMUX_GPIO_28, IOMUX_GPIO_29, IOMUX_GPIO_30, IOMUX_GPIO_31,
    IOMUX_IRQ_0, IOMUX_IRQ_1, IOMUX_IRQ_2, IOMUX_IRQ_3, IOMUX_IRQ_4, IOMUX_IRQ_5, IOMUX_IRQ_6, IOMUX_IRQ_7,
    IOMUX_PA_CNTL_1, IOMUX_LNAEXT_1, IOMUX_RXD_0, IOMUX_RXD_1, IOMUX_TXD_0, IOMUX_TXD_1,
    IOMUX_SOR_0, IOMUX_SOR_1, IOMUX_SOR_2, IOMUX_SOR_3, IOMUX_SOR_4, IOMUX_SOR_5, IOMUX_SOR_6, IOMUX_SOR_7,
    IOMUX_SPI_2_FRAME, IOMUX_SPI_2_SCLK, IOMUX_SPI_2_TXD, IOMUX_SPI_2_RXD,
    IOMUX_RESERVED_1, IOMUX_TX_RX_MODE_1, IOMUX_TR_SW_OUT_1, IOMUX_RESERVED_2,
    IOMUX_RX_CAN_0, IOMUX_RESERVED_3, IOMUX_TX_CAN_0,
    IOMUX_EMD_IO, IOMUX_ETX_0, IOMUX_ETX_1, IOMUX_ETX_EN, IOMUX_EMDC, IOMUX_ERX_0, IOMUX_ERX_1, IOMUX_ERXDV,
    IOMUX_GPS_RF2_BB_0, IOMUX_GPS_RF2_BB_1, IOMUX_GPS_RF2_BB_2, IOMUX_GPS_RF2_BB_3,
    IOMUX_SCH_EXIST, IOMUX_SCH_CCA_S, IOMUX_CCH_TX_M, IOMUX_CCH_CCA_M,
    IOMUX_RESERVED_4,
    IOMUX_RX_CAN_1, IOMUX_TX_CAN_1, IOMUX_I2SSCK, IOMUX_I2SWS, IOMUX_I2SSD,
    IOMUX_MAX_ENTRY,
};

vltr_rc_t iomux_write(uint8_t entry, uint32_t value);
// Works on a raw field: a value wider than width is cut to fit, where iomux_write returns an
// error.
void tarvel_set_iomux_func(uint32_t reg, uint32_t position, uint32_t width, uint32_t value);
uint32_t tarvel_get_iomux_func(uint32_t reg_offset, uint32_t position, uint32_t width);

vltr_rc_t iomux_gpio_input_set(uint8_t gpio);
vltr_rc_t iomux_gpio_output_set(uint8_t gpio);

// The board's fixed pin set-up of the start-up thread; a failure is fatal.
void tarvel_iomux_map();
vltr_rc_t iomux_init();
vltr_rc_t iomux_mii_enable();
vltr_rc_t iomux_i2s_enable();
vltr_rc_t iomux_enable_rf_pa();
vltr_rc_t iomux_disable_rf_pa();
