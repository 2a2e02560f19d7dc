// The group tables of the MIB that stand so far (system, interfaces, VCA) and their handlers.
// Each handler takes the MIB service handle, calls its accessor and maps the accessor's code.

#include <cstring>

#include "snmp/mib_system.h"
#include "snmp/snmp_agent.h"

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

struct Gauge {
    using type = uint32_t;
    static UINT put(type v, NX_SNMP_OBJECT_DATA* d) {
        ULONG t = v;
        return nx_snmp_object_gauge_get(&t, d);
    }
    static UINT take(NX_SNMP_OBJECT_DATA* d, type& v) {
        ULONG t = 0;
        UINT rc = nx_snmp_object_gauge_set(&t, d);
        v = uint32_t(t);
        return rc;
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
    {"1.3.6.1.4.1.99917.1.5.4.1.1", 2, column_get<Gauge, mib_get_vcaTxPeriod>, column_set<Gauge, mib_set_vcaTxPeriod>},
    {"1.3.6.1.4.1.99917.1.5.4.1.2", 2, column_get<Gauge, mib_get_vcaFrameLen>, column_set<Gauge, mib_set_vcaFrameLen>},
    {"1.3.6.1.4.1.99917.1.5.4.1.3", 2, column_get<Truth, mib_get_vcaTxEnabled>, column_set<Truth, mib_set_vcaTxEnabled>},
    {"1.3.6.1.4.1.99917.1.5.5", 0, scalar_get<SaveStatus, mib_get_vcaConfigSaveStatus>,
     scalar_set<SaveStatus, mib_set_vcaConfigSaveStatus>},
    {"1.3.6.1.4.1.99917.1.5.6", 0, vlt_snmp_object_end_of_mib, nullptr},
    {nullptr, 0, nullptr, nullptr},
};

}  // namespace

// The WLAN group (1.3.6.1.4.1.99917.1.1) joins between the interfaces and VCA with the radio's
// MIB adapter, the navigation group (.1.6) after VCA with the navigation MIB.
const MIB_ENTRY* const mib_list[] = {snmpv2_mib, if_mib, vca_mib, nullptr};
