// The address routines of the network-interface module: IPv6 text both ways (RFC 4291 input,
// RFC 5952 output), the version of an address with its length, and the interface
// configuration shown and set by "netif ifconfig".

#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "netif_command.h"
#include "tarvel/libc/fw_libc.h"

namespace {

// Gives 0 to 15, or -1 for a character that is no hex digit, which makes parse_ipv6 reject the
// whole text.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    // The cast keeps a char with its top bit set from reaching std::tolower as a negative number,
    // for which its behaviour is undefined.
    c = char(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// Dotted IPv4 text, four decimal numbers up to 255 without leading zeros; the end of the text
// at `end` (or the NUL).
bool parse_ipv4(const char* text, const char* end, uint32_t* out) {
    uint32_t value = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (text == end || *text != '.') return false;
            ++text;
        }
        int digits = 0;
        uint32_t number = 0;
        while (text != end && *text >= '0' && *text <= '9') {
            // A second digit after a leading 0 ends the parse: "0" passes, "01" does not.
            if (digits == 1 && number == 0) return false;
            number = number * 10 + uint32_t(*text++ - '0');
            if (++digits > 3 || number > 255) return false;
        }
        if (digits == 0) return false;
        value = (value << 8) | number;
    }
    if (text != end) return false;
    *out = value;
    return true;
}

// Groups of an IPv6 text between begin and end into groups[]; false for anything else.
bool parse_ipv6(const char* text, const char* end, std::array<uint16_t, 8>* groups) {
    std::array<uint16_t, 8> head{}, tail{};
    size_t n_head = 0, n_tail = 0;
    bool gap = false;
    const char* p = text;
    if (end - p >= 2 && p[0] == ':' && p[1] == ':') {
        gap = true;
        p += 2;
    } else if (p != end && *p == ':') {
        return false;
    }
    while (p != end) {
        // Chosen anew for each group, because a "::" met in the previous round switches the target
        // from head to tail.
        auto& out = gap ? tail : head;
        size_t& n = gap ? n_tail : n_head;
        // An IPv4 tail takes the last two groups.
        const char* q = p;
        while (q != end && *q != ':') ++q;
        uint32_t v4 = 0;
        if (q == end && std::memchr(p, '.', size_t(end - p))) {
            // The dotted part counts as two groups. With a gap the total may reach only 7, as "::"
            // stands for at least one group; without one, six groups may come before it. The test
            // also runs ahead of the writes, so they stay inside the arrays.
            if (n_head + n_tail + 2 > (gap ? 7u : 8u) || !parse_ipv4(p, end, &v4)) return false;
            out[n++] = uint16_t(v4 >> 16);
            out[n++] = uint16_t(v4);
            p = end;
            break;
        }
        // An empty group means a stray colon, as in ":::" or "1:::2"; more than four digits would
        // not fit 16 bits.
        if (q == p || q - p > 4) return false;
        uint32_t group = 0;
        for (const char* c = p; c != q; ++c) {
            int h = hex_value(*c);
            if (h < 0) return false;
            group = group * 16 + uint32_t(h);
        }
        // Bounds both arrays: neither can be written past its eighth element.
        if (n_head + n_tail >= 8) return false;
        out[n++] = uint16_t(group);
        p = q;
        if (p == end) break;
        ++p;   // the ':'
        if (p != end && *p == ':') {
            // A second "::" would leave the width of each gap undecided.
            if (gap) return false;
            gap = true;
            ++p;
        } else if (p == end) {
            return false;   // a trailing single ':'
        }
    }
    size_t total = n_head + n_tail;
    // "::" alone passes with a total of 0 and gives the all-zero address; eight written groups
    // plus a "::" fail.
    if (gap ? total > 7 : total != 8) return false;
    groups->fill(0);
    std::copy(head.begin(), head.begin() + long(n_head), groups->begin());
    // The tail is aligned to the end, and the zeros from the fill above become the gap.
    std::copy(tail.begin(), tail.begin() + long(n_tail), groups->end() - long(n_tail));
    return true;
}

// An unknown name gives NX_MAX_PHYSICAL_INTERFACES, one past the last valid index, so it cannot be
// mistaken for interface 0.
UINT interface_of(NX_IP* ip, const char* name) {
    int index = find_ip_interface(ip, name);
    return index < 0 ? NX_MAX_PHYSICAL_INTERFACES : UINT(index);
}

void ipv4_text(ULONG address, char* text, size_t size) {
    std::snprintf(text, size, "%lu.%lu.%lu.%lu", (address >> 24) & 0xFF, (address >> 16) & 0xFF, (address >> 8) & 0xFF,
                  address & 0xFF);
}

}  // namespace

// Returns 0, or -1 for a null argument or bad text, in which case *address is left untouched.
int string_to_addr_v6(const char* text, NXD_ADDRESS* address) {
    if (!text || !address) return -1;
    std::array<uint16_t, 8> groups{};
    if (!parse_ipv6(text, text + std::strlen(text), &groups)) return -1;
    address->nxd_ip_version = NX_IP_VERSION_V6;
    // Two groups form one host-order word, the earlier in the high half: "2001:db8::" gives v6[0]
    // = 0x20010DB8.
    for (int i = 0; i < 4; ++i) address->nxd_ip_address.v6[i] = (ULONG(groups[size_t(2 * i)]) << 16) | groups[size_t(2 * i + 1)];
    return 0;
}

// Returns the caller's buffer, so a call can stand directly among print arguments. A result longer
// than size is cut but still terminated.
char* addr_to_string_v6(NXD_ADDRESS address, char* buffer, size_t size) {
    if (!buffer || size == 0) return buffer;
    std::array<uint16_t, 8> groups{};
    for (size_t i = 0; i < 8; ++i) groups[i] = uint16_t(address.nxd_ip_address.v6[i / 2] >> (i % 2 ? 0 : 16));
    // The longest run of two or more zero groups (the first of equal ones) becomes "::".
    size_t best = 8, best_length = 1;
    for (size_t i = 0; i < 8;) {
        if (groups[i] != 0) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < 8 && groups[j] == 0) ++j;
        if (j - i > best_length) {
            best = i;
            best_length = j - i;
        }
        i = j;
    }
    std::array<char, 48> text{};
    size_t at = 0;
    for (size_t i = 0; i < 8; ++i) {
        if (i == best) {
            text[at++] = ':';
            text[at++] = ':';
            // The loop's own ++i completes the skip over the run. 2001:db8:0:0:1:0:0:1 has best 2
            // and length 2, so i goes on at 4 and the text is "2001:db8::1:0:0:1".
            i += best_length - 1;
            continue;
        }
        // No separator at the start or straight after "::", which already ends in a colon.
        if (at > 0 && text[at - 1] != ':') text[at++] = ':';
        at += size_t(std::snprintf(text.data() + at, text.size() - at, "%x", groups[i]));
    }
    std::snprintf(buffer, size, "%s", text.data());
    return buffer;
}

int check_ipaddr_version(const char* text) {
    if (!text) return 0;
    const char* slash = std::strchr(text, '/');
    const char* end = slash ? slash : text + std::strlen(text);
    std::array<uint16_t, 8> groups{};
    if (parse_ipv6(text, end, &groups)) return 6;
    uint32_t v4 = 0;
    return parse_ipv4(text, end, &v4) ? 4 : 0;
}

// A null interface_name shows every valid, named interface of the instance.
void show_ifconfig_nxip_interface(cli_instance_t* cli, NX_IP* ip, const char* interface_name) {
    if (!ip) return;
    for (UINT i = 0; i < NX_MAX_PHYSICAL_INTERFACES; ++i) {
        const NX_INTERFACE& iface = ip->nx_ip_interface[i];
        if (!iface.nx_interface_valid || !iface.nx_interface_name) continue;
        if (interface_name && std::strcmp(iface.nx_interface_name, interface_name) != 0) continue;
        cli_print(cli, "%s: interface %s", ip->nx_ip_name, iface.nx_interface_name);
        ULONG msw = iface.nx_interface_physical_address_msw, lsw = iface.nx_interface_physical_address_lsw;
        // The upper two bytes of the MAC address sit in msw and the lower four in lsw: 0x0011 and
        // 0x22334455 print as 00:11:22:33:44:55.
        cli_print(cli, "\tMAC address: %02lx:%02lx:%02lx:%02lx:%02lx:%02lx", (msw >> 8) & 0xFF, msw & 0xFF,
                  (lsw >> 24) & 0xFF, (lsw >> 16) & 0xFF, (lsw >> 8) & 0xFF, lsw & 0xFF);
        std::array<char, 16> address{}, mask{};
        ipv4_text(iface.nx_interface_ip_address, address.data(), address.size());
        ipv4_text(iface.nx_interface_ip_network_mask, mask.data(), mask.size());
        cli_print(cli, "\tIPv4 address: %s mask: %s", address.data(), mask.data());
        for (UINT a = 0; a < NX_MAX_IPV6_ADDRESSES; ++a) {
            NXD_ADDRESS v6{};
            ULONG prefix = 0;
            UINT owner = 0;
            // The address slots belong to the whole IP instance, so each interface scans them all
            // and keeps those it owns.
            if (nxd_ipv6_address_get(ip, a, &v6, &prefix, &owner) != NX_SUCCESS || owner != i) continue;
            std::array<char, kNetifAddressText> text{};
            cli_print(cli, "\tIPv6 address: %s/%lu", addr_to_string_v6(v6, text.data(), text.size()), prefix);
        }
    }
}

void set_ifconfig_nxip_ifipv6addr(cli_instance_t* cli, NX_IP* ip, const char* interface_name, const char* address,
                                  int prefix_length) {
    NXD_ADDRESS v6{};
    UINT index = interface_of(ip, interface_name);
    if (string_to_addr_v6(address, &v6) != 0 || prefix_length < 0 || prefix_length > 128) {
        cli_print(cli, "Invalid IPv6 address %s/%d", address, prefix_length);
        return;
    }
    UINT rc = nxd_ipv6_address_set(ip, index, &v6, ULONG(prefix_length), nullptr);
    if (rc != NX_SUCCESS) {
        cli_print(cli, "IPv6 address addition failed");
        std::fprintf(fw::std_err(), "nxd_ipv6_address_set failed, err=0x%02x\n", rc);
        return;
    }
    std::array<char, kNetifAddressText> text{};
    // Prints the parsed address, not the typed text: "2001:DB8:0::1" is reported as 2001:db8::1.
    cli_print(cli, "IPv6 address %s/%d added to %s", addr_to_string_v6(v6, text.data(), text.size()), prefix_length,
              interface_name);
}

void set_ifconfig_nxip_ifipv4addr(cli_instance_t* cli, NX_IP* ip, const char* interface_name, const char* address,
                                  const char* netmask) {
    uint32_t v4 = 0, mask = 0;
    // Both texts must be non-null, as their lengths are taken first. Nothing is set unless both
    // parse.
    if (!parse_ipv4(address, address + std::strlen(address), &v4) ||
        !parse_ipv4(netmask, netmask + std::strlen(netmask), &mask)) {
        cli_print(cli, "Invalid IPv4 address %s/%s", address, netmask);
        return;
    }
    UINT rc = nx_ip_interface_address_set(ip, interface_of(ip, interface_name), v4, mask);
    if (rc != NX_SUCCESS) {
        cli_print(cli, "IPv4 address setting failed");
        std::fprintf(fw::std_err(), "nx_ip_interface_address_set failed, err=0x%02x\n", rc);
        return;
    }
    cli_print(cli, "IPv4 address %s/%s set on %s", address, netmask, interface_name);
}
