// The SNMP agent's object operations: values into and out of the object data, and the OID
// comparison and copy the dispatchers use.

#include <cstring>

#include "nxd_snmp.h"

namespace {

// Leaves the octet string fields alone; the string getter fills those itself.
void put(NX_SNMP_OBJECT_DATA* d, UINT type, LONG msw, LONG lsw) {
    d->nx_snmp_object_data_type = type;
    d->nx_snmp_object_data_msw = msw;
    d->nx_snmp_object_data_lsw = lsw;
}

// Reads one decimal arc; false at the end of the text.
bool arc(const UCHAR*& p, unsigned long long& out) {
    if (*p == '\0') return false;
    out = 0;
    while (*p >= '0' && *p <= '9') out = out * 10 + (*p++ - '0');
    if (*p == '.') ++p;
    return true;
}

}  // namespace

// The getters share one pattern: refuse null pointers, then store the value together with its
// type, which the matching setter later checks.
UINT nx_snmp_object_integer_get(VOID* source, NX_SNMP_OBJECT_DATA* d) {
    if (!source || !d) return NX_PTR_ERROR;
    put(d, NX_SNMP_ANS1_INTEGER, 0, *static_cast<LONG*>(source));
    return NX_SUCCESS;
}

// The type is checked before the write, so a value of the wrong type leaves the destination
// untouched. The other setters do the same.
UINT nx_snmp_object_integer_set(VOID* destination, NX_SNMP_OBJECT_DATA* d) {
    if (!destination || !d) return NX_PTR_ERROR;
    if (d->nx_snmp_object_data_type != NX_SNMP_ANS1_INTEGER) return NX_SNMP_ERROR_WRONGTYPE;
    *static_cast<LONG*>(destination) = d->nx_snmp_object_data_lsw;
    return NX_SUCCESS;
}

UINT nx_snmp_object_gauge_get(VOID* source, NX_SNMP_OBJECT_DATA* d) {
    if (!source || !d) return NX_PTR_ERROR;
    // The mask keeps the low 32 bits where ULONG is wider than that.
    put(d, NX_SNMP_ANS1_GAUGE, 0, LONG(*static_cast<ULONG*>(source) & 0xFFFFFFFFu));
    return NX_SUCCESS;
}

UINT nx_snmp_object_gauge_set(VOID* destination, NX_SNMP_OBJECT_DATA* d) {
    if (!destination || !d) return NX_PTR_ERROR;
    if (d->nx_snmp_object_data_type != NX_SNMP_ANS1_GAUGE) return NX_SNMP_ERROR_WRONGTYPE;
    *static_cast<ULONG*>(destination) = ULONG(d->nx_snmp_object_data_lsw);
    return NX_SUCCESS;
}

UINT nx_snmp_object_counter_get(VOID* source, NX_SNMP_OBJECT_DATA* d) {
    if (!source || !d) return NX_PTR_ERROR;
    put(d, NX_SNMP_ANS1_COUNTER, 0, LONG(*static_cast<ULONG*>(source) & 0xFFFFFFFFu));
    return NX_SUCCESS;
}

UINT nx_snmp_object_counter64_get(VOID* source, NX_SNMP_OBJECT_DATA* d) {
    if (!source || !d) return NX_PTR_ERROR;
    ULONG64 v = *static_cast<ULONG64*>(source);
    // The value is split into two 32-bit halves: 0x180000000 gives msw 1 and lsw 0x80000000. The
    // setter joins them again.
    put(d, NX_SNMP_ANS1_COUNTER64, LONG(v >> 32), LONG(v & 0xFFFFFFFFu));
    return NX_SUCCESS;
}

// Each half goes through uint32_t before it is widened. Otherwise a low half with its top bit set
// could be sign-extended and overwrite the high half with ones.
UINT nx_snmp_object_counter64_set(VOID* destination, NX_SNMP_OBJECT_DATA* d) {
    if (!destination || !d) return NX_PTR_ERROR;
    if (d->nx_snmp_object_data_type != NX_SNMP_ANS1_COUNTER64) return NX_SNMP_ERROR_WRONGTYPE;
    *static_cast<ULONG64*>(destination) =
        ULONG64(uint32_t(d->nx_snmp_object_data_msw)) << 32 | uint32_t(d->nx_snmp_object_data_lsw);
    return NX_SUCCESS;
}

UINT nx_snmp_object_ip_address_get(VOID* source, NX_SNMP_OBJECT_DATA* d) {
    if (!source || !d) return NX_PTR_ERROR;
    put(d, NX_SNMP_ANS1_IP_ADDRESS, 0, LONG(*static_cast<ULONG*>(source) & 0xFFFFFFFFu));
    return NX_SUCCESS;
}

UINT nx_snmp_object_ip_address_set(VOID* destination, NX_SNMP_OBJECT_DATA* d) {
    if (!destination || !d) return NX_PTR_ERROR;
    if (d->nx_snmp_object_data_type != NX_SNMP_ANS1_IP_ADDRESS) return NX_SNMP_ERROR_WRONGTYPE;
    *static_cast<ULONG*>(destination) = ULONG(d->nx_snmp_object_data_lsw) & 0xFFFFFFFFu;
    return NX_SUCCESS;
}

// `source` must have `length` readable bytes. The limit is tested before the object data is
// touched, so a size error leaves it unchanged.
UINT nx_snmp_object_octet_string_get(VOID* source, NX_SNMP_OBJECT_DATA* d, UINT length) {
    if (!source || !d) return NX_PTR_ERROR;
    if (length > NX_SNMP_MAX_OCTET_STRING) return NX_SIZE_ERROR;
    put(d, NX_SNMP_ANS1_OCTET_STRING, 0, 0);
    std::memcpy(d->nx_snmp_object_octet_string, source, length);
    d->nx_snmp_object_octet_string_size = length;
    return NX_SUCCESS;
}

// The destination needs room for the stored size, up to NX_SNMP_MAX_OCTET_STRING. No terminator is
// added, so the length has to be taken from the object data.
UINT nx_snmp_object_octet_string_set(VOID* destination, NX_SNMP_OBJECT_DATA* d) {
    if (!destination || !d) return NX_PTR_ERROR;
    if (d->nx_snmp_object_data_type != NX_SNMP_ANS1_OCTET_STRING) return NX_SNMP_ERROR_WRONGTYPE;
    std::memcpy(destination, d->nx_snmp_object_octet_string,
                std::min<size_t>(d->nx_snmp_object_octet_string_size, NX_SNMP_MAX_OCTET_STRING));
    return NX_SUCCESS;
}

// `source` is checked here because strnlen reads it; `d` is checked by the call below. Text longer
// than the limit is cut to it, so the size error cannot arise, and the NUL is not counted.
UINT nx_snmp_object_string_get(VOID* source, NX_SNMP_OBJECT_DATA* d) {
    if (!source) return NX_PTR_ERROR;
    return nx_snmp_object_octet_string_get(source, d, UINT(strnlen(static_cast<char*>(source), NX_SNMP_MAX_OCTET_STRING)));
}

// Stores only the end marker as the type, with a zero value. The first argument is ignored and may
// be null.
UINT nx_snmp_object_end_of_mib(VOID*, NX_SNMP_OBJECT_DATA* d) {
    if (!d) return NX_PTR_ERROR;
    put(d, NX_SNMP_ANS1_END_OF_MIB_VIEW, 0, 0);
    return NX_SUCCESS;
}

UINT nx_snmp_object_compare(const UCHAR* requested, const UCHAR* reference) {
    if (!requested || !reference) return NX_PTR_ERROR;
    size_t n = std::strlen(reinterpret_cast<const char*>(reference));
    if (std::strncmp(reinterpret_cast<const char*>(requested), reinterpret_cast<const char*>(reference), n) == 0)
        return NX_SUCCESS;   // the reference is a prefix of the text asked for
    const UCHAR* r = requested;
    const UCHAR* o = reference;
    // Arcs are compared as numbers, since text order would put "1.3.10" before "1.3.9". Asked for
    // 1.3.9 against 1.3.10, the third arcs give 9 < 10, so the reference lies ahead and the result
    // is NX_SNMP_NEXT_ENTRY.
    for (;;) {
        unsigned long long a = 0, b = 0;
        bool more_r = arc(r, a), more_o = arc(o, b);
        // Text that runs out first sorts before its extensions: 1.3 against 1.3.6 gives
        // NX_SNMP_NEXT_ENTRY.
        if (!more_r) return more_o ? NX_SNMP_NEXT_ENTRY : NX_SUCCESS;
        if (!more_o) return NX_SNMP_AFTER_ENTRY;
        if (a != b) return a < b ? NX_SNMP_NEXT_ENTRY : NX_SNMP_AFTER_ENTRY;
    }
}

// Returns the length copied without the NUL, and 0 for a null pointer or empty source. Longer text
// is cut to NX_SNMP_MAX_OID_TEXT - 1 characters, so a destination of NX_SNMP_MAX_OID_TEXT bytes is
// enough.
UINT nx_snmp_object_copy(const UCHAR* source, UCHAR* destination) {
    if (!source || !destination) return 0;
    size_t n = strnlen(reinterpret_cast<const char*>(source), NX_SNMP_MAX_OID_TEXT - 1);
    // memmove allows the two buffers to overlap or be the same.
    std::memmove(destination, source, n);
    destination[n] = '\0';
    return UINT(n);
}
