// The WLAN MIB configuration file over the live MIB: every variable of the file that the
// adapter serves is read into the record for a save and applied from it at a load.
#include <atomic>
#include <cstring>
#include <type_traits>

#include "mibconf/mibconf_records.h"
#include "tarvel/libc/fw_malloc.h"
#include "tarvel/wlan/wlan_mac.h"
#include "tarvel/wlan/wlan_mib.h"

namespace {

using W = mibconf_wlanMib_t;

// Which variables are there to read and set: the MAC devices' exist once wlan_init has set both
// devices up; a few are kept in driver records and served before that too; wlanEpdEnabled while
// the V2X radio service has handed its accessors over.
bool devices_up() { return wlan_device_initialised(0) && wlan_device_initialised(1); }
bool always() { return true; }

std::atomic<wlan_mib_epd_get_t> epd_get{nullptr};
std::atomic<wlan_mib_epd_set_t> epd_set{nullptr};
bool epd_served() { return epd_get.load() && epd_set.load(); }
vltr_rc_t epd_row_get(mib_service_t* s, int32_t, int32_t* value) {
    int v = 0;
    const vltr_rc_t rc = epd_get.load()(s, &v);
    if (rc == VLTR_OK) *value = v;
    return rc;
}
vltr_rc_t epd_row_set(mib_service_t* s, int32_t, int32_t value) { return epd_set.load()(s, value); }

// One variable of the file: its rows, the record's value of a row (read and written at the
// field's own width: the enumerations are one byte) and its set byte, the live getter and setter
// of that row's index (1-based), and when the variable is served. A null setter: read only.
struct live_variable {
    int rows;
    int32_t (*load)(const W& r, int row);
    void (*store)(W& r, int row, int32_t value);
    uint8_t* (*given)(W& r, int row);
    vltr_rc_t (*get)(mib_service_t* s, int32_t index, int32_t* value);
    vltr_rc_t (*set)(mib_service_t* s, int32_t index, int32_t value);
    bool (*served)() = devices_up;
};

#define FIELD_OF(at)                                                                              \
    [](const W& r, [[maybe_unused]] int i) { return int32_t(r.at); },                             \
    [](W& r, [[maybe_unused]] int i, int32_t v) { r.at = std::remove_cvref_t<decltype(r.at)>(v); }, \
    [](W& r, [[maybe_unused]] int i) { return &r.at##_set; }
#define ROW(table, field) FIELD_OF(table[i].field)
#define SCALAR(field) FIELD_OF(field)
#define INDEXED(name) mib_get_##name, mib_set_##name

// A variable whose live type is not int32: its value passed through int32.
template <typename T, vltr_rc_t (*Get)(mib_service_t*, int32_t, T*)>
vltr_rc_t get_as(mib_service_t* s, int32_t index, int32_t* value) {
    T v{};
    const vltr_rc_t rc = Get(s, index, &v);
    if (rc == VLTR_OK) *value = int32_t(v);
    return rc;
}
template <typename T, vltr_rc_t (*Set)(mib_service_t*, int32_t, T)>
vltr_rc_t set_as(mib_service_t* s, int32_t index, int32_t value) {
    return Set(s, index, T(value));
}
template <typename T, vltr_rc_t (*Get)(mib_service_t*, T*)>
vltr_rc_t scalar_get_as(mib_service_t* s, int32_t, int32_t* value) {
    T v{};
    const vltr_rc_t rc = Get(s, &v);
    if (rc == VLTR_OK) *value = int32_t(v);
    return rc;
}
template <typename T, vltr_rc_t (*Set)(mib_service_t*, T)>
vltr_rc_t scalar_set_as(mib_service_t* s, int32_t, int32_t value) {
    return Set(s, T(value));
}

// In the order of a load: the channel width first, since the data rate is read at the width; the
// TX power in dBm before its 1/8-dBm form, which sets the final value; the interface's RF switch
// last, since a disabled interface takes no further values.
const live_variable kLiveVariables[] = {
    {2, ROW(wlanRfTable, wlanPhyOFDMChannelWidth),
     get_as<mib_wlanPhyOFDMChannelWidth_t, mib_get_wlanPhyOFDMChannelWidth>,
     set_as<mib_wlanPhyOFDMChannelWidth_t, mib_set_wlanPhyOFDMChannelWidth>},
    {2, ROW(wlanMacTable, wlanDefaultTxDataRate), INDEXED(wlanDefaultTxDataRate)},
    {2, ROW(wlanMacTable, wlanDefaultTxPower), INDEXED(wlanDefaultTxPower)},
    {2, ROW(wlanMacTable, wlanDefaultTxPowerDbm8), INDEXED(wlanDefaultTxPowerDbm8)},
    {2, ROW(wlanMacTable, wlanRandomBackoffEnabled), INDEXED(wlanRandomBackoffEnabled)},
    {2, ROW(wlanMacTable, wlanTxSaOverrideEnabled), INDEXED(wlanTxSaOverrideEnabled)},
    {2, ROW(wlanMacTable, wlanRxUcastDaFilterEnabled), INDEXED(wlanRxUcastDaFilterEnabled)},
    {2, ROW(wlanMacTable, wlanShortRetryLimit), INDEXED(wlanShortRetryLimit)},
    {2, ROW(wlanMacTable, wlanQosDataEnabled), INDEXED(wlanQosDataEnabled)},
    {2, ROW(wlanEdcaTable, wlanEdcaCWmin), get_as<uint32_t, mib_get_wlanEdcaCWmin>,
     set_as<uint32_t, mib_set_wlanEdcaCWmin>},
    {2, ROW(wlanEdcaTable, wlanEdcaCWmax), get_as<uint32_t, mib_get_wlanEdcaCWmax>,
     set_as<uint32_t, mib_set_wlanEdcaCWmax>},
    {2, ROW(wlanCsTable, wlanCsIntervalA), INDEXED(wlanCsIntervalA)},
    {2, ROW(wlanCsTable, wlanCsIntervalB), INDEXED(wlanCsIntervalB)},
    {2, ROW(wlanCsTable, wlanCsSyncTolerance), INDEXED(wlanCsSyncTolerance)},
    {2, ROW(wlanPhyTable, wlanChannelProbingInterval), INDEXED(wlanChannelProbingInterval)},
    {2, ROW(wlanPhyTable, wlanChannelLoadThreshold), INDEXED(wlanChannelLoadThreshold)},
    {2, ROW(wlanRfTable, wlanDcocEnabled), INDEXED(wlanDcocEnabled), always},
    {2, ROW(wlanRfTable, wlanFrequency), INDEXED(wlanFrequency)},
    {2, ROW(wlanRfTable, wlanRfFrontEndConnected), INDEXED(wlanRfFrontEndConnected), always},
    {2, ROW(wlanRfTable, wlanRfFrontEndOffset), INDEXED(wlanRfFrontEndOffset)},
    {2, ROW(wlanRfTestTable, wlanRfTestMode), get_as<mib_wlanRfTestMode_t, mib_get_wlanRfTestMode>,
     set_as<mib_wlanRfTestMode_t, mib_set_wlanRfTestMode>},
    {2, ROW(wlanRfCalibrationTable, wlanTxIqImbalanceAmplitude), INDEXED(wlanTxIqImbalanceAmplitude)},
    {2, ROW(wlanRfCalibrationTable, wlanTxIqImbalancePhase), INDEXED(wlanTxIqImbalancePhase)},
    {2, ROW(wlanRfCalibrationTable, wlanPantLutIndex), INDEXED(wlanPantLutIndex)},
    {2, ROW(wlanRfCalibrationTable, wlanRfCalibrationRequired), INDEXED(wlanRfCalibrationRequired), always},
    {2, ROW(wlanRfCalibrationTable, wlanTssiInterval), INDEXED(wlanTssiInterval)},
    {2, ROW(wlanRfCalibrationTable, wlanRxSampleGainLow), INDEXED(wlanRxSampleGainLow)},
    {2, ROW(wlanRfCalibrationTable, wlanRxSampleGainMid), INDEXED(wlanRxSampleGainMid)},
    {2, ROW(wlanRfCalibrationTable, wlanRxSampleGainHigh), INDEXED(wlanRxSampleGainHigh)},
    {2, ROW(wlanRfCalibrationTable, wlanGrfiSignalDelayResolution), INDEXED(wlanGrfiSignalDelayResolution)},
    {2, ROW(wlanRfCalibrationTable, wlanRxIqImbalanceAmplitude), INDEXED(wlanRxIqImbalanceAmplitude)},
    {2, ROW(wlanRfCalibrationTable, wlanRxIqImbalancePhase), INDEXED(wlanRxIqImbalancePhase)},
    {32, ROW(wlanLoLeakageTable, wlanLoLeakage), INDEXED(wlanLoLeakage)},
    {1024, ROW(wlanPantLutDbm8Table, wlanPantLutDbm8), INDEXED(wlanPantLutDbm8)},
    {1, SCALAR(wlanRxDuplicateFrameFilteringEnabled),
     scalar_get_as<int, mib_get_wlanRxDuplicateFrameFilteringEnabled>,
     scalar_set_as<int, mib_set_wlanRxDuplicateFrameFilteringEnabled>},
    {1, SCALAR(wlanTxDiversityEnabled), scalar_get_as<int, mib_get_wlanTxDiversityEnabled>,
     scalar_set_as<int, mib_set_wlanTxDiversityEnabled>},
    {1, SCALAR(wlanTxCsd), scalar_get_as<int32_t, mib_get_wlanTxCsd>, scalar_set_as<int32_t, mib_set_wlanTxCsd>},
    {1, SCALAR(wlanRxDiversityEnabled), scalar_get_as<int, mib_get_wlanRxDiversityEnabled>,
     scalar_set_as<int, mib_set_wlanRxDiversityEnabled>},
    {1, SCALAR(wlanEpdEnabled), epd_row_get, epd_row_set, epd_served},
    {2, ROW(wlanRfTable, wlanRfEnabled), INDEXED(wlanRfEnabled)},
};

// The addresses, kept apart since their values are six octets.
struct live_address {
    eui48_t* (*value)(W& r, int row);
    uint8_t* (*given)(W& r, int row);
    vltr_rc_t (*get)(mib_service_t*, int32_t, eui48_t*);
    vltr_rc_t (*set)(mib_service_t*, int32_t, const eui48_t*);
};

const live_address kLiveAddresses[] = {
    {[](W& r, int i) { return &r.wlanMacTable[i].wlanMacAddress; },
     [](W& r, int i) { return &r.wlanMacTable[i].wlanMacAddress_set; }, mib_get_wlanMacAddress, mib_set_wlanMacAddress},
    {[](W& r, int i) { return &r.wlanMacTable[i].wlanBssid; }, [](W& r, int i) { return &r.wlanMacTable[i].wlanBssid_set; },
     mib_get_wlanBssid, mib_set_wlanBssid},
};

}  // namespace

void wlan_mib_file_epd_accessors_set(wlan_mib_epd_get_t get, wlan_mib_epd_set_t set) {
    epd_get.store(get);
    epd_set.store(set);
}

// A value equal to the live one is not applied again, so a load at start-up does not retune
// or re-apply what the start-up already configured from the same file.
vltr_rc_t mibconf_load_wlanMib(const char* path, mib_service_t* service) {
    auto held = fw::make_unique<W>();   // 8.8 KB: off the caller's stack
    W& record = *held;
    vltr_rc_t rc = mibconf_data_load_wlanMib(path, &record);
    if (rc != VLTR_OK) return rc;
    auto keep_first = [&rc](vltr_rc_t each) {
        if (each != VLTR_OK && rc == VLTR_OK) rc = each;
    };
    const bool devices = devices_up();
    for (int i = 0; devices && i < 2; ++i) {
        for (const live_address& a : kLiveAddresses) {
            if (!*a.given(record, i)) continue;
            eui48_t live{};
            if (a.get(service, i + 1, &live) == VLTR_OK && std::memcmp(&live, a.value(record, i), sizeof live) == 0)
                continue;
            keep_first(a.set(service, i + 1, a.value(record, i)));
        }
    }
    for (const live_variable& v : kLiveVariables) {
        if (!v.set || !v.served()) continue;
        for (int i = 0; i < v.rows; ++i) {
            if (!*v.given(record, i)) continue;
            int32_t live = 0;
            const int32_t stored = v.load(record, i);
            if (v.get(service, i + 1, &live) == VLTR_OK && live == stored) continue;
            keep_first(v.set(service, i + 1, stored));
        }
    }
    return rc;
}

vltr_rc_t mibconf_save_wlanMib(const char* path, mib_service_t* service) {
    auto held = fw::make_unique<W>();
    W& record = *held;
    // The file's other values stay as they are; a missing file starts empty.
    if (mibconf_data_load_wlanMib(path, &record) != VLTR_OK) std::memset(&record, 0, sizeof record);
    for (const live_variable& v : kLiveVariables) {
        if (!v.served()) continue;
        for (int i = 0; i < v.rows; ++i) {
            int32_t value = 0;
            if (v.get(service, i + 1, &value) != VLTR_OK) continue;   // a disabled interface keeps its row
            v.store(record, i, value);
            *v.given(record, i) = 1;
        }
    }
    for (const live_address& a : kLiveAddresses) {
        for (int i = 0; i < 2 && devices_up(); ++i) {
            if (a.get(service, i + 1, a.value(record, i)) == VLTR_OK) *a.given(record, i) = 1;
        }
    }
    return mibconf_data_save_wlanMib(path, &record);
}
