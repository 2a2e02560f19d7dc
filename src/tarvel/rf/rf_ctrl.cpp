// The RF control records of the two devices, the transceiver behind each, its channel start and the
// front-end pins, the RF state read from the mode registers, and the PHY conversion factor.
#include <array>
#include <cmath>

#include "tarvel/gpio/gpio.h"
#include "tarvel/log/log.h"
#include "tarvel/platform/bug.h"
#include "tarvel/rf/mavrin_ch.h"
#include "tarvel/rf/rf_api.h"

namespace {

// Holds one control record per device and ties it to a transceiver instance, its register access
// table and the PHY and MAC bases. initialize_rf_chip_operations has to run first, because the
// channel start and the status read use the pointers it stores. The status read compares two mode
// registers with fixed masks, and the conversion factor is plain arithmetic that touches no
// record.
constexpr const char* kFile = "rf_api";
constexpr std::array<uint32_t, 2> kPhyBase = {0x41005000, 0x411CD000}, kMacBase = {0x41000000, 0x41180000};
constexpr uint8_t kModeReg0 = 0x40, kModeReg1 = 0x41;
constexpr uint16_t kModeMask0 = 0x105, kModeMask1 = 0x11B;

std::array<rf_ctrl, TARVEL_WLAN_IF_COUNT> local_rf_ctrl{};

}  // namespace

rf_ctrl* rf_device_find(int dev_id) {
    return dev_id >= 0 && dev_id < TARVEL_WLAN_IF_COUNT ? &local_rf_ctrl[size_t(dev_id)] : nullptr;
}

rf_ctrl* rf_device_get(int dev_id) {
    BUG_ON(dev_id >= TARVEL_WLAN_IF_COUNT || dev_id < 0);
    return &local_rf_ctrl[size_t(dev_id)];
}

void rf_devices_reset() {
    // Also clears the transceiver pointers and the recorded width, so the operations must be
    // initialised again and the next channel set programs the width tables afresh.
    local_rf_ctrl = {};
    rf_channel_state_reset();
}

void initialize_rf_chip_operations(int dev_id, rf_band band, uint32_t i2c_slave_addr) {
    rf_ctrl* rf = rf_device_get(dev_id);
    // On 5 GHz both devices share instance 0 and are told apart by channel A or B at the start; on
    // 700 MHz each has its own instance and uses channel A.
    const int index = band == RF_BAND_700MHZ && dev_id == 1 ? MAVRIN_CHIP_1 : MAVRIN_CHIP_0;
    mavrin_rf_chip* chip = mavrin_chip_get(index);
    if (!chip) {
        VLTR_LOG_AT(LOG_ERR, kFile, __func__, "mavrin chip not found");
        BUG();
    }
    const mavrin_reg_access_ops* ops = mavrin_chip_ops_get(index);
    if (!ops) {
        VLTR_LOG_AT(LOG_ERR, kFile, __func__, "mavrin chip ops not found");
        BUG();
    }
    chip->band = band;
    chip->i2c_slave_addr = i2c_slave_addr;
    rf->mavrin_chip = chip;
    rf->mavrin_access_ops = ops;
    rf->phy_base = kPhyBase[size_t(dev_id)];
    rf->pa_base = kMacBase[size_t(dev_id)];
    chip->rf_ch_state[size_t(dev_id)].phy_base = kPhyBase[size_t(dev_id)];
    // The second device on a shared instance stops here, after its own record has been filled, so
    // the transceiver is not initialised twice.
    if (chip->init_done) return;
    const int rc = mavrin_chip_init(chip, band, ops);
    if (rc != 0) {
        VLTR_LOG_AT(LOG_ERR, kFile, __func__, "Failed to init mavrin chip rc=%d", rc);
        BUG();
    }
}

int initialize_rf_chip(int dev_id) {
    rf_ctrl* rf = rf_device_get(dev_id);
    if (rf->rf_disabled) {
        VLTR_LOG_AT(LOG_INFO, kFile, __func__, "rf_disabled=1, dev_id=%d", dev_id);
        return 0;
    }
    mavrin_rf_chip* chip = rf->mavrin_chip;
    // Set before the channel start. The pointer refers into the static record, so it stays valid
    // afterwards.
    chip->rx_gain_override = rf->rx_gain_override_enable ? &rf->rx_gain_override : nullptr;
    const wlan_rf_channel_t rf_channel =
        dev_id == 1 && chip->band == RF_BAND_5GHZ ? WLAN_RF_CHANNEL_B : WLAN_RF_CHANNEL_A;
    if (mavrin_ch_start(chip, rf_channel, chip->band, rf->mavrin_access_ops) < 0) {
        VLTR_LOG_AT(LOG_ERR, kFile, __func__, "mavrin CH %d init failed", int(rf_channel));
        bug_handler(__FILE__, __LINE__, "mavrin CH init failed");
    }
    // Device 0 drives the front-end pins of both devices, so device 1 has nothing left to do.
    if (dev_id != 0) return 0;
    for (const rf_ctrl& r : local_rf_ctrl) {
        if (r.gpio_id_front_end_control == RF_NO_GPIO) continue;
        // The pin is made an output before it is driven to 1.
        BUG_ON(gpio_dir_set(gpio_num_t(r.gpio_id_front_end_control), GPIO_OUTPUT) != VLTR_OK);
        gpio_data_set(gpio_num_t(r.gpio_id_front_end_control), 1);
    }
    return 0;
}

int rf_status(int dev_id, int* enabled) {
    rf_ctrl* rf = rf_device_find(dev_id);
    if (!rf || !rf->mavrin_chip) return 5;
    uint16_t r0 = 0, r1 = 0;
    const uint8_t page = kMavrinChannelPage[rf->ch];
    rf->mavrin_access_ops->read(rf->mavrin_chip, page, kModeReg0, &r0);
    rf->mavrin_access_ops->read(rf->mavrin_chip, page, kModeReg1, &r1);
    const uint16_t a = r0 & kModeMask0, b = r1 & kModeMask1;
    // Enabled needs every masked bit set in both registers, and disabled needs all of them clear.
    // With r0 = 0x105 and r1 = 0 neither holds, so the result is 4 and *enabled stays untouched.
    if (a == kModeMask0 && b == kModeMask1) {
        *enabled = 1;
        return 0;
    }
    if (a == 0 && b == 0) {
        *enabled = 0;
        return 0;
    }
    VLTR_LOG_AT(LOG_ERR, kFile, __func__, "Invalid register state: %08lx, %08lx", (unsigned long)r0, (unsigned long)r1);
    return 4;
}

uint32_t calc_phy_conversion(uint32_t bw, uint32_t cf) {
    // Values above 6000 are 8 x carrier: 6080 becomes 760 MHz.
    const uint32_t f = cf > 6000 ? cf / 8 : cf;
    const auto x = uint32_t(4.0 * bw / (2.0 * M_PI * f) * 131072.0);
    // Halves with rounding to nearest. Width 10 at 6080 gives x = 1097 and returns 549; width 20
    // at 5180 gives 322 and returns 161.
    return (x + 1) >> 1;
}
