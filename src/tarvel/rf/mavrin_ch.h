// Transceiver channel start: the register program that brings an RF channel from reset into the
// working state (mode table, enables, gain tables, baseband, RX and TX, frequency counter, preset
// mode, the initial synthesiser calibration, the copy into the second preset and the bandwidth
// tuning), the TX gain tables reloaded at each tuning, the preset mode register and the DC-offset
// register copy.
#pragma once

#include <array>
#include <cstdint>

#include "tarvel/rf/mavrin.h"

// Transceiver pages by RF channel (A, B).
constexpr std::array<uint8_t, 2> kMavrinChannelPage = {0x10, 0x13};
constexpr std::array<uint8_t, 2> kMavrinTxLutPage = {0x11, 0x14};
constexpr std::array<uint8_t, 2> kMavrinRxPage5g9 = {1, 2}, kMavrinTxPage5g9 = {3, 4};
constexpr uint8_t kMavrinRxPage700 = 5, kMavrinTxPage700 = 6;
constexpr std::array<uint8_t, 2> kMavrinRxBbPage = {7, 8}, kMavrinTxBbPage = {9, 10};

// Holds the instance's "mavrin_mutex" for a scope; rc() is the kernel's answer to the take.
class MavrinChipLock {
public:
    explicit MavrinChipLock(mavrin_rf_chip* chip) : chip_(chip), rc_(tx_mutex_get(&chip->lock, TX_WAIT_FOREVER)) {}
    ~MavrinChipLock() {
        if (rc_ == TX_SUCCESS) tx_mutex_put(&chip_->lock);
    }
    MavrinChipLock(const MavrinChipLock&) = delete;
    MavrinChipLock& operator=(const MavrinChipLock&) = delete;
    UINT rc() const { return rc_; }

private:
    mavrin_rf_chip* chip_;
    UINT rc_;
};

// The revision; one that cannot be read is a broken invariant.
mavrin_revision_t mavrin_revision_or_die(mavrin_rf_chip* chip);

#define MAVRIN_TX_LUT_SIZE 48

struct mavrin_tx_lut {
    std::array<uint16_t, MAVRIN_TX_LUT_SIZE> lut;
    uint32_t min_freq;   // MHz
    uint32_t max_freq;
};

extern const mavrin_tx_lut tx_700m_lut_config;
extern const mavrin_tx_lut tx_5_g_lut_config_a0;
extern const std::array<mavrin_tx_lut, 6> tx_5_g_lut_config_b0;

// -22 for a null ops table or an undefined band, else mavrin_probe_ch's result.
int mavrin_ch_start(mavrin_rf_chip* chip, wlan_rf_channel_t ch, rf_band band, const mavrin_reg_access_ops* ops);
// The whole program: 0 or the first negative code.
int mavrin_probe_ch(mavrin_rf_chip* chip, wlan_rf_channel_t ch);
// Loads the TX gain table of the frequency unless it is the one last written.
int mavrin_tx_lut_config(mavrin_rf_chip* chip, wlan_rf_channel_t ch, uint32_t freq_mhz);
// The table mavrin_tx_lut_config loads for the frequency.
const mavrin_tx_lut* mavrin_tx_lut_select(mavrin_rf_chip* chip, uint32_t freq_mhz);
// Page 0 0x12 (A) or 0x1A (B): 4 for preset 1, 0 otherwise.
int mavrin_phy_mode_set(mavrin_rf_chip* chip, wlan_rf_channel_t ch, uint8_t preset);
int mavrin_phy_mode_get(mavrin_rf_chip* chip, wlan_rf_channel_t ch, uint16_t* mode);
// Preset 0's DC-offset DACs (0x70..0x77) into preset 1's (0x78..0x7F), on pages 0x10 and 0x13.
int mavrin_copy_dcoc_regs(mavrin_rf_chip* chip, wlan_rf_channel_t ch);
int mavrin_is_valid_ch(uint32_t ch);
int mavrin_is_valid_config(mavrin_rf_chip* chip, uint32_t ch);
void mavrin_bb_regulator_set(uint16_t value);
uint16_t mavrin_bb_regulator_get();
