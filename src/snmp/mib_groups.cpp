// The group tables of the MIB (system, interfaces, VCA, navigation, remote service; the WLAN
// group has its own file) and the list of groups in OID order.

#include <cstring>

#include "navigation/nav_mib.h"
#include "rsvc/rsvc_mib.h"
#include "snmp/mib_handlers.h"
#include "snmp/mib_system.h"
#include "zwb/zorvek_wave_bridge.h"

namespace {

using namespace mib_handlers;

// Ties each OID of the MIB to the handlers that answer it. A dispatcher picks the first group
// whose end marker, the row before the null row, lies after the request, then a row by its OID;
// the row's handler calls the accessor and converts the value. Size 0 marks a scalar, size n a
// column whose keys 1 to n GETNEXT tries in turn. So rows must stand in ascending OID order, and
// each marker must lie after everything its group answers.
UINT get_sysDescr(ULONG, NX_SNMP_OBJECT_DATA* d) {
    mib_service_t* s = service();
    if (!s) return NX_SNMP_ERROR_GENERAL;
    // Written out instead of using scalar_get because the accessor fills a buffer and takes its
    // size. A longer description arrives cut to 255 characters and the terminator.
    char text[256] = {};
    size_t size = sizeof text;
    vltr_rc_t rc = mib_get_sysDescr(s, text, &size);
    // With false, a not-found code becomes a general error, since a scalar has no rows to be
    // missing.
    return rc == VLTR_OK ? nx_snmp_object_string_get(text, d) : mib_get_status(rc, false);
}

using LogMode = Enum<mib_vcaLogMode_t>;
using SaveStatus = Enum<mib_ConfigSaveStatus_t>;

// A GETNEXT at 1.3.6.1.2.1.1.1 finds nothing further before the marker and goes on into if_mib.
const MIB_ENTRY snmpv2_mib[] = {
    {"1.3.6.1.2.1.1.1", 0, get_sysDescr, nullptr},
    {"1.3.6.1.2.1.1.2", 0, vlt_snmp_object_end_of_mib, nullptr},
    {nullptr, 0, nullptr, nullptr},
};

// GETNEXT tries keys 1 to 20, but the accessor knows 1, 2 and 20 at most; it refuses 3 to 19 as
// not supported, which becomes a bad value and is skipped.
const MIB_ENTRY if_mib[] = {
    {"1.3.6.1.2.1.2.2.1.6", 20, column_get<MacAddress, mib_get_ifPhysAddress>, nullptr},
    {"1.3.6.1.2.1.2.2.1.7", 0, vlt_snmp_object_end_of_mib, nullptr},
    {nullptr, 0, nullptr, nullptr},
};

// The size 2 bounds GETNEXT only: GET and SET hand the request's last arc to the accessor as the
// interface index, whatever its value.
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

// Joined to the row's arcs as adjacent string literals, so these must begin with a dot: NAV ".7.1"
// is 1.3.6.1.4.1.99917.1.6.7.1.
#define NAV "1.3.6.1.4.1.99917.1.6"
// Scalar rows: read-write, and read-only.
#define NAV_RW(arcs, Kind, variable) \
    {NAV arcs, 0, scalar_get<Kind, mib_get_##variable>, scalar_set<Kind, mib_set_##variable>}
// Counter rows need this form, because Counter has a null Take and cannot serve a setter. A SET on
// such a row answers no such name.
#define NAV_R(arcs, Kind, variable) {NAV arcs, 0, scalar_get<Kind, mib_get_##variable>, nullptr}

using LeapSeconds = Bounded<int32_t, NAV_LEAP_SECONDS_MIN, NAV_LEAP_SECONDS_MAX>;
using AntennaOffset = Bounded<int32_t, -NAV_ANTENNA_OFFSET_MAX_CM, NAV_ANTENNA_OFFSET_MAX_CM>;
using SysTimeStatus = OneOf<mib_navSysTimeStatus_t, MIB_navSysTimeStatus_notSet, MIB_navSysTimeStatus_set>;
using SysTimeAccuracy = OneOf<mib_navSysTimeAccuracy_t, MIB_navSysTimeAccuracy_milliSec1, MIB_navSysTimeAccuracy_second1,
                              MIB_navSysTimeAccuracy_second10, MIB_navSysTimeAccuracy_secondGreater10,
                              MIB_navSysTimeAccuracy_notKnown>;

// Arcs sort as numbers, so .10.1 follows .9. The save status row has its own setter, which
// registers the agent thread with the file system before the save.
const MIB_ENTRY nav_mib[] = {
    NAV_RW(".2", Truth, navFixAvailable),
    NAV_RW(".3", Enum<mib_navDataSource_t>, navDataSource),
    NAV_RW(".4", Gauge<uint16_t>, navGpsdServerPort),
    NAV_R(".5", Enum<mib_InetAddressType_t>, navGpsdServerIpAddressType),
    NAV_RW(".6", IpAddress, navGpsdServerIpAddressIPv4),
    NAV_RW(".7.1", Truth, navSysTimeUpdateEnabled),
    NAV_RW(".7.2", Truth, navSysTimePpsSyncEnabled),
    NAV_RW(".7.3", SysTimeStatus, navSysTimeStatus),
    NAV_RW(".7.4", LeapSeconds, navSysTimeLeapSeconds),
    NAV_R(".7.5", Counter, navSysTimePpsCnt),
    NAV_RW(".7.6", SysTimeAccuracy, navSysTimeAccuracy),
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
    NAV_RW(".13.1", AntennaOffset, navGnssAntennaOffsetX),
    NAV_RW(".13.2", AntennaOffset, navGnssAntennaOffsetY),
    NAV_RW(".13.3", AntennaOffset, navGnssAntennaOffsetZ),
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
// Size 0 makes GETNEXT call the getter once, with key 0, which scalar_get ignores.
#define RSVC_SCALAR(arcs, Kind, variable) \
    {RSVC arcs, 0, scalar_get<Kind, mib_get_##variable>, scalar_set<Kind, mib_set_##variable>}

// GETNEXT walks column by column: after .3.2.1.2.2 it tries .3.2.1.3.1. A forwarding row whose
// getter answers not found becomes no such row and is skipped, so the walk continues.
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

// Null until set from elsewhere; save_status_set then saves without registering. When set, it must
// return 0 for success, as another value makes the SET fail before anything is saved.
int (*snmp_agent_fs_enable)();

// The order matters: were nav_mib ahead of vca_mib, a request for 1.3.6.1.4.1.99917.1.5.3 would
// already lie before nav's marker .6.14 and find no row there. The null ends the dispatchers'
// loops.
const MIB_ENTRY* const mib_list[] = {snmpv2_mib, if_mib, wlan_mib, vca_mib, nav_mib, rsvc_mib, nullptr};
