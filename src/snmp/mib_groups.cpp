// The group tables of the MIB that stand so far (system, interfaces, VCA, navigation, remote
// service) and their
// handlers. Each handler takes the MIB service handle, calls its accessor and maps the accessor's
// code.

#include <cstring>
#include <utility>

#include "navigation/nav_mib.h"
#include "rsvc/rsvc_mib.h"
#include "snmp/mib_system.h"
#include "snmp/snmp_agent.h"
#include "tarvel/log/log.h"
#include "tx_api.h"
#include "zwb/zorvek_wave_bridge.h"

namespace {


mib_service_t* service() {
    mib_service_t* s = nullptr;
    return mib_default_service_get(&s) == VLTR_OK ? s : nullptr;
}

// Value kinds: conversions between the accessor's type and the object data.
struct Truth {
    using type = int;
    static UINT put(type v, NX_SNMP_OBJECT_DATA* d) {
        LONG t = v ? 1 : 2;
        return nx_snmp_object_integer_get(&t, d);
    }
    static UINT take(NX_SNMP_OBJECT_DATA* d, type& v) {
        LONG t = 0;
        UINT rc = nx_snmp_object_integer_set(&t, d);
        if (rc != NX_SUCCESS) return rc;
        if (t != 1 && t != 2) return NX_SNMP_ERROR_WRONGVALUE;
        v = t == 1;
        return NX_SUCCESS;
    }
};

template <typename E>
struct Enum {
    using type = E;
    static UINT put(type v, NX_SNMP_OBJECT_DATA* d) {
        LONG t = LONG(v);
        return nx_snmp_object_integer_get(&t, d);
    }
    static UINT take(NX_SNMP_OBJECT_DATA* d, type& v) {
        LONG t = 0;
        UINT rc = nx_snmp_object_integer_set(&t, d);
        if (rc != NX_SUCCESS) return rc;
        if (t < 0 || t > 0xFF) return NX_SNMP_ERROR_WRONGVALUE;
        v = E(t);
        return NX_SUCCESS;
    }
};

// A number whose accessor holds T, carried in the kit's Raw (LONG or ULONG) by Put and Take: a
// value outside T's range is refused before the accessor.
template <typename T, typename Raw, UINT (*Put)(VOID*, NX_SNMP_OBJECT_DATA*), UINT (*Take)(VOID*, NX_SNMP_OBJECT_DATA*)>
struct Number {
    using type = T;
    static UINT put(type v, NX_SNMP_OBJECT_DATA* d) {
        Raw t = v;
        return Put(&t, d);
    }
    static UINT take(NX_SNMP_OBJECT_DATA* d, type& v) {
        Raw t = 0;
        UINT rc = Take(&t, d);
        if (rc != NX_SUCCESS) return rc;
        if (!std::in_range<T>(t)) return NX_SNMP_ERROR_WRONGVALUE;
        v = T(t);
        return NX_SUCCESS;
    }
};

template <typename T = uint32_t>
using Gauge = Number<T, ULONG, nx_snmp_object_gauge_get, nx_snmp_object_gauge_set>;
template <typename T>
using Integer = Number<T, LONG, nx_snmp_object_integer_get, nx_snmp_object_integer_set>;
using Counter = Number<uint32_t, ULONG, nx_snmp_object_counter_get, nullptr>;   // read-only
using Counter64 = Number<uint64_t, ULONG64, nx_snmp_object_counter64_get, nx_snmp_object_counter64_set>;

// The accessors hold an IPv4 address with its first octet in the lowest-addressed byte, the kit
// with its first octet in the most significant bits: the order is reversed both ways.
struct IpAddress {
    using type = uint32_t;
    static UINT put(type v, NX_SNMP_OBJECT_DATA* d) {
        uint8_t b[4];
        std::memcpy(b, &v, sizeof b);
        ULONG t = ULONG(b[0]) << 24 | ULONG(b[1]) << 16 | ULONG(b[2]) << 8 | b[3];
        return nx_snmp_object_ip_address_get(&t, d);
    }
    static UINT take(NX_SNMP_OBJECT_DATA* d, type& v) {
        ULONG t = 0;
        UINT rc = nx_snmp_object_ip_address_set(&t, d);
        if (rc != NX_SUCCESS) return rc;
        const uint8_t b[4] = {uint8_t(t >> 24), uint8_t(t >> 16), uint8_t(t >> 8), uint8_t(t)};
        std::memcpy(&v, b, sizeof b);
        return NX_SUCCESS;
    }
};

// Handlers of a scalar and of a column from their accessors.
template <typename Kind, vltr_rc_t (*Get)(mib_service_t*, typename Kind::type*)>
UINT scalar_get(ULONG, NX_SNMP_OBJECT_DATA* d) {
    mib_service_t* s = service();
    if (!s) return NX_SNMP_ERROR_GENERAL;
    typename Kind::type v{};
    vltr_rc_t rc = Get(s, &v);
    return rc == VLTR_OK ? Kind::put(v, d) : mib_get_status(rc, false);
}

template <typename Kind, vltr_rc_t (*Set)(mib_service_t*, typename Kind::type)>
UINT scalar_set(ULONG, NX_SNMP_OBJECT_DATA* d) {
    mib_service_t* s = service();
    if (!s) return NX_SNMP_ERROR_GENERAL;
    typename Kind::type v{};
    UINT taken = Kind::take(d, v);
    return taken != NX_SUCCESS ? taken : mib_set_status(Set(s, v));
}

template <typename Kind, vltr_rc_t (*Get)(mib_service_t*, int, typename Kind::type*)>
UINT column_get(ULONG key, NX_SNMP_OBJECT_DATA* d) {
    mib_service_t* s = service();
    if (!s) return NX_SNMP_ERROR_GENERAL;
    typename Kind::type v{};
    vltr_rc_t rc = Get(s, int(key), &v);
    return rc == VLTR_OK ? Kind::put(v, d) : mib_get_status(rc, true);
}

template <typename Kind, vltr_rc_t (*Set)(mib_service_t*, int, typename Kind::type)>
UINT column_set(ULONG key, NX_SNMP_OBJECT_DATA* d) {
    mib_service_t* s = service();
    if (!s) return NX_SNMP_ERROR_GENERAL;
    typename Kind::type v{};
    UINT taken = Kind::take(d, v);
    return taken != NX_SUCCESS ? taken : mib_set_status(Set(s, int(key), v));
}

// A save status's Set writes its module's file in the kit's agent thread, which the file system
// must know: the thread registers before its first save.
template <vltr_rc_t (*Set)(mib_service_t*, mib_ConfigSaveStatus_t)>
UINT save_status_set(ULONG key, NX_SNMP_OBJECT_DATA* d) {
    static TX_THREAD* registered = nullptr;
    TX_THREAD* self = tx_thread_identify();
    if (self != registered && snmp_agent_fs_enable) {
        int rc = snmp_agent_fs_enable();
        if (rc != 0) {
            VLTR_LOG(LOG_ERR, "Failed to enable FS access (rv=%d)", rc);
            return NX_SNMP_ERROR_GENERAL;
        }
        registered = self;
    }
    return scalar_set<Enum<mib_ConfigSaveStatus_t>, Set>(key, d);
}

UINT get_sysDescr(ULONG, NX_SNMP_OBJECT_DATA* d) {
    mib_service_t* s = service();
    if (!s) return NX_SNMP_ERROR_GENERAL;
    char text[256] = {};
    size_t size = sizeof text;
    vltr_rc_t rc = mib_get_sysDescr(s, text, &size);
    return rc == VLTR_OK ? nx_snmp_object_string_get(text, d) : mib_get_status(rc, false);
}

UINT get_ifPhysAddress(ULONG key, NX_SNMP_OBJECT_DATA* d) {
    mib_service_t* s = service();
    if (!s) return NX_SNMP_ERROR_GENERAL;
    eui48_t mac{};
    vltr_rc_t rc = mib_get_ifPhysAddress(s, int(key), &mac);
    return rc == VLTR_OK ? nx_snmp_object_octet_string_get(mac.octets, d, sizeof mac.octets) : mib_get_status(rc, true);
}

using LogMode = Enum<mib_vcaLogMode_t>;
using SaveStatus = Enum<mib_ConfigSaveStatus_t>;

const MIB_ENTRY snmpv2_mib[] = {
    {"1.3.6.1.2.1.1.1", 0, get_sysDescr, nullptr},
    {"1.3.6.1.2.1.1.2", 0, vlt_snmp_object_end_of_mib, nullptr},
    {nullptr, 0, nullptr, nullptr},
};

const MIB_ENTRY if_mib[] = {
    {"1.3.6.1.2.1.2.2.1.6", 20, get_ifPhysAddress, nullptr},
    {"1.3.6.1.2.1.2.2.1.7", 0, vlt_snmp_object_end_of_mib, nullptr},
    {nullptr, 0, nullptr, nullptr},
};

const MIB_ENTRY vca_mib[] = {
    {"1.3.6.1.4.1.99917.1.5.3", 0, scalar_get<LogMode, mib_get_vcaLogMode>, scalar_set<LogMode, mib_set_vcaLogMode>},
    {"1.3.6.1.4.1.99917.1.5.4.1.1", 2, column_get<Gauge<>, mib_get_vcaTxPeriod>, column_set<Gauge<>, mib_set_vcaTxPeriod>},
    {"1.3.6.1.4.1.99917.1.5.4.1.2", 2, column_get<Gauge<>, mib_get_vcaFrameLen>, column_set<Gauge<>, mib_set_vcaFrameLen>},
    {"1.3.6.1.4.1.99917.1.5.4.1.3", 2, column_get<Truth, mib_get_vcaTxEnabled>, column_set<Truth, mib_set_vcaTxEnabled>},
    {"1.3.6.1.4.1.99917.1.5.5", 0, scalar_get<SaveStatus, mib_get_vcaConfigSaveStatus>,
     scalar_set<SaveStatus, mib_set_vcaConfigSaveStatus>},
    {"1.3.6.1.4.1.99917.1.5.6", 0, vlt_snmp_object_end_of_mib, nullptr},
    {nullptr, 0, nullptr, nullptr},
};

#define NAV "1.3.6.1.4.1.99917.1.6"
// Scalar rows: read-write, and read-only.
#define NAV_RW(arcs, Kind, variable) \
    {NAV arcs, 0, scalar_get<Kind, mib_get_##variable>, scalar_set<Kind, mib_set_##variable>}
#define NAV_R(arcs, Kind, variable) {NAV arcs, 0, scalar_get<Kind, mib_get_##variable>, nullptr}

const MIB_ENTRY nav_mib[] = {
    NAV_RW(".2", Truth, navFixAvailable),
    NAV_RW(".3", Enum<mib_navDataSource_t>, navDataSource),
    NAV_RW(".4", Gauge<uint16_t>, navGpsdServerPort),
    NAV_R(".5", Enum<mib_InetAddressType_t>, navGpsdServerIpAddressType),
    NAV_RW(".6", IpAddress, navGpsdServerIpAddressIPv4),
    NAV_RW(".7.1", Truth, navSysTimeUpdateEnabled),
    NAV_RW(".7.2", Truth, navSysTimePpsSyncEnabled),
    NAV_RW(".7.3", Enum<mib_navSysTimeStatus_t>, navSysTimeStatus),
    NAV_RW(".7.4", Integer<int32_t>, navSysTimeLeapSeconds),
    NAV_R(".7.5", Counter, navSysTimePpsCnt),
    NAV_RW(".7.6", Enum<mib_navSysTimeAccuracy_t>, navSysTimeAccuracy),
    {NAV ".8", 0, scalar_get<SaveStatus, mib_get_navConfigSaveStatus>, save_status_set<mib_set_navConfigSaveStatus>},
    NAV_RW(".9", Integer<uint16_t>, navGnssInputDeviceIndex),
    NAV_RW(".10.1", Gauge<>, navGpsSatelliteCnt),
    NAV_RW(".10.2", Gauge<>, navGlonassSatelliteCnt),
    NAV_R(".11.1", Counter, navGnssRxBytesCnt),
    NAV_R(".11.2", Counter, navGnssRxNmeaSentencesCnt),
    NAV_R(".11.3", Counter, navGnssTxBytesCnt),
    NAV_R(".11.4", Counter, navGnssTxNmeaSentencesCnt),
    NAV_R(".11.5", Counter, navGnssRxNmeaSentencesErrorCnt),
    NAV_R(".11.6", Counter, navGnssTxNmeaSentencesErrorCnt),
    NAV_R(".12", Enum<mib_AntennaStatus_t>, navGnssAntennaStatus),
    NAV_RW(".13.1", Integer<int32_t>, navGnssAntennaOffsetX),
    NAV_RW(".13.2", Integer<int32_t>, navGnssAntennaOffsetY),
    NAV_RW(".13.3", Integer<int32_t>, navGnssAntennaOffsetZ),
    {NAV ".14", 0, vlt_snmp_object_end_of_mib, nullptr},
    {nullptr, 0, nullptr, nullptr},
};

#undef NAV_R
#undef NAV_RW
#undef NAV

#define RSVC "1.3.6.1.4.1.99917.1.7"
// The forwarding table's columns: rows 1 and 2 registered, SNMP instance n is the daemon's row n.
#define RSVC_COLUMN(arcs, Kind, variable) \
    {RSVC arcs, 2, column_get<Kind, mib_get_##variable>, column_set<Kind, mib_set_##variable>}
#define RSVC_SCALAR(arcs, Kind, variable) \
    {RSVC arcs, 0, scalar_get<Kind, mib_get_##variable>, scalar_set<Kind, mib_set_##variable>}

const MIB_ENTRY rsvc_mib[] = {
    RSVC_SCALAR(".2.1", IpAddress, rsvcDefaultDestIpAddressIPv4),
    RSVC_COLUMN(".3.2.1.2", Enum<mib_RowStatus_t>, rsvcWlanFwdRowStatus),
    RSVC_COLUMN(".3.2.1.3", Gauge<uint16_t>, rsvcWlanFwdDestPortNumber),
    RSVC_COLUMN(".3.2.1.4", Integer<int32_t>, rsvcWlanFwdIfIndex),
    RSVC_COLUMN(".3.2.1.5", Enum<mib_rsvcWlanFwdFrameType_t>, rsvcWlanFwdFrameType),
    RSVC_COLUMN(".3.2.1.6", Counter64, rsvcWlanFwdProtocolId),
    RSVC_SCALAR(".3.3.1", Truth, rsvcWlanBridgeEnabled),
    RSVC_SCALAR(".3.3.2", Integer<int32_t>, rsvcWlanBridgeIfIndex),
    RSVC_SCALAR(".3.3.3", Integer<int32_t>, rsvcWlanBridgeVlanId),
    {RSVC ".3.3.4", 0, vlt_snmp_object_end_of_mib, nullptr},
    {nullptr, 0, nullptr, nullptr},
};

#undef RSVC_SCALAR
#undef RSVC_COLUMN
#undef RSVC

}  // namespace

int (*snmp_agent_fs_enable)();

// The WLAN group (1.3.6.1.4.1.99917.1.1) joins between the interfaces and VCA with the radio's
// MIB adapter.
const MIB_ENTRY* const mib_list[] = {snmpv2_mib, if_mib, vca_mib, nav_mib, rsvc_mib, nullptr};
