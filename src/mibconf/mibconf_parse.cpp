// Splitting a MIB configuration line, and the value syntaxes: parsers and formatters.

#include <cctype>
#include <cstdarg>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mibconf/mibconf.h"
#include "tarvel/log/log.h"
#include "tarvel/platform/bug.h"

// The formats are the syntaxes' own, chosen per call.
#pragma GCC diagnostic ignored "-Wformat-nonliteral"

namespace {

constexpr const char* kFile = vltr_basename(__FILE__);

// The cast matters where char is signed: a byte above 0x7F would reach std::isspace as a negative
// number, for which its behaviour is undefined. The next two helpers cast for the same reason.
bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)); }
bool is_alnum(char c) { return std::isalnum(static_cast<unsigned char>(c)); }
bool is_digit(char c) { return std::isdigit(static_cast<unsigned char>(c)); }
// Capitals are refused, which matches the %02x that mibconf_format_eui48 writes.
bool is_lower_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f'); }

// The checks every integer syntax shares: no '+', digits present, in range, nothing after.
template <typename T>
vltr_rc_t parse_integer(const char* function, const char* text, T* value, T (*convert)(const char*, char**, int)) {
    // The strto functions accept a leading '+', so it has to be turned away before the conversion.
    if (text[0] == '+') {
        VLTR_LOG_AT(LOG_ERR, kFile, function, "Number can't start with '+'");
        return VLTR_ERR_PROTOCOL;
    }
    char* end = nullptr;
    // The conversion sets errno on overflow but does not clear it on success, so an old ERANGE
    // would make a good number look out of range.
    errno = 0;
    T v = convert(text, &end, 10);
    // No character was consumed, as with an empty text or "abc"; the 0 returned then is not a
    // value.
    if (end == text) {
        VLTR_LOG_AT(LOG_ERR, kFile, function, "No digits found");
        return VLTR_ERR_PROTOCOL;
    }
    // On overflow the conversion returns the nearest limit of its type, which would otherwise pass
    // for a number really given.
    if (errno == ERANGE) {
        VLTR_LOG_AT(LOG_ERR, kFile, function, "Number out of range");
        return VLTR_ERR_PROTOCOL;
    }
    // "12x" converts to 12 and stops at the 'x'. Trailing blanks are refused as well; read_line
    // has cut them from lines that come from a file.
    if (*end != '\0') {
        VLTR_LOG_AT(LOG_ERR, kFile, function, "Garbage at end of line");
        return VLTR_ERR_PROTOCOL;
    }
    *value = v;
    return VLTR_OK;
}

// A signed 64-bit number within [min, max]; `type` names the target in the range message.
template <typename T>
vltr_rc_t parse_ranged(const char* function, const char* type, const char* text, T* value, long long min,
                       long long max) {
    long long v = 0;
    // Syntax errors found in this call are logged under mibconf_parse_llong; the caller's function
    // name appears just in the range message below.
    vltr_rc_t rc = mibconf_parse_llong(text, &v);
    if (rc != VLTR_OK) return rc;
    // The comparison is made in 64 bits, before the value is narrowed: 70000 cast straight to
    // uint16_t would become 4464. The sign is still there too, so "-1" fails for the unsigned
    // types instead of wrapping to a large number.
    if (v < min || v > max) {
        VLTR_LOG_AT(LOG_ERR, kFile, function, "Number %lld can't fit into %s", v, type);
        return VLTR_ERR_PROTOCOL;
    }
    *value = static_cast<T>(v);
    return VLTR_OK;
}

// Declared apart from its definition because GCC does not take an attribute after the parameter
// list of a definition. It lets the compiler check callers' arguments against their format.
vltr_rc_t format(char* buf, size_t size, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
vltr_rc_t format(char* buf, size_t size, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    int n = std::vsnprintf(buf, size, fmt, args);
    va_end(args);
    // Checked before the cast to size_t, which would turn a negative result into a huge length and
    // report it as a small buffer.
    BUG_ON(n < 0);
    // vsnprintf returns the length the whole text needs without its terminator, so a result equal
    // to size already means it was cut: "255" needs 4 bytes, and with 3 the buffer holds "25" and
    // the call fails.
    return static_cast<size_t>(n) < size ? VLTR_OK : VLTR_ERR_BUFFER_TOO_SMALL;
}

}  // namespace

// Splits a line such as "wlanFrequency.2 = 5900" into the name "wlanFrequency", index 2 and a
// pointer to "5900". Without a '.' part the index stays 0, which the reader expects of a scalar.
// The name is copied without a terminator and relies on the entry having been zeroed.
vltr_rc_t mibconf_parse_entry(const char* line, mibconf_entry_t* entry) {
    static const char kFunction[] = "mibconf_parse_entry";
    *entry = mibconf_entry_t{};
    const char* p = line;
    while (is_space(*p)) ++p;
    // A blank or comment line succeeds with data_ptr still null, which is how the reader knows to
    // skip it.
    if (*p == '\0' || *p == '#') return VLTR_OK;

    const char* name = p;
    // '@' is allowed as the first character alone and stays part of the name, so header lines can
    // be matched as "@module" and skipped in the body.
    if (*p == '@') ++p;
    while (is_alnum(*p)) ++p;
    if (*p == '\0') {
        VLTR_LOG_AT(LOG_ERR, kFile, kFunction, "Premature end of line after attribute name");
        return VLTR_ERR_PROTOCOL;
    }
    size_t name_len = static_cast<size_t>(p - name);
    // Must come before the copy, since a longer name would run past the space meant for it.
    if (name_len > MIBCONF_ATTR_NAME_MAX) {
        VLTR_LOG_AT(LOG_ERR, kFile, kFunction, "Attribute name too long");
        return VLTR_ERR_PROTOCOL;
    }
    std::memcpy(entry->attr_name, name, name_len);

    if (*p == '.') {
        const char* digits = ++p;
        while (is_digit(*p)) ++p;
        if (*p == '\0') {
            VLTR_LOG_AT(LOG_ERR, kFile, kFunction, "Premature end of line after '.'");
            return VLTR_ERR_PROTOCOL;
        }
        errno = 0;
        long index = std::strtol(digits, nullptr, 10);
        // Where long has 32 bits an index such as 3000000000 shows up as ERANGE; where it has 64
        // it converts and the comparison catches it.
        if (errno == ERANGE || index > INT32_MAX) {
            VLTR_LOG_AT(LOG_ERR, kFile, kFunction, "Invalid index \"%s\"", digits);
            return VLTR_ERR_PROTOCOL;
        }
        entry->index = static_cast<mibconf_index_t>(index);
    }

    while (is_space(*p)) ++p;
    if (*p != '=') {
        VLTR_LOG_AT(LOG_ERR, kFile, kFunction, "Line doesn't match \"[A-Za-z0-9]+(\\.[0-9]+)?\\s*=.*\"");
        return VLTR_ERR_PROTOCOL;
    }
    ++p;
    while (is_space(*p)) ++p;
    // Points into the caller's line, so the entry is usable just as long as that buffer is
    // unchanged. For "name=" it points at the terminator and is not null; the value's parser
    // decides what an empty text means.
    entry->data_ptr = p;
    return VLTR_OK;
}

vltr_rc_t mibconf_parse_llong(const char* text, long long* value) {
    return parse_integer<long long>(__func__, text, value, std::strtoll);
}

vltr_rc_t mibconf_parse_ullong(const char* text, unsigned long long* value) {
    return parse_integer<unsigned long long>(__func__, text, value, std::strtoull);
}

vltr_rc_t mibconf_parse_uint64(const char* text, uint64_t* value) {
    unsigned long long v = 0;
    // Converted into a local first because uint64_t may be unsigned long, whose pointer would not
    // match the type std::strtoull returns.
    vltr_rc_t rc = parse_integer<unsigned long long>(__func__, text, &v, std::strtoull);
    if (rc == VLTR_OK) *value = v;
    return rc;
}

vltr_rc_t mibconf_parse_int32(const char* text, int32_t* value) {
    return parse_ranged(__func__, "int32_t", text, value, INT32_MIN, INT32_MAX);
}

vltr_rc_t mibconf_parse_uint32(const char* text, uint32_t* value) {
    return parse_ranged(__func__, "uint32_t", text, value, 0, UINT32_MAX);
}

vltr_rc_t mibconf_parse_uint16(const char* text, uint16_t* value) {
    return parse_ranged(__func__, "uint16_t", text, value, 0, UINT16_MAX);
}

vltr_rc_t mibconf_parse_bool(const char* text, int32_t* value) {
    // An empty text fails here on its terminator, so reading text[1] below stays inside the
    // string.
    if (text[0] != '0' && text[0] != '1') {
        VLTR_LOG_AT(LOG_ERR, kFile, __func__, "Unexpected char '%c'", text[0]);
        return VLTR_ERR_PROTOCOL;
    }
    if (text[1] != '\0') {
        VLTR_LOG_AT(LOG_ERR, kFile, __func__, "Garbage at end of line");
        return VLTR_ERR_PROTOCOL;
    }
    *value = text[0] - '0';
    return VLTR_OK;
}

vltr_rc_t mibconf_parse_ipv4(const char* text, uint32_t* value) {
    uint8_t octets[4];
    const char* p = text;
    for (int i = 0; i < 4; ++i) {
        // std::strtol would skip blanks and accept a sign, and would return 0 for the empty octet
        // in "1..2.3"; asking for a digit first rules these out.
        if (!is_digit(*p)) {
            VLTR_LOG_AT(LOG_ERR, kFile, __func__, "[0-9] expected, got '%c'", *p);
            return VLTR_ERR_PROTOCOL;
        }
        char* end = nullptr;
        long octet = std::strtol(p, &end, 10);
        if (i < 3 && *end != '.') {
            VLTR_LOG_AT(LOG_ERR, kFile, __func__, "'.' delimiter, got '%c'", *end);
            return VLTR_ERR_PROTOCOL;
        }
        // Tested before narrowing, as 256 would become 0. A run of digits too long for long comes
        // back as its maximum and fails here too.
        if (octet < 0 || octet > 255) {
            VLTR_LOG_AT(LOG_ERR, kFile, __func__, "Octet %ld is out of range (octet < 0 || octet > 255).", octet);
            return VLTR_ERR_PROTOCOL;
        }
        octets[i] = static_cast<uint8_t>(octet);
        // After the last octet nothing is skipped, so the check below sees the second '.' group of
        // "1.2.3.4.5" and refuses it.
        p = i < 3 ? end + 1 : end;
    }
    if (*p != '\0') {
        VLTR_LOG_AT(LOG_ERR, kFile, __func__, "Garbage at end of line");
        return VLTR_ERR_PROTOCOL;
    }
    std::memcpy(value, octets, sizeof octets);
    return VLTR_OK;
}

vltr_rc_t mibconf_parse_eui48(const char* text, uint8_t value[6]) {
    // Messages from this function appear in the log under this name, not under
    // mibconf_parse_eui48.
    static const char kFunction[] = "mibconf_parse_hexstr";
    uint8_t octets[6];
    const char* p = text;
    for (int i = 0; i < 6; ++i) {
        if (i > 0) {
            if (*p != ':') {
                VLTR_LOG_AT(LOG_ERR, kFile, kFunction, "Missing colon (:)");
                return VLTR_ERR_PROTOCOL;
            }
            ++p;
        }
        for (int k = 0; k < 2; ++k) {
            // The terminator is not a hex digit, so a text that ends early stops the loop before
            // anything beyond it is read.
            if (!is_lower_hex(p[k])) {
                VLTR_LOG_AT(LOG_ERR, kFile, kFunction, "[a-z0-9] expected, got '%c'", p[k]);
                return VLTR_ERR_PROTOCOL;
            }
        }
        char pair[3] = {p[0], p[1], '\0'};
        octets[i] = static_cast<uint8_t>(std::strtoul(pair, nullptr, 16));
        p += 2;
    }
    if (*p != '\0') {
        VLTR_LOG_AT(LOG_ERR, kFile, kFunction, "Garbage at end of line");
        return VLTR_ERR_PROTOCOL;
    }
    std::memcpy(value, octets, sizeof octets);
    return VLTR_OK;
}

vltr_rc_t mibconf_format_bool(int32_t value, char* buf, size_t size) {
    // Other values are refused so that what is written can be read back by mibconf_parse_bool.
    if (value != 0 && value != 1) return VLTR_ERR_INVALID_ARG;
    return format(buf, size, "%d", static_cast<int>(value));
}

vltr_rc_t mibconf_format_int32(int32_t value, char* buf, size_t size) {
    return format(buf, size, "%li", static_cast<long>(value));
}

vltr_rc_t mibconf_format_uint32(uint32_t value, char* buf, size_t size) {
    return format(buf, size, "%lu", static_cast<unsigned long>(value));
}

vltr_rc_t mibconf_format_uint16(uint16_t value, char* buf, size_t size) {
    return format(buf, size, "%u", static_cast<unsigned>(value));
}

vltr_rc_t mibconf_format_uint64(uint64_t value, char* buf, size_t size) {
    return format(buf, size, "%llu", static_cast<unsigned long long>(value));
}

vltr_rc_t mibconf_format_llong(long long value, char* buf, size_t size) { return format(buf, size, "%lld", value); }

vltr_rc_t mibconf_format_ullong(unsigned long long value, char* buf, size_t size) {
    return format(buf, size, "%llu", value);
}

vltr_rc_t mibconf_format_ipv4(uint32_t value, char* buf, size_t size) {
    uint8_t o[4];
    std::memcpy(o, &value, sizeof o);
    return format(buf, size, "%u.%u.%u.%u", o[0], o[1], o[2], o[3]);
}

vltr_rc_t mibconf_format_eui48(const uint8_t value[6], char* buf, size_t size) {
    // Two padded digits per octet, as the parser demands; the text has 17 characters, so the
    // buffer needs 18.
    return format(buf, size, "%02x:%02x:%02x:%02x:%02x:%02x", value[0], value[1], value[2], value[3], value[4],
                  value[5]);
}
