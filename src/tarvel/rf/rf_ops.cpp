// The RF API's operations after start.
#include "tarvel/rf/rf_ops.h"

#include <cmath>

#include "tarvel/gpio/gpio.h"
#include "tarvel/log/log.h"
#include "tarvel/platform/bug.h"
#include "tarvel/rf/mavrin_cal.h"
#include "tarvel/rf/mavrin_ch.h"
#include "tarvel/rf/mavrin_rx_iq.h"
#include "tarvel/rf/rf_api.h"
#include "tarvel/rf/tssi.h"

namespace {

// Requests from the RF API are checked against the device record, converted from the caller's
// units and passed on to the PHY registers, the transceiver or the TX power code. Most operations
// return a code for an unknown device, but raw register access treats one as fatal. The device
// record carries the shared state: the disabled flag, the test mode, the front end's state and
// offset, and the RX IQ calibration state, which decides whether the RX corrections can be read
// back.
constexpr const char* kFile = "rf_api";
// The start code stores success as a plain 1 when it applies saved RX corrections, so these values
// must keep their numbers.
enum : uint8_t { RX_IQ_PENDING = 0, RX_IQ_SUCCESS = 1, RX_IQ_FAILURE = 2 };

struct gain_field {
    uint32_t reg, shift;
};
// Each gain is 11 bits wide. Register 347 holds two of them: index 1 in bits 0 to 10 and index 2
// in bits 11 to 21. Index 0 sits in bits 11 to 21 of register 346.
constexpr std::array<gain_field, 3> gain_tbl = {{{346, 11}, {347, 0}, {347, 11}}};

// A record whose chip pointer is unset counts as no device, so callers can use mavrin_chip without
// a check of their own.
rf_ctrl* found(int dev_id) {
    rf_ctrl* rf = rf_device_find(dev_id);
    return rf && rf->mavrin_chip ? rf : nullptr;
}

// The register-access operations stop the unit on an unknown device.
rf_ctrl* checked(int dev_id, const char* func) {
    rf_ctrl* rf = found(dev_id);
    if (!rf) {
        VLTR_LOG_AT(LOG_WARNING, kFile, func, "Wrong dev_id %d", dev_id);
        // read_rf and write_rf use the returned pointer without a null test, so they depend on
        // this call not returning.
        bug_handler(__FILE__, __LINE__, "Wrong dev_id");
    }
    return rf;
}

wlan_rf_channel_t rf_channel(const rf_ctrl* rf, int dev_id) {
    // Device 1 maps to channel B on the 5 GHz band only; in the other cases the device uses
    // channel A.
    return dev_id == 1 && rf->mavrin_chip->band == RF_BAND_5GHZ ? WLAN_RF_CHANNEL_B : WLAN_RF_CHANNEL_A;
}

bool disabled_logged(const rf_ctrl* rf, int dev_id, const char* func) {
    if (!rf->rf_disabled) return false;
    VLTR_LOG_AT(LOG_INFO, kFile, func, "rf_disabled=1, dev_id=%d", dev_id);
    return true;
}

}  // namespace

uint16_t read_rf(int dev_id, uint16_t address) {
    rf_ctrl* rf = checked(dev_id, __func__);
    if (rf->rf_disabled) {
        VLTR_LOG_AT(LOG_ERR, kFile, __func__, "RF interface disabled");
        return 0;
    }
    uint16_t v = 0;
    // The high byte is the page and the low byte the register: 0x1040 is page 0x10, register 0x40.
    rf->mavrin_access_ops->read(rf->mavrin_chip, uint8_t(address >> 8), uint8_t(address), &v);
    return v;
}

void write_rf(int dev_id, uint16_t address, uint16_t value) {
    rf_ctrl* rf = checked(dev_id, __func__);
    if (rf->rf_disabled) {
        VLTR_LOG_AT(LOG_ERR, kFile, __func__, "RF interface disabled");
        return;
    }
    rf->mavrin_access_ops->write(rf->mavrin_chip, uint8_t(address >> 8), uint8_t(address), value);
}

namespace {
constexpr uint16_t mode_address(wlan_rf_channel_t channel, uint8_t reg) {
    // The shift binds before the OR, so page 0x13 with register 0x41 gives 0x1341.
    return uint16_t(kMavrinChannelPage[channel] << 8 | reg);
}
}  // namespace

int rf_read_config(wlan_rf_channel_t channel, uint16_t* cfg0, uint16_t* cfg1) {
    // The channel indexes the page table and also serves as the device id, so it must be in range
    // before either use.
    if (channel > WLAN_RF_CHANNEL_B || !cfg0 || !cfg1) return 2;
    *cfg0 = read_rf(int(channel), mode_address(channel, 0x40));
    *cfg1 = read_rf(int(channel), mode_address(channel, 0x41));
    return 0;
}

int rf_write_config(wlan_rf_channel_t channel, uint16_t cfg0, uint16_t cfg1) {
    if (channel > WLAN_RF_CHANNEL_B) return 2;
    write_rf(int(channel), mode_address(channel, 0x40), cfg0);
    write_rf(int(channel), mode_address(channel, 0x41), cfg1);
    return 0;
}

int rf_chip_channel_get(int dev_id, mavrin_rf_chip** chip, wlan_rf_channel_t* channel) {
    rf_ctrl* rf = found(dev_id);
    if (!rf) return 5;
    // Either output may be null when the caller wants just the other.
    if (chip) *chip = rf->mavrin_chip;
    if (channel) *channel = rf_channel(rf, dev_id);
    return 0;
}

int rf_set_tx_power_dbm8(int dev_id, int power) {
    rf_ctrl* rf = found(dev_id);
    return rf ? mavrin_ch_set_tx_power(rf->mavrin_chip, rf_channel(rf, dev_id), power) : 5;
}

int rf_set_tx_default_power_dbm8(int dev_id, int power) { return int(tssi_update_tx_power_dbm8(dev_id, int16_t(power))); }

int rf_lo_leakage(int dev_id, int gain_min, int gain_max) {
    rf_ctrl* rf = found(dev_id);
    if (!rf) return 5;
    // The GRFI's channel is preferred, with the record's own as the fallback when there is no
    // GRFI.
    const int rv = mavrin_lo_leakage(rf->mavrin_chip, rf->grfi ? rf->grfi->channel : rf->ch, gain_min, gain_max);
    if (rv < 0) {
        VLTR_LOG_AT(LOG_ERR, kFile, __func__, "LO leakage failed, rv=%d", rv);
        return 1;
    }
    return 0;
}

int rf_set_test_mode(int dev_id, uint8_t mode) {
    rf_ctrl* rf = found(dev_id);
    if (!rf) return 5;
    // A mode above 1 is fatal here, not reported as an invalid argument.
    BUG_ON(mode > 1);
    // Both registers are cleared first, so each mode starts from the same values. Mode 0 leaves
    // them at 0.
    write_phy_reg(rf->phy_base, 211, 0);
    write_phy_reg(rf->phy_base, 212, 0);
    rf->test_mode = mode;
    if (mode == 1) {
        write_phy_reg(rf->phy_base, 211, 64);
        write_phy_reg(rf->phy_base, 212, 59);
        write_phy_reg(rf->phy_base, 213, 128);
        // Register 211 is written again after 212 and 213 are set: 192 is the earlier 64 with bit
        // 7 added.
        write_phy_reg(rf->phy_base, 211, 192);
    } else {
        write_phy_reg(rf->phy_base, 37, 7);
    }
    return 0;
}

int rf_get_test_mode(int dev_id, uint8_t* mode) {
    rf_ctrl* rf = found(dev_id);
    if (!rf || !mode) return rf ? 2 : 5;
    *mode = rf->test_mode;
    return 0;
}

vltr_rc_t rf_set_sample_gain(int dev_id, int index, int tenths_db) {
    rf_ctrl* rf = found(dev_id);
    if (!rf) return VLTR_ERR_NOT_FOUND;
    if (index < 0 || index > 2) return VLTR_ERR_INVALID_ARG;
    // The field counts eighths of a dB in 11-bit two's complement. For 15 tenths, 1.5 dB gives 12;
    // for -15 it gives -12, stored as 2036. The clamp to 1023 either way limits the gain to about
    // 127.9 dB, so a large request saturates and can't wrap to the other sign.
    long field = std::lround(8 * (tenths_db * 0.1));
    if (field >= 1024) field = 1023;
    if (field <= -1024) field = -1023;
    if (field < 0) field += 2048;
    write_phy_reg_field(rf->phy_base, gain_tbl[size_t(index)].reg, uint32_t(field), gain_tbl[size_t(index)].shift, 11);
    return VLTR_OK;
}

int rf_get_sample_gain(int dev_id, int index, int* tenths_db) {
    rf_ctrl* rf = found(dev_id);
    if (!rf) return 5;
    if (index < 0 || index > 2 || !tenths_db) return 2;
    uint32_t field = 0;
    read_phy_reg_field(rf->phy_base, gain_tbl[size_t(index)].reg, &field, gain_tbl[size_t(index)].shift, 11);
    // From 1024 up the sign bit is set: 2036 becomes -12, which is -1.5 dB and returns -15.
    const int v = field >= 1024 ? int(field) - 2048 : int(field);
    *tenths_db = int(std::lround(v * 0.125 / 0.1));
    return 0;
}

int rf_get_front_end_offset(int dev_id, int* offset) {
    if (!offset) return 2;
    return int(tssi_get_front_end_offset(dev_id, offset));
}

int rf_set_front_end_offset(int dev_id, int offset) {
    rf_ctrl* rf = found(dev_id);
    if (!rf) return 5;
    // The offset is kept in the record so that rf_set_front_end_connected can apply it again on a
    // later connect.
    rf->active_front_end_offset = offset;
    return int(tssi_cfg_front_end_offset(dev_id, offset));
}

int rf_get_front_end_connected(int dev_id, int* connected) {
    rf_ctrl* rf = found(dev_id);
    if (!rf || !connected) return rf ? 2 : 5;
    *connected = rf->front_end_connected;
    return 0;
}

int rf_set_front_end_connected(int dev_id, int connected) {
    rf_ctrl* rf = found(dev_id);
    if (!rf) return 5;
    // Any non-zero value becomes 1, since the next line compares it with the stored state.
    connected = connected != 0;
    if (connected == rf->front_end_connected) return 0;
    if (rf->gpio_id_front_end_control == RF_NO_GPIO) {
        VLTR_LOG_AT(LOG_WARNING, kFile, __func__, "GPIO setting for front end is not supported for channel %d", dev_id);
        return 3;
    }
    // The table index depends on device and state: device 0 uses 3 when connected and 1 when not,
    // device 1 uses 4 and 2. A failure here skips the delay write, but the steps after it still
    // run, and rc keeps the first error.
    int rc = int(tssi_pant_lut_apply(dev_id, uint32_t(dev_id + (connected ? 3 : 1))));
    if (rc == 0) rc = int(grfi_write_delay(grfi_id_t(dev_id), 2, connected ? 10 : 13));
    // Disconnecting applies offset 0 and leaves active_front_end_offset alone for the next
    // connect.
    const int offset = connected ? rf->active_front_end_offset : 0;
    BUG_ON(tssi_set_compensator_mode(dev_id, connected) != VLTR_OK);
    const int off_rc = int(tssi_cfg_front_end_offset(dev_id, offset));
    if (off_rc == 0) {
        // The control line is 0 for connected and 1 for disconnected. The record follows this pin,
        // so the new state is stored once the pin is set, even when an earlier step failed and its
        // code is returned.
        const int gpio_rc = int(gpio_data_set(gpio_num_t(rf->gpio_id_front_end_control), connected ? 0 : 1));
        if (gpio_rc == 0) rf->front_end_connected = connected;
        else if (rc == 0) rc = gpio_rc;
    } else if (rc == 0) {
        rc = off_rc;
    }
    return rc;
}

int rf_get_rx_iq_imbalance_amplitude(int dev_id, int* tenths_db) {
    rf_ctrl* rf = found(dev_id);
    // Until a calibration succeeds or stored corrections are applied, there is nothing valid to
    // read and the result is 5.
    if (!rf || rf->rx_iq_imbalance_calibrated != RX_IQ_SUCCESS) return 5;
    return mavrin_rx_iq_amplitude_reg_get(rf->phy_base, tenths_db);
}
int rf_set_rx_iq_imbalance_amplitude(int dev_id, int tenths_db) {
    rf_ctrl* rf = found(dev_id);
    return rf ? mavrin_rx_iq_amplitude_reg_set(rf->phy_base, tenths_db) : 5;
}
int rf_get_rx_iq_imbalance_phase(int dev_id, int* tenths_deg) {
    rf_ctrl* rf = found(dev_id);
    if (!rf || rf->rx_iq_imbalance_calibrated != RX_IQ_SUCCESS) return 5;
    return mavrin_rx_iq_phase_reg_get(rf->phy_base, tenths_deg);
}
int rf_set_rx_iq_imbalance_phase(int dev_id, int tenths_deg) {
    rf_ctrl* rf = found(dev_id);
    return rf ? mavrin_rx_iq_phase_reg_set(rf->phy_base, tenths_deg) : 5;
}

int rf_get_tx_iq_imbalance_amplitude(int dev_id, int* tenths_db) {
    BUG_ON(!tenths_db);
    rf_ctrl* rf = found(dev_id);
    if (!rf) return 5;
    double r = 0;
    const int rc = mavrin_tx_iq_amplitude_reg_get(rf->phy_base, &r);
    // The PHY side works with a linear amplitude ratio. A ratio of 1.0593 is 20 * log10(1.0593),
    // about 0.5 dB, and returns 5. The output is untouched when the read fails.
    if (rc == 0) *tenths_db = int(std::lround(20 * std::log10(r) / 0.1));
    return rc;
}
int rf_set_tx_iq_imbalance_amplitude(int dev_id, int tenths_db) {
    rf_ctrl* rf = found(dev_id);
    // Inverse of the getter's conversion: 60 tenths is 6 dB, so the ratio is 10 to the power 0.3,
    // about 1.995.
    return rf ? mavrin_tx_iq_amplitude_reg_set(rf->phy_base, std::pow(10.0, tenths_db * 0.1 / 20)) : 5;
}
int rf_get_tx_iq_imbalance_phase(int dev_id, int* tenths_deg) {
    rf_ctrl* rf = found(dev_id);
    if (!rf || !tenths_deg) return rf ? 2 : 5;
    double d = 0;
    const int rc = mavrin_tx_iq_phase_reg_get(rf->phy_base, &d);
    // Degrees become tenths, so 1.2 returns 12.
    if (rc == 0) *tenths_deg = int(std::lround(d / 0.1));
    return rc;
}
int rf_set_tx_iq_imbalance_phase(int dev_id, int tenths_deg) {
    rf_ctrl* rf = found(dev_id);
    return rf ? mavrin_tx_iq_phase_reg_set(rf->phy_base, tenths_deg * 0.1) : 5;
}

int rf_get_lo_leakage(int dev_id, uint16_t* value, uint32_t gain) {
    rf_ctrl* rf = found(dev_id);
    if (!rf) return 5;
    if (!value) {
        VLTR_LOG_AT(LOG_ERR, kFile, __func__, "Invalid LO leakage gain value");
        return 2;
    }
    // A disabled device returns 0 and leaves *value as it was.
    if (disabled_logged(rf, dev_id, __func__)) return 0;
    // Gain indexes run from 0 to 15, and 16 or more returns 2.
    return gain < 16 ? lo_leakage_reg_get(rf->mavrin_chip, rf_channel(rf, dev_id), gain, value) : 2;
}

int rf_set_lo_leakage(int dev_id, uint16_t value, uint32_t gain) {
    rf_ctrl* rf = found(dev_id);
    if (!rf) return 5;
    if (disabled_logged(rf, dev_id, __func__)) return 0;
    return gain < 16 ? lo_leakage_reg_set(rf->mavrin_chip, rf_channel(rf, dev_id), gain, value) : 2;
}

int rf_get_temperature(int dev_id, int* celsius) {
    if (!celsius) return 2;
    rf_ctrl* rf = found(dev_id);
    if (!rf) return 5;
    // Unlike the LO leakage calls, which return 0 on a disabled device, this one returns 4 so the
    // caller knows there is no reading.
    if (rf->rf_disabled) {
        VLTR_LOG_AT(LOG_INFO, kFile, __func__, "rf_disabled=1, dev_id=%d", dev_id);
        return 4;
    }
    mavrin_revision_t rev = MAVRIN_REV_MAX;
    // The revision is asked of index 0 whatever dev_id is.
    if (mavrin_revision_get(0, &rev) != 0 || rev != MAVRIN_REV_B0) {
        VLTR_LOG_AT(LOG_ERR, kFile, __func__, "Temperature sensing is supported for MAVRIN B0 only");
        return 5;
    }
    mavrin_rf_chip* chip = rf->mavrin_chip;
    const mavrin_reg_access_ops& o = *chip->ops;
    // A failure here returns before any setup register is written, so the restoring writes at the
    // end aren't needed.
    int rc = mavrin_disconnect_signals_from_atest(chip);
    if (rc != 0) return rc;
    struct reg_value {
        uint8_t reg;
        uint16_t value;
    };
    static constexpr std::array<reg_value, 4> kSetup = {{{0x46, 0xD4}, {0x35, 0x2E6}, {0x44, 0x2111}, {0x45, 0x1026}}};
    bool ok = true;
    // Once one write fails, ok stays false and the remaining setup is skipped, but control still
    // reaches the restoring writes.
    for (const reg_value& w : kSetup) ok = ok && o.write(chip, 0, w.reg, w.value) == 0;
    ok = ok && o.set_bit(chip, 1, 0x41, 14) == 0;
    *celsius = 0;
    uint16_t reading = 1;
    // Bit 0 of 0x35 is set before register 0x34 is read; bit 0 of that reading means the
    // conversion hasn't finished.
    ok = ok && o.set_bit(chip, 0, 0x35, 0) == 0 && o.read(chip, 0, 0x34, &reading) == 0;
    if (ok) {
        if (reading & 1) {
            VLTR_LOG_AT(LOG_ERR, kFile, "sample_adc_temperature", "RFIC Temperature conversion was not completed: %d", 2);
        } else {
            // The value sits above bit 0, and a higher one means a lower temperature. A reading of
            // 16792 shifts to 8396; 900 - 8396 / 10.24 is cut to 80, and 80 / 1.2 - 40 is cut to
            // 26 degrees.
            const auto t1 = int16_t(900 - (reading >> 1) / 10.24);
            *celsius = int(t1 / 1.2 - 40);
        }
    }
    rc = 0;
    // These writes run after a failed measurement too, and one failing doesn't stop the others;
    // the last failure sets the code.
    if (int r = o.clear_bit(chip, 1, 0x41, 14); r != 0) rc = r;
    if (int r = o.write(chip, 0, 0x44, 0); r != 0) rc = r;
    if (int r = o.write_field(chip, 0, 0x47, 4, 4, 0); r != 0) rc = r;
    return rc;
}

int rf_rx_iq_imbalance_calibrate() {
    rf_ctrl* r0 = rf_device_get(0);
    rf_ctrl* r1 = rf_device_get(1);
    // The calibration covers both devices or neither, so one disabled device skips it all and the
    // stored states stay as they were.
    if (r0->rf_disabled || r1->rf_disabled) {
        VLTR_LOG_AT(LOG_INFO, kFile, __func__, "skipping RX IQ calibration due to RF interface being disabled");
        return 7;
    }
    for (int dev : {0, 1}) {
        VLTR_LOG_AT(LOG_INFO, kFile, __func__, "Calibrating Rx IQ[%d]", dev);
        const int rc = mavrin_rx_iq_calibrate(dev);
        if (rc != 0) {
            VLTR_LOG_AT(LOG_ERR, kFile, __func__, "rx_iq_calibration failed for channel %d. rc=%d", dev, rc);
            // A failure on either device marks both as failed, even if device 0 had just
            // succeeded. The status call then no longer waits, and the RX getters return 5.
            r0->rx_iq_imbalance_calibrated = r1->rx_iq_imbalance_calibrated = RX_IQ_FAILURE;
            return rc;
        }
        rf_device_get(dev)->rx_iq_imbalance_calibrated = RX_IQ_SUCCESS;
    }
    return 0;
}

int rf_rx_iq_imbalance_calibrate_status_get(int* done) {
    mavrin_revision_t rev = MAVRIN_REV_MAX;
    BUG_ON(mavrin_revision_get(0, &rev) != 0);
    *done = 1;
    // Revision A0 reports done at once, whatever the calibration state.
    if (rev == MAVRIN_REV_A0) return 0;
    for (int dev : {0, 1}) {
        const rf_ctrl* rf = rf_device_get(dev);
        // Failure counts as done too; the answer is 0 while an enabled device is still pending.
        if (!rf->rf_disabled && rf->rx_iq_imbalance_calibrated == RX_IQ_PENDING) *done = 0;
    }
    return 0;
}

int rf_set_rf_calibration_disable(int dev_id, int disable) {
    rf_ctrl* rf = rf_device_find(dev_id);
    if (!rf) return 5;
    // The flag takes effect later: rf_start skips the DCOC configuration and rf_disable skips the
    // DCOC suspend when it is set.
    rf->rf_calibration_disabled = disable;
    return 0;
}

int rf_get_rf_calibration_disable(int dev_id, int* disable) {
    rf_ctrl* rf = rf_device_find(dev_id);
    if (!rf || !disable) return rf ? 2 : 5;
    *disable = rf->rf_calibration_disabled;
    return 0;
}
