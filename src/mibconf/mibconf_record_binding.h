// The record binding of a module table: attribute rows whose get and set operations read and
// write one field of a record (in row index - 1 of a sub-table for a table attribute) and its
// set byte. Each value syntax is a type with its parser and formatter.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "mibconf/mib_types.h"
#include "mibconf/mibconf.h"

namespace mibconf_binding {

// An attribute's name as a template argument, so that each operation knows whose it is.
template <size_t N>
struct fixed_name {
    char text[N]{};
    constexpr fixed_name(const char (&s)[N]) {
        for (size_t i = 0; i < N; ++i) text[i] = s[i];
    }
};

// A syntax whose value travels by value through one parser and one formatter.
template <typename T, vltr_rc_t (*Parse)(const char*, T*), vltr_rc_t (*Format)(T, char*, size_t)>
struct plain_syntax {
    using type = T;
    static vltr_rc_t parse(const char* t, type* v, const char*) { return Parse(t, v); }
    static vltr_rc_t format(type v, char* b, size_t n) { return Format(v, b, n); }
};

using syntax_bool = plain_syntax<int32_t, mibconf_parse_bool, mibconf_format_bool>;
using syntax_int32 = plain_syntax<int32_t, mibconf_parse_int32, mibconf_format_int32>;
using syntax_uint32 = plain_syntax<uint32_t, mibconf_parse_uint32, mibconf_format_uint32>;
using syntax_uint16 = plain_syntax<uint16_t, mibconf_parse_uint16, mibconf_format_uint16>;
using syntax_ipv4 = plain_syntax<uint32_t, mibconf_parse_ipv4, mibconf_format_ipv4>;

struct syntax_eui48 {
    using type = eui48_t;
    static vltr_rc_t parse(const char* t, type* v, const char*) { return mibconf_parse_eui48(t, v->octets); }
    static vltr_rc_t format(const type& v, char* b, size_t n) { return mibconf_format_eui48(v.octets, b, n); }
};

// The range check of an enumeration, logged under the set operation's name ("set_" and the
// attribute's).
vltr_rc_t enum_range_check(const char* attr_name, long long value, long long min, long long max);

template <typename E, long long Min, long long Max>
struct syntax_enum {
    using type = E;
    static vltr_rc_t parse(const char* t, type* v, const char* attr_name) {
        long long n = 0;
        vltr_rc_t rc = mibconf_parse_llong(t, &n);
        if (rc == VLTR_OK) rc = enum_range_check(attr_name, n, Min, Max);
        if (rc == VLTR_OK) *v = static_cast<E>(n);
        return rc;
    }
    static vltr_rc_t format(type v, char* b, size_t n) { return mibconf_format_llong(static_cast<long long>(v), b, n); }
};

template <typename T>
struct member_traits;
template <typename C, typename M>
struct member_traits<M C::*> {
    using object = C;
    using member = M;
};

// The row a table attribute's index names, in the record the context points at.
template <auto Table>
auto& table_row(void* context, const mibconf_index_t* index) {
    using record = typename member_traits<decltype(Table)>::object;
    return (static_cast<record*>(context)->*Table)[*index - 1];
}

template <fixed_name Name, typename Syntax, auto Value, auto Set>
vltr_rc_t store(auto& holder, const char* text) {
    typename Syntax::type v{};
    vltr_rc_t rc = Syntax::parse(text, &v, Name.text);
    if (rc != VLTR_OK) return rc;   // the record keeps what it had
    holder.*Value = v;
    holder.*Set = 1;
    return VLTR_OK;
}

template <typename Syntax, auto Value, auto Set>
vltr_rc_t fetch(const auto& holder, char* buf, size_t size) {
    if (!(holder.*Set)) return VLTR_ERR_NOT_FOUND;
    return Syntax::format(holder.*Value, buf, size);
}

template <fixed_name Name, typename Syntax, auto Table, auto Value, auto Set>
vltr_rc_t table_set(void* context, const mibconf_index_t* index, const char* text) {
    return store<Name, Syntax, Value, Set>(table_row<Table>(context, index), text);
}

template <typename Syntax, auto Table, auto Value, auto Set>
vltr_rc_t table_get(void* context, const mibconf_index_t* index, char* buf, size_t size) {
    return fetch<Syntax, Value, Set>(table_row<Table>(context, index), buf, size);
}

template <fixed_name Name, typename Syntax, auto Value, auto Set>
vltr_rc_t scalar_set(void* context, const mibconf_index_t*, const char* text) {
    using record = typename member_traits<decltype(Value)>::object;
    return store<Name, Syntax, Value, Set>(*static_cast<record*>(context), text);
}

template <typename Syntax, auto Value, auto Set>
vltr_rc_t scalar_get(void* context, const mibconf_index_t*, char* buf, size_t size) {
    using record = typename member_traits<decltype(Value)>::object;
    return fetch<Syntax, Value, Set>(*static_cast<const record*>(context), buf, size);
}

// A table attribute over a sub-table of the record: rows 1 to the sub-table's length.
template <fixed_name Name, typename Syntax, auto Table, auto Value, auto Set>
constexpr mibconf_attr_t table_attr() {
    using rows = typename member_traits<decltype(Table)>::member;
    return {Name.text, 1, static_cast<mibconf_index_t>(std::extent_v<rows>), &table_get<Syntax, Table, Value, Set>,
            &table_set<Name, Syntax, Table, Value, Set>};
}

template <fixed_name Name, typename Syntax, auto Value, auto Set>
constexpr mibconf_attr_t scalar_attr() {
    return {Name.text, 0, 0, &scalar_get<Syntax, Value, Set>, &scalar_set<Name, Syntax, Value, Set>};
}

// The reader's binary search needs the rows in strcmp order of their names.
template <size_t N>
constexpr bool sorted_by_name(const mibconf_attr_t (&rows)[N]) {
    for (size_t i = 1; i < N; ++i)
        if (!(std::string_view(rows[i - 1].name) < std::string_view(rows[i].name))) return false;
    return true;
}

}  // namespace mibconf_binding
