// The GET, GETNEXT and SET dispatchers over the MIB's group tables.
//
// OIDs are compared arc by arc; a row matches a request that is its OID or continues it at an
// arc boundary (so 1.3.6.1.2.1.1.10 never matches the row 1.3.6.1.2.1.1.1). A GETNEXT goes on
// through the following groups and reaches the end of the MIB view only after the last; rows
// the accessor does not know (status 3 or 78) are skipped. A SET that names no writable object
// logs why, at most once a second per line (anyone with the community could fill the log), with
// the count of the lines left out since the one before.

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "snmp/snmp_agent.h"
#include "tarvel/log/log.h"
#include "tx_api.h"

namespace {

struct Arcs {
    std::array<uint32_t, NX_SNMP_MAX_OID_ARCS> a{};
    size_t n = 0;
};

bool parse(const char* text, Arcs& out) {
    out.n = 0;
    if (*text == '.') ++text;
    while (*text) {
        if (*text < '0' || *text > '9' || out.n == out.a.size()) return false;
        char* end = nullptr;
        unsigned long long v = std::strtoull(text, &end, 10);
        if (v > 0xFFFFFFFFull || (*end != '.' && *end != '\0')) return false;
        out.a[out.n++] = uint32_t(v);
        text = *end == '.' ? end + 1 : end;
    }
    return out.n > 0;
}

// -1, 0 or 1; a prefix comes before what continues it.
int compare(const Arcs& x, const Arcs& y) {
    for (size_t i = 0; i < x.n && i < y.n; ++i)
        if (x.a[i] != y.a[i]) return x.a[i] < y.a[i] ? -1 : 1;
    return x.n == y.n ? 0 : x.n < y.n ? -1 : 1;
}

bool is_prefix(const Arcs& p, const Arcs& x) { return p.n <= x.n && std::equal(p.a.begin(), p.a.begin() + p.n, x.a.begin()); }

bool row_oid(const MIB_ENTRY& row, Arcs& out) { return parse(row.object_name, out); }

bool is_marker(const MIB_ENTRY* row) { return row[1].object_name == nullptr; }

// The first group whose end marker lies after r; -1 when none does.
int find_group(const MIB_ENTRY* const* list, const Arcs& r) {
    for (int g = 0; list[g]; ++g) {
        const MIB_ENTRY* row = list[g];
        while (!is_marker(row)) ++row;
        Arcs marker;
        if (row_oid(*row, marker) && compare(marker, r) > 0) return g;
    }
    return -1;
}

// The row of group g that r names, or null.
const MIB_ENTRY* find_row(const MIB_ENTRY* group, const Arcs& r, Arcs& o) {
    for (const MIB_ENTRY* row = group; row->object_name; ++row)
        if (row_oid(*row, o) && is_prefix(o, r)) return row;
    return nullptr;
}

ULONG row_key(const Arcs& o, const Arcs& r) {
    if (o.a[o.n - 1] == 0) return 0;
    return r.n > o.n ? r.a[r.n - 1] : 1;
}

void write_oid(UCHAR* out, const char* name, uint64_t row) {
    if (row == 0) {
        nx_snmp_object_copy(reinterpret_cast<const UCHAR*>(name), out);
        return;
    }
    std::snprintf(reinterpret_cast<char*>(out), NX_SNMP_MAX_OID_TEXT, "%s.%llu", name, static_cast<unsigned long long>(row));
}

// One log line that goes out at most once a second; the next one after a pause says how many
// were left out meanwhile. Used from the agent's thread only.
class LimitedLine {
public:
    explicit LimitedLine(const char* text) : text_(text) {}

    void log(const char* func) {
        const ULONG now = tx_time_get();
        if (logged_ && now - last_ < kSecond) {
            ++left_out_;
            return;
        }
        if (left_out_)
            VLTR_LOG_AT(LOG_ERR, vltr_basename(__FILE__), func, "%s (%lu more left out)", text_, left_out_);
        else
            VLTR_LOG_AT(LOG_ERR, vltr_basename(__FILE__), func, "%s", text_);
        logged_ = true;
        last_ = now;
        left_out_ = 0;
    }

private:
    static constexpr ULONG kSecond = 2000;   // ticks
    const char* text_;
    bool logged_ = false;
    ULONG last_ = 0;
    unsigned long left_out_ = 0;
};

LimitedLine no_set_function("NO SET FUNCTION!");
LimitedLine no_such_name("NO SUCH NAME!");

bool skipped(UINT status) { return status == NX_SNMP_ERROR_BADVALUE || status == NX_SNMP_ERROR_NOSUCHROW; }

enum class Step { answered, next_row, next_group };

// One GETNEXT step at a row: the answer, or where to go on.
Step next_at(const MIB_ENTRY& row, const Arcs& r, UCHAR* oid, NX_SNMP_OBJECT_DATA* data, UINT& status) {
    Arcs o;
    if (!row_oid(row, o)) return Step::next_row;
    uint64_t k = 0;
    if (compare(r, o) >= 0) {
        if (row.table_size == 0 || !is_prefix(o, r)) return Step::next_row;
        if (r.n > o.n) k = r.a[o.n];
    }
    uint64_t last = row.table_size == 0 ? 1 : uint64_t(row.table_size);
    if (!row.object_get_callback) return Step::next_row;
    for (; k < last; ++k) {
        write_oid(oid, row.object_name, row.table_size == 0 ? 0 : k + 1);
        data->nx_snmp_object_data_type = NX_SNMP_ANS1_NULL;
        status = row.object_get_callback(ULONG(row.table_size == 0 ? 0 : k + 1), data);
        if (data->nx_snmp_object_data_type == NX_SNMP_ANS1_END_OF_MIB_VIEW) return Step::next_group;
        if (!skipped(status)) return Step::answered;
    }
    return Step::next_row;
}

}  // namespace

UINT mib_dispatch_get(const MIB_ENTRY* const* list, UCHAR* oid, NX_SNMP_OBJECT_DATA* data) {
    Arcs r, o;
    if (!parse(reinterpret_cast<char*>(oid), r)) return NX_SNMP_ERROR_NOSUCHNAME;
    int g = find_group(list, r);
    const MIB_ENTRY* row = g < 0 ? nullptr : find_row(list[g], r, o);
    if (!row) return NX_SNMP_ERROR_NOSUCHNAME;
    if (!row->object_get_callback) {
        VLTR_LOG(LOG_ERR, "NO GET FUNCTION!");
        return NX_SNMP_ERROR_NOACCESS;
    }
    return row->object_get_callback(row_key(o, r), data);
}

UINT mib_dispatch_set(const MIB_ENTRY* const* list, UCHAR* oid, NX_SNMP_OBJECT_DATA* data) {
    Arcs r, o;
    const MIB_ENTRY* row = nullptr;
    if (parse(reinterpret_cast<char*>(oid), r)) {
        int g = find_group(list, r);
        row = g < 0 ? nullptr : find_row(list[g], r, o);
    }
    if (row && !row->object_set_callback) no_set_function.log(__func__);
    if (!row || !row->object_set_callback) {
        no_such_name.log(__func__);
        return NX_SNMP_ERROR_NOSUCHNAME;
    }
    return row->object_set_callback(row_key(o, r), data);
}

UINT mib_dispatch_getnext(const MIB_ENTRY* const* list, UCHAR* oid, NX_SNMP_OBJECT_DATA* data) {
    Arcs r;
    if (!parse(reinterpret_cast<char*>(oid), r)) return NX_SNMP_ERROR_NOSUCHNAME;
    int first = find_group(list, r);
    for (int g = first; g >= 0 && list[g]; ++g) {
        for (const MIB_ENTRY* row = list[g]; !is_marker(row); ++row) {
            UINT status = 0;
            Step step = next_at(*row, r, oid, data, status);
            if (step == Step::answered) return status;
            if (step == Step::next_group) break;
        }
    }
    // Past the last group: the end of the view, under the OID asked for.
    char asked[NX_SNMP_MAX_OID_TEXT];
    size_t pos = 0;
    for (size_t i = 0; i < r.n; ++i)
        pos += size_t(std::snprintf(asked + pos, sizeof asked - pos, i ? ".%u" : "%u", unsigned(r.a[i])));
    nx_snmp_object_copy(reinterpret_cast<UCHAR*>(asked), oid);
    nx_snmp_object_end_of_mib(nullptr, data);
    return NX_SUCCESS;
}

UINT vlt_snmp_object_end_of_mib(ULONG, NX_SNMP_OBJECT_DATA* data) { return nx_snmp_object_end_of_mib(nullptr, data); }

UINT mib_get_processing(NX_SNMP_AGENT*, UCHAR* oid, NX_SNMP_OBJECT_DATA* data) {
    return mib_dispatch_get(mib_list, oid, data);
}
UINT mib_getnext_processing(NX_SNMP_AGENT*, UCHAR* oid, NX_SNMP_OBJECT_DATA* data) {
    return mib_dispatch_getnext(mib_list, oid, data);
}
UINT mib_set_processing(NX_SNMP_AGENT*, UCHAR* oid, NX_SNMP_OBJECT_DATA* data) {
    return mib_dispatch_set(mib_list, oid, data);
}

UINT mib_get_status(vltr_rc_t rc, bool column) {
    if (rc == VLTR_OK) return NX_SUCCESS;
    if (rc == VLTR_ERR_INVALID_ARG || rc == VLTR_ERR_NOT_SUPPORTED) return NX_SNMP_ERROR_BADVALUE;
    if (rc == VLTR_ERR_NOT_FOUND && column) return NX_SNMP_ERROR_NOSUCHROW;
    return NX_SNMP_ERROR_GENERAL;
}

UINT mib_set_status(vltr_rc_t rc) {
    if (rc == VLTR_OK) return NX_SUCCESS;
    if (rc == VLTR_ERR_INVALID_ARG || rc == VLTR_ERR_NOT_SUPPORTED) return NX_SNMP_ERROR_BADVALUE;
    return NX_SNMP_ERROR_GENERAL;
}
