// "netif": ifconfig, ping6, gw6, ipv6set and forward on the unit's IP instances.

#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "netif_command.h"
#include "tarvel/libc/fw_libc.h"
#include "tarvel/net/net_ip.h"

namespace {

constexpr ULONG kPingWait = 5000;          // ticks: 2.5 s
constexpr ULONG kPingPause = 2000;         // ticks: 1 s
constexpr int kPingDefaultCount = 5;
// NetX Duo treats this lifetime as one that does not run out, so a router entered by hand stays
// until it is deleted.
constexpr ULONG kManualRouterLifetime = 0xFFFF;

constexpr char kIfconfigUsage[] =
    "  <command>: ifconfig - interface configuration\n\tnetif ifconfig [[<ip-instance-name>:]<if-name> [add|del "
    "<ipv6address>/<prefixlength>]]\n";
constexpr char kPing6Usage[] =
    "  <command>: ping6 - ICMPv6 ping via NetX interface\n\tnetif ping6 [<ip-instance-name>:]<if-name> "
    "<target-ipv6address> [<count>]\n";
constexpr char kGw6Usage[] =
    "  <command>: gw6 - interface IPv6 gateway (default router) command\n\tnetif gw6 [<ip-instance-name>:]<if-name> "
    "[add|del <gw-ipv6address>]\n";
constexpr char kIpv6setUsage[] =
    "  <command>: ipv6set - interface IPv6 enable command\n\tnetif ipv6set [<ip-instance-name>:]<if-name>\n";
constexpr char kForwardUsage[] =
    "  <command>: forward - interface forwarding enable command\n\tnetif forward [<ip-instance-name>:]<if-name> "
    "enable|disable\n";

// The array's size is deduced, so a new line needs no count. Adjacent literals join, as in the
// entries that span two source lines, so a forgotten comma would merge two help lines.
constexpr std::array kHelp = {
    "netif commands",
    "usage: netif <command>",
    "  <command>: ifconfig - interface configuration",
    "\tnetif ifconfig [[<ip-instance-name>:]<if-name> [add|del "
    "<ipv6address>/<prefixlength>|<ipv4address>/<netmark>]]",
    "  <command>: ping6 - ICMPv6 ping via NetX interface",
    "\tnetif ping6 [<ip-instance-name>:]<if-name> <target-ipv6address> [<count>]",
    "  <command>: gw6 - interface IPv6 gateway (default router) command",
    "\tnetif gw6 [<ip-instance-name>:]<if-name> [add|del <gw-ipv6address>]",
    "  <command>: ipv6set - enable interface IPv6  service",
    "\tnetif ipv6set [<ip-instance-name>:]<if-name>",
    "  <command>: forward - interface forwarding enable command",
    "\tnetif forward [<ip-instance-name>:]<if-name> enable|disable",
    "  <command>: ? - help",
};

bool is_help(const char* word) { return std::strcmp(word, "?") == 0 || std::strcmp(word, "help") == 0; }

// One command's "[instance:]interface" argument, looked up.
struct Target {
    std::array<char, kNetifInstanceName> instance{};
    std::array<char, kNetifInterfaceName> interface{};
    // When set, it points into this object's own instance buffer, so a copied Target would still
    // refer to the original.
    const char* instance_name = nullptr;   // null: any instance
    NX_IP* ip = nullptr;
    // Meaningful only when ip is set.
    int index = -1;
};

// not_found has already been reported by look_up; too_long has not, so that each command can
// answer it with its own usage.
enum class Lookup { found, not_found, too_long };

// Splits the argument into the Target's buffers, then searches the IP instances for the interface.
// Callers print their usage on too_long and otherwise just return unless the result is found.
Lookup look_up(cli_instance_t* cli, const char* argument, Target* t) {
    bool fits = true;
    t->instance_name = extract_ip_if_name(argument, t->instance.data(), t->interface.data(), &fits);
    if (!fits) return Lookup::too_long;
    t->ip = get_ip_by_ipif_name(t->instance_name, t->interface.data(), &t->index);
    if (!t->ip) {
        // A null name must not reach %s, so an argument without an instance part is reported as
        // "any".
        cli_print(cli, "Not found the ip %s interface %s.\n", t->instance_name ? t->instance_name : "any",
                  t->interface.data());
        return Lookup::not_found;
    }
    return Lookup::found;
}

// Splits "text/length" at its first '/'; false when there is no '/' or nothing after it.
enum class Split { ok, missing, too_long };
// Both parts are measured before either is copied, so the buffers are untouched unless the result
// is ok. For "abcd/64" the address part is 4 characters and the length part 2.
Split split_prefix(const char* argument, char* address, char* length) {
    const char* slash = std::strchr(argument, '/');
    if (!slash || slash[1] == '\0') return Split::missing;
    size_t a = size_t(slash - argument), l = std::strlen(slash + 1);
    // A part as long as its buffer is refused too, since the terminating zero needs the last byte.
    if (a >= kNetifAddressText || l >= kNetifPrefixText) return Split::too_long;
    std::memcpy(address, argument, a);
    address[a] = '\0';
    // Copies the terminator along with the text; the address part ends at the slash and had to be
    // given one.
    std::memcpy(length, slash + 1, l + 1);
    return Split::ok;
}

// argc counts the subcommand word: 1 lists every instance, 2 shows one interface or the help, and
// 4 sets an address.
void ifconfig(cli_instance_t* cli, char** argv, int argc) {
    if (argc == 1) {
        NX_IP* first = nullptr;
        if (net_ip_trusted_instance_get(&first) != VLTR_OK || !first) {
            cli_print(cli, "No IP instance is up.");
            return;
        }
        NX_IP* ip = first;
        // NetX links the created instances in a ring, so the walk ends on coming back to the
        // first. Testing at the bottom lets a single instance, which is its own successor, be
        // shown once.
        do {
            show_ifconfig_nxip_interface(cli, ip, nullptr);
            ip = ip->nx_ip_created_next;
        } while (ip && ip != first);
        return;
    }
    if (argc == 2) {
        if (is_help(argv[1])) {
            cli_print(cli, "%s", kIfconfigUsage);
            return;
        }
        Target t;
        Lookup found = look_up(cli, argv[1], &t);
        if (found == Lookup::too_long) cli_print(cli, "%s", kIfconfigUsage);
        if (found == Lookup::found) show_ifconfig_nxip_interface(cli, t.ip, t.interface.data());
        return;
    }
    if (argc != 4 || std::strcmp(argv[2], "add") != 0) {
        cli_print(cli, "%s", kIfconfigUsage);
        return;
    }
    std::array<char, kNetifAddressText> address{};
    std::array<char, kNetifPrefixText> length{};
    // Split before the look-up, so a malformed address is answered with the usage whether or not
    // the interface exists.
    Split split = split_prefix(argv[3], address.data(), length.data());
    if (split == Split::missing) cli_print(cli, "No specified the prefix length or netmask.\n");
    if (split != Split::ok) {
        cli_print(cli, "%s", kIfconfigUsage);
        return;
    }
    Target t;
    Lookup found = look_up(cli, argv[1], &t);
    if (found == Lookup::too_long) cli_print(cli, "%s", kIfconfigUsage);
    if (found != Lookup::found) return;
    // The version is judged from the whole "address/length" argument. IPv6 takes the length as a
    // number, while IPv4 passes it on as text because it may be a netmask.
    switch (check_ipaddr_version(argv[3])) {
    case 6: set_ifconfig_nxip_ifipv6addr(cli, t.ip, t.interface.data(), address.data(), std::atoi(length.data())); break;
    case 4: set_ifconfig_nxip_ifipv4addr(cli, t.ip, t.interface.data(), address.data(), length.data()); break;
    default: cli_print(cli, "%s", kIfconfigUsage);
    }
}

// Sends its echo requests one after another and blocks the console meanwhile; with the default
// five and no replies that is about 12.5 s.
void ping6(cli_instance_t* cli, char** argv, int argc) {
    if (argc < 3 || argc > 4 || std::strlen(argv[2]) >= kNetifAddressText) {
        cli_print(cli, "%s", kPing6Usage);
        return;
    }
    Target t;
    Lookup found = look_up(cli, argv[1], &t);
    if (found == Lookup::too_long) cli_print(cli, "%s", kPing6Usage);
    if (found != Lookup::found) return;
    NXD_ADDRESS target{};
    if (string_to_addr_v6(argv[2], &target) != 0) {
        cli_print(cli, "%s", kPing6Usage);
        return;
    }
    // atoi turns a word that is not a number into 0, and negatives are raised to 0: no request is
    // sent and the statistics are all zero.
    int count = argc == 4 ? std::atoi(argv[3]) : kPingDefaultCount;
    if (count < 0) count = 0;
    std::array<char, kNetifAddressText> text{};
    // The text is rebuilt from the parsed address, so the output shows the stack's own spelling in
    // lower case and not what was typed.
    addr_to_string_v6(target, text.data(), text.size());
    // tolower is undefined for a negative char, hence the cast. The loop also covers the zero
    // bytes after the text, which stay zero.
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    cli_print(cli, "Ping %s with %ld bytes of data:\n", text.data(), 4L);
    int received = 0;
    for (int i = 0; i < count; ++i) {
        NX_PACKET* reply = nullptr;
        UINT rc = nxd_icmp_ping(t.ip, &target, "abcd", 4, &reply, kPingWait);
        // A timeout skips the pause below, since the wait itself has already spaced the requests.
        if (rc == NX_NO_RESPONSE) {
            cli_print(cli, "Request timed out. NO RESPONSE!!");
            continue;
        }
        if (rc != NX_SUCCESS) {
            cli_print(cli, "Ping Failed!!");
            std::fprintf(fw::std_err(), "nxd_icmp_ping failed, err=0x%x\n", rc);
        } else {
            // The length must be read before the release, after which the packet belongs to its
            // pool again. Without the release each reply would keep a packet from the pool.
            cli_print(cli, "Reply %lu bytes from %s.", reply->nx_packet_length, text.data());
            UINT released = nx_packet_release(reply);
            if (released != NX_SUCCESS) std::fprintf(fw::std_err(), "nx_packet_release failed, err=0x%x\n", released);
            ++received;
        }
        tx_thread_sleep(kPingPause);
    }
    // Whatever brought no reply counts as lost, local send errors included. With 5 sent and 3
    // received the loss is 2, or 2 * 100 / 5 = 40%; the division rounds down, and a count of 0 is
    // kept away from it.
    int loss = count - received;
    cli_print(cli, "\nPing statistics for %s ---\n    Packets: Sent=%d, Received=%d, Loss=%d (%d%% loss)\n\n", text.data(),
              count, received, loss, count ? loss * 100 / count : 0);
}

// With the interface alone it shows the default router; with add or del and an address it changes
// it.
void gw6(cli_instance_t* cli, char** argv, int argc) {
    // Tested before the look-up, which would otherwise search for an interface called "?".
    if (argc == 2 && is_help(argv[1])) {
        cli_print(cli, "%s", kGw6Usage);
        return;
    }
    if (argc != 2 && argc != 4) {
        cli_print(cli, "%s", kGw6Usage);
        return;
    }
    Target t;
    Lookup found = look_up(cli, argv[1], &t);
    if (found == Lookup::too_long) cli_print(cli, "%s", kGw6Usage);
    if (found != Lookup::found) return;
    if (argc == 2) {
        NXD_ADDRESS router{};
        ULONG lifetime = 0, prefix = 0;
        UINT rc = nxd_ipv6_default_router_get(t.ip, UINT(t.index), &router, &lifetime, &prefix);
        if (rc != NX_SUCCESS) {
            cli_print(cli, "gateway getting failed!!\n");
            std::fprintf(fw::std_err(), "nxd_ipv6_default_router_get failed, err=0x%02x\n", rc);
            return;
        }
        std::array<char, kNetifAddressText> text{};
        // Prints the name held by the found instance, because the argument may have named none.
        // The text buffer must live until the print is done.
        cli_print(cli, "\tdefault router associated to %s %s: %s/%ld\n", t.ip->nx_ip_name, t.interface.data(),
                  addr_to_string_v6(router, text.data(), text.size()), long(prefix));
        return;
    }
    NXD_ADDRESS router{};
    bool add = std::strcmp(argv[2], "add") == 0, del = std::strcmp(argv[2], "del") == 0;
    // The length test runs before the parser sees the argument. All this follows the look-up, so
    // an unknown interface is reported ahead of a bad word or address.
    if ((!add && !del) || std::strlen(argv[3]) >= kNetifAddressText || string_to_addr_v6(argv[3], &router) != 0) {
        cli_print(cli, "%s", kGw6Usage);
        return;
    }
    if (add) {
        UINT rc = nxd_ipv6_default_router_add(t.ip, &router, kManualRouterLifetime, UINT(t.index));
        if (rc != NX_SUCCESS) {
            cli_print(cli, "gateway addition failed!!\n");
            std::fprintf(fw::std_err(), "nxd_ipv6_default_router_add failed, err=0x%02x\n", rc);
        }
        return;
    }
    // Deletion takes no interface index: the router is identified by its address within the
    // instance.
    UINT rc = nxd_ipv6_default_router_delete(t.ip, &router);
    if (rc != NX_SUCCESS) {
        cli_print(cli, "gateway deletion failed!!\n");
        std::fprintf(fw::std_err(), "nxd_ipv6_default_router_delete failed, err=0x%02x\n", rc);
    }
}

// Enables IPv6, then ICMP, then sets an address on the named interface. The null address makes
// NetX Duo build the link-local one from the interface's hardware address, with its 10-bit prefix.
void ipv6set(cli_instance_t* cli, char** argv, int argc) {
    if (argc != 2 || is_help(argv[1])) {
        cli_print(cli, "%s", kIpv6setUsage);
        return;
    }
    Target t;
    Lookup found = look_up(cli, argv[1], &t);
    if (found == Lookup::too_long) cli_print(cli, "%s", kIpv6setUsage);
    if (found != Lookup::found) return;
    UINT rc = nxd_ipv6_enable(t.ip);
    // IPv6 is enabled per instance, not per interface, so a repeated run ends here before the ICMP
    // and address steps.
    if (rc == NX_ALREADY_ENABLED) {
        cli_print(cli, "IPv6 is already enabled and initialized\n");
        return;
    }
    if (rc != NX_SUCCESS) {
        cli_print(cli, "IPv6 enable failed\n");
        std::fprintf(fw::std_err(), "nxd_ipv6_enable failed, err=0x%02x\n", rc);
        return;
    }
    rc = nxd_icmp_enable(t.ip);
    // Not fatal: the failure goes to the error stream and the address is still set.
    if (rc != NX_SUCCESS) std::fprintf(fw::std_err(), "nxd_icmp_enable failed, err=0x%02x\n", rc);
    // The named interface, not always the first.
    rc = nxd_ipv6_address_set(t.ip, UINT(t.index), nullptr, 10, nullptr);
    if (rc != NX_SUCCESS) {
        cli_print(cli, "IPv6 address initialization failed\n");
        std::fprintf(fw::std_err(), "nxd_ipv6_address_set failed, err=0x%02x\n", rc);
    }
}

// Forwarding is switched for a whole IP instance. The interface name serves to find that instance,
// and its index is not used.
void forward(cli_instance_t* cli, char** argv, int argc) {
    if (argc != 3) {
        cli_print(cli, "%s", kForwardUsage);
        return;
    }
    Target t;
    Lookup found = look_up(cli, argv[1], &t);
    if (found == Lookup::too_long) cli_print(cli, "%s", kForwardUsage);
    if (found != Lookup::found) return;
    if (std::strcmp(argv[2], "enable") == 0) {
        UINT rc = nx_ip_forwarding_enable(t.ip);
        if (rc != NX_SUCCESS) {
            cli_print(cli, "Forwarding enable failed\n");
            std::fprintf(fw::std_err(), "nx_ip_forwarding_enable failed, err=0x%02x\n", rc);
        }
    } else if (std::strcmp(argv[2], "disable") == 0) {
        UINT rc = nx_ip_forwarding_disable(t.ip);
        if (rc != NX_SUCCESS) {
            cli_print(cli, "Forwarding disable failed\n");
            std::fprintf(fw::std_err(), "nx_ip_forwarding_disable failed, err=0x%02x\n", rc);
        }
    } else {
        cli_print(cli, "%s", kForwardUsage);
    }
}

// The handlers share one signature and receive argv with the subcommand word still at index 0,
// which is why their argument counts include it.
struct Subcommand {
    const char* word;
    void (*run)(cli_instance_t*, char**, int);
};
// A new subcommand needs an entry here and its lines in kHelp.
constexpr std::array kSubcommands = {
    Subcommand{"ifconfig", ifconfig}, Subcommand{"ping6", ping6}, Subcommand{"gw6", gw6},
    Subcommand{"ipv6set", ipv6set}, Subcommand{"forward", forward},
};

}  // namespace

// Splits at the first colon: "ip0:eth0" fills both buffers and returns the instance buffer, while
// "eth0" returns null, meaning any instance. ":eth0" returns an empty name, not null, so the
// search then compares names with the empty text.
char* extract_ip_if_name(const char* argument, char* instance_buffer, char* interface_buffer, bool* fits) {
    bool ok = true;
    const char* colon = std::strchr(argument, ':');
    const char* name = colon ? colon + 1 : argument;
    size_t instance_length = colon ? size_t(colon - argument) : 0;
    size_t name_length = std::strlen(name);
    ok = instance_length < kNetifInstanceName && name_length < kNetifInterfaceName;
    if (fits) *fits = ok;
    // Both buffers are emptied before the failure return, so they hold valid strings on every
    // path.
    instance_buffer[0] = '\0';
    interface_buffer[0] = '\0';
    // On overlong input the return value still tells whether there was a colon, so only fits
    // reveals the failure.
    if (!ok) return colon ? instance_buffer : nullptr;
    std::memcpy(interface_buffer, name, name_length + 1);
    if (!colon) return nullptr;
    std::memcpy(instance_buffer, argument, instance_length);
    instance_buffer[instance_length] = '\0';
    return instance_buffer;
}

// Returns the slot number that NetX calls take as the interface index, or -1 for a null argument
// or no match.
int find_ip_interface(NX_IP* ip, const char* interface_name) {
    if (!ip || !interface_name) return -1;
    for (UINT i = 0; i < NX_MAX_PHYSICAL_INTERFACES; ++i) {
        const NX_INTERFACE& iface = ip->nx_ip_interface[i];
        // The order of the tests keeps strcmp away from unused slots and null names.
        if (iface.nx_interface_valid && iface.nx_interface_name && std::strcmp(iface.nx_interface_name, interface_name) == 0)
            return int(i);
    }
    return -1;
}

// Walks the ring of instances and returns the first match, so when two instances have an interface
// of the same name and no instance is given, the earlier one wins. Null means no match or no
// instance at all, and the index is then left unwritten.
NX_IP* get_ip_by_ipif_name(const char* instance_name, const char* interface_name, int* interface_index) {
    NX_IP* first = nullptr;
    if (net_ip_trusted_instance_get(&first) != VLTR_OK || !first) return nullptr;
    NX_IP* ip = first;
    do {
        if (!instance_name || (ip->nx_ip_name && std::strcmp(ip->nx_ip_name, instance_name) == 0)) {
            int index = find_ip_interface(ip, interface_name);
            if (index >= 0) {
                if (interface_index) *interface_index = index;
                return ip;
            }
        }
        ip = ip->nx_ip_created_next;
    } while (ip && ip != first);
    return nullptr;
}

// Searches every instance for the interface name alone, under the same first-match rule.
NX_IP* get_ip_by_if(const char* interface_name, int* interface_index) {
    return get_ip_by_ipif_name(nullptr, interface_name, interface_index);
}

// Returns 0 in every case: the handlers return nothing, so their failures show only as printed
// text.
int cmd_netif(cli_instance_t* cli, const char*, char** argv, int argc) {
    if (argc >= 1) {
        for (const Subcommand& s : kSubcommands) {
            if (std::strcmp(argv[0], s.word) == 0) {
                s.run(cli, argv, argc);
                return 0;
            }
        }
    }
    // Reached with no arguments, with "?" and with any word that is not in the table.
    for (const char* line : kHelp) cli_print(cli, "%s", line);
    return 0;
}
