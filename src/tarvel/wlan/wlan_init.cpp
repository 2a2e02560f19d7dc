// The WLAN start-up: the configuration record's defaults and board values, its three readers,
// wlan_init, the start-up step and the finishing step.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tarvel/bootparam/bootparam.h"
#include "tarvel/crypto/rng_hw.h"
#include "tarvel/libc/fw_libc.h"
#include "tarvel/log/log.h"
#include "tarvel/rf/rf_ops.h"
#include "tarvel/mibconf_shared/mibconf_shared.h"
#include "tarvel/platform/bug.h"
#include "tarvel/timer/time_of_day.h"
#include "tarvel/wlan/wlan_config.h"
#include "tarvel/wlan/wlan_init_device.h"
#include "tarvel/wlan/wlan_mib.h"

namespace {

// Builds one configuration record for two WLAN interfaces in layers and brings up the RF part and
// the MAC devices from it. wlan_sys_init drives the path: defaults, then either the shared MIB
// configuration or boot parameter group A, then group B, then the board values, and finally
// wlan_init. Later layers overwrite earlier ones, and a value missing from its source mostly
// leaves the earlier one standing. wlan_mibconf_finalize is a separate step that works on the MIB
// service instead of the record: it loads the file, clears calibration requests and asks for a
// save when one is due.
constexpr const char* kFile = vltr_basename(__FILE__);

// The function name is an argument, so a helper can log under a name other than its own, as
// eth_param_read does.
#define INIT_LOG(level, fn, fmt, ...) VLTR_LOG_AT(level, kFile, fn, fmt, ##__VA_ARGS__)

// The receive gain override of this board's transceiver.
constexpr wlan_rf_rx_gain_config_t vlt37519c_rx_gain = {{0x1900, 0, 0x1900, 0x3C00}};

wlan_rf_params rf_defaults(int dev_id) {
    // Fields not assigned below stay zero: the LO leakage values, the calibrated flags and
    // rf_disable, so RF counts as enabled unless the MIB configuration says otherwise.
    wlan_rf_params p{};
    p.rx_balance = {0x20000000, 256, 0};
    p.tx_balance = {0x01FF0000, 256, 0};
    p.tssi_pslope = 78;
    p.tssi_pintercept = -1450;
    p.tssi_front_end_connected = 0;
    p.tssi_front_end_offset = 24;
    p.tssi_pslope_compensator = 156;
    p.tssi_pintercept_compensator = -4375;
    p.pant_lut_index = dev_id == 0 ? 1 : 2;
    p.sig_delay = 13;
    p.bb_regulator = 3;
    // Row 0 holds the low, mid and high gains that group A or the MIB can replace; row 1 holds the
    // compensator gains that only group B replaces.
    p.ch_sample_gain = dev_id == 0 ? wlan_sample_gain_params{{{52, 50, 38}, {75, 69, 54}}}
                                   : wlan_sample_gain_params{{{35, 31, 20}, {52, 43, 32}}};
    // Held in eighths of a dBm like the PA table values, so 160 is 20 dBm.
    p.tx_power_dbm8 = 160;
    p.sig_mapping_cfg = 255;
    p.gpo_config = {0x00, 0x02, 0x01, 0x04, 0x08};
    p.band = RF_BAND_5GHZ;
    p.channel_frequency = dev_id == 0 ? 5860 : 5920;
    return p;
}

// ---- boot parameters ----

// A parameter's text in value (capacity size); false when it is missing.
bool param_text(const char* key, char* value, size_t size) {
    // The call gets a copy of the capacity, so size still marks the end of the buffer when the
    // terminator is written.
    size_t n = size;
    if (bootparam_get(key, value, &n) != VLTR_OK) return false;
    // Bounds the text for the strlen and atoi calls that follow; a buffer of size 3 therefore
    // yields at most two characters.
    value[size - 1] = '\0';
    return true;
}

// Writes out only on success. Text that does not start with a number parses as 0 and still returns
// VLTR_OK. A negative decimal wraps and is recovered by the caller's cast: "-1450" becomes
// 4294965846 here and -1450 again in a signed field.
vltr_rc_t param_number(const char* key, uint32_t* out, int base) {
    char value[32];
    size_t n = sizeof value;
    const vltr_rc_t rc = bootparam_get(key, value, &n);
    if (rc != VLTR_OK) return rc;
    value[sizeof value - 1] = '\0';
    *out = uint32_t(std::strtoul(value, nullptr, base));
    return VLTR_OK;
}

// Overwrites the field only when the parameter was read, so an absent key or a failed lookup keeps
// the value set by an earlier layer. The format must hold one %d for the interface number.
template <typename T>
void read_into(const char* format, int dev_id, T* field, int base) {
    uint32_t v = 0;
    if (wlan_get_channel_boot_param(format, std::strlen(format), unsigned(dev_id), &v, base) == VLTR_OK) *field = T(v);
}

// "ethaddr": six hexadecimal octets; interface 1 takes octet 3 + 1, interface 2 octet 3 + 2, both
// unicast and locally administered. A malformed value is refused whole.
void eth_param_read(wlan_config_t* config) {
    // A full address takes 17 characters; with the terminator this leaves room for one more, so
    // overlong text still shows a trailing character and is refused.
    char value[19];
    size_t n = sizeof value;
    const vltr_rc_t rc = bootparam_get("ethaddr", value, &n);
    if (rc != VLTR_OK) {
        INIT_LOG(LOG_ERR, "wlan_get_eth_param", "Failed to read Ethernet MAC address from bootparams (rc = %d)", int(rc));
        return;
    }
    value[sizeof value - 1] = '\0';
    unsigned v[6];
    int used = 0;
    // %n stores how many characters were consumed without adding to the count of 6, and the check
    // at that position rejects trailing text. It is only evaluated once all six octets matched.
    bool ok = std::sscanf(value, "%x:%x:%x:%x:%x:%x%n", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &used) == 6 &&
              value[used] == '\0';
    // %x accepts more than two digits, so an octet such as 100 (256) has to be refused here.
    for (unsigned octet : v) ok = ok && octet <= 0xFF;
    if (!ok) {
        INIT_LOG(LOG_ERR, "wlan_get_eth_param", "Malformed Ethernet MAC address in bootparams: %s", value);
        return;
    }
    // Clears the group bit and sets the local bit once for both interfaces: a first octet of 0x05
    // becomes 0x06.
    v[0] = (v[0] & 0xFEu) | 2u;
    for (int dev_id : {0, 1}) {
        uint8_t* mac = config->if_config[dev_id].wlan_mac.octets;
        for (int i = 0; i < 6; ++i) mac[i] = uint8_t(v[i]);
        // The sum wraps within the octet with no carry: 0xFF gives 0x00 for the first interface
        // and 0x01 for the second, so the two addresses still differ.
        mac[3] = uint8_t(mac[3] + dev_id + 1);
    }
}

// Reads 16 values per interface whose key ends in a hexadecimal digit, LO_0_leakage_0 to
// LO_0_leakage_f. A missing key keeps the earlier value and is no error; only a key that cannot be
// formatted fails.
vltr_rc_t lo_leakage_param_read(wlan_config_t* config, unsigned long dev_id) {
    lo_leakage_t& lo = config->if_config[dev_id].rf_params.lo_leakage;
    for (unsigned j = 0; j < 16; ++j) {
        char key[32];
        const int len = std::snprintf(key, sizeof key, "LO_%lu_leakage_%x", dev_id, j);
        if (len < 0 || size_t(len) >= sizeof key) {
            INIT_LOG(LOG_ERR, "wlan_get_lo_leakage_param", "Failed setting boot param request[%d]: %s index %lu", len,
                     "LO_%lu_leakage_%x", dev_id);
            return VLTR_ERR_UNSPECIFIED;
        }
        uint32_t v = 0;
        // The cast keeps the 32-bit pattern, so ffffffff is stored as -1.
        if (param_number(key, &v, 16) == VLTR_OK) lo.value[j] = int32_t(v);
    }
    // Values from boot parameters never count as calibrated, even when all 16 were present; only
    // the MIB reader sets this flag.
    lo.is_calibrated = 0;
    return VLTR_OK;
}

}  // namespace

// The MAC addresses, PA tables and interface counts stay zero here. A zero address makes wlan_init
// draw a random one, and the counts must come from wlan_config_board_values_apply.
wlan_config_t wlan_config_defaults() {
    wlan_config_t c{};
    for (int dev_id : {0, 1}) {
        wlan_if_config& i = c.if_config[dev_id];
        i.priority = 20;
        i.time_slice_us = 10000;
        i.rf_params = rf_defaults(dev_id);
        i.tx_rate = 12;
    }
    return c;
}

// Has to run after the readers and before wlan_init: it supplies the two counts whose product, 1 *
// 2, is the number of devices wlan_init loops over. With the default zeros no device would be
// opened.
void wlan_config_board_values_apply(wlan_config_t* c) {
    for (int dev_id : {0, 1}) {
        wlan_if_config& i = c->if_config[dev_id];
        i.rf_params.gpio_id_front_end_control = dev_id == 0 ? 10 : 13;
        i.rf_params.rx_gain_override_enable = 1;
        i.rf_params.rx_gain_override = vlt37519c_rx_gain;
        i.rf_params.rf_fem_type = RF_FEM_TYPE_NONE;
        i.i2c_addr = WLAN_I2C_ADDRESS;
    }
    c->mavrin_count = 1;
    c->if_count = 2;
    c->dot4_config.sched = {5, 0};
}

// Turns an 11-bit two's complement number of eighths into tenths, dropping the remainder toward
// zero. For example 0x034 is 52 eighths, or 6.5, and gives 65; 0x7F8 is -8 eighths, or -1.0, and
// gives -10. Bits above the low 11 are ignored.
int gain_format_correction(uint32_t raw) {
    int s = int(raw & 0x7FFu);
    // Bit 10 is the sign: 0x7F8 is 2040, and 2040 - 2048 = -8.
    if (s & 0x400) s -= 0x800;
    const float eighths = float(s) / 8.0f;
    return int(double(eighths) / 0.1);
}

// Builds the key from the pattern and index, then leaves the lookup to param_number. The first
// length check covers the pattern only; the expanded key has its own check below. On failure out
// is left untouched.
vltr_rc_t wlan_get_channel_boot_param(const char* format, size_t format_length, unsigned long index, uint32_t* out,
                                      int base) {
    if (!format || !out) {
        INIT_LOG(LOG_ERR, __func__, "Mandatory argument is missing");
        return VLTR_ERR_INVALID_ARG;
    }
    constexpr size_t kKey = 32;
    if (format_length > kKey) {
        INIT_LOG(LOG_ERR, __func__, "Invalid Input string length[%zu], maximum expected[%zu]", format_length, kKey);
        return VLTR_ERR_INVALID_ARG;
    }
    char key[kKey];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // The patterns use %d, so the index has to be passed as an int.
    const int len = std::snprintf(key, sizeof key, format, int(index));
#pragma GCC diagnostic pop
    // snprintf returns the length the whole text needs, so a result of 32 or more means the key
    // was cut, and a cut key could name another parameter.
    if (len < 0 || size_t(len) >= sizeof key) {
        INIT_LOG(LOG_ERR, __func__, "Failed setting boot param request[%d]: %s index %lu", len, format, index);
        return VLTR_ERR_UNSPECIFIED;
    }
    return param_number(key, out, base);
}

// Reads the PA tables and, in the same loop, the table index of each interface. A missing table
// keeps what the record holds, while an empty or malformed one ends the reading with an error.
// pant_lut_count is written only when the loop runs to its end.
vltr_rc_t wlan_get_pant_lut_param(wlan_config_t* config) {
    for (int k = 1; k <= int(WLAN_PANT_LUT_COUNT); ++k) {
        // The prefix takes 16 characters, which leaves two digits and the terminator.
        char key[19];
        const int len = std::snprintf(key, sizeof key, "pant_lut_vector_%d", k);
        if (len < 0 || size_t(len) >= sizeof key) {
            INIT_LOG(LOG_WARNING, __func__, "pant lut key parse filed.");
            return VLTR_ERR_OUT_OF_BOUNDS;
        }
        static char text[1501];   // the start-up thread's alone
        if (param_text(key, text, sizeof text)) {
            int16_t dbm[TSSI_LUT_SIZE];
            const size_t size = std::strlen(text);
            const vltr_rc_t rc = size ? wlan_pant_lut_ascii_2_lut(dbm, TSSI_LUT_SIZE, text, size) : VLTR_ERR_INVALID_ARG;
            if (rc != VLTR_OK) {
                fw::printf("Could not parse pANT LUT\n");
                return rc;
            }
            for (int j = 0; j < int(TSSI_LUT_SIZE); ++j) {
                // The limits are in whole dBm and so are tested before scaling. One bad entry is
                // zeroed without rejecting the rest of the table.
                if (dbm[j] < -30 || dbm[j] > 40) {
                    INIT_LOG(LOG_WARNING, __func__,
                             "TSSI PANT LUT[%d][%d] = %d size is out of limit. Value set to zero.", k - 1, j, dbm[j]);
                    dbm[j] = 0;
                }
                // Stored in eighths of a dBm: 40 becomes 320 and -30 becomes -240. Keys count from
                // 1, the array from 0.
                config->pant_lut[k - 1].values[j] = int16_t(dbm[j] * 8);
            }
        }
        char index_key[24], index_value[3];
        std::snprintf(index_key, sizeof index_key, "ch_%d_pant_lut_index", k - 1);
        // There are more tables than interfaces, so the range test must come first to keep k - 1
        // inside if_config.
        if (k - 1 < 2 && param_text(index_key, index_value, sizeof index_value))
            config->if_config[k - 1].rf_params.pant_lut_index = uint32_t(std::atoi(index_value));
    }
    config->pant_lut_count = WLAN_PANT_LUT_COUNT;
    return VLTR_OK;
}

// The source used when no shared MIB configuration is set. The address and PA table readers cannot
// stop it, as their failures are not passed on; only an LO leakage key error ends it early.
vltr_rc_t wlan_boot_param_group_a_read(wlan_config_t* config) {
    if (!config) {
        INIT_LOG(LOG_ERR, __func__, "Mandatory config argument is NULL");
        return VLTR_ERR_INVALID_ARG;
    }
    eth_param_read(config);
    (void)wlan_get_pant_lut_param(config);
    for (int d : {0, 1}) {
        wlan_rf_params& p = config->if_config[d].rf_params;
        read_into("rx_%d_balance_gain", d, &p.rx_balance.gain, 16);
        read_into("rx_%d_balance_phase", d, &p.rx_balance.phase, 16);
        read_into("tx_%d_balance_gain", d, &p.tx_balance.gain, 16);
        read_into("tx_%d_balance_phase", d, &p.tx_balance.phase, 16);
        const vltr_rc_t rc = lo_leakage_param_read(config, unsigned(d));
        if (rc != VLTR_OK) return rc;
        read_into("tssi_%d_pintercept", d, &p.tssi_pintercept, 10);
        read_into("tssi_%d_pslope", d, &p.tssi_pslope, 10);
        read_into("tssi_%d_front_end_offset", d, &p.tssi_front_end_offset, 10);
        static constexpr const char* kGains[] = {"ch_%d_sample_gain_low", "ch_%d_sample_gain_mid",
                                                 "ch_%d_sample_gain_high"};
        // These gains need gain_format_correction, so they bypass read_into. The compensator gains
        // in group B are stored as read, without that conversion.
        for (int g = 0; g < 3; ++g) {
            uint32_t raw = 0;
            if (wlan_get_channel_boot_param(kGains[g], std::strlen(kGains[g]), unsigned(d), &raw, 16) == VLTR_OK)
                p.ch_sample_gain.gain[0][g] = gain_format_correction(raw);
        }
    }
    return VLTR_OK;
}

// Read after either source, since it covers fields that neither the MIB reader nor group A writes.
vltr_rc_t wlan_boot_param_group_b_read(wlan_config_t* config) {
    if (!config) {
        INIT_LOG(LOG_ERR, __func__, "Mandatory config argument is NULL");
        return VLTR_ERR_INVALID_ARG;
    }
    for (int d : {0, 1}) {
        wlan_rf_params& p = config->if_config[d].rf_params;
        read_into("tssi_%d_pintercept.comp", d, &p.tssi_pintercept_compensator, 10);
        read_into("tssi_%d_pslope.comp", d, &p.tssi_pslope_compensator, 10);
        read_into("ch_%d_sample_gain_low.comp", d, &p.ch_sample_gain.gain[1][0], 16);
        read_into("ch_%d_sample_gain_mid.comp", d, &p.ch_sample_gain.gain[1][1], 16);
        read_into("ch_%d_sample_gain_high.comp", d, &p.ch_sample_gain.gain[1][2], 16);
        char text[65];
        // This key has no interface number, so both interfaces get the same result: 1 selects 3,
        // other text selects 1, and a missing parameter keeps the default.
        if (param_text("rx_baseband_biasing", text, sizeof text)) p.bb_regulator = std::atoi(text) == 1 ? 3 : 1;
        // Unlike its neighbours this falls back to 0 when the parameter is missing. The capacity
        // of 6 limits the text to five characters.
        p.rf_calibration_disable = param_text("rf_calibration_disabled", text, 6) ? std::atoi(text) : 0;
        if (param_text("grfi_custom_sig_mapping", text, 9)) p.sig_mapping_cfg = std::atoi(text);
        p.iq_cross_enable = 0;
        read_into("ch_%d_iq_cross", d, &p.iq_cross_enable, 10);
    }
    // The number in this key counts from 1, so grfi_2_signal_delay belongs to if_config[1]. The
    // first interface keeps its default delay.
    read_into("grfi_%d_signal_delay", 2, &config->if_config[1].rf_params.sig_delay, 16);
    return VLTR_OK;
}

// Copies the entries marked as set into the record. The PA table comes first and is mandatory, so
// a gap in it returns before any interface field is touched, though entries ahead of the gap are
// already written.
vltr_rc_t wlan_get_mibconf_data(const mibconf_wlanMib_t* m, wlan_config_t* config) {
    if (!m || !config) {
        INIT_LOG(LOG_ERR, __func__, "Mandatory argument is missing");
        return VLTR_ERR_INVALID_ARG;
    }
    // Every PA table entry must be given: the first one missing ends the reading.
    for (size_t n = 0; n < 1024; ++n) {
        const mibconf_wlanPantLutDbm8Entry_t& e = m->wlanPantLutDbm8Table[n];
        if (!e.wlanPantLutDbm8_set) return VLTR_ERR_INVALID_STATE;
        // The flat list fills tables of 256 entries: n = 300 lands in table 1, entry 44. The
        // values are already in eighths of a dBm, so they are not multiplied as the boot parameter
        // text is.
        config->pant_lut[n / 256].values[n % 256] = int16_t(e.wlanPantLutDbm8);
    }
    config->pant_lut_count = WLAN_PANT_LUT_COUNT;

    for (int i : {0, 1}) {
        wlan_if_config& c = config->if_config[i];
        wlan_rf_params& p = c.rf_params;
        const mibconf_wlanMacEntry_t& mac = m->wlanMacTable[i];
        const mibconf_wlanRfEntry_t& rf = m->wlanRfTable[i];
        const mibconf_wlanRfCalibrationEntry_t& cal = m->wlanRfCalibrationTable[i];
        if (cal.wlanPantLutIndex_set) p.pant_lut_index = uint32_t(cal.wlanPantLutIndex);
        if (mac.wlanMacAddress_set) {
            c.wlan_mac = mac.wlanMacAddress;
            c.wlan_mac.octets[0] = uint8_t((c.wlan_mac.octets[0] & 0xFEu) | 2u);
        } else {
            INIT_LOG(LOG_WARNING, __func__, "Failed to read WLAN MAC address from configuration file");
        }
        if (cal.wlanRxIqImbalanceAmplitude_set) p.rx_balance.gain = cal.wlanRxIqImbalanceAmplitude;
        if (cal.wlanRxIqImbalancePhase_set) p.rx_balance.phase = cal.wlanRxIqImbalancePhase;
        // A pair counts as calibrated only when both its amplitude and phase are given; one alone
        // is still copied.
        p.rx_balance.is_calibrated = cal.wlanRxIqImbalanceAmplitude_set && cal.wlanRxIqImbalancePhase_set;
        if (cal.wlanTxIqImbalanceAmplitude_set) p.tx_balance.gain = cal.wlanTxIqImbalanceAmplitude;
        if (cal.wlanTxIqImbalancePhase_set) p.tx_balance.phase = cal.wlanTxIqImbalancePhase;
        p.tx_balance.is_calibrated = cal.wlanTxIqImbalanceAmplitude_set && cal.wlanTxIqImbalancePhase_set;
        // Assumed complete until a gap shows otherwise. The table is flat with 16 entries per
        // interface, so entry 3 of interface 1 is at 19; values before a gap stay in the record.
        p.lo_leakage.is_calibrated = 1;
        for (int j = 0; j < 16; ++j) {
            const mibconf_wlanLoLeakageEntry_t& lo = m->wlanLoLeakageTable[16 * i + j];
            if (!lo.wlanLoLeakage_set) {
                p.lo_leakage.is_calibrated = 0;
                break;
            }
            p.lo_leakage.value[j] = lo.wlanLoLeakage;
        }
        if (rf.wlanRfFrontEndConnected_set) p.tssi_front_end_connected = rf.wlanRfFrontEndConnected;
        if (rf.wlanRfFrontEndOffset_set) p.tssi_front_end_offset = rf.wlanRfFrontEndOffset;
        if (cal.wlanRxSampleGainLow_set) p.ch_sample_gain.gain[0][0] = cal.wlanRxSampleGainLow;
        if (cal.wlanRxSampleGainMid_set) p.ch_sample_gain.gain[0][1] = cal.wlanRxSampleGainMid;
        if (cal.wlanRxSampleGainHigh_set) p.ch_sample_gain.gain[0][2] = cal.wlanRxSampleGainHigh;
        if (mac.wlanDefaultTxDataRate_set) c.tx_rate = mac.wlanDefaultTxDataRate;
        if (mac.wlanDefaultTxPowerDbm8_set) p.tx_power_dbm8 = mac.wlanDefaultTxPowerDbm8;
        // The MIB states enabled while the record states disabled, hence the inversion.
        if (rf.wlanRfEnabled_set) p.rf_disable = rf.wlanRfEnabled == 0 ? 1 : 0;
        if (rf.wlanFrequency_set) p.channel_frequency = uint16_t(rf.wlanFrequency);
        if (cal.wlanRfCalibrationRequired_set) {
            // Must follow the flag assignments above, which would otherwise mark the data
            // calibrated again. A request clears the three flags but leaves the loaded values in
            // place.
            wlan_calibration_required_set(i, cal.wlanRfCalibrationRequired);
            if (cal.wlanRfCalibrationRequired) {
                p.lo_leakage.is_calibrated = 0;
                p.rx_balance.is_calibrated = 0;
                p.tx_balance.is_calibrated = 0;
            }
        }
    }
    // A calibration needs both radios: an enabled interface that asks for one enables the other.
    for (int i : {0, 1}) {
        // Needs a second loop because rf_disable must be final for both interfaces. If interface 0
        // is enabled and asks while 1 is disabled, both end up enabled; a request from a disabled
        // interface changes nothing.
        const mibconf_wlanRfCalibrationEntry_t& cal = m->wlanRfCalibrationTable[i];
        if (cal.wlanRfCalibrationRequired_set && cal.wlanRfCalibrationRequired && !config->if_config[i].rf_params.rf_disable) {
            config->if_config[0].rf_params.rf_disable = 0;
            config->if_config[1].rf_params.rf_disable = 0;
            break;
        }
    }
    return VLTR_OK;
}

void wlan_print(unsigned long if_index, const wlan_config_t* config) {
    if (!config) {
        INIT_LOG(LOG_ERR, __func__, "Configuration argument is NULL");
        return;
    }
    if (if_index > 2) INIT_LOG(LOG_ERR, __func__, "Invalid IF [%lu]", if_index);
}

// Sets up the shared driver and RF parts first, then each device in turn. The first failure
// returns at once, leaving the devices before it set up and the time hook below not installed.
vltr_rc_t wlan_init(const wlan_config_t* config) {
    BUG_ON_TEXT(__FILE__, TARVEL_WLAN_IF_COUNT < config->mavrin_count * config->if_count,
                "TARVEL_WLAN_IF_COUNT < (config->mavrin_count * config->if_count)");
    wlan_init_driver_common();
    const rf_common_init_params_t tables{config->pant_lut, config->pant_lut_count};
    rf_common_init(&tables);
    for (int i = 0; i < int(config->mavrin_count * config->if_count); ++i) {
        const wlan_if_config& c = config->if_config[i];
        // Devices are numbered from 1, while the record and the RF interface count from 0.
        wlan_device* dev = wlan_init_device_open(i + 1);
        const int rc = rf_interface_init(i, &c.rf_params, c.i2c_addr, uint8_t(config->mavrin_count));
        if (rc != 0) {
            INIT_LOG(LOG_ERR, __func__, "Failed to init RF component");
            return vltr_rc_t(rc);
        }
        wlan_init_device_apply(dev, {int16_t(c.rf_params.tx_power_dbm8), uint32_t(c.tx_rate), c.priority,
                                     c.time_slice_us, c.rf_params.rf_disable});
        static constexpr eui48_t kNone{};
        // All zeros means that no address was read. A configured address can't look like this,
        // because both readers set bit 1 of the first octet.
        if (std::memcmp(&c.wlan_mac, &kNone, sizeof kNone) != 0) {
            wlan_init_device_address_set(dev, c.wlan_mac.octets);
        } else {
            // The generator delivers 32-bit words, so two are drawn to cover the six octets
            // needed.
            uint32_t words[2];
            const vltr_rc_t rc = rng_hw_get(words, 2);
            if (rc != VLTR_OK) {
                INIT_LOG(LOG_ERR, "wlan_get_random_mac", "Failed to generate random value (rc=%d)", int(rc));
                INIT_LOG(LOG_ERR, __func__, "Failed to create random MAC address for WLAN device %d", i);
                return rc;
            }
            uint8_t address[8];
            std::memcpy(address, words, sizeof address);
            address[0] = uint8_t((address[0] & 0xFEu) | 2u);
            wlan_init_device_address_set(dev, address);
        }
        const vltr_rc_t dot4_rc = dot4_init(dev, &config->dot4_config);
        if (dot4_rc != VLTR_OK) {
            INIT_LOG(LOG_ERR, __func__, "Failed to init channel switching for dev %d (rc = %d)", i, int(dot4_rc));
            return dot4_rc;
        }
        wlan_init_device_finish(dev, config->is_arib_t109);
    }
    // From now on setting the time writes both MACs' TSF counters.
    settimeofday_func = _settimeofday_r;
    return VLTR_OK;
}

// Failed readers are only logged and start-up goes on with what the record holds; the return value
// is that of wlan_init alone. from_mib becomes 1 only when the MIB configuration was read without
// error.
vltr_rc_t wlan_sys_init(int* from_mib) {
    const char* fn = "sys_init_wlan";
    mibconf_shared_wlan_t* mibconf_wlan = mibconf_shared_wlan_get();
    BUG_ON_TEXT(__FILE__, !mibconf_wlan || !from_mib, "!mibconf_wlan || !init_from_mibconf");
    // Static storage keeps the PA tables off the stack. The assignment below resets the record on
    // entry, so nothing carries over from an earlier call.
    static wlan_config_t config;   // the start-up's record, filled and used once
    config = wlan_config_defaults();
    *from_mib = 0;
    if (mibconf_wlan->set == 1) {
        // A failure here does not lead to group A; the defaults and any PA entries already copied
        // remain.
        const vltr_rc_t rc = wlan_get_mibconf_data(&mibconf_wlan->params, &config);
        if (rc != VLTR_OK)
            INIT_LOG(LOG_ERR, fn, "wlan_get_mibconf_data failed, rc=%d", int(rc));
        else
            *from_mib = 1;
    } else {
        const vltr_rc_t rc = wlan_boot_param_group_a_read(&config);
        if (rc != VLTR_OK) INIT_LOG(LOG_ERR, fn, "wlan_boot_param_group_a_read failed, rc=%d", int(rc));
    }
    const vltr_rc_t b = wlan_boot_param_group_b_read(&config);
    if (b != VLTR_OK) INIT_LOG(LOG_ERR, fn, "wlan_boot_param_group_b_read failed, rc=%d", int(b));
    wlan_config_board_values_apply(&config);
    wlan_print(1, &config);
    wlan_print(2, &config);
    const vltr_rc_t rc = wlan_init(&config);
    if (rc != VLTR_OK) INIT_LOG(LOG_ERR, fn, "wlan_init failed, rc=%d", int(rc));
    return rc;
}

vltr_rc_t wlan_rx_iq_calibrate_status_get(int* status) {
    return vltr_rc_t(rf_rx_iq_imbalance_calibrate_status_get(status));
}

// Clears each pending calibration request so that the saved configuration no longer asks for it. A
// save follows when loaded_wlan_mibconf is zero or a request was found; with a loaded
// configuration and no request it returns early.
vltr_rc_t wlan_mibconf_finalize(uint32_t loaded_wlan_mibconf) {
    mib_service_t* service = nullptr;
    vltr_rc_t rc = mib_default_service_get(&service);
    if (rc != VLTR_OK) {
        INIT_LOG(LOG_ERR, __func__, "mib_default_service_get failed: %d", int(rc));
        return rc;
    }
    // A failed load is not fatal: the steps below still run and may save the service's current
    // settings.
    rc = mibconf_load_wlanMib(WLAN_MIB_CONFIG_PATH, service);
    if (rc != VLTR_OK)
        INIT_LOG(LOG_INFO, __func__, "Failed to load WLAN MIB default settings from configuration file, rc=%d", int(rc));
    rc = wlan_mib_config_save_status_set(service, MIB_ConfigSaveStatus_upToDate);
    if (rc != VLTR_OK)
        INIT_LOG(LOG_WARNING, __func__,
                 "mib_set_wlanConfigSaveStatus failed updating status to MIB_ConfigSaveStatus_upToDate, rc=%d", int(rc));
    bool cleared = false;
    for (int32_t if_index : {1, 2}) {
        int required = 0;
        rc = mib_get_wlanRfCalibrationRequired(service, if_index, &required);
        if (rc != VLTR_OK) {
            INIT_LOG(LOG_INFO, __func__, "Failed to get wlanRfCalibrationRequired, rc=%d", int(rc));
            // A request that cannot be read counts as absent.
            required = 0;
        }
        if (!required) continue;
        rc = mib_set_wlanRfCalibrationRequired(service, if_index, 0);
        if (rc != VLTR_OK) INIT_LOG(LOG_ERR, __func__, "Failed to set wlanRfCalibrationRequired, rc=%d", int(rc));
        cleared = true;
    }
    if (loaded_wlan_mibconf && !cleared) return VLTR_OK;
    // Without the flash volume there is no file to write.
    mib_ConfigSaveStatus_t status = MIB_ConfigSaveStatus_upToDate;
    // Only a status that was read and says notSupported skips the save; if the status cannot be
    // read, the save is still attempted.
    if (mib_get_wlanConfigSaveStatus(service, &status) == VLTR_OK && status == MIB_ConfigSaveStatus_notSupported)
        return VLTR_OK;
    rc = mib_set_wlanConfigSaveStatus(service, MIB_ConfigSaveStatus_save);
    if (rc != VLTR_OK) {
        INIT_LOG(LOG_ERR, __func__, "Failed to save WLAN MIB configuration file, rc=%d", int(rc));
        return rc;
    }
    INIT_LOG(LOG_INFO, __func__, "WLAN MIB configuration file saved");
    return VLTR_OK;
}
