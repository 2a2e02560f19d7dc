// The WLAN MIB adapter: the common getter and setter checks, the configuration save status and
// its save, the data-rate conversions for the channel width, the RF variables the start-up and
// the PHY use, the PA look-up table's text decoder and the configuration file over the live MIB.
#include "tarvel/wlan/wlan_mib.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "tarvel/log/log.h"
#include "tarvel/platform/bug.h"
#include "tarvel/rf/dcoc.h"
#include "tarvel/rf/rf_api.h"
#include "tarvel/rf/rf_ops.h"
#include "tarvel/rf/tssi.h"
#include "tarvel/wlan/wlan_calibration.h"
#include "tarvel/wlan/wlan_mac.h"
#include "tarvel/wlan/wlan_mib_rules.h"

namespace {

constexpr const char* kFile = vltr_basename(__FILE__);

// One status covers both interfaces. Setters move it to notUpToDate through mark(), and a save
// takes it through saveInProgress to upToDate or saveError. notSupported is final: mark() and the
// save-status setters leave it in place.
mib_ConfigSaveStatus_t wlan_configuration = MIB_ConfigSaveStatus_notUpToDate;

#define MIB_LOG(fn, fmt, ...) VLTR_LOG_AT(LOG_ERR, kFile, fn, fmt, ##__VA_ARGS__)

}  // namespace

namespace wlan_mib_rules {

// The checks take the name of the calling MIB function, so that the log line names the entry point
// and not this helper.
vltr_rc_t service_check(const char* fn, const mib_service_t* service) {
    if (service) return VLTR_OK;
    MIB_LOG(fn, "Invalid MIB service");
    return VLTR_ERR_INVALID_ARG;
}

vltr_rc_t value_check(const char* fn, const void* value) {
    if (value) return VLTR_OK;
    MIB_LOG(fn, "Mandatory argument 'value' is not specified");
    return VLTR_ERR_INVALID_ARG;
}

// Accepts interface indexes 1 and 2 and passes index - 1 on as the dev_id. A disabled device also
// yields VLTR_ERR_NOT_FOUND, but without a log line, and a driver error is returned unchanged.
vltr_rc_t interface_check(const char* fn, int32_t if_index) {
    if (if_index < 1 || if_index > 2) {
        MIB_LOG(fn, "No interface with index %li", long(if_index));
        return VLTR_ERR_NOT_FOUND;
    }
    int32_t disabled = 0;
    const vltr_rc_t rc = wlan_device_disabled_get(if_index - 1, &disabled);
    if (rc != VLTR_OK) return rc;
    return disabled ? VLTR_ERR_NOT_FOUND : VLTR_OK;
}

// Both bounds are inclusive: with 5180 to 5930, the value 5180 passes and 5179 fails. A value
// outside gives VLTR_ERR_NOT_SUPPORTED, unlike the VLTR_ERR_INVALID_ARG of the pointer checks.
vltr_rc_t range_check(const char* fn, long value, long low, long high) {
    if (value >= low && value <= high) return VLTR_OK;
    MIB_LOG(fn, "Unsupported 'value' %li", value);
    return VLTR_ERR_NOT_SUPPORTED;
}

// Called by setters after the driver has accepted a value, so a refused change does not make the
// saved configuration look stale.
void mark() {
    if (wlan_configuration != MIB_ConfigSaveStatus_notSupported) wlan_configuration = MIB_ConfigSaveStatus_notUpToDate;
}

void log(const char* fn, const char* fmt, ...) {
    // The text is formatted here first because the log macro takes arguments and not a va_list.
    // Anything past 159 characters is cut off.
    char line[160];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(line, sizeof line, fmt, args);
    va_end(args);
    MIB_LOG(fn, "%s", line);
}

}  // namespace wlan_mib_rules

namespace {

using namespace wlan_mib_rules;

// The driver's side uses the rate as it counts at 10 MHz. At 20 MHz an input of 24 becomes 12 and
// an output of 12 becomes 24 again. Halving drops a remainder, so an input of 9 becomes 4 and
// reads back as 8.
vltr_rc_t datarate_convert(const char* fn, int32_t if_index, int32_t rate, int32_t* out, bool input) {
    int32_t disabled = 0;
    vltr_rc_t rc = wlan_device_disabled_get(if_index - 1, &disabled);
    if (rc != VLTR_OK) return rc;
    if (disabled) return VLTR_ERR_NOT_FOUND;
    // Rate 0 stands for the device's default and has nothing to scale, so it is answered before
    // the bandwidth is asked for and works even when that query would fail.
    if (rate == 0) {
        *out = 0;
        return VLTR_OK;
    }
    uint32_t bw = 0;
    const int brc = wlan_get_bandwidth(if_index - 1, &bw);
    if (brc != 0) {
        MIB_LOG(fn, "wlan_get_bandwidth failed: %d", brc);
        return driver(brc);
    }
    if (bw == 10) {
        *out = rate;
    } else if (bw == 20) {
        *out = input ? rate / 2 : rate * 2;
    } else {
        MIB_LOG(fn, "rf_get_current_bw returned unknown BW: %d", int(bw));
        return VLTR_ERR_INVALID_STATE;
    }
    return VLTR_OK;
}

// The result is preset to 2 once the pointer is known to be valid, so a caller still finds a
// defined value when the interface, the preset or the driver call fails. Presets 0, 1 and 2 are
// accepted.
vltr_rc_t preset_frequency_get(mib_service_t* service, int32_t if_index, uint32_t preset, int32_t* value) {
    const char* fn = "wlanPresetFrequencyGet";
    vltr_rc_t rc = service_check(fn, service);
    if (rc == VLTR_OK) rc = value_check(fn, value);
    if (rc != VLTR_OK) return rc;
    *value = 2;
    rc = interface_check(fn, if_index);
    if (rc != VLTR_OK) return rc;
    if (preset > 2) {
        MIB_LOG(fn, "Unsupported 'channel_if' %u", preset);
        return VLTR_ERR_NOT_SUPPORTED;
    }
    // The driver writes into a local variable, so a failed read cannot disturb the preset value in
    // the caller's variable.
    uint32_t cf = 0;
    rc = driver(rf_get_current_preset_cf(if_index - 1, preset, &cf));
    if (rc == VLTR_OK) *value = int32_t(cf);
    return rc;
}

// Each step runs only if the one before it succeeded: the checks, the range 5180 to 5930, the
// driver call and then the stale mark. A refused frequency therefore never reaches the driver.
vltr_rc_t preset_frequency_set(const char* fn, mib_service_t* service, int32_t if_index, uint32_t preset,
                               int32_t value) {
    vltr_rc_t rc = indexed_set_checks(fn, service, if_index);
    if (rc == VLTR_OK) rc = range_check(fn, value, 5180, 5930);
    if (rc == VLTR_OK) rc = driver(rf_set_channel_frequency(if_index - 1, preset, uint32_t(value), 0));
    if (rc == VLTR_OK) mark();
    return rc;
}

}  // namespace

vltr_rc_t wlan_correct_input_datarate_for_bandwidth(int32_t if_index, int32_t rate, int32_t* out) {
    return datarate_convert(__func__, if_index, rate, out, true);
}

vltr_rc_t wlan_correct_output_datarate_for_bandwidth(int32_t if_index, int32_t rate, int32_t* out) {
    return datarate_convert(__func__, if_index, rate, out, false);
}

vltr_rc_t mib_get_wlanConfigSaveStatus(mib_service_t* service, mib_ConfigSaveStatus_t* value) {
    vltr_rc_t rc = service_check(__func__, service);
    if (rc == VLTR_OK) rc = value_check(__func__, value);
    if (rc == VLTR_OK) *value = wlan_configuration;
    return rc;
}

// The public setter accepts only the save request; the other states are results that a caller may
// read but not set. The work is handed to wlan_mib_config_save_status_set.
vltr_rc_t mib_set_wlanConfigSaveStatus(mib_service_t* service, mib_ConfigSaveStatus_t value) {
    const vltr_rc_t rc = service_check(__func__, service);
    if (rc != VLTR_OK) return rc;
    if (wlan_configuration == MIB_ConfigSaveStatus_notSupported) {
        MIB_LOG(__func__, "Config save status is not supported %d", int(value));
        return VLTR_ERR_INVALID_STATE;
    }
    if (value == MIB_ConfigSaveStatus_save) return wlan_mib_config_save_status_set(service, value);
    MIB_LOG(__func__, "Invalid config save status %d", int(value));
    return VLTR_ERR_INVALID_ARG;
}

// The save action: the configuration file written from the live MIB in the caller's thread.
vltr_rc_t rf_config_save_status_set(mib_ConfigSaveStatus_t status) {
    // Runs the save without touching wlan_configuration; the caller in
    // wlan_mib_config_save_status_set keeps the status.
    if (status != MIB_ConfigSaveStatus_save) {
        MIB_LOG(__func__, "Invalid config save status %d", int(status));
        return VLTR_ERR_INVALID_ARG;
    }
    mib_service_t* service = nullptr;
    const vltr_rc_t rc = mib_default_service_get(&service);
    return rc != VLTR_OK ? rc : mibconf_save_wlanMib(WLAN_MIB_CONFIG_PATH, service);
}

// Broader than the public setter: it stores any status except save directly. Storing notSupported
// locks the state, because from then on each call returns VLTR_OK at the first line and changes
// nothing.
vltr_rc_t wlan_mib_config_save_status_set(mib_service_t*, mib_ConfigSaveStatus_t value) {
    if (wlan_configuration == MIB_ConfigSaveStatus_notSupported) return VLTR_OK;
    // Relies on notSupported being the highest enum value, so a status added after it would be
    // refused here.
    if (value > MIB_ConfigSaveStatus_notSupported) {
        MIB_LOG(__func__, "Invalid status %d", int(value));
        return VLTR_ERR_INVALID_ARG;
    }
    if (value != MIB_ConfigSaveStatus_save) {
        wlan_configuration = value;
        return VLTR_OK;
    }
    // Set before the file is written, so a reader on another thread can see that a save is
    // running. The save completes within this call, and the status then becomes upToDate or
    // saveError.
    wlan_configuration = MIB_ConfigSaveStatus_saveInProgress;
    const vltr_rc_t rc = rf_config_save_status_set(MIB_ConfigSaveStatus_save);
    wlan_configuration = rc == VLTR_OK ? MIB_ConfigSaveStatus_upToDate : MIB_ConfigSaveStatus_saveError;
    return rc;
}

// The interface is checked before the service and the value pointer, so a wrong index gives
// VLTR_ERR_NOT_FOUND even if those are null too.
vltr_rc_t mib_get_wlanPresetFrequency0(mib_service_t* service, int32_t if_index, int32_t* value) {
    const vltr_rc_t rc = interface_check(__func__, if_index);
    return rc != VLTR_OK ? rc : preset_frequency_get(service, if_index, 0, value);
}

vltr_rc_t mib_set_wlanPresetFrequency0(mib_service_t* service, int32_t if_index, int32_t value) {
    return preset_frequency_set(__func__, service, if_index, 0, value);
}

vltr_rc_t mib_get_wlanPresetFrequency1(mib_service_t* service, int32_t if_index, int32_t* value) {
    const vltr_rc_t rc = interface_check(__func__, if_index);
    return rc != VLTR_OK ? rc : preset_frequency_get(service, if_index, 1, value);
}

vltr_rc_t mib_set_wlanPresetFrequency1(mib_service_t* service, int32_t if_index, int32_t value) {
    return preset_frequency_set(__func__, service, if_index, 1, value);
}

vltr_rc_t mib_get_wlanDcocEnabled(mib_service_t* service, int32_t if_index, int* value) {
    static constexpr int kDefault = 0;
    const vltr_rc_t rc = indexed_get_checks(__func__, service, if_index, value, &kDefault);
    return rc != VLTR_OK ? rc : driver(dcoc_get_enabled(if_index - 1, value));
}

// The same pattern as the other setters: checks, then the driver, then mark(), with the first
// error ending the chain and being returned.
vltr_rc_t mib_set_wlanDcocEnabled(mib_service_t* service, int32_t if_index, int value) {
    vltr_rc_t rc = indexed_set_checks(__func__, service, if_index);
    if (rc == VLTR_OK) rc = driver(dcoc_set_enabled(if_index - 1, value));
    if (rc == VLTR_OK) mark();
    return rc;
}

vltr_rc_t mib_get_wlanRfFrontEndConnected(mib_service_t* service, int32_t if_index, int* value) {
    static constexpr int kDefault = 0;
    const vltr_rc_t rc = indexed_get_checks(__func__, service, if_index, value, &kDefault);
    return rc != VLTR_OK ? rc : driver(rf_get_front_end_connected(if_index - 1, value));
}

vltr_rc_t mib_get_wlanRfCalibrationRequired(mib_service_t* service, int32_t if_index, int* value) {
    // The type is spelled out because a null default gives the compiler nothing to deduce it from.
    const vltr_rc_t rc = indexed_get_checks<int>(__func__, service, if_index, value, nullptr);
    return rc != VLTR_OK ? rc : wlan_calibration_required_get(if_index - 1, value);
}

vltr_rc_t mib_set_wlanRfCalibrationRequired(mib_service_t* service, int32_t if_index, int value) {
    vltr_rc_t rc = indexed_set_checks(__func__, service, if_index);
    if (rc == VLTR_OK) rc = wlan_calibration_required_set(if_index - 1, value);
    if (rc == VLTR_OK) mark();
    return rc;
}

// Lets code without a MIB service handle read the flag through the default service. The index is
// the interface index, 1 or 2, not a dev_id.
vltr_rc_t wlan_mib_rf_front_end_connected_get(int if_index, int* connected) {
    mib_service_t* service = nullptr;
    const vltr_rc_t rc = mib_default_service_get(&service);
    return rc != VLTR_OK ? rc : mib_get_wlanRfFrontEndConnected(service, if_index, connected);
}

// Decodes comma-separated decimal numbers, so "-3,40" gives -3 and 40. A null pointer, an empty
// text or a wrong table size stops in BUG_ON, while bad text returns an error. Entries are written
// as they are decoded, so after an error the table may be partly overwritten and must not be used.
vltr_rc_t wlan_pant_lut_ascii_2_lut(int16_t* lut, size_t lut_size, const char* ascii, size_t ascii_size) {
    BUG_ON_TEXT(__FILE__, !lut || !ascii || lut_size != TSSI_LUT_SIZE || !ascii_size,
                "!lut || !ascii || lut_size != WLAN_TSSI_PANT_LUT_SIZE || !ascii_size");
    size_t n = 0, pos = 0;
    // The length comes from ascii_size and not from a terminator. Decoding ends once the table is
    // full, so text after the last needed number is not examined.
    while (pos < ascii_size && n < lut_size) {
        const bool negative = ascii[pos] == '-';
        if (negative) ++pos;
        // Being limited to 32767 before each new digit, the value stays at or below 327679 during
        // the check and cannot overflow 32 bits. The limit applies before the sign, so -32768 is
        // refused as well.
        int32_t value = 0;
        bool digits = false;
        for (; pos < ascii_size && ascii[pos] != ','; ++pos) {
            // A number past 16 bits is refused rather than wrapped into another power.
            if (ascii[pos] < '0' || ascii[pos] > '9' || value * 10 + (ascii[pos] - '0') > INT16_MAX) {
                MIB_LOG(__func__, "Could not decode number at index %d", int(n));
                return VLTR_ERR_INVALID_ARG;
            }
            value = value * 10 + (ascii[pos] - '0');
            digits = true;
        }
        // Catches an empty field, as in "5,,7", and a minus sign with no digits after it.
        if (!digits) {
            MIB_LOG(__func__, "Could not decode number at index %d", int(n));
            return VLTR_ERR_INVALID_ARG;
        }
        // Stepping over the comma means that one trailing comma at the end of the text ends the
        // loop without counting as an empty entry.
        if (pos < ascii_size) ++pos;   // the comma
        lut[n++] = int16_t(negative ? -value : value);
    }
    // A short table is an error and the missing entries are not filled in; the entries already
    // decoded stay in lut.
    if (n < lut_size) {
        MIB_LOG(__func__, "Incomplete table, table must have %zu entries", lut_size);
        return VLTR_ERR_INVALID_ARG;
    }
    return VLTR_OK;
}
