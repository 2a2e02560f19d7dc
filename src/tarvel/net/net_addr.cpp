// Text parsers for IPv4 and MAC addresses, and addresses from boot parameters.

#include <cstdio>
#include <cstdlib>

#include "tarvel/bootparam/bootparam.h"
#include "tarvel/libc/fw_libc.h"
#include "tarvel/log/log.h"
#include "tarvel/net/net_ip.h"

vltr_rc_t net_ipv4_address_parse(const char* text, uint32_t* out) {
    unsigned a, b, c, d;
    if (!text || !out || std::sscanf(text, "%u.%u.%u.%u", &a, &b, &c, &d) != 4) {
        VLTR_LOG(LOG_ERR, "Failed to parse address '%s'", text ? text : "(null)");
        return VLTR_ERR_INVALID_ARG;
    }
    if (a > 255 || b > 255 || c > 255 || d > 255) return VLTR_ERR_INVALID_ARG;
    *out = (a << 24) | (b << 16) | (c << 8) | d;
    return VLTR_OK;
}

vltr_rc_t net_mac_address_parse(const char* text, uint32_t* msw, uint32_t* lsw) {
    if (!text || !msw || !lsw) return VLTR_ERR_INVALID_ARG;
    uint8_t octet[6] = {};
    const char* p = text;
    for (uint8_t& o : octet) {
        char* end = nullptr;
        // The conversion stops at the separator, which is then skipped: 00:11:22:33:44:78 gives
        // msw 0x0011 and lsw 0x22334478.
        o = uint8_t(std::strtoul(p, &end, 16));
        p = end;
        // Stays on the terminator, so a short text is not read past its end.
        if (*p) ++p;
    }
    bool all_zero = true;
    for (uint8_t o : octet) all_zero = all_zero && o == 0;
    if (all_zero) return VLTR_ERR_INVALID_ARG;
    *msw = (uint32_t(octet[0]) << 8) | octet[1];
    *lsw = (uint32_t(octet[2]) << 24) | (uint32_t(octet[3]) << 16) | (uint32_t(octet[4]) << 8) | octet[5];
    return VLTR_OK;
}

vltr_rc_t get_bootparam_address(const char* key, uint32_t* out, const char* default_text) {
    char value[16];
    size_t size = sizeof value;
    if (bootparam_get(key, value, &size) != VLTR_OK) {
        fw::printf("ERROR: failed to read '%s' bootparam. Setting default address %s\n", key, default_text);
        return net_ipv4_address_parse(default_text, out);
    }
    vltr_rc_t rc = net_ipv4_address_parse(value, out);
    // A value that does not parse leaves the default in place; the caller reports the code.
    if (rc != VLTR_OK) net_ipv4_address_parse(default_text, out);
    return rc;
}
