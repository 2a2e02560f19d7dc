// The WLAN MIB adapter's RF variables over the RF driver, the PHY, the DC-offset correction, the
// GRFI and the TSSI control, under the adapter's common rules; the PA look-up tables' text form.
#include <climits>
#include <cmath>
#include <cstdio>

#include "tarvel/base/io.h"
#include "tarvel/log/log.h"
#include "tarvel/phy/phy.h"
#include "tarvel/platform/bug.h"
#include "tarvel/rf/dcoc.h"
#include "tarvel/rf/grfi.h"
#include "tarvel/rf/rf_api.h"
#include "tarvel/rf/rf_ops.h"
#include "tarvel/rf/rf_start.h"
#include "tarvel/rf/tssi.h"
#include "tarvel/wlan/wlan_mac.h"
#include "tarvel/wlan/wlan_mib.h"
#include "tarvel/wlan/wlan_mib_rules.h"

using namespace wlan_mib_rules;

// Of channel switching (its header brings the V2X service's types, which clash with the MAC's).
int dot4_is_active(int dev_id);

namespace {

// A plain int32 calibration or RF value of one device with its range.
template <typename Read>
vltr_rc_t value_get(const char* fn, mib_service_t* s, int32_t i, int32_t* value, Read read) {
    // The driver readers take an int pointer, so the reading lands in a local first. It is copied
    // out only when the read returns 0, so a failed read never writes through v.
    return indexed_get(fn, s, i, value, [&](int dev, int32_t* v) {
        int got = 0;
        const int rc = read(dev, &got);
        if (rc == 0) *v = got;
        return rc;
    });
}

// Setter twin of value_get. The range goes to indexed_set as long, and the driver call picks up
// value by capture because indexed_set hands the lambda only the device. The int cast lets writers
// that return an enum code share this path with those that return a plain int.
template <typename Write>
vltr_rc_t value_set(const char* fn, mib_service_t* s, int32_t i, int32_t value, long low, long high, Write write) {
    return indexed_set(fn, s, i, value, low, high, [&](int dev) { return int(write(dev, value)); });
}

// The index picks one of the three gains: the Low, Mid and High accessors further down pass 0, 1
// and 2.
vltr_rc_t sample_gain_get(const char* fn, mib_service_t* s, int32_t i, int index, int32_t* value) {
    return value_get(fn, s, i, value, [&](int dev, int* v) { return rf_get_sample_gain(dev, index, v); });
}

vltr_rc_t sample_gain_set(const char* fn, mib_service_t* s, int32_t i, int index, int32_t value) {
    return value_set(fn, s, i, value, -1280, 1270, [&](int dev, int v) { return rf_set_sample_gain(dev, index, v); });
}

// Both interfaces enabled: the transmit-diversity variables need both radios.
vltr_rc_t both_interfaces_enabled(const char* fn) {
    // Devices count from 0 here while MIB interfaces count from 1, hence dev + 1 in the log. The
    // first interface that is disabled, or whose state can't be read, ends the loop and decides
    // the result.
    for (int dev = 0; dev < 2; ++dev) {
        int32_t disabled = 0;
        const vltr_rc_t rc = wlan_device_disabled_get(dev, &disabled);
        if (rc != VLTR_OK) return rc;
        if (disabled) {
            log(fn, "Interface %d is disabled", dev + 1);
            return VLTR_ERR_NOT_FOUND;
        }
    }
    return VLTR_OK;
}

// Accepts 1 to last. Callers pass 4 for a whole table, or 4 * TSSI_LUT_SIZE for a single entry
// counted across the four tables. The entry accessors then compute uint32_t(index - 1), so index 0
// has to be refused here or it would wrap to a huge table number.
vltr_rc_t pant_lut_index_check(const char* fn, int32_t index, int32_t last) {
    if (index >= 1 && index <= last) return VLTR_OK;
    log(fn, "Argument 'if_index' out of range");
    return VLTR_ERR_RANGE;
}

// Each entry printed with "%d," while it fits; the size leaves out the last comma.
vltr_rc_t wlan_pant_lut_2_ascii(const int16_t* lut, size_t count, char* text, size_t* size) {
    // On entry *size is the room in text, on success it becomes the length used. After an error it
    // keeps the old value, though text may already hold some of the entries.
    BUG_ON(!size);
    if (*size == 0) return VLTR_ERR_INVALID_ARG;
    size_t used = 0;
    for (size_t n = 0; n < count; ++n) {
        // Eight characters fit the longest possible entry: "-32768," is seven, plus the terminator
        // that snprintf adds.
        char number[8];
        const int len = std::snprintf(number, sizeof number, "%d,", int(lut[n]));
        // The comma after the last entry is written too, so it needs room although it is not
        // counted. Entries 10 and -5 give "10,-5,": six characters of room are required and 5 is
        // reported. No terminating zero is stored, so the caller has to rely on the size.
        if (used + size_t(len) > *size) {
            log(__func__, "No room to encode number in string");
            return VLTR_ERR_BUFFER_TOO_SMALL;
        }
        for (int k = 0; k < len; ++k) text[used++] = number[k];
    }
    *size = used - 1;
    return VLTR_OK;
}

}  // namespace

vltr_rc_t mib_get_wlanFrequency(mib_service_t* s, int32_t i, int32_t* value) {
    return indexed_get(__func__, s, i, value, [](int dev, int32_t* v) {
        uint32_t cf = 0;
        const int rc = rf_get_current_cf(dev, &cf);
        if (rc == 0) *v = int32_t(cf);
        return rc;
    });
}

vltr_rc_t mib_set_wlanFrequency(mib_service_t* s, int32_t i, int32_t value) {
    vltr_rc_t rc = indexed_set_checks(__func__, s, i);
    if (rc != VLTR_OK) return rc;
    // The DOT4 query already needs the device number, which is why indexed_set_checks runs above
    // rather than being left to indexed_set. While DOT4 is active the frequency is refused before
    // the driver is touched.
    if (dot4_is_active(i - 1)) {
        log(__func__, "DOT4 is active, use proper v2x_dot4_channel_start/end API");
        return VLTR_ERR_INVALID_STATE;
    }
    // One range covers both bands, and the second driver argument is derived from the value: 760
    // passes 0, while 5900 passes 1.
    return indexed_set(__func__, s, i, value, 740, 5920, [&](int dev) {
        return rf_set_channel_frequency(dev, value >= 1000 ? 1 : 0, uint32_t(value), 1);
    });
}

vltr_rc_t mib_get_wlanPhyOFDMChannelWidth(mib_service_t* s, int32_t i, mib_wlanPhyOFDMChannelWidth_t* value) {
    static constexpr mib_wlanPhyOFDMChannelWidth_t kDefault = MIB_wlanPhyOFDMChannelWidth_width10MHz;
    vltr_rc_t rc = indexed_get_checks(__func__, s, i, value, &kDefault);
    if (rc != VLTR_OK) return rc;
    uint32_t bw = 0;
    const int brc = wlan_get_bandwidth(i - 1, &bw);
    if (brc != 0) {
        log(__func__, "Failed wlan_get_bandwidth (%d)", brc);
        return driver(brc);
    }
    // The choice below has only two outcomes, so without this check any width other than 10 would
    // be reported as 20 MHz.
    BUG_ON(bw != 10 && bw != 20);
    *value = bw == 10 ? MIB_wlanPhyOFDMChannelWidth_width10MHz : MIB_wlanPhyOFDMChannelWidth_width20MHz;
    return VLTR_OK;
}

vltr_rc_t mib_set_wlanPhyOFDMChannelWidth(mib_service_t* s, int32_t i, mib_wlanPhyOFDMChannelWidth_t value) {
    vltr_rc_t rc = indexed_set_checks(__func__, s, i);
    if (rc != VLTR_OK) return rc;
    // An enum parameter can carry other integers. The driver call below turns everything but
    // width10MHz into 20, so unknown values must be stopped here.
    if (value != MIB_wlanPhyOFDMChannelWidth_width10MHz && value != MIB_wlanPhyOFDMChannelWidth_width20MHz) {
        log(__func__, "Unsupported 'value' %d", int(value));
        return VLTR_ERR_NOT_SUPPORTED;
    }
    // The driver sets the bandwidth together with a frequency, so the current one is read first
    // and handed back to keep the channel where it is. If it can't be read, the width is not
    // changed.
    uint32_t cf = 0;
    const int crc = rf_get_current_cf(i - 1, &cf);
    if (crc != 0) {
        log(__func__, "Failed rf_get_current_cf (%d)", crc);
        return driver(crc);
    }
    rc = driver(rf_set_channel_bandwidth(i - 1, cf, value == MIB_wlanPhyOFDMChannelWidth_width10MHz ? 10 : 20));
    // Setters that drive the hardware without going through indexed_set call mark() themselves,
    // and only once the driver has reported success, so a refused or failed write is not marked.
    if (rc == VLTR_OK) mark();
    return rc;
}

vltr_rc_t mib_get_wlanRssiLatestFrame(mib_service_t* s, int32_t i, int32_t* value) {
    const vltr_rc_t rc = indexed_get_checks<int32_t>(__func__, s, i, value, nullptr);
    // Rounds to the nearest whole number with halves going away from zero: -72.5 becomes -73.
    if (rc == VLTR_OK) *value = int32_t(std::lround(wlan_get_rssi_input_power(i)));
    return rc;
}

// Maps dBm to RCPI in half-dB steps, 2 * dbm + 220, limited to 0..220. So -110 dBm and below give
// 0, 0 dBm and above give 220, and -60.3 gives -120.6, rounded to -121, hence 99. Doubling before
// rounding is what keeps the half dB.
int32_t wlan_rcpi_from_dbm(float dbm) {
    const double twice = 2.0 * double(dbm);
    if (twice <= -220.0) return 0;
    if (twice >= 0.0) return 220;
    return int32_t(std::lround(twice)) + 220;
}

vltr_rc_t mib_get_wlanRcpiLatestFrame(mib_service_t* s, int32_t i, int32_t* value) {
    const vltr_rc_t rc = indexed_get_checks<int32_t>(__func__, s, i, value, nullptr);
    // Converts the unrounded power rather than the RSSI variable's whole number: -72.5 dBm gives
    // 75, whereas rounding to -73 first would give 74.
    if (rc == VLTR_OK) *value = wlan_rcpi_from_dbm(wlan_get_rssi_input_power(i));
    return rc;
}

vltr_rc_t mib_get_wlanTxDiversityEnabled(mib_service_t* s, int* value) {
    // Cleared before the service is checked, so the caller sees "off" even when that check fails.
    // The guard is needed because nothing has tested the pointer yet.
    if (value) *value = 0;
    return scalar_get(__func__, s, value, [](int* v) {
        // Starts at 0 because it is copied to *v whatever the driver returns.
        int32_t on = 0;
        const int rc = rf_get_tx_diversity(&on);
        *v = on;
        return rc;
    });
}

// With either interface disabled the setter refuses: diversity transmits on both radios.
vltr_rc_t mib_set_wlanTxDiversityEnabled(mib_service_t* s, int value) {
    // Runs before the service check, so a disabled interface is the error reported first. It does
    // not look at value, so switching diversity off needs both interfaces enabled as well.
    vltr_rc_t rc = both_interfaces_enabled(__func__);
    if (rc == VLTR_OK) rc = service_check(__func__, s);
    if (rc == VLTR_OK) rc = driver(rf_set_tx_diversity(value));
    if (rc == VLTR_OK) mark();
    return rc;
}

vltr_rc_t mib_get_wlanTxCsd(mib_service_t* s, int32_t* value) {
    return scalar_get(__func__, s, value, [](int32_t* v) {
        uint8_t csd = 0;
        const int rc = rf_get_diversity_csd(&csd);
        *v = csd;
        return rc;
    });
}

vltr_rc_t mib_set_wlanTxCsd(mib_service_t* s, int32_t value) {
    vltr_rc_t rc = service_check(__func__, s);
    // Must come before the cast to uint8_t, which would turn 256 into an acceptable 0.
    if (rc == VLTR_OK) rc = range_check(__func__, value, 0, 4);
    if (rc == VLTR_OK) rc = driver(rf_set_diversity_csd(uint8_t(value)));
    if (rc == VLTR_OK) mark();
    return rc;
}

vltr_rc_t mib_get_wlanRxDiversityEnabled(mib_service_t* s, int* value) {
    return scalar_get(__func__, s, value, rf_get_rx_diversity);
}

// Unlike the transmit setter, this one does not ask for both interfaces to be enabled.
vltr_rc_t mib_set_wlanRxDiversityEnabled(mib_service_t* s, int value) {
    vltr_rc_t rc = service_check(__func__, s);
    if (rc == VLTR_OK) rc = driver(rf_set_rx_diversity(value));
    if (rc == VLTR_OK) mark();
    return rc;
}

vltr_rc_t mib_get_wlanRxDiversityCnt(mib_service_t* s, uint32_t* value) {
    return scalar_get(__func__, s, value, rf_get_diversity_counter);
}

vltr_rc_t mib_get_wlanDcocStatus(mib_service_t* s, int32_t i, uint8_t* value) {
    vltr_rc_t rc = service_check(__func__, s);
    if (rc == VLTR_OK) rc = interface_check(__func__, i);
    if (rc == VLTR_OK) rc = value_check(__func__, value);
    // The status comes back as the return value itself, with no separate error code, so the checks
    // above are the only source of a failure result.
    if (rc == VLTR_OK) *value = uint8_t(dcoc_get_status(i - 1));
    return rc;
}

vltr_rc_t mib_get_wlanAntennaStatus(mib_service_t*, int32_t index, mib_AntennaStatus_t* value) {
    vltr_rc_t rc = VLTR_OK;
    // An "error" status is read again, up to three readings in all. A failed call or any other
    // status ends the loop at once. If all three say "error", the function still returns VLTR_OK
    // and leaves that status in *value, so callers must look at both.
    for (int reading = 0; reading < 3; ++reading) {
        rc = ant_status_get(ant_id_t(index - 1), value);
        if (rc != VLTR_OK || *value != MIB_AntennaStatus_error) break;
    }
    return rc;
}

vltr_rc_t mib_set_wlanRfFrontEndConnected(mib_service_t* s, int32_t i, int value) {
    // The flag bypasses the range check: indexed_set gets 0 with limits 0 and 0, and the real
    // value reaches the driver through the capture.
    return indexed_set(__func__, s, i, 0, 0, 0, [&](int dev) { return rf_set_front_end_connected(dev, value); });
}

vltr_rc_t mib_get_wlanRfEnabled(mib_service_t* s, int32_t i, int* value) {
    vltr_rc_t rc = service_check(__func__, s);
    if (rc == VLTR_OK) rc = value_check(__func__, value);
    if (rc != VLTR_OK) return rc;
    *value = 0;
    // The index is tested by hand and the disabled flag read directly, because a disabled
    // interface is a valid answer here: it yields 0 with VLTR_OK. For an index other than 1 or 2,
    // *value has already been cleared.
    if (i < 1 || i > 2) {
        log(__func__, "No interface with index %li", long(i));
        return VLTR_ERR_NOT_FOUND;
    }
    int32_t disabled = 0;
    rc = wlan_device_disabled_get(i - 1, &disabled);
    if (rc == VLTR_OK) *value = disabled ? 0 : 1;
    return rc;
}

// RF can be switched off at run time but not on again.
vltr_rc_t mib_set_wlanRfEnabled(mib_service_t* s, int32_t i, int value) {
    vltr_rc_t rc = service_check(__func__, s);
    if (rc != VLTR_OK) return rc;
    if (i < 1 || i > 2) {
        log(__func__, "No interface with index %li", long(i));
        return VLTR_ERR_NOT_FOUND;
    }
    int32_t disabled = 0;
    rc = wlan_device_disabled_get(i - 1, &disabled);
    if (rc != VLTR_OK) return rc;
    // Only the step from on to off reaches the driver. An interface that is already off accepts 0
    // as a no-op and refuses a nonzero value with VLTR_ERR_INVALID_STATE; one that is on accepts a
    // nonzero value as a no-op.
    if (disabled) return value ? VLTR_ERR_INVALID_STATE : VLTR_OK;
    if (value) return VLTR_OK;
    // The radio goes off before the device is recorded as disabled. In the reverse order, a
    // failing rf_disable would leave a running radio that the rest of the adapter takes for
    // disabled.
    const int drc = rf_disable(i - 1);
    if (drc != 0) {
        log(__func__, "Failed to disable device %d", int(i - 1));
        return driver(drc);
    }
    rc = wlan_device_disabled_set(i - 1);
    if (rc == VLTR_OK) mark();
    return rc;
}

vltr_rc_t mib_get_wlanRfTestMode(mib_service_t* s, int32_t i, mib_wlanRfTestMode_t* value) {
    static constexpr mib_wlanRfTestMode_t kDefault = MIB_wlanRfTestMode_off;
    const vltr_rc_t rc = indexed_get_checks(__func__, s, i, value, &kDefault);
    if (rc != VLTR_OK) return rc;
    uint8_t mode = 0;
    const int mrc = rf_get_test_mode(i - 1, &mode);
    if (mrc == 0) *value = mib_wlanRfTestMode_t(mode);
    return driver(mrc);
}

vltr_rc_t mib_set_wlanRfTestMode(mib_service_t* s, int32_t i, mib_wlanRfTestMode_t value) {
    vltr_rc_t rc = indexed_set_checks(__func__, s, i);
    if (rc != VLTR_OK) return rc;
    // Tested before the narrowing to uint8_t below, which would otherwise fold large values onto
    // valid modes.
    if (value > MIB_wlanRfTestMode_random) {
        log(__func__, "Unsupported 'value' %d", int(value));
        return VLTR_ERR_NOT_SUPPORTED;
    }
    rc = driver(rf_set_test_mode(i - 1, uint8_t(value)));
    if (rc == VLTR_OK) mark();
    return rc;
}

vltr_rc_t mib_get_wlanTssiInterval(mib_service_t* s, int32_t i, int32_t* value) {
    return value_get(__func__, s, i, value, tssi_get_interval);
}
vltr_rc_t mib_set_wlanTssiInterval(mib_service_t* s, int32_t i, int32_t value) {
    // The limits admit every int32 value, so judging the interval is left to tssi_cfg_interval.
    return value_set(__func__, s, i, value, LONG_MIN, LONG_MAX, tssi_cfg_interval);
}
vltr_rc_t mib_get_wlanRfFrontEndOffset(mib_service_t* s, int32_t i, int32_t* value) {
    return value_get(__func__, s, i, value, rf_get_front_end_offset);
}
vltr_rc_t mib_set_wlanRfFrontEndOffset(mib_service_t* s, int32_t i, int32_t value) {
    return value_set(__func__, s, i, value, 0, 30, rf_set_front_end_offset);
}
vltr_rc_t mib_get_wlanRxSampleGainLow(mib_service_t* s, int32_t i, int32_t* v) { return sample_gain_get(__func__, s, i, 0, v); }
vltr_rc_t mib_set_wlanRxSampleGainLow(mib_service_t* s, int32_t i, int32_t v) { return sample_gain_set(__func__, s, i, 0, v); }
vltr_rc_t mib_get_wlanRxSampleGainMid(mib_service_t* s, int32_t i, int32_t* v) { return sample_gain_get(__func__, s, i, 1, v); }
vltr_rc_t mib_set_wlanRxSampleGainMid(mib_service_t* s, int32_t i, int32_t v) { return sample_gain_set(__func__, s, i, 1, v); }
vltr_rc_t mib_get_wlanRxSampleGainHigh(mib_service_t* s, int32_t i, int32_t* v) { return sample_gain_get(__func__, s, i, 2, v); }
vltr_rc_t mib_set_wlanRxSampleGainHigh(mib_service_t* s, int32_t i, int32_t v) { return sample_gain_set(__func__, s, i, 2, v); }

vltr_rc_t mib_get_wlanGrfiSignalDelayResolution(mib_service_t* s, int32_t i, int32_t* value) {
    // The delay is stored whatever grfi_read_delay returns; that does no harm, as value_get drops
    // the reading unless the code is 0.
    return value_get(__func__, s, i, value, [](int dev, int* v) {
        uint8_t delay = 0;
        const vltr_rc_t rc = grfi_read_delay(grfi_id_t(dev), 2, &delay);
        *v = delay;
        return int(rc);
    });
}
vltr_rc_t mib_set_wlanGrfiSignalDelayResolution(mib_service_t* s, int32_t i, int32_t value) {
    return value_set(__func__, s, i, value, 0, 256,
                     [](int dev, int v) { return grfi_write_delay(grfi_id_t(dev), 2, uint8_t(v)); });
}
vltr_rc_t mib_get_wlanRxIqImbalanceAmplitude(mib_service_t* s, int32_t i, int32_t* v) {
    return value_get(__func__, s, i, v, rf_get_rx_iq_imbalance_amplitude);
}
vltr_rc_t mib_set_wlanRxIqImbalanceAmplitude(mib_service_t* s, int32_t i, int32_t v) {
    // Receive and transmit use the same limits, -60..60 for amplitude and -100..100 for phase, so
    // a change to one side probably belongs on the other too.
    return value_set(__func__, s, i, v, -60, 60, rf_set_rx_iq_imbalance_amplitude);
}
vltr_rc_t mib_get_wlanRxIqImbalancePhase(mib_service_t* s, int32_t i, int32_t* v) {
    return value_get(__func__, s, i, v, rf_get_rx_iq_imbalance_phase);
}
vltr_rc_t mib_set_wlanRxIqImbalancePhase(mib_service_t* s, int32_t i, int32_t v) {
    return value_set(__func__, s, i, v, -100, 100, rf_set_rx_iq_imbalance_phase);
}
vltr_rc_t mib_get_wlanTxIqImbalanceAmplitude(mib_service_t* s, int32_t i, int32_t* v) {
    return value_get(__func__, s, i, v, rf_get_tx_iq_imbalance_amplitude);
}
vltr_rc_t mib_set_wlanTxIqImbalanceAmplitude(mib_service_t* s, int32_t i, int32_t v) {
    return value_set(__func__, s, i, v, -60, 60, rf_set_tx_iq_imbalance_amplitude);
}
vltr_rc_t mib_get_wlanTxIqImbalancePhase(mib_service_t* s, int32_t i, int32_t* v) {
    return value_get(__func__, s, i, v, rf_get_tx_iq_imbalance_phase);
}
vltr_rc_t mib_set_wlanTxIqImbalancePhase(mib_service_t* s, int32_t i, int32_t v) {
    return value_set(__func__, s, i, v, -100, 100, rf_set_tx_iq_imbalance_phase);
}

// The four tables are addressed as one run of entries counted from 1. Quotient and remainder of
// index - 1 give table and entry: TSSI_LUT_SIZE is the last entry of table 0, TSSI_LUT_SIZE + 1
// the first of table 1.
vltr_rc_t mib_get_wlanPantLutDbm8(mib_service_t* s, int32_t index, int32_t* value) {
    vltr_rc_t rc = service_check(__func__, s);
    if (rc == VLTR_OK) rc = pant_lut_index_check(__func__, index, 4 * TSSI_LUT_SIZE);
    if (rc != VLTR_OK) return rc;
    if (!value) {
        log(__func__, "Null value param");
        return VLTR_ERR_INVALID_ARG;
    }
    int16_t entry = 0;
    rc = tssi_pant_lut_element_get(uint32_t(index - 1) / TSSI_LUT_SIZE, uint32_t(index - 1) % TSSI_LUT_SIZE, &entry);
    if (rc == VLTR_OK) *value = entry;
    return rc;
}

vltr_rc_t mib_set_wlanPantLutDbm8(mib_service_t* s, int32_t index, int32_t value) {
    vltr_rc_t rc = service_check(__func__, s);
    if (rc == VLTR_OK) rc = pant_lut_index_check(__func__, index, 4 * TSSI_LUT_SIZE);
    if (rc != VLTR_OK) return rc;
    // Values are in eighths, so the limits equal -30 to 40 in the whole units of the text form.
    // They also guarantee that the cast to int16_t below loses nothing.
    if (value < -240 || value > 320) {
        log(__func__, "Argument 'value' out of range (%ld)", long(value));
        return VLTR_ERR_RANGE;
    }
    rc = tssi_pant_lut_element_set(uint32_t(index - 1) / TSSI_LUT_SIZE, uint32_t(index - 1) % TSSI_LUT_SIZE,
                                   int16_t(value));
    if (rc == VLTR_OK) mark();
    return rc;
}

vltr_rc_t mib_get_wlanPantLut(mib_service_t* s, int32_t table, char* text, size_t* size) {
    vltr_rc_t rc = service_check(__func__, s);
    if (rc == VLTR_OK) rc = value_check(__func__, text);
    if (rc == VLTR_OK) rc = pant_lut_index_check(__func__, table, 4);
    if (rc != VLTR_OK) return rc;
    int16_t lut[TSSI_LUT_SIZE];
    for (int n = 0; n < TSSI_LUT_SIZE; ++n) {
        int32_t dbm8 = 0;
        // Turns table and entry back into the running index, so the text form shares the checks
        // and addressing of the single-entry getter.
        rc = mib_get_wlanPantLutDbm8(s, (table - 1) * TSSI_LUT_SIZE + n + 1, &dbm8);
        if (rc != VLTR_OK) {
            log(__func__, "tssi_get_pant_lut failed");
            return rc;
        }
        // The text holds whole units and the division drops the fraction toward zero: 100 becomes
        // 12 and -100 becomes -12. Writing the text back therefore does not restore such an entry,
        // since 12 is stored as 96.
        lut[n] = int16_t(dbm8 / 8);
    }
    return wlan_pant_lut_2_ascii(lut, TSSI_LUT_SIZE, text, size);
}

vltr_rc_t mib_set_wlanPantLut(mib_service_t* s, int32_t table, const char* text, size_t size) {
    vltr_rc_t rc = service_check(__func__, s);
    if (rc == VLTR_OK) rc = pant_lut_index_check(__func__, table, 4);
    if (rc != VLTR_OK) return rc;
    int16_t decoded[TSSI_LUT_SIZE];   // each text write decodes into its own table
    // The whole text is decoded before the first entry is written, so text that fails to decode
    // leaves the table as it was.
    rc = wlan_pant_lut_ascii_2_lut(decoded, TSSI_LUT_SIZE, text, size);
    if (rc != VLTR_OK) {
        log(__func__, "Failed to decode Power Antenna look up table");
        return rc;
    }
    for (int n = 0; n < TSSI_LUT_SIZE; ++n) {
        // The entry setter applies the range and marks each change. A decoded 41 becomes 328,
        // above 320, and stops the loop; the entries before it stay written.
        rc = mib_set_wlanPantLutDbm8(s, (table - 1) * TSSI_LUT_SIZE + n + 1, int32_t(decoded[n]) * 8);
        if (rc != VLTR_OK) {
            log(__func__, "tssi_update_pant_lut failed");
            return rc;
        }
    }
    return VLTR_OK;
}

vltr_rc_t mib_get_wlanPantLutIndex(mib_service_t* s, int32_t i, int32_t* value) {
    return value_get(__func__, s, i, value, tssi_pant_lut_active_index_get);
}
vltr_rc_t mib_set_wlanPantLutIndex(mib_service_t* s, int32_t i, int32_t value) {
    return value_set(__func__, s, i, value, 0, 4, [](int dev, int v) { return tssi_pant_lut_apply(dev, uint32_t(v)); });
}

// The TSSI detector's sample word of the interface in the converter block: -1 while its FIFO
// is empty (bit 31), else the 10-bit reading.
vltr_rc_t mib_get_wlanTssiDetectorReading(mib_service_t* s, int32_t i, int32_t* value) {
    return indexed_get(__func__, s, i, value, [](int dev, int32_t* reading) {
        constexpr uint32_t kConverter = 0x41031800;
        constexpr uint32_t kDetector[2] = {0x10, 0x14};
        // Read once into a local, so the empty flag and the reading come from the same sample. A
        // word of 0x523 yields 0x123, or 291, while any word with bit 31 set yields -1 whatever
        // its low bits hold.
        const uint32_t word = tarvel_reg_read(kConverter + kDetector[dev]);
        *reading = word & 0x80000000u ? -1 : int32_t(word & 0x3FFu);
        return VLTR_OK;
    });
}

vltr_rc_t mib_get_wlanRficTemperature(mib_service_t* s, int32_t i, int32_t* value) {
    // The pointer is checked first so that *value can be cleared before the interface check; a bad
    // index or a failed read then leaves 0.
    vltr_rc_t rc = value_check(__func__, value);
    if (rc == VLTR_OK) rc = service_check(__func__, s);
    if (rc != VLTR_OK) return rc;
    *value = 0;
    rc = interface_check(__func__, i);
    if (rc != VLTR_OK) return rc;
    int celsius = 0;
    const int trc = rf_get_temperature(i - 1, &celsius);
    if (trc != 0) {
        log(__func__, "rf_get_temperature failed: %d", trc);
        return driver(trc);
    }
    // Keeps the low 16 bits as a signed number, so 65496 is taken as -40. A result outside
    // -200..200 is returned as an error and *value stays 0.
    const int32_t reading = int16_t(celsius);
    rc = range_check(__func__, reading, -200, 200);
    if (rc == VLTR_OK) *value = reading;
    return rc;
}

vltr_rc_t mib_get_wlanLoLeakage(mib_service_t* s, int32_t index, int32_t* value) {
    vltr_rc_t rc = service_check(__func__, s);
    if (rc == VLTR_OK) rc = value_check(__func__, value);
    if (rc != VLTR_OK) return rc;
    *value = 0;
    // Each interface owns 16 consecutive indices: 1..16 belong to interface 1, 17..32 to interface
    // 2, so 20 means interface 2, entry 3. Indices below 1 are mapped to 0 for interface_check to
    // refuse; plain division would turn index 0 into interface 1, as -1 / 16 is 0.
    const int32_t i = index >= 1 ? (index - 1) / 16 + 1 : 0;
    rc = interface_check(__func__, i);
    if (rc != VLTR_OK) return rc;
    uint16_t leakage = 0;
    rc = driver(rf_get_lo_leakage(i - 1, &leakage, uint32_t(index - 1) % 16));
    if (rc == VLTR_OK) *value = leakage;
    return rc;
}

vltr_rc_t mib_set_wlanLoLeakage(mib_service_t* s, int32_t index, int32_t value) {
    vltr_rc_t rc = service_check(__func__, s);
    if (rc != VLTR_OK) return rc;
    // Keeps the later cast to uint16_t exact; 65536 would otherwise be written as 0. The value is
    // judged before the index, so when both are bad the range error is returned.
    if (value < 0 || value > 65535) {
        log(__func__, "Unsupported value %li", long(value));
        return VLTR_ERR_RANGE;
    }
    const int32_t i = index >= 1 ? (index - 1) / 16 + 1 : 0;
    rc = interface_check(__func__, i);
    if (rc == VLTR_OK) rc = driver(rf_set_lo_leakage(i - 1, uint16_t(value), uint32_t(index - 1) % 16));
    if (rc == VLTR_OK) mark();
    return rc;
}
