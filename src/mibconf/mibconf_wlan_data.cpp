// The WLAN module's record binding: "B:/wlan-mib.conf" read into and written from a
// mibconf_wlanMib_t.

#include "mibconf/mibconf_record_binding.h"
#include "mibconf/mibconf_records.h"

namespace {

using namespace mibconf_binding;
using W = mibconf_wlanMib_t;
using Mac = mibconf_wlanMacEntry_t;
using Edca = mibconf_wlanEdcaEntry_t;
using Cs = mibconf_wlanCsEntry_t;
using Phy = mibconf_wlanPhyEntry_t;
using Rf = mibconf_wlanRfEntry_t;
using RfTest = mibconf_wlanRfTestEntry_t;
using Cal = mibconf_wlanRfCalibrationEntry_t;
using Lo = mibconf_wlanLoLeakageEntry_t;
using Lut = mibconf_wlanPantLutDbm8Entry_t;
using b = syntax_bool;
using i32 = syntax_int32;
using u32 = syntax_uint32;
using mac = syntax_eui48;
using width = syntax_enum<mib_wlanPhyOFDMChannelWidth_t, 1, 2>;
using test_mode = syntax_enum<mib_wlanRfTestMode_t, 0, 1>;

// In strcmp order of the names.
constexpr mibconf_attr_t kWlanRecordAttrs[] = {
    table_attr<"wlanBssid", mac, &W::wlanMacTable, &Mac::wlanBssid, &Mac::wlanBssid_set>(),
    table_attr<"wlanChannelLoadThreshold", i32, &W::wlanPhyTable, &Phy::wlanChannelLoadThreshold,
               &Phy::wlanChannelLoadThreshold_set>(),
    table_attr<"wlanChannelProbingInterval", i32, &W::wlanPhyTable, &Phy::wlanChannelProbingInterval,
               &Phy::wlanChannelProbingInterval_set>(),
    table_attr<"wlanCsIntervalA", i32, &W::wlanCsTable, &Cs::wlanCsIntervalA, &Cs::wlanCsIntervalA_set>(),
    table_attr<"wlanCsIntervalB", i32, &W::wlanCsTable, &Cs::wlanCsIntervalB, &Cs::wlanCsIntervalB_set>(),
    table_attr<"wlanCsSyncTolerance", i32, &W::wlanCsTable, &Cs::wlanCsSyncTolerance, &Cs::wlanCsSyncTolerance_set>(),
    table_attr<"wlanDcocEnabled", b, &W::wlanRfTable, &Rf::wlanDcocEnabled, &Rf::wlanDcocEnabled_set>(),
    table_attr<"wlanDefaultTxDataRate", i32, &W::wlanMacTable, &Mac::wlanDefaultTxDataRate,
               &Mac::wlanDefaultTxDataRate_set>(),
    table_attr<"wlanDefaultTxPower", i32, &W::wlanMacTable, &Mac::wlanDefaultTxPower, &Mac::wlanDefaultTxPower_set>(),
    table_attr<"wlanDefaultTxPowerDbm8", i32, &W::wlanMacTable, &Mac::wlanDefaultTxPowerDbm8,
               &Mac::wlanDefaultTxPowerDbm8_set>(),
    table_attr<"wlanEdcaCWmax", u32, &W::wlanEdcaTable, &Edca::wlanEdcaCWmax, &Edca::wlanEdcaCWmax_set>(),
    table_attr<"wlanEdcaCWmin", u32, &W::wlanEdcaTable, &Edca::wlanEdcaCWmin, &Edca::wlanEdcaCWmin_set>(),
    scalar_attr<"wlanEpdEnabled", b, &W::wlanEpdEnabled, &W::wlanEpdEnabled_set>(),
    table_attr<"wlanFrequency", i32, &W::wlanRfTable, &Rf::wlanFrequency, &Rf::wlanFrequency_set>(),
    table_attr<"wlanGrfiSignalDelayResolution", i32, &W::wlanRfCalibrationTable, &Cal::wlanGrfiSignalDelayResolution,
               &Cal::wlanGrfiSignalDelayResolution_set>(),
    table_attr<"wlanLoLeakage", i32, &W::wlanLoLeakageTable, &Lo::wlanLoLeakage, &Lo::wlanLoLeakage_set>(),
    table_attr<"wlanMacAddress", mac, &W::wlanMacTable, &Mac::wlanMacAddress, &Mac::wlanMacAddress_set>(),
    table_attr<"wlanPantLutDbm8", i32, &W::wlanPantLutDbm8Table, &Lut::wlanPantLutDbm8, &Lut::wlanPantLutDbm8_set>(),
    table_attr<"wlanPantLutIndex", i32, &W::wlanRfCalibrationTable, &Cal::wlanPantLutIndex,
               &Cal::wlanPantLutIndex_set>(),
    table_attr<"wlanPhyOFDMChannelWidth", width, &W::wlanRfTable, &Rf::wlanPhyOFDMChannelWidth,
               &Rf::wlanPhyOFDMChannelWidth_set>(),
    table_attr<"wlanQosDataEnabled", b, &W::wlanMacTable, &Mac::wlanQosDataEnabled, &Mac::wlanQosDataEnabled_set>(),
    table_attr<"wlanRandomBackoffEnabled", b, &W::wlanMacTable, &Mac::wlanRandomBackoffEnabled,
               &Mac::wlanRandomBackoffEnabled_set>(),
    table_attr<"wlanRfCalibrationRequired", b, &W::wlanRfCalibrationTable, &Cal::wlanRfCalibrationRequired,
               &Cal::wlanRfCalibrationRequired_set>(),
    table_attr<"wlanRfEnabled", b, &W::wlanRfTable, &Rf::wlanRfEnabled, &Rf::wlanRfEnabled_set>(),
    table_attr<"wlanRfFrontEndConnected", b, &W::wlanRfTable, &Rf::wlanRfFrontEndConnected,
               &Rf::wlanRfFrontEndConnected_set>(),
    table_attr<"wlanRfFrontEndOffset", i32, &W::wlanRfTable, &Rf::wlanRfFrontEndOffset,
               &Rf::wlanRfFrontEndOffset_set>(),
    table_attr<"wlanRfTestMode", test_mode, &W::wlanRfTestTable, &RfTest::wlanRfTestMode,
               &RfTest::wlanRfTestMode_set>(),
    scalar_attr<"wlanRxDiversityEnabled", b, &W::wlanRxDiversityEnabled, &W::wlanRxDiversityEnabled_set>(),
    scalar_attr<"wlanRxDuplicateFrameFilteringEnabled", b, &W::wlanRxDuplicateFrameFilteringEnabled,
                &W::wlanRxDuplicateFrameFilteringEnabled_set>(),
    table_attr<"wlanRxIqImbalanceAmplitude", i32, &W::wlanRfCalibrationTable, &Cal::wlanRxIqImbalanceAmplitude,
               &Cal::wlanRxIqImbalanceAmplitude_set>(),
    table_attr<"wlanRxIqImbalancePhase", i32, &W::wlanRfCalibrationTable, &Cal::wlanRxIqImbalancePhase,
               &Cal::wlanRxIqImbalancePhase_set>(),
    table_attr<"wlanRxSampleGainHigh", i32, &W::wlanRfCalibrationTable, &Cal::wlanRxSampleGainHigh,
               &Cal::wlanRxSampleGainHigh_set>(),
    table_attr<"wlanRxSampleGainLow", i32, &W::wlanRfCalibrationTable, &Cal::wlanRxSampleGainLow,
               &Cal::wlanRxSampleGainLow_set>(),
    table_attr<"wlanRxSampleGainMid", i32, &W::wlanRfCalibrationTable, &Cal::wlanRxSampleGainMid,
               &Cal::wlanRxSampleGainMid_set>(),
    table_attr<"wlanRxUcastDaFilterEnabled", b, &W::wlanMacTable, &Mac::wlanRxUcastDaFilterEnabled,
               &Mac::wlanRxUcastDaFilterEnabled_set>(),
    table_attr<"wlanShortRetryLimit", i32, &W::wlanMacTable, &Mac::wlanShortRetryLimit, &Mac::wlanShortRetryLimit_set>(),
    table_attr<"wlanTssiInterval", i32, &W::wlanRfCalibrationTable, &Cal::wlanTssiInterval,
               &Cal::wlanTssiInterval_set>(),
    scalar_attr<"wlanTxCsd", i32, &W::wlanTxCsd, &W::wlanTxCsd_set>(),
    scalar_attr<"wlanTxDiversityEnabled", b, &W::wlanTxDiversityEnabled, &W::wlanTxDiversityEnabled_set>(),
    table_attr<"wlanTxIqImbalanceAmplitude", i32, &W::wlanRfCalibrationTable, &Cal::wlanTxIqImbalanceAmplitude,
               &Cal::wlanTxIqImbalanceAmplitude_set>(),
    table_attr<"wlanTxIqImbalancePhase", i32, &W::wlanRfCalibrationTable, &Cal::wlanTxIqImbalancePhase,
               &Cal::wlanTxIqImbalancePhase_set>(),
    table_attr<"wlanTxSaOverrideEnabled", b, &W::wlanMacTable, &Mac::wlanTxSaOverrideEnabled,
               &Mac::wlanTxSaOverrideEnabled_set>(),
};
// The sub-table rows give 10 + 2 + 3 + 2 + 6 + 1 + 11 + 1 + 1 = 37 attributes and the record's own
// scalars 5 more. The number counts attributes, not stored values: wlanPantLutDbm8 is one row here
// but covers 1024 entries in the file. A field added to one of the structs without a row here
// compiles, yet is neither read nor written, so raise this count together with the table.
static_assert(std::size(kWlanRecordAttrs) == 42);
// The lookup halves the table by name, so a row out of place could be missed and its lines skipped
// as undefined attributes. For wlanFrequency it tries position 21 (wlanRandomBackoffEnabled), 10
// (wlanEdcaCWmax), 16 (wlanMacAddress) and then finds 13. A name that begins another one goes
// first, as wlanDefaultTxPower does before wlanDefaultTxPowerDbm8. Because this runs at compile
// time, a misplaced row fails the build rather than losing a setting on the device.
static_assert(sorted_by_name(kWlanRecordAttrs));

// Points at the table rather than copying it; both are constants with static storage, so the
// pointer stays good for the whole run. The module itself has no entry for the record's type or
// size: that knowledge sits in the row operations, each built for particular members of
// mibconf_wlanMib_t.
constexpr mibconf_module_t kWlanRecordModule = {MIBCONF_WLAN_MODULE_NAME, MIBCONF_WLAN_MODULE_REVISION,
                                                kWlanRecordAttrs, std::size(kWlanRecordAttrs)};

}  // namespace

// Values go into the record as their lines are read, so when mibconf_read stops at a bad line the
// earlier values are already stored with their set bytes raised. After an error the record may
// therefore be partly filled. Not every odd line is an error: an unknown name or a table index out
// of range is logged and passed over, while a malformed value, or an index on a scalar such as
// "wlanTxCsd.1", ends the read. When an attribute and index appear twice, the later line wins.
vltr_rc_t mibconf_data_load_wlanMib(const char* path, mibconf_wlanMib_t* record) {
    return mibconf_load(&kWlanRecordModule, path, record);
}

// Rows of a sub-table are judged one by one, since each has its own set bytes: with wlanFrequency
// set in row 0 alone, index 1 yields a value and index 2 reports VLTR_ERR_NOT_FOUND. The const has
// to be cast away because get and set operations share one untyped context pointer. A get
// operation added later must keep to reading, or it would change a record the caller passed as
// constant.
vltr_rc_t mibconf_data_save_wlanMib(const char* path, const mibconf_wlanMib_t* record) {
    // The record's get operations only read it.
    return mibconf_save(&kWlanRecordModule, path, const_cast<mibconf_wlanMib_t*>(record));
}
