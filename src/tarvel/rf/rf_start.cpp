// The RF start of the two devices: the PA tables, the device records from the RF parameters, and
// the start sequence.
#include "tarvel/rf/rf_start.h"

#include <cstdlib>

#include "tarvel/bootparam/bootparam.h"
#include "tarvel/log/log.h"
#include "tarvel/platform/bug.h"
#include "tarvel/rf/dcoc.h"
#include "tarvel/rf/mavrin_cal.h"
#include "tarvel/rf/mavrin_ch.h"

namespace {

// Bring-up runs in two steps per device, with the PA tables loaded separately by rf_common_init.
// rf_interface_init rebuilds the device record from the parameters and attaches the chip, GRFI,
// PHY and TSSI; rf_start then relies on that record to set the default channel and run the
// calibrations. Corrections stored in the parameters set the calibrated flags, which make rf_start
// skip the matching LO leakage and TX IQ runs. rf_disable stops the DCOC work, clears mode bits in
// the transceiver and marks the device disabled.
constexpr const char* kFile = "rf_api";
constexpr std::array<uint32_t, 2> kPhyBase = {0x41005000, 0x411CD000}, kMacBase = {0x41000000, 0x41180000};
constexpr int32_t kNoFrontEndOffset = 24;
constexpr uint32_t kPhyWfp = 337, kWfpBit = 0x100000;

// Default channels by band: {cf, conv, capbank, channel_if, ratio}, width.
constexpr std::array<vltr_channel_extended_t, 2> default_ch_config = {
    {{{5860, 71, 0, 0, 0}, 10}, {{5920, 70, 0, 0, 0}, 10}}};
constexpr std::array<vltr_channel_extended_t, 2> default_0g7_ch_config = {
    {{{6080, 549, 0, 0, 0}, 10}, {{6080, 549, 0, 0, 0}, 10}}};

// The text goes into the fatal report too, since the log line may not be out before the stop.
void fatal(const char* func, const char* text) {
    VLTR_LOG_AT(LOG_ERR, kFile, func, "%s", text);
    bug_handler(__FILE__, __LINE__, text);
}

// The stored corrections of the parameters go straight to the PHY and the transceiver.
void apply_stored(rf_ctrl* rf, int dev_id, const wlan_rf_params* p) {
    const uint32_t phy = kPhyBase[size_t(dev_id)];
    if (p->rx_balance.is_calibrated) {
        mavrin_rx_iq_amplitude_reg_set(phy, p->rx_balance.gain);
        mavrin_rx_iq_phase_reg_set(phy, p->rx_balance.phase);
        // This equals RX_IQ_SUCCESS in the RF operations, so the RX getters work and the status
        // call doesn't wait for this device.
        rf->rx_iq_imbalance_calibrated = 1;
    }
    if (p->tx_balance.is_calibrated) {
        // Stored TX gain is in thousandths of a ratio and phase in tenths of a degree: 1059
        // becomes 1.059 and 12 becomes 1.2. The RX values above go in unscaled.
        mavrin_tx_iq_amplitude_reg_set(phy, p->tx_balance.gain / 1000.0);
        mavrin_tx_iq_phase_reg_set(phy, p->tx_balance.phase / 10.0);
    }
    rf->tx_iq_imbalance_calibrated = p->tx_balance.is_calibrated;
    if (p->lo_leakage.is_calibrated) {
        // One value for each of the 16 gain indexes, with the low 16 bits written to the register.
        for (uint32_t g = 0; g < 16; ++g)
            lo_leakage_reg_set(rf->mavrin_chip, rf->ch, g, uint16_t(p->lo_leakage.value[g] & 0xFFFF));
        rf->lo_leakage_calibrated = 1;
    }
}

}  // namespace

void rf_common_init(const rf_common_init_params_t* params) {
    const vltr_rc_t rc = vltr_tssi_set_lut_tables(params->pant_lut, params->pant_lut_count);
    if (rc != VLTR_OK) {
        VLTR_LOG_AT(LOG_ERR, kFile, __func__, "Could not set LUT tables, error %d", int(rc));
        BUG();
    }
}

int rf_interface_init(int dev_id, const wlan_rf_params* p, uint32_t i2c_slave_addr, uint8_t mavrin_count) {
    rf_ctrl* rf = rf_device_get(dev_id);
    // The chip count is set before the disabled check, so it is recorded even for a device that
    // stays off.
    mavrin_chip_count_set(mavrin_count);
    *rf = rf_ctrl{};
    // A disabled device gets just this flag: no chip, GRFI, PHY or TSSI is set up here. rf_start
    // tests the same flag before it uses any of them.
    if (p->rf_disable) {
        rf->rf_disabled = 1;
        VLTR_LOG_AT(LOG_NOTICE, kFile, __func__, "rf_disabled=1, dev_id=%d", dev_id);
        return 0;
    }
    // On 5 GHz the device number is the channel number; on other bands both devices use channel A.
    // This must come before the GRFI is created, which takes rf->ch.
    rf->ch = p->band == RF_BAND_5GHZ ? wlan_rf_channel_t(dev_id) : WLAN_RF_CHANNEL_A;
    rf->iq_cross_enable = p->iq_cross_enable;
    const auto grfi = [&] {
        rf->grfi = grfi_init(grfi_id_t(dev_id), rf->ch, sig_mapping_cfg(p->sig_mapping_cfg), &p->gpo_config,
                             uint8_t(p->sig_delay), mavrin_count, p->rf_fem_type);
    };
    // The order depends on the chip count: a single chip is set up before the GRFI, but with two
    // the GRFI comes first. Any other count is fatal.
    if (mavrin_count == 1) {
        initialize_rf_chip_operations(dev_id, p->band, i2c_slave_addr);
        grfi();
    } else if (mavrin_count == 2) {
        grfi();
        initialize_rf_chip_operations(dev_id, p->band, i2c_slave_addr);
    } else {
        VLTR_LOG_AT(LOG_ERR, kFile, __func__, "Unsupported number of mavrins (%d)", int(mavrin_count));
        BUG();
    }
    rf->pa_base = kMacBase[size_t(dev_id)];
    rf->phy_base = kPhyBase[size_t(dev_id)];
    rf->gpio_id_front_end_control = p->gpio_id_front_end_control;
    if (!rf->grfi) fatal(__func__, "grfi instance not found");
    const phy_rf_params_t phy_params{p->vga_comp_override_enable, p->vga_comp_override};
    rf->phy_ctl = phy_init(dev_id, &phy_params);
    if (!rf->phy_ctl) fatal(__func__, "phy_init failed");
    rf->front_end_connected = p->tssi_front_end_connected;
    // Without a front end the record keeps a default of 24 for a later connect, while the offset
    // applied further down is 0 until then.
    rf->active_front_end_offset = p->tssi_front_end_connected ? p->tssi_front_end_offset : kNoFrontEndOffset;
    const tssi_init_params tp{p->tssi_pslope, p->tssi_pintercept, p->tssi_pslope_compensator,
                              p->tssi_pintercept_compensator, p->pant_lut_index, p->rf_fem_type};
    rf->tssi_ctrl = tssi_init_db(dev_id, &tp);
    if (!rf->tssi_ctrl) fatal(__func__, "tssi_init_db failed");
    const vltr_rc_t rc = tssi_update_tx_power_dbm8(dev_id, int16_t(p->tx_power_dbm8));
    // An error here ends the set-up early, before the stored corrections and the remaining fields
    // are applied.
    if (rc != VLTR_OK) return int(rc);
    // This needs the chip pointer and rf->ch, so it must follow the chip set-up.
    apply_stored(rf, dev_id, p);
    rf->rf_calibration_disabled = p->rf_calibration_disable;
    tssi_cfg_front_end_offset(dev_id, p->tssi_front_end_connected ? p->tssi_front_end_offset : 0);
    tssi_set_pslope_1000_coff(dev_id, p->tssi_pslope);
    tssi_set_pintercept_1000_coff(dev_id, p->tssi_pintercept);
    phy_ch_sample_gain_set(dev_id, &p->ch_sample_gain);
    mavrin_bb_regulator_set(uint16_t(p->bb_regulator));
    // Delay 2 is the starting value for TX diversity until rf_set_diversity_csd changes it.
    rf->tx_div_csd = 2;
    rf->rx_gain_override_enable = p->rx_gain_override_enable;
    if (p->rx_gain_override_enable) rf->rx_gain_override = p->rx_gain_override;
    rf->ch_cfg.cf = p->channel_frequency;
    rf->rf_fem_type = p->rf_fem_type;
    rf->mavrin_chip->rf_ch_state[rf->ch].is_rx_lpf_tuning_reset = uint8_t(p->is_rx_lpf_tuning_reset != 0);
    return 0;
}

int rf_start(int dev_id) {
    rf_ctrl* rf = rf_device_find(dev_id);
    if (!rf) return 5;
    if (rf->rf_disabled) {
        VLTR_LOG_AT(LOG_INFO, kFile, __func__, "rf_disabled=1, dev_id=%d", dev_id);
        return 0;
    }
    // Failures in the configuration steps are logged and the start goes on; the DCOC copy and the
    // LO leakage calibration further down are fatal.
    if (vltr_tssi_configure(dev_id) != VLTR_OK) VLTR_LOG_AT(LOG_ERR, kFile, __func__, "tssi configure failed");
    const bool b700 = rf->mavrin_chip->band == RF_BAND_700MHZ;
    vltr_channel_extended_t entry = (b700 ? default_0g7_ch_config : default_ch_config)[size_t(dev_id)];
    // The table's frequency and conversion are both replaced, leaving its width and zero fields in
    // use. The frequency must be set first, because the conversion is worked out from it.
    entry.channel.cf = rf->ch_cfg.cf;
    entry.channel.conv = calc_phy_conversion(entry.bw, entry.channel.cf);
    if (rf_default_channels_set(dev_id, &entry) != 0) VLTR_LOG_AT(LOG_ERR, kFile, __func__, "rf_set_channel failed");
    // With calibration disabled the test stops here and the DCOC configuration is never called.
    if (!rf->rf_calibration_disabled &&
        vltr_dcoc_configuration(dev_id, rf->mavrin_chip, &dcoc_ctrl_test, rf->rf_fem_type) != 0)
        VLTR_LOG_AT(LOG_ERR, kFile, __func__, "vltr_dcoc_configuration failed");
    if (dcoc_set_iq_cross(dev_id, rf->iq_cross_enable) != 0) VLTR_LOG_AT(LOG_ERR, kFile, __func__, "dcoc_set_iq_cross failed");
    if (vltr_phy_configuration(dev_id, channel_width_t(entry.bw)) != VLTR_OK)
        VLTR_LOG_AT(LOG_ERR, kFile, __func__, "vltr_phy_configuration failed");
    if (b700) {
        uint32_t v = 0;
        read_phy_reg(rf->phy_base, 281, &v);
        // Bits 2 and 3 are cleared and the rest of the register is kept.
        write_phy_reg(rf->phy_base, 281, v & ~0xCu);
        if (mavrin_chip_count_get() > 1) {
            write_phy_reg(rf->phy_base, 40, 20);
            write_phy_reg(rf->phy_base, 41, 10);
        }
    }
    const wlan_rf_channel_t ch = rf->grfi->channel;
    if (mavrin_copy_dcoc_regs(rf->mavrin_chip, ch) < 0) fatal(__func__, "Could not copy DCOC values");
    if (!rf->lo_leakage_calibrated) {
        VLTR_LOG_AT(LOG_INFO, kFile, __func__, "Calibrating LO leakage[%d]", dev_id);
        if (mavrin_lo_leakage(rf->mavrin_chip, ch, 6, 15) < 0) fatal(__func__, "LO leakage and calibration failed");
        // The flag stays in the record, so another start without a new rf_interface_init doesn't
        // calibrate again.
        rf->lo_leakage_calibrated = 1;
    }
    // The 700 MHz band gets no TX IQ calibration, and its flag stays as the parameters left it.
    if (!b700 && !rf->tx_iq_imbalance_calibrated) {
        VLTR_LOG_AT(LOG_INFO, kFile, __func__, "Calibrating Tx IQ[%d]", dev_id);
        mavrin_iq_tx(rf->mavrin_chip, ch, 16, 6);
        rf->tx_iq_imbalance_calibrated = 1;
    }
    // "wfp_estimator" in a two-byte buffer: one digit and its terminator.
    char value[2] = {};
    size_t size = sizeof value;
    // A missing parameter leaves the estimator bit alone. The bit is cleared when atoi gives 0,
    // which a non-digit character does as well as "0".
    if (bootparam_get("wfp_estimator", value, &size) == VLTR_OK && std::atoi(value) == 0) {
        uint32_t v = 0;
        read_phy_reg(rf->phy_base, kPhyWfp, &v);
        write_phy_reg(rf->phy_base, kPhyWfp, v & ~kWfpBit);
    }
    return 0;
}

int rf_disable(int dev_id) {
    rf_ctrl* rf = rf_device_find(dev_id);
    if (!rf || !rf->mavrin_chip) return 5;
    if (rf->rf_disabled) return 0;
    if (!rf->rf_calibration_disabled) {
        // The DCOC thread is suspended before the mode registers change. If that fails, the device
        // stays enabled and its registers untouched.
        const int rc = vltr_dcoc_suspend(dev_id);
        if (rc != 0) {
            VLTR_LOG_AT(LOG_ERR, kFile, __func__, "Cannot suspend DCOC thread, error %d", rc);
            return 1;
        }
    }
    const uint8_t page = kMavrinChannelPage[rf->ch];
    uint16_t v = 0;
    rf->mavrin_access_ops->read(rf->mavrin_chip, page, 0x40, &v);
    // Bits 0, 2 and 8 of register 0x40 are cleared here, and bits 0, 1, 3, 4 and 8 of 0x41 below;
    // the others keep the values just read.
    rf->mavrin_access_ops->write(rf->mavrin_chip, page, 0x40, uint16_t(v & ~0x105u));
    rf->mavrin_access_ops->read(rf->mavrin_chip, page, 0x41, &v);
    rf->mavrin_access_ops->write(rf->mavrin_chip, page, 0x41, uint16_t(v & ~0x11Bu));
    // Set last, after the register writes. From here read_rf and write_rf refuse access, and a
    // repeated call returns 0 at once.
    rf->rf_disabled = 1;
    return 0;
}
