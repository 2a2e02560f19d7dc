// The trusted IP instance from boot parameters on the Ethernet port and the host's loopback
// network; the address parsers; the boot loader's parameter area.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "net_unit.h"
#include "nx_bsd.h"
#include "tarvel/bootparam/bootparam_shm.h"
#include "tarvel/net/ethernet.h"
#include "tarvel/net/net_ip.h"
#include "tarvel/net/net_seams.h"
#include "sim_chip.h"

namespace {

// Brings up the trusted IP instance from boot parameters and checks it through the NetX and BSD
// interfaces, then tests the address parsers and the parameter lookup. The tests share one process
// and depend on their order. The first must find the instance not yet published, and it leaves it
// running for the rest. BootParamArea boots nothing itself: it reads the parameter list that this
// fixture sets and that the PHY test puts back after changing it.
class TrustedIp : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The clock value 40 is there to be rejected, so that bring-up reports its fallback to 25.
        // The "empty" and "eq" entries are read only by BootParamArea.
        net_unit::boot({"ipaddr=127.0.0.2", "gatewayip=127.0.0.1", "netmask=255.0.0.0", "ethaddr=02:00:00:00:00:2a",
                        "eth_phy_clock_mhz=40", "empty=", "eq=a=b"});
        net_unit::syslog_start(7);
    }
};

TEST_F(TrustedIp, ComesUpFromBootParametersAndIsPublished) {
    // A marker that is never dereferenced: starting from null would not show whether the failed
    // call had overwritten the pointer with null.
    NX_IP* got = reinterpret_cast<NX_IP*>(0x1234);
    EXPECT_EQ(net_ip_trusted_instance_get(&got), VLTR_ERR_NOT_FOUND);
    EXPECT_EQ(got, reinterpret_cast<NX_IP*>(0x1234));   // untouched while not ready

    ASSERT_EQ(sys_init_trusted_ip(), 0);
    std::string out = net_unit::console();
    EXPECT_NE(out.find("(trusted_ip.cpp) sys_init_trusted_ip: Illegal eth_phy_clk_mhz value. Using board default 25"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("ETH BSP is not ready"), std::string::npos) << out;

    ASSERT_EQ(net_ip_trusted_instance_get(&got), VLTR_OK);
    EXPECT_EQ(got, get_trusted_ip_instance());
    EXPECT_EQ(trusted_ip_status_get(), 1);
    ULONG address = 0, mask = 0, gateway = 0, mtu = 0, msw = 0, lsw = 0;
    nx_ip_address_get(got, &address, &mask);
    EXPECT_EQ(address, 0x7F000002u);
    EXPECT_EQ(mask, 0xFF000000u);
    nx_ip_gateway_address_get(got, &gateway);
    EXPECT_EQ(gateway, 0x7F000001u);
    nx_ip_interface_mtu_get(got, 0, &mtu);
    EXPECT_EQ(mtu, 1500u);
    nx_ip_interface_physical_address_get(got, 0, &msw, &lsw);
    // The MAC address is split after two octets: 02:00 goes into msw as 0x0200, and 00:00:00:2a
    // into lsw as 0x2A.
    EXPECT_EQ(msw, 0x0200u);
    EXPECT_EQ(lsw, 0x0000002Au);
    EXPECT_EQ(ETH_BSP_is_ready(), 1u);
    EXPECT_TRUE(sim::chip::gpio_level(31));   // the PHY out of reset
    EXPECT_EQ(get_trusted_ip_pool()->nx_packet_pool_payload_size, 2048u);
    EXPECT_EQ(net_ip_trusted_instance_get(nullptr), VLTR_ERR_INVALID_ARG);

    // The BSD layer now serves the instance: sockets sit on the unit's address.
    int fd = nx::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    // Zero initialisation leaves sin_addr at INADDR_ANY, so the address that getsockname reports
    // below comes from the instance and not from the bind.
    nx::sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = nx::htons(514);
    ASSERT_EQ(nx::bind(fd, reinterpret_cast<nx::sockaddr*>(&any), sizeof any), 0);
    nx::sockaddr_in local{};
    nx::socklen_t n = sizeof local;
    nx::getsockname(fd, reinterpret_cast<nx::sockaddr*>(&local), &n);
    EXPECT_EQ(nx::ntohl(local.sin_addr.s_addr), 0x7F000002u);
    nx::soc_close(fd);
}

TEST_F(TrustedIp, PhyResetCanBeTurnedOffByBootParameter) {
    net_unit::params_set({"eth_phy_init_enabled=0"});
    // Reading the console also empties it, so the next read holds only what the PHY reset prints.
    net_unit::console();
    tarvel_ether_phy_rst(31);
    EXPECT_NE(net_unit::console().find("Eth PHY init disabled!"), std::string::npos);
    // The fixture's full list is restored because BootParamArea later looks up "ipaddr", "empty"
    // and "eq" in it.
    net_unit::params_set({"ipaddr=127.0.0.2", "gatewayip=127.0.0.1", "netmask=255.0.0.0", "ethaddr=02:00:00:00:00:2a",
                          "eth_phy_clock_mhz=40", "empty=", "eq=a=b"});
}

TEST(AddressParse, Ipv4Texts) {
    struct {
        const char* text;
        vltr_rc_t rc;
        uint32_t value;
    } cases[] = {
        {"192.168.1.30", VLTR_OK, 0xC0A8011E},
        {"255.255.248.0", VLTR_OK, 0xFFFFF800},
        {"192.168.1.300", VLTR_ERR_INVALID_ARG, 0},
        {"abc", VLTR_ERR_INVALID_ARG, 0},
        {"1.2.3", VLTR_ERR_INVALID_ARG, 0},
    };
    for (const auto& c : cases) {
        uint32_t v = 0;
        EXPECT_EQ(net_ipv4_address_parse(c.text, &v), c.rc) << c.text;
        // The value is compared only after a successful parse; for a refused text the test leaves
        // the output open.
        if (c.rc == VLTR_OK) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
    net_unit::syslog_start(7);
    // Drops earlier output, so that the empty string expected below proves the out-of-range text
    // logged nothing, unlike "abc", which is not a number at all.
    net_unit::console();
    uint32_t v;
    net_ipv4_address_parse("192.168.1.300", &v);
    EXPECT_EQ(net_unit::console(), "");   // out of range: no log
    net_ipv4_address_parse("abc", &v);
    EXPECT_NE(net_unit::console().find("Failed to parse address 'abc'"), std::string::npos);
}

// Octets may have one digit and be separated by dashes: a-b-c-d-e-f becomes 0x0A0B and 0x0C0D0E0F.
// An all-zero address is refused although it is well formed.
TEST(AddressParse, MacTexts) {
    struct {
        const char* text;
        vltr_rc_t rc;
        uint32_t msw, lsw;
    } cases[] = {
        {"02:00:00:00:00:2a", VLTR_OK, 0x0200, 0x0000002A},
        {"a-b-c-d-e-f", VLTR_OK, 0x0A0B, 0x0C0D0E0F},
        {"00:00:00:00:00:00", VLTR_ERR_INVALID_ARG, 0, 0},
        {"01:02", VLTR_OK, 0x0102, 0},   // a short text leaves zero octets
    };
    for (const auto& c : cases) {
        uint32_t msw = 0, lsw = 0;
        EXPECT_EQ(net_mac_address_parse(c.text, &msw, &lsw), c.rc) << c.text;
        if (c.rc != VLTR_OK) continue;
        EXPECT_EQ(msw, c.msw) << c.text;
        EXPECT_EQ(lsw, c.lsw) << c.text;
    }
}

TEST(BootParamArea, NamesMatchWholeAndValuesMustFit) {
    char value[8];
    size_t size = sizeof value;
    EXPECT_EQ(bootparam_shm_get("ipaddr", value, &size), VLTR_ERR_NO_MEMORY);   // 10 bytes with terminator
    char big[32];
    size = sizeof big;
    ASSERT_EQ(bootparam_shm_get("ipaddr", big, &size), VLTR_OK);
    EXPECT_STREQ(big, "127.0.0.2");
    EXPECT_EQ(size, 10u);
    size = sizeof big;
    EXPECT_EQ(bootparam_shm_get("ip", big, &size), VLTR_ERR_INVALID_ARG);   // a prefix is not the name
    size = sizeof big;
    // A parameter that is present without a value succeeds with an empty string, whereas an
    // unknown name is an error.
    ASSERT_EQ(bootparam_shm_get("empty", big, &size), VLTR_OK);
    EXPECT_STREQ(big, "");
    size = sizeof big;
    ASSERT_EQ(bootparam_shm_get("eq", big, &size), VLTR_OK);
    // Only the first equals sign separates name from value, so "eq=a=b" yields "a=b".
    EXPECT_STREQ(big, "a=b");
    size = 0;
    // A capacity of zero counts as an invalid argument, not as the VLTR_ERR_NO_MEMORY that a
    // buffer merely too short gets above.
    EXPECT_EQ(bootparam_shm_get("eq", big, &size), VLTR_ERR_INVALID_ARG);
    size = sizeof big;
    EXPECT_EQ(bootparam_shm_get(nullptr, big, &size), VLTR_ERR_INVALID_ARG);
}

}  // namespace
