// The netif and radvd handlers in process, on the trusted IP instance with a second interface
// attached and a second instance beside it: the lookups walk the instances from the trusted one,
// "ipv6set" configures the interface it names, the IPv4 set refuses an address the host cannot
// bind, and a raw send that fails drops that advertisement only.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "netif_command.h"
#include "radvd_command.h"
#include "tarvel/net/net_ip.h"

namespace {

constexpr ULONG kTrusted = 0x7F000001;   // 127.0.0.1
constexpr ULONG kOther = 0x7F000002;

// Atomic because the advertisement thread can be inside the driver while the test thread flips the
// switch and polls the counters.
std::atomic<bool> g_fail_sends{false};
std::atomic<int> g_sent{0}, g_refused{0};
std::vector<std::string> g_lines;

// Success is set before the switch, so commands without a case of their own still succeed; only a
// send with g_fail_sends set reports an error.
void driver(NX_IP_DRIVER* req) {
    req->nx_ip_driver_status = NX_SUCCESS;
    switch (req->nx_ip_driver_command) {
    case NX_LINK_ENABLE: req->nx_ip_driver_interface->nx_interface_link_up = 1; break;
    case NX_LINK_PACKET_SEND:
        // Sent or refused, the driver releases the packet.
        (g_fail_sends ? g_refused : g_sent)++;
        if (g_fail_sends) req->nx_ip_driver_status = NX_DRIVER_ERROR;
        nx_packet_release(req->nx_ip_driver_packet);
        break;
    default: break;
    }
}

void capture(cli_def*, const char* text) { g_lines.emplace_back(text); }

// The stack both instances run on: one pool and one driver, so the send counters and the pool's
// free count cover the two together.
struct Units {
    alignas(16) unsigned char pool_memory[64 * 1024];
    alignas(16) unsigned char stacks[2][8192];
    NX_PACKET_POOL pool{};
    NX_IP other{};
    cli_def* cli = nullptr;

    Units() {
        EXPECT_EQ(nx_packet_pool_create(&pool, "test pool", 1536, pool_memory, sizeof pool_memory), NX_SUCCESS);
        // The instance is created in the storage the handlers themselves look up, so their walk
        // starts at this one and goes on to "other".
        NX_IP* ip = get_trusted_ip_instance();
        EXPECT_EQ(nx_ip_create(ip, "NetX: Trusted IP Instance", kTrusted, 0xFF000000, &pool, driver, stacks[0],
                               sizeof stacks[0], 2),
                  NX_SUCCESS);
        EXPECT_EQ(nx_ip_interface_attach(ip, "PPP1", 0x0A000001, 0xFFFFFF00, driver), NX_SUCCESS);
        // The two words make the MAC 02:00:00:00:0c:01, from which the IPv6 test's link-local
        // address is derived.
        EXPECT_EQ(nx_ip_interface_physical_address_set(ip, 1, 0x0200, 0x00000C01, 0), NX_SUCCESS);
        EXPECT_EQ(nx_ip_create(&other, "other", kOther, 0xFF000000, &pool, driver, stacks[1], sizeof stacks[1], 2),
                  NX_SUCCESS);
        EXPECT_EQ(nx_ip_interface_attach(&other, "wav0", 0x0B000001, 0xFFFFFF00, driver), NX_SUCCESS);
        trusted_ip_status_set(1);
        cli = cli_init();
        cli_print_callback(cli, capture);
    }
};

// Built on first use and never deleted, since the IP threads keep using its stacks and pool. Every
// test shares it, so what one test configures is still there in the next.
Units& units() {
    static Units* u = new Units();
    return *u;
}

// The words are taken by value so that argv can point at writable text that lives until the
// handler returns. The handler's result is dropped; tests judge by the captured lines, each given
// a newline here.
std::string run(int (*handler)(cli_instance_t*, const char*, char**, int), std::vector<std::string> words) {
    g_lines.clear();
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    handler(units().cli, "", argv.data(), int(argv.size()));
    std::string out;
    for (auto& l : g_lines) out += l + "\n";
    return out;
}

TEST(NetifCommand, LookupsWalkFromTheTrustedInstance) {
    units();
    NX_IP* trusted = get_trusted_ip_instance();
    int index = -1;
    // Both instances have a PRI, so without an instance name the first one walked wins.
    EXPECT_EQ(get_ip_by_ipif_name(nullptr, "PRI", &index), trusted);
    EXPECT_EQ(index, 0);
    // An interface only the second instance has is found there without an instance name.
    EXPECT_EQ(get_ip_by_if("wav0", &index), &units().other);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(get_ip_by_ipif_name("other", "PRI", &index), &units().other);
    EXPECT_EQ(get_ip_by_ipif_name("", "PRI", &index), nullptr);   // ":PRI": only an instance named ""
    EXPECT_EQ(find_ip_interface(trusted, "PPP1"), 1);
    EXPECT_EQ(find_ip_interface(trusted, nullptr), -1);

    std::string all = run(cmd_netif, {"ifconfig"});
    size_t first = all.find("NetX: Trusted IP Instance: interface PRI");
    size_t second = all.find("NetX: Trusted IP Instance: interface PPP1");
    size_t third = all.find("other: interface PRI");
    EXPECT_TRUE(first < second && second < third && all.find("other: interface wav0") > third) << all;
    // Holds only before the IPv4 test further down, which moves PPP1 to 10.9.8.7.
    EXPECT_NE(all.find("IPv4 address: 10.0.0.1 mask: 255.255.255.0"), std::string::npos) << all;
    EXPECT_NE(run(cmd_netif, {"ifconfig", "wav0"}).find("other: interface wav0"), std::string::npos);
}

TEST(NetifCommand, Ipv6setConfiguresTheNamedInterface) {
    NX_IP* trusted = get_trusted_ip_instance();
    EXPECT_EQ(run(cmd_netif, {"ipv6set", "PPP1"}), "");
    NXD_ADDRESS address{};
    ULONG prefix = 0;
    // Starts at a value that is no attached interface's index, so the check below passes only if
    // the call writes it.
    UINT owner = 9;
    // The 0 is an index into the instance's IPv6 addresses, not an interface; the owning interface
    // comes back in owner.
    ASSERT_EQ(nxd_ipv6_address_get(trusted, 0, &address, &prefix, &owner), NX_SUCCESS);
    EXPECT_EQ(owner, 1u);   // PPP1, not interface 0
    EXPECT_EQ(prefix, 10u);
    char text[kNetifAddressText];
    // From the MAC 02:00:00:00:0c:01: flipping the universal/local bit turns 02 into 00, and ff:fe
    // goes in the middle, giving 0000:00ff:fe00:0c01 behind fe80::.
    EXPECT_STREQ(addr_to_string_v6(address, text, sizeof text), "fe80::ff:fe00:c01");
    // No second address may appear, for instance one for interface 0.
    EXPECT_NE(nxd_ipv6_address_get(trusted, 1, &address, &prefix, &owner), NX_SUCCESS);
    std::string shown = run(cmd_netif, {"ifconfig", "PPP1"});
    EXPECT_NE(shown.find("IPv6 address: fe80::ff:fe00:c01/10"), std::string::npos) << shown;
    // Repeating the command reports the existing setup, so this must follow the first call.
    EXPECT_EQ(run(cmd_netif, {"ipv6set", "PPP1"}), "IPv6 is already enabled and initialized\n\n");
}

TEST(NetifCommand, Ipv4SetRefusesAnAddressTheHostCannotBind) {
    NX_IP* trusted = get_trusted_ip_instance();
    std::string out = run(cmd_netif, {"ifconfig", "PRI", "add", "192.0.2.1/255.255.255.0"});
    EXPECT_NE(out.find("IPv4 address setting failed"), std::string::npos) << out;
    // A refused set must leave the old address in place, not a half-made change.
    EXPECT_EQ(trusted->nx_ip_interface[0].nx_interface_ip_address, kTrusted);
    out = run(cmd_netif, {"ifconfig", "PPP1", "add", "10.9.8.7/255.255.0.0"});
    EXPECT_NE(out.find("IPv4 address 10.9.8.7/255.255.0.0 set on PPP1"), std::string::npos) << out;
    EXPECT_EQ(trusted->nx_ip_interface[1].nx_interface_ip_address, 0x0A090807u);
}

TEST(RadvdCommand, AFailedSendDropsThatAdvertisementOnly) {
    // Needs PPP1's address from the test before.
    NX_IP* trusted = get_trusted_ip_instance();
    // Taken before the start as the baseline; each packet the daemon allocates has to be back for
    // the later comparisons to hold.
    ULONG available = units().pool.nx_packet_pool_available;
    // Clears sends counted in earlier tests. g_refused needs no reset, as sends fail only in this
    // test.
    g_sent = 0;
    g_fail_sends = true;
    EXPECT_EQ(run(cmd_radvd, {"start", "PPP1", "1", "2001:db8::/64", "600", "300"}), "");
    // Checked without waiting, so the first advertisement has to reach the driver before the start
    // command returns.
    EXPECT_EQ(g_refused.load(), 1);
    EXPECT_EQ(units().pool.nx_packet_pool_available, available);   // nothing kept
    g_fail_sends = false;
    // The thread goes on: the next advertisement leaves.
    for (int i = 0; i < 100 && g_sent.load() == 0; ++i) tx_thread_sleep(200);
    // At least one, because another advertisement may leave between the end of the loop and this
    // check.
    EXPECT_GE(g_sent.load(), 1);
    EXPECT_EQ(g_refused.load(), 1);
    EXPECT_NE(run(cmd_radvd, {"state"}).find("\tPPP1\tinstance: NetX: Trusted IP Instance"), std::string::npos);
    EXPECT_EQ(run(cmd_radvd, {"end"}), "");
    EXPECT_EQ(run(cmd_radvd, {"state"}), "***** radvd is not started.\n\n");
    // Compared after "end", when no further advertisement should be holding a packet.
    EXPECT_EQ(units().pool.nx_packet_pool_available, available);
    (void)trusted;
}

}  // namespace
