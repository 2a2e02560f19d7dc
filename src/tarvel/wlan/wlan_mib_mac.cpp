// The WLAN MIB adapter's MAC, data path and channel access variables over the MAC driver and
// the PHY, under the adapter's common rules.
#include <cstring>

#include "tarvel/phy/phy.h"
#include "tarvel/rf/rf_ops.h"
#include "tarvel/wlan/wlan_dcc.h"
#include "tarvel/wlan/wlan_dot4.h"
#include "tarvel/wlan/wlan_mac.h"
#include "tarvel/wlan/wlan_mib.h"
#include "tarvel/wlan/wlan_mib_rules.h"

using namespace wlan_mib_rules;

namespace {

// The counters, in the order of their variables.
using counter_read = vltr_rc_t (*)(int, uint32_t*);

// The nine counter getters share this path and differ only in the driver function they pass as
// read. Each hands in its own __func__, so a log line names the MIB function that was called and
// not this helper.
vltr_rc_t counter_get(const char* fn, mib_service_t* s, int32_t i, uint32_t* value, counter_read read) {
    return indexed_get(fn, s, i, value, read);
}

// An on/off variable of one device: any value is passed on.
template <typename Read>
vltr_rc_t flag_get(const char* fn, mib_service_t* s, int32_t i, int* value, Read read) {
    static constexpr int kDefault = 0;
    const vltr_rc_t rc = indexed_get_checks(fn, s, i, value, &kDefault);
    // MIB interfaces count from 1 and the driver's devices from 0, so interface 2 reads device 1.
    // The int cast lets one template take driver functions whatever integer type their result has.
    return rc != VLTR_OK ? rc : driver(int(read(i - 1, value)));
}

// The new value is no parameter here: the caller's write closure holds it, and indexed_set only
// supplies the device number. marks is handed straight through to indexed_set.
template <typename Write>
vltr_rc_t flag_set(const char* fn, mib_service_t* s, int32_t i, Write write, bool marks = true) {
    return indexed_set(fn, s, i, 0, 0, 0, write, marks);   // no range: the value is the driver's to judge
}

vltr_rc_t address_get(const char* fn, mib_service_t* s, int32_t i, eui48_t* value,
                      vltr_rc_t (*read)(int, uint8_t*)) {
    // The type is spelt out because a nullptr default offers nothing to deduce it from.
    const vltr_rc_t rc = indexed_get_checks<eui48_t>(fn, s, i, value, nullptr);
    return rc != VLTR_OK ? rc : read(i - 1, value->octets);
}

// Both TX power setters end here, with the power in 1/8 dBm. The limits -240 and 264 are -30 dBm
// and +33 dBm.
vltr_rc_t power_dbm8_set(const char* fn, mib_service_t* s, int32_t i, long dbm8) {
    return indexed_set(fn, s, i, dbm8, -240, 264, [&](int dev) {
        const int rc = rf_set_tx_default_power_dbm8(dev, int(dbm8));
        // The RF default is set first, and a non-zero result ends the write there, so the MAC's
        // power stays as it was when the RF side refuses the value.
        return rc != 0 ? vltr_rc_t(rc) : wlan_set_tx_power_dbm8(dev, int32_t(dbm8));
    });
}

// Unpacking accepts any key and does not judge its upper end, so the range of the key is enforced
// by the interface check on the result. Key 9 unpacks to interface 3 and key 0 to interface 0, and
// neither is one of the two interfaces.
vltr_rc_t edca_checks(const char* fn, int32_t key, int32_t* if_index, int32_t* aci) {
    vltr_rc_t rc = edca_mib_key_unpack(key, if_index, aci);
    if (rc != VLTR_OK) {
        log(fn, "edca_mib_key_unpack failed: %d", int(rc));
        return rc;
    }
    return interface_check(fn, *if_index);
}

using edca_read = vltr_rc_t (*)(int, int, uint32_t*);
using edca_write = vltr_rc_t (*)(int, int, uint32_t);

// The service and the pointer are tested before the key is unpacked, so read runs only with a
// non-null destination and a key that names an interface. It takes the device from 0 and the
// access category 0..3.
vltr_rc_t edca_get(const char* fn, mib_service_t* s, int32_t key, uint32_t* value, edca_read read) {
    vltr_rc_t rc = service_check(fn, s);
    if (rc == VLTR_OK) rc = value_check(fn, value);
    int32_t i = 0, aci = 0;
    if (rc == VLTR_OK) rc = edca_checks(fn, key, &i, &aci);
    return rc != VLTR_OK ? rc : read(i - 1, aci, value);
}

// The limit is exclusive: 256 admits 0..255. The value is unsigned, so no lower test is needed. It
// is tested before the key, so a call with both wrong reports VLTR_ERR_RANGE.
vltr_rc_t edca_set(const char* fn, mib_service_t* s, int32_t key, uint32_t value, uint32_t limit, edca_write write) {
    vltr_rc_t rc = service_check(fn, s);
    if (rc != VLTR_OK) return rc;
    if (value >= limit) {
        log(fn, "Unsupported value %lu", static_cast<unsigned long>(value));
        return VLTR_ERR_RANGE;
    }
    int32_t i = 0, aci = 0;
    rc = edca_checks(fn, key, &i, &aci);
    if (rc == VLTR_OK) rc = write(i - 1, aci, value);
    // Reached with VLTR_OK only when the driver took the value, so a refused write leaves no mark.
    if (rc == VLTR_OK) mark();
    return rc;
}

}  // namespace

// The driver's rate is converted for the interface's channel width on the way out, the counterpart
// of the conversion in the setter. The number therefore depends on the width, which is why a
// caller that changes both should set the width first, as the file load does.
vltr_rc_t mib_get_wlanDefaultTxDataRate(mib_service_t* s, int32_t i, int32_t* value) {
    vltr_rc_t rc = indexed_get_checks<int32_t>(__func__, s, i, value, nullptr);
    int32_t rate = 0;
    if (rc == VLTR_OK) rc = wlan_get_tx_rate(i - 1, &rate);
    if (rc != VLTR_OK) return rc;
    rc = wlan_correct_output_datarate_for_bandwidth(i, rate, value);
    if (rc != VLTR_OK) log(__func__, "wlan_get_api_correct_datarate_for_bandwidth failed: %d", int(rc));
    return rc;
}

// The range is tested before the conversion and the MAC, so a refused rate changes nothing.
vltr_rc_t mib_set_wlanDefaultTxDataRate(mib_service_t* s, int32_t i, int32_t value) {
    // The limits apply to the caller's number, before conversion. In units of 500 kb/s, 6..108 is
    // 3 to 54 Mb/s.
    return indexed_set(__func__, s, i, value, 6, 108, [&](int dev) {
        int32_t rate = 0;
        const vltr_rc_t rc = wlan_correct_input_datarate_for_bandwidth(i, value, &rate);
        if (rc != VLTR_OK) {
            log(__func__, "wlan_set_api_correct_datarate_for_bandwidth failed: %d", int(rc));
            return rc;
        }
        // The conversion above takes the MIB index i, counted from 1, while the MAC takes dev,
        // counted from 0; swapping them would address the wrong interface.
        return wlan_set_tx_rate(dev, uint32_t(rate));
    });
}

vltr_rc_t mib_get_wlanDefaultTxPowerDbm8(mib_service_t* s, int32_t i, int32_t* value) {
    return indexed_get(__func__, s, i, value, wlan_get_tx_power_dbm8);
}

vltr_rc_t mib_set_wlanDefaultTxPowerDbm8(mib_service_t* s, int32_t i, int32_t value) {
    return power_dbm8_set(__func__, s, i, value);
}

vltr_rc_t mib_get_wlanDefaultTxPower(mib_service_t* s, int32_t i, int32_t* value) {
    const vltr_rc_t rc = mib_get_wlanDefaultTxPowerDbm8(s, i, value);
    // Integer division drops the fraction towards zero: 100 (12.5 dBm) reads as 12 and -20 (-2.5
    // dBm) as -2. Writing this reading back can therefore lose up to 7/8 dB, which the 1/8-dBm
    // variable keeps.
    if (rc == VLTR_OK) *value /= 8;
    return rc;
}

vltr_rc_t mib_set_wlanDefaultTxPower(mib_service_t* s, int32_t i, int32_t value) {
    // Whole dBm are scaled to 1/8 dBm and meet the same limits: 33 gives 264 and passes, 34 gives
    // 272 and is refused. The literal name makes the log lines read as those of the 1/8-dBm
    // setter.
    return power_dbm8_set("mib_set_wlanDefaultTxPowerDbm8", s, i, long(value) * 8);
}

vltr_rc_t mib_get_wlanRandomBackoffEnabled(mib_service_t* s, int32_t i, int* value) {
    return flag_get(__func__, s, i, value, wlan_get_mac_RandomBackoffEnabled);
}

vltr_rc_t mib_set_wlanRandomBackoffEnabled(mib_service_t* s, int32_t i, int value) {
    return flag_set(__func__, s, i, [&](int dev) { return wlan_set_mac_RandomBackoffEnabled(dev, value); });
}

vltr_rc_t mib_get_wlanMacAddress(mib_service_t* s, int32_t i, eui48_t* value) {
    return address_get(__func__, s, i, value, wlan_get_dev_addr);
}

vltr_rc_t mib_set_wlanMacAddress(mib_service_t* s, int32_t i, const eui48_t* value) {
    vltr_rc_t rc = indexed_set_checks(__func__, s, i);
    if (rc == VLTR_OK) rc = value_check(__func__, value);
    if (rc != VLTR_OK) return rc;
    // The lowest bit of the first octet marks a group address in IEEE 802 addressing. It is set in
    // ff:ff:ff:ff:ff:ff and in 01:00:5e multicast addresses, while a locally administered unicast
    // address starting with 02 passes.
    if (value->octets[0] & 0x01) {
        log(__func__, "Setting broadcast/multicast MAC address is prohibited");
        return VLTR_ERR_INVALID_ARG;
    }
    rc = wlan_set_dev_addr(i - 1, value->octets);
    if (rc == VLTR_OK) mark();
    return rc;
}

vltr_rc_t mib_get_wlanFrameTxCnt(mib_service_t* s, int32_t i, uint32_t* v) {
    return counter_get(__func__, s, i, v, wlan_get_mac_tx_counter);
}
vltr_rc_t mib_get_wlanFrameRxCnt(mib_service_t* s, int32_t i, uint32_t* v) {
    return counter_get(__func__, s, i, v, wlan_get_mac_rx_counter);
}
vltr_rc_t mib_get_wlanTxFailCnt(mib_service_t* s, int32_t i, uint32_t* v) {
    return counter_get(__func__, s, i, v, wlan_get_tx_fail_counter);
}
vltr_rc_t mib_get_wlanTxAllocFailCnt(mib_service_t* s, int32_t i, uint32_t* v) {
    return counter_get(__func__, s, i, v, wlan_get_tx_alloc_fail_counter);
}
vltr_rc_t mib_get_wlanTxQueueFailCnt(mib_service_t* s, int32_t i, uint32_t* v) {
    return counter_get(__func__, s, i, v, wlan_get_tx_queue_fail_counter);
}
vltr_rc_t mib_get_wlanRxFailCnt(mib_service_t* s, int32_t i, uint32_t* v) {
    return counter_get(__func__, s, i, v, wlan_get_rx_fail_counter);
}
vltr_rc_t mib_get_wlanRxAllocFailCnt(mib_service_t* s, int32_t i, uint32_t* v) {
    return counter_get(__func__, s, i, v, wlan_get_rx_alloc_fail_counter);
}
vltr_rc_t mib_get_wlanRxQueueFailCnt(mib_service_t* s, int32_t i, uint32_t* v) {
    return counter_get(__func__, s, i, v, wlan_get_rx_queue_fail_counter);
}
vltr_rc_t mib_get_wlanRxCrcFailCnt(mib_service_t* s, int32_t i, uint32_t* v) {
    return counter_get(__func__, s, i, v, wlan_get_rx_crc_fail_counter);
}

vltr_rc_t mib_get_wlanRxDuplicateFrameFilteringEnabled(mib_service_t* s, int* value) {
    // Clears the result before any check, so a call refused for its service still leaves 0 behind.
    // The pointer needs its own test here because scalar_get has not yet looked at it.
    if (value) *value = 0;
    // The driver writes an int32_t and the MIB value is an int, so a local carries it across. The
    // local starts at 0 and is copied even when the driver fails.
    return scalar_get(__func__, s, value, [](int* v) {
        int32_t on = 0;
        const vltr_rc_t rc = wlan_get_rx_duplicate_frame_filtering(&on);
        *v = on;
        return rc;
    });
}

// This variable belongs to no interface, so only the service is checked, and the value goes to the
// driver untested.
vltr_rc_t mib_set_wlanRxDuplicateFrameFilteringEnabled(mib_service_t* s, int value) {
    vltr_rc_t rc = service_check(__func__, s);
    if (rc == VLTR_OK) rc = wlan_set_rx_duplicate_frame_filtering(value);
    if (rc == VLTR_OK) mark();
    return rc;
}

vltr_rc_t mib_get_wlanTxSaOverrideEnabled(mib_service_t* s, int32_t i, int* value) {
    return flag_get(__func__, s, i, value, wlan_sa_override_get);
}

vltr_rc_t mib_set_wlanTxSaOverrideEnabled(mib_service_t* s, int32_t i, int value) {
    return flag_set(__func__, s, i, [&](int dev) { return wlan_sa_override_set(dev, value); });
}

vltr_rc_t mib_get_wlanRxUcastDaFilterEnabled(mib_service_t* s, int32_t i, int* value) {
    return flag_get(__func__, s, i, value, wlan_ucast_da_filter_get);
}

vltr_rc_t mib_set_wlanRxUcastDaFilterEnabled(mib_service_t* s, int32_t i, int value) {
    return flag_set(__func__, s, i, [&](int dev) { return wlan_ucast_da_filter_set(dev, value); });
}

vltr_rc_t mib_get_wlanShortRetryLimit(mib_service_t* s, int32_t i, int32_t* value) {
    return indexed_get(__func__, s, i, value, wlan_get_short_retry_limit);
}

vltr_rc_t mib_set_wlanShortRetryLimit(mib_service_t* s, int32_t i, int32_t value) {
    vltr_rc_t rc = indexed_set_checks(__func__, s, i);
    if (rc != VLTR_OK) return rc;
    // Zero is refused along with negative numbers, so the limit is at least 1. The answer is
    // VLTR_ERR_NOT_SUPPORTED, as in dcc_set, and not the VLTR_ERR_RANGE of edca_set.
    if (value < 1 || value > 255) {
        log(__func__, "Unsupported value %li", long(value));
        return VLTR_ERR_NOT_SUPPORTED;
    }
    rc = wlan_set_short_retry_limit(i - 1, value);
    if (rc == VLTR_OK) mark();
    return rc;
}

namespace {

// Channel switching's settings (ms, 0..255): the interface by number only, since switching keeps
// its settings on a disabled interface too.
vltr_rc_t cs_index_check(const char* fn, mib_service_t* s, int32_t i) {
    const vltr_rc_t rc = service_check(fn, s);
    // One return serves two cases: a failed service check gives its error, and a valid index gives
    // the VLTR_OK already held in rc.
    if (rc != VLTR_OK || (i >= 1 && i <= 2)) return rc;
    log(fn, "No interface with index %li", long(i));
    return VLTR_ERR_NOT_FOUND;
}

template <typename Read>
vltr_rc_t cs_get(const char* fn, mib_service_t* s, int32_t i, int32_t* value, Read read) {
    vltr_rc_t rc = cs_index_check(fn, s, i);
    if (rc == VLTR_OK) rc = value_check(fn, value);
    if (rc != VLTR_OK) return rc;
    // The settings are single bytes in the driver, so the value is read into a byte and widened.
    // The caller's variable is written only after a successful read.
    uint8_t ms = 0;
    rc = read(i - 1, &ms);
    if (rc == VLTR_OK) *value = ms;
    return rc;
}

template <typename Write>
vltr_rc_t cs_set(const char* fn, mib_service_t* s, int32_t i, int32_t value, Write write) {
    vltr_rc_t rc = cs_index_check(fn, s, i);
    // The range test must come before the narrowing to uint8_t in the next step, where 256 would
    // turn into 0 and be accepted.
    if (rc == VLTR_OK) rc = range_check(fn, value, 0, 255);
    if (rc == VLTR_OK) rc = write(i - 1, uint8_t(value));
    if (rc == VLTR_OK) mark();
    return rc;
}

}  // namespace

vltr_rc_t mib_get_wlanCsIntervalA(mib_service_t* s, int32_t i, int32_t* value) {
    // The middle argument selects the slot: 0 is interval A and 1 is interval B, for reading and
    // for writing.
    return cs_get(__func__, s, i, value, [](int dev, uint8_t* ms) { return dot4_interval_get(dev, 0, ms); });
}

vltr_rc_t mib_set_wlanCsIntervalA(mib_service_t* s, int32_t i, int32_t value) {
    return cs_set(__func__, s, i, value, [](int dev, uint8_t ms) { return dot4_interval_set(dev, 0, ms); });
}

vltr_rc_t mib_get_wlanCsIntervalB(mib_service_t* s, int32_t i, int32_t* value) {
    return cs_get(__func__, s, i, value, [](int dev, uint8_t* ms) { return dot4_interval_get(dev, 1, ms); });
}

vltr_rc_t mib_set_wlanCsIntervalB(mib_service_t* s, int32_t i, int32_t value) {
    return cs_set(__func__, s, i, value, [](int dev, uint8_t ms) { return dot4_interval_set(dev, 1, ms); });
}

vltr_rc_t mib_get_wlanCsSyncTolerance(mib_service_t* s, int32_t i, int32_t* value) {
    return cs_get(__func__, s, i, value, dot4_sync_tolerance_get);
}

vltr_rc_t mib_set_wlanCsSyncTolerance(mib_service_t* s, int32_t i, int32_t value) {
    return cs_set(__func__, s, i, value, dot4_sync_tolerance_set);
}

// Turns a key into an interface and an access category. Key 6 gives 5 / 4 + 1 = interface 2 and 5
// % 4 = category 1. The result is VLTR_OK for any key, so the caller has to check the interface
// number.
vltr_rc_t edca_mib_key_unpack(int32_t key, int32_t* if_index, int32_t* aci) {
    if (!if_index) {
        log(__func__, "NULL if_index parameter");
        return VLTR_ERR_INVALID_ARG;
    }
    if (!aci) {
        log(__func__, "NULL aci parameter");
        return VLTR_ERR_INVALID_ARG;
    }
    *if_index = (key - 1) / 4 + 1;
    *aci = (key - 1) % 4;
    // C++ division truncates towards zero, so key 0 would give -1 / 4 + 1 = interface 1 with
    // category -1. Forcing the interface to 0 lets the interface check turn such keys away before
    // the category is used.
    if (key < 1) *if_index = 0;   // keys below 1 name no interface
    return VLTR_OK;
}

vltr_rc_t mib_get_wlanEdcaCWmin(mib_service_t* s, int32_t key, uint32_t* value) {
    return edca_get(__func__, s, key, value, wlan_get_edca_cwmin);
}

vltr_rc_t mib_set_wlanEdcaCWmin(mib_service_t* s, int32_t key, uint32_t value) {
    return edca_set(__func__, s, key, value, 256, wlan_set_edca_cwmin);
}

vltr_rc_t mib_get_wlanEdcaCWmax(mib_service_t* s, int32_t key, uint32_t* value) {
    return edca_get(__func__, s, key, value, wlan_get_edca_cwmax);
}

vltr_rc_t mib_set_wlanEdcaCWmax(mib_service_t* s, int32_t key, uint32_t value) {
    return edca_set(__func__, s, key, value, 65536, wlan_set_edca_cwmax);
}

vltr_rc_t mib_get_wlanQosDataEnabled(mib_service_t* s, int32_t i, int* value) {
    return indexed_get(__func__, s, i, value, [](int dev, int* v) {
        int32_t on = 0;
        const vltr_rc_t rc = wlan_get_mac_qos_data_enabled(dev, &on);
        *v = on;
        return rc;
    });
}

vltr_rc_t mib_set_wlanQosDataEnabled(mib_service_t* s, int32_t i, int value) {
    // The closing false is the marks argument; the other on/off setters leave it at its default of
    // true.
    return flag_set(__func__, s, i, [&](int dev) { return wlan_set_mac_qos_data_enabled(dev, value); }, false);
}

vltr_rc_t mib_get_wlanBssid(mib_service_t* s, int32_t i, eui48_t* value) {
    return address_get(__func__, s, i, value, wlan_get_bssid_addr);
}

vltr_rc_t mib_set_wlanBssid(mib_service_t* s, int32_t i, const eui48_t* value) {
    vltr_rc_t rc = indexed_set_checks(__func__, s, i);
    if (rc == VLTR_OK) rc = value_check(__func__, value);
    // Unlike the MAC address, a group address is let through: the wildcard BSSID of IEEE 802.11 is
    // ff:ff:ff:ff:ff:ff. A successful write is not followed by mark() here.
    return rc != VLTR_OK ? rc : wlan_set_bssid_addr(i - 1, value->octets);
}

vltr_rc_t mib_get_wlanPhyHeaderErrCnt(mib_service_t* s, int32_t i, uint32_t* value) {
    vltr_rc_t rc = indexed_get_checks<uint32_t>(__func__, s, i, value, nullptr);
    if (rc != VLTR_OK) return rc;
    rc = phy_get_statistic_counter(i - 1, 4, value);
    if (rc != VLTR_OK) log(__func__, "Failed reading Phy Header Counter: %d", int(rc));
    return rc;
}

namespace {

// The probing interval and the load threshold are set together: each setter reads the other.
vltr_rc_t dcc_set(const char* fn, mib_service_t* s, int32_t i, int32_t value, long low, long high, bool interval) {
    vltr_rc_t rc = indexed_set_checks(fn, s, i);
    if (rc != VLTR_OK) return rc;
    if (value < low || value > high) {
        log(fn, "Unsupported 'value' %ld", long(value));
        return VLTR_ERR_NOT_SUPPORTED;
    }
    // Both locals start from the new value, and the getter below then overwrites the one that is
    // not being set. Setting the interval to 100 leaves ms at 100 and replaces threshold with the
    // current one.
    unsigned ms = unsigned(value);
    int threshold = int(value);
    rc = interval ? dcc_monitor_get_threshold(i, &threshold) : dcc_monitor_get_interval(i, &ms);
    // Going on after a failed read would hand the new value to dcc_monitor as the other setting
    // too, for example a threshold of -80 as an interval.
    if (rc != VLTR_OK) {
        log(fn, interval ? "Failed reading threshold: %d" : "Failed reading interval: %d", int(rc));
        return rc;
    }
    dcc_monitor(i, ms, threshold);
    mark();
    return VLTR_OK;
}

}  // namespace

vltr_rc_t mib_get_wlanChannelProbingInterval(mib_service_t* s, int32_t i, int32_t* value) {
    vltr_rc_t rc = indexed_get_checks<int32_t>(__func__, s, i, value, nullptr);
    if (rc != VLTR_OK) return rc;
    unsigned ms = 0;
    // The dcc functions take the interface index counted from 1, so i is passed unchanged, unlike
    // the i - 1 of the MAC driver calls.
    rc = dcc_monitor_get_interval(i, &ms);
    if (rc != VLTR_OK) log(__func__, "Failed reading interval: %d", int(rc));
    else *value = int32_t(ms);
    return rc;
}

vltr_rc_t mib_set_wlanChannelProbingInterval(mib_service_t* s, int32_t i, int32_t value) {
    return dcc_set(__func__, s, i, value, 1, 1000, true);
}

vltr_rc_t mib_get_wlanChannelLoadThreshold(mib_service_t* s, int32_t i, int32_t* value) {
    // The default given to the checks equals the lowest threshold the setter accepts.
    static constexpr int32_t kDefault = -95;
    vltr_rc_t rc = indexed_get_checks(__func__, s, i, value, &kDefault);
    if (rc != VLTR_OK) return rc;
    int threshold = 0;
    rc = dcc_monitor_get_threshold(i, &threshold);
    if (rc != VLTR_OK) log(__func__, "Failed reading threshold: %d", int(rc));
    else *value = threshold;
    return rc;
}

vltr_rc_t mib_set_wlanChannelLoadThreshold(mib_service_t* s, int32_t i, int32_t value) {
    // The final false says that the value is the threshold, so dcc_set reads the current probing
    // interval and keeps it.
    return dcc_set(__func__, s, i, value, -95, -35, false);
}

vltr_rc_t mib_get_wlanChannelBusyRatio(mib_service_t* s, int32_t i, int32_t* value) {
    vltr_rc_t rc = indexed_get_checks<int32_t>(__func__, s, i, value, nullptr);
    if (rc != VLTR_OK) return rc;
    // The ratio goes through a local, so a failed read is logged and leaves the caller's value
    // untouched by this step.
    int cbr = 0;
    rc = dcc_cbr_get(i, &cbr);
    if (rc != VLTR_OK) log(__func__, "Failed reading CBR: %d", int(rc));
    else *value = cbr;
    return rc;
}
