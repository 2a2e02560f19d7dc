// The WLAN group: the radio's WLAN MIB variables of both interfaces under 1.3.6.1.4.1.99917.1.1,
// one row per object, each row's handlers made from its kind and its adapter accessors.

#include <algorithm>
#include <array>

#include "snmp/mib_handlers.h"
#include "tarvel/wlan/wlan_mib.h"
#include "v2x/v2x_mib.h"

namespace {

using namespace mib_handlers;

using Int = Integer<int32_t>;
using Cw = Gauge<uint32_t>;
using DcocStatus = Enum<uint8_t>;
using Width = Enum<mib_wlanPhyOFDMChannelWidth_t>;
using TestMode = Enum<mib_wlanRfTestMode_t>;

// A PA look-up table as text: its 256 values in dBm, comma-separated, in up to 1,500 octets.
UINT get_wlanPantLut(ULONG key, NX_SNMP_OBJECT_DATA* d) {
    // Without a service there is nothing to ask, so the request ends before the accessor is
    // called.
    mib_service_t* s = service();
    if (!s) return NX_SNMP_ERROR_GENERAL;
    std::array<char, NX_SNMP_MAX_OCTET_STRING> text{};
    // Goes in as the room in the buffer and comes back as the length of the text.
    size_t size = text.size();
    vltr_rc_t rc = mib_get_wlanPantLut(s, int32_t(key), text.data(), &size);
    // The table below lists this object as a column of 4 rows, hence true: "not found" then
    // becomes the status that lets GETNEXT skip the row instead of ending with a general error.
    if (rc != VLTR_OK) return mib_get_status(rc, true);
    // The smaller of the two sizes is used, so a reported length above the buffer's cannot make
    // the agent read past the end of the array.
    return nx_snmp_object_octet_string_get(text.data(), d, UINT(std::min(size, text.size())));
}

// Copies the request's octets into a local buffer first and calls the accessor only when that
// succeeded, so a rejected value leaves the table as it was. The status of a failed copy goes back
// to the agent unchanged.
UINT set_wlanPantLut(ULONG key, NX_SNMP_OBJECT_DATA* d) {
    mib_service_t* s = service();
    if (!s) return NX_SNMP_ERROR_GENERAL;
    std::array<UCHAR, NX_SNMP_MAX_OCTET_STRING> text{};
    size_t size = 0;
    UINT taken = take_octets(d, text, 1, size);
    if (taken != NX_SUCCESS) return taken;
    // The length travels in size, so the accessor need not rely on a terminator to find the end of
    // the text. The key is the row number, 1 to 4.
    return mib_set_status(mib_set_wlanPantLut(s, int32_t(key), reinterpret_cast<const char*>(text.data()), size));
}

}  // namespace

// A string literal, so that the compiler joins it with the arcs that follow: WLAN ".2.1.0" becomes
// "1.3.6.1.4.1.99917.1.1.2.1.0".
#define WLAN "1.3.6.1.4.1.99917.1.1"
// Rows: scalar or column of `rows`, read-write or read-only.
#define W_SCALAR(arcs, Kind, variable) \
    {WLAN arcs, 0, scalar_get<Kind, mib_get_##variable>, scalar_set<Kind, mib_set_##variable>}
// The variable's name is pasted onto mib_get_, and the accessor becomes a template argument, so
// each row gets a handler of its own and a misspelt name fails to compile. For example,
// wlanRxDiversityCnt with Counter gives scalar_get<Counter, mib_get_wlanRxDiversityCnt> and a null
// set handler, which marks the object as read-only.
#define W_SCALAR_R(arcs, Kind, variable) {WLAN arcs, 0, scalar_get<Kind, mib_get_##variable>, nullptr}
// The arcs stop at the column and the row number follows them in a request: ".3.4.1.2" with 8 rows
// stands for the instances .3.4.1.2.1 to .3.4.1.2.8.
#define W_COLUMN(arcs, rows, Kind, variable) \
    {WLAN arcs, rows, column_get<Kind, mib_get_##variable>, column_set<Kind, mib_set_##variable>}
// Kind may be a template such as Enum<mib_AntennaStatus_t>, but not one with a comma between its
// arguments, because the preprocessor would split it into two macro arguments.
#define W_COLUMN_R(arcs, rows, Kind, variable) {WLAN arcs, rows, column_get<Kind, mib_get_##variable>, nullptr}

// Keep the rows in rising order by the number of each arc, not by text: .3.1.1.10 comes after
// .3.1.1.9. The save status and the look-up table text are written out in full because they use
// handlers the macros cannot name. The end marker .5.3.4.1.3 is the arc right after the last
// column, .5.3.4.1.2, so a column added at the end must push it further. The row of nulls closes
// the table and has to stay last.
const MIB_ENTRY wlan_mib[] = {
    {WLAN ".2.1.0", 0, scalar_get<Enum<mib_ConfigSaveStatus_t>, mib_get_wlanConfigSaveStatus>,
     save_status_set<mib_set_wlanConfigSaveStatus>},
    W_COLUMN(".3.1.1.1", 2, Int, wlanDefaultTxDataRate),
    W_COLUMN(".3.1.1.2", 2, Int, wlanDefaultTxPower),
    W_COLUMN(".3.1.1.3", 2, Truth, wlanRandomBackoffEnabled),
    W_COLUMN(".3.1.1.4", 2, MacAddress, wlanMacAddress),
    W_COLUMN(".3.1.1.5", 2, Truth, wlanTxSaOverrideEnabled),
    W_COLUMN(".3.1.1.6", 2, Truth, wlanRxUcastDaFilterEnabled),
    W_COLUMN(".3.1.1.7", 2, Int, wlanShortRetryLimit),
    W_COLUMN(".3.1.1.8", 2, Int, wlanDefaultTxPowerDbm8),
    W_COLUMN(".3.1.1.9", 2, Truth, wlanQosDataEnabled),
    W_COLUMN(".3.1.1.10", 2, MacAddress, wlanBssid),
    W_COLUMN_R(".3.2.1.1", 2, Counter, wlanFrameTxCnt),
    W_COLUMN_R(".3.2.1.2", 2, Counter, wlanFrameRxCnt),
    W_COLUMN_R(".3.2.1.3", 2, Counter, wlanTxFailCnt),
    W_COLUMN_R(".3.2.1.4", 2, Counter, wlanTxAllocFailCnt),
    W_COLUMN_R(".3.2.1.5", 2, Counter, wlanTxQueueFailCnt),
    W_COLUMN_R(".3.2.1.6", 2, Counter, wlanRxFailCnt),
    W_COLUMN_R(".3.2.1.7", 2, Counter, wlanRxAllocFailCnt),
    W_COLUMN_R(".3.2.1.8", 2, Counter, wlanRxQueueFailCnt),
    W_COLUMN_R(".3.2.1.9", 2, Counter, wlanRxCrcFailCnt),
    W_SCALAR(".3.3.1.0", Truth, wlanRxDuplicateFrameFilteringEnabled),
    W_COLUMN(".3.4.1.2", 8, Cw, wlanEdcaCWmin),
    W_COLUMN(".3.4.1.3", 8, Cw, wlanEdcaCWmax),
    W_COLUMN(".3.5.1.4", 2, Int, wlanCsIntervalA),
    W_COLUMN(".3.5.1.5", 2, Int, wlanCsIntervalB),
    W_COLUMN(".3.5.1.6", 2, Int, wlanCsSyncTolerance),
    W_SCALAR(".3.6", Truth, wlanEpdEnabled),
    W_SCALAR(".4.1.1.0", Truth, wlanTxDiversityEnabled),
    W_SCALAR(".4.1.2.0", Int, wlanTxCsd),
    W_SCALAR(".4.2.1.0", Truth, wlanRxDiversityEnabled),
    W_SCALAR_R(".4.2.2.0", Counter, wlanRxDiversityCnt),
    W_COLUMN(".4.3.1.1", 2, Int, wlanChannelProbingInterval),
    W_COLUMN(".4.3.1.2", 2, Int, wlanChannelLoadThreshold),
    W_COLUMN_R(".4.3.1.3", 2, Int, wlanChannelBusyRatio),
    W_COLUMN_R(".4.3.1.4", 2, Counter, wlanPhyHeaderErrCnt),
    W_COLUMN(".5.1.1.2", 2, Int, wlanFrequency),
    W_COLUMN_R(".5.1.1.3", 2, DcocStatus, wlanDcocStatus),
    W_COLUMN(".5.1.1.4", 2, Truth, wlanRfFrontEndConnected),
    W_COLUMN(".5.1.1.5", 2, Truth, wlanRfEnabled),
    W_COLUMN(".5.1.1.6", 2, Int, wlanRfFrontEndOffset),
    W_COLUMN(".5.1.1.7", 2, Width, wlanPhyOFDMChannelWidth),
    W_COLUMN(".5.1.1.8", 2, Int, wlanPresetFrequency0),
    W_COLUMN(".5.1.1.9", 2, Int, wlanPresetFrequency1),
    W_COLUMN(".5.1.1.10", 2, Truth, wlanDcocEnabled),
    W_COLUMN_R(".5.1.1.11", 2, Int, wlanRssiLatestFrame),
    W_COLUMN_R(".5.1.1.12", 2, Int, wlanRficTemperature),
    W_COLUMN_R(".5.1.1.13", 2, Int, wlanRcpiLatestFrame),
    W_COLUMN_R(".5.1.1.14", 2, Enum<mib_AntennaStatus_t>, wlanAntennaStatus),
    W_COLUMN(".5.2.1.3", 2, TestMode, wlanRfTestMode),
    W_COLUMN(".5.3.1.1.3", 2, Int, wlanTssiInterval),
    W_COLUMN(".5.3.1.1.4", 2, Int, wlanRxSampleGainLow),
    W_COLUMN(".5.3.1.1.5", 2, Int, wlanRxSampleGainMid),
    W_COLUMN(".5.3.1.1.6", 2, Int, wlanRxSampleGainHigh),
    W_COLUMN(".5.3.1.1.7", 2, Int, wlanGrfiSignalDelayResolution),
    W_COLUMN(".5.3.1.1.8", 2, Int, wlanRxIqImbalanceAmplitude),
    W_COLUMN(".5.3.1.1.9", 2, Int, wlanRxIqImbalancePhase),
    W_COLUMN(".5.3.1.1.10", 2, Int, wlanTxIqImbalanceAmplitude),
    W_COLUMN(".5.3.1.1.11", 2, Int, wlanTxIqImbalancePhase),
    W_COLUMN(".5.3.1.1.12", 2, Int, wlanPantLutIndex),
    W_COLUMN_R(".5.3.1.1.13", 2, Int, wlanTssiDetectorReading),
    W_COLUMN(".5.3.1.1.14", 2, Truth, wlanRfCalibrationRequired),
    {WLAN ".5.3.2.1.1", 4, get_wlanPantLut, set_wlanPantLut},
    W_COLUMN(".5.3.3.1.2", 32, Int, wlanLoLeakage),
    W_COLUMN(".5.3.4.1.2", 1024, Int, wlanPantLutDbm8),
    {WLAN ".5.3.4.1.3", 0, vlt_snmp_object_end_of_mib, nullptr},
    {nullptr, 0, nullptr, nullptr},
};

#undef W_COLUMN_R
#undef W_COLUMN
#undef W_SCALAR_R
#undef W_SCALAR
#undef WLAN
