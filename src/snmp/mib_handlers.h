// Value kinds and handler templates of the SNMP group tables: each handler takes the MIB service
// handle, calls its accessor and maps the accessor's code; each kind converts between the
// accessor's type and the object data and refuses what the accessor's type cannot hold.
#pragma once

#include <array>
#include <cstring>
#include <type_traits>
#include <utility>

#include "mibconf/mib_service.h"
#include "mibconf/mib_types.h"
#include "snmp/snmp_agent.h"
#include "tarvel/log/log.h"
#include "tx_api.h"

namespace mib_handlers {

inline mib_service_t* service() {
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

// An enumeration of which only Values are: others are refused (wrong value) before the accessor.
template <typename E, E... Values>
struct OneOf : Enum<E> {
    static UINT take(NX_SNMP_OBJECT_DATA* d, E& v) {
        E t{};
        UINT rc = Enum<E>::take(d, t);
        if (rc != NX_SUCCESS) return rc;
        if (((t != Values) && ...)) return NX_SNMP_ERROR_WRONGVALUE;
        v = t;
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

// An INTEGER that only Low..High can be: others are refused (wrong value) before the accessor.
template <typename T, T Low, T High>
struct Bounded : Integer<T> {
    static UINT take(NX_SNMP_OBJECT_DATA* d, T& v) {
        T t{};
        UINT rc = Integer<T>::take(d, t);
        if (rc != NX_SUCCESS) return rc;
        if (t < Low || t > High) return NX_SNMP_ERROR_WRONGVALUE;
        v = t;
        return NX_SUCCESS;
    }
};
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

// An OCTET STRING's octets into out: a value of another type is refused (wrong type), one whose
// length lies outside least..N answers wrong length.
template <size_t N>
UINT take_octets(NX_SNMP_OBJECT_DATA* d, std::array<UCHAR, N>& out, size_t least, size_t& size) {
    const bool octets = d->nx_snmp_object_data_type == NX_SNMP_ANS1_OCTET_STRING;
    if (octets && d->nx_snmp_object_octet_string_size > N) return NX_SNMP_ERROR_WRONGLENGTH;
    UINT rc = nx_snmp_object_octet_string_set(out.data(), d);
    if (rc != NX_SUCCESS) return rc;
    size = d->nx_snmp_object_octet_string_size;
    return size < least ? NX_SNMP_ERROR_WRONGLENGTH : NX_SUCCESS;
}

// A MAC address: exactly six octets in address order.
struct MacAddress {
    using type = eui48_t;
    static UINT put(type v, NX_SNMP_OBJECT_DATA* d) { return nx_snmp_object_octet_string_get(v.octets, d, sizeof v.octets); }
    static UINT take(NX_SNMP_OBJECT_DATA* d, type& v) {
        std::array<UCHAR, sizeof v.octets> octets{};
        size_t size = 0;
        UINT rc = take_octets(d, octets, octets.size(), size);
        if (rc == NX_SUCCESS) std::memcpy(v.octets, octets.data(), octets.size());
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

// A column's setter takes the value, or (for an address) a pointer to it.
template <typename Kind, auto Set>
UINT column_set(ULONG key, NX_SNMP_OBJECT_DATA* d) {
    mib_service_t* s = service();
    if (!s) return NX_SNMP_ERROR_GENERAL;
    typename Kind::type v{};
    UINT taken = Kind::take(d, v);
    if (taken != NX_SUCCESS) return taken;
    if constexpr (std::is_invocable_v<decltype(Set), mib_service_t*, int, const typename Kind::type*>)
        return mib_set_status(Set(s, int(key), &v));
    else
        return mib_set_status(Set(s, int(key), v));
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

}  // namespace mib_handlers

// The WLAN group (1.3.6.1.4.1.99917.1.1), over the radio's WLAN MIB adapter.
extern const MIB_ENTRY wlan_mib[];
