// The WLAN MIB configuration file over the live MIB: every variable of the file that the
// adapter serves is read into the record for a save and applied from it at a load.
#include <cstring>

#include "mibconf/mibconf_records.h"
#include "tarvel/libc/fw_malloc.h"
#include "tarvel/wlan/wlan_mac.h"
#include "tarvel/wlan/wlan_mib.h"

namespace {

using W = mibconf_wlanMib_t;

// One variable of the file: its rows, the record's value and set byte of a row, and the live
// getter and setter of that row's index (1-based). A null setter: read only.
struct live_variable {
    int rows;
    int32_t* (*value)(W& r, int row);
    uint8_t* (*given)(W& r, int row);
    vltr_rc_t (*get)(mib_service_t* s, int32_t index, int32_t* value);
    vltr_rc_t (*set)(mib_service_t* s, int32_t index, int32_t value);
    bool on_record = false;   // kept in driver records: served before wlan_init too
};

#define ROW(table, field) \
    [](W& r, int i) { return reinterpret_cast<int32_t*>(&r.table[i].field); }, \
    [](W& r, int i) { return &r.table[i].field##_set; }
#define SCALAR(field) \
    [](W& r, int) { return &r.field; }, [](W& r, int) { return &r.field##_set; }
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

// In the order of a load: the interface's RF switch comes last, since a disabled interface
// takes no further values.
const live_variable kLiveVariables[] = {
    {2, ROW(wlanMacTable, wlanDefaultTxDataRate), INDEXED(wlanDefaultTxDataRate)},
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
    {2, ROW(wlanRfTable, wlanDcocEnabled), INDEXED(wlanDcocEnabled), true},
    {2, ROW(wlanRfTable, wlanFrequency), INDEXED(wlanFrequency)},
    {2, ROW(wlanRfTable, wlanRfFrontEndConnected), INDEXED(wlanRfFrontEndConnected), true},
    {2, ROW(wlanRfTable, wlanRfFrontEndOffset), INDEXED(wlanRfFrontEndOffset)},
    {2, ROW(wlanRfTestTable, wlanRfTestMode), get_as<mib_wlanRfTestMode_t, mib_get_wlanRfTestMode>,
     set_as<mib_wlanRfTestMode_t, mib_set_wlanRfTestMode>},
    {2, ROW(wlanRfCalibrationTable, wlanTxIqImbalanceAmplitude), INDEXED(wlanTxIqImbalanceAmplitude)},
    {2, ROW(wlanRfCalibrationTable, wlanTxIqImbalancePhase), INDEXED(wlanTxIqImbalancePhase)},
    {2, ROW(wlanRfCalibrationTable, wlanPantLutIndex), INDEXED(wlanPantLutIndex)},
    {2, ROW(wlanRfCalibrationTable, wlanRfCalibrationRequired), INDEXED(wlanRfCalibrationRequired), true},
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

// The MAC devices' variables exist once wlan_init has set both devices up.
bool served(const live_variable& v) { return v.on_record || (wlan_device_initialised(0) && wlan_device_initialised(1)); }

}  // namespace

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
    const bool devices = wlan_device_initialised(0) && wlan_device_initialised(1);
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
        if (!v.set || !served(v)) continue;
        for (int i = 0; i < v.rows; ++i) {
            if (!*v.given(record, i)) continue;
            int32_t live = 0;
            int32_t stored = 0;   // the record is packed: its values are copied, never dereferenced
            std::memcpy(&stored, v.value(record, i), sizeof stored);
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
        if (!served(v)) continue;
        for (int i = 0; i < v.rows; ++i) {
            int32_t value = 0;
            if (v.get(service, i + 1, &value) != VLTR_OK) continue;   // a disabled interface keeps its row
            std::memcpy(v.value(record, i), &value, sizeof value);
            *v.given(record, i) = 1;
        }
    }
    for (const live_address& a : kLiveAddresses) {
        for (int i = 0; i < 2 && served({}); ++i) {
            if (a.get(service, i + 1, a.value(record, i)) == VLTR_OK) *a.given(record, i) = 1;
        }
    }
    return mibconf_data_save_wlanMib(path, &record);
}
