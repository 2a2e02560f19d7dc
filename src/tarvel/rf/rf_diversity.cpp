// Transmit and receive diversity: device 0 drives device 1's PHY; the MAC keeps the TX flag.
#include "tarvel/rf/rf_api.h"
#include "tarvel/rf/rf_ops.h"
#include "tarvel/rf/tssi.h"
#include "tarvel/wlan/wlan_mac.h"

namespace {

// Diversity is switched by bits in one PHY register of each device, while the chosen delay and the
// RX flag live in the device records. Turning TX diversity on programs device 0 with the delay and
// its spreading code, sets the enable bit on device 1 and then informs the MAC, whose flag the TX
// getter reports. A new delay is stored first and reaches the register only when TX diversity is
// turned on.
constexpr uint32_t kDiversityReg = 396, kCsdShift = 12, kSpreadShift = 4;
constexpr uint32_t kTxDiversityBit = 1u << 1, kRxDiversityBit = 1u << 0;
constexpr uint32_t kTxGainA = 410, kTxGainB = 411;
constexpr uint32_t kCounterSelect = 275, kCounterData = 276, kDiversityCounter = 210;

uint32_t phy_get(int dev, uint32_t reg) {
    uint32_t v = 0;
    phy_read_reg(dev, reg, &v);
    return v;
}

// The spreading code of a cyclic shift delay.
uint32_t spreading_code(uint8_t csd) {
    // Delays 2 and 3 share the default code 0x07, as does anything above 4.
    switch (csd) {
        case 0: return 0x3F;
        case 1: return 0x03;
        case 4: return 0x0F;
        default: return 0x07;
    }
}

}  // namespace

int rf_set_tx_diversity(int enable) {
    const uint8_t csd = rf_device_get(0)->tx_div_csd;
    // Device 1's TX bit goes off before device 0's fields change, so they are rewritten with the
    // enable clear.
    phy_write_reg(1, kDiversityReg, phy_get(1, kDiversityReg) & ~kTxDiversityBit);
    uint32_t r = phy_get(0, kDiversityReg);
    if (enable) {
        // Both fields are cleared before the new values go in, and the other bits stay. Delay 2
        // gives 2 << 12 = 0x2000 and 0x07 << 4 = 0x70.
        r = (r & ~(7u << kCsdShift) & ~(0x3Fu << kSpreadShift)) | uint32_t(csd & 7) << kCsdShift |
            spreading_code(csd) << kSpreadShift;
        phy_write_reg(0, kDiversityReg, r);
        phy_write_reg(1, kDiversityReg, phy_get(1, kDiversityReg) | kTxDiversityBit);
        phy_write_reg(1, kTxGainB, 0x40404040);
        phy_write_reg(1, kTxGainA, 0x40404040);
    } else {
        phy_write_reg(1, kDiversityReg, phy_get(1, kDiversityReg) & ~kTxDiversityBit);
        phy_write_reg(1, kTxGainA, 0x33300000);
        phy_write_reg(1, kTxGainB, 0x403C3936);
        tssi_tx_power_enable_set(1, 1);
    }
    wlan_set_tx_diversity(enable);
    return 0;
}

int rf_get_tx_diversity(int32_t* enabled) { return int(wlan_get_tx_diversity(enabled)); }

int rf_set_rx_diversity(int enable) {
    for (int dev : {0, 1}) {
        const uint32_t r = phy_get(dev, kDiversityReg);
        phy_write_reg(dev, kDiversityReg, enable ? r | kRxDiversityBit : r & ~kRxDiversityBit);
        // Both records get the flag, though the getter reads device 0's.
        rf_device_get(dev)->rx_div_enabled = enable;
    }
    return 0;
}

int rf_get_rx_diversity(int* enabled) {
    *enabled = rf_device_get(0)->rx_div_enabled;
    return 0;
}

int rf_set_diversity_csd(uint8_t csd) {
    rf_device_get(0)->tx_div_csd = csd;
    int32_t on = 0;
    // With TX diversity on, the off and on cycle writes the new delay to the PHY. With it off, the
    // stored delay waits for the next enable.
    if (wlan_get_tx_diversity(&on) == VLTR_OK && on) {
        rf_set_tx_diversity(0);
        rf_set_tx_diversity(1);
    }
    return 0;
}

int rf_get_diversity_csd(uint8_t* csd) {
    *csd = rf_device_get(0)->tx_div_csd;
    return 0;
}

int rf_get_diversity_counter(uint32_t* count) {
    // The select register must name the counter before the data register is read, and it goes back
    // to 0 afterwards.
    phy_write_reg(0, kCounterSelect, kDiversityCounter);
    *count = phy_get(0, kCounterData);
    phy_write_reg(0, kCounterSelect, 0);
    return 0;
}
