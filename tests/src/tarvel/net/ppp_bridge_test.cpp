// The PPP bridge against an independent peer: a scapy-based PPP client on a pty (the unit's
// end of the pty stands for the console UART). Handshake, LCP, PAP and IPCP; a wrong password.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "net_unit.h"
#include "pty_line.h"
#include "tarvel/crypto/crypto_sha.h"
#include "tarvel/net/net_ip.h"
#include "tarvel/net/ppp_bridge.h"
#include "tarvel/uart/uart.h"
#include "tx_api.h"

#ifndef PPP_PEER_SCRIPT
#error "PPP_PEER_SCRIPT names the peer script"
#endif

namespace {

constexpr char kUser[] = "host";
constexpr char kPassword[] = "s3cret-line";

std::string pty_slave;

struct PppBridge : ::testing::Test {
    static void SetUpTestSuite() {
        net_unit::boot({"ipaddr=127.0.0.2", "gatewayip=127.0.0.1", "netmask=255.0.0.0", "ethaddr=02:00:00:00:00:2b"});
        ASSERT_EQ(sys_init_trusted_ip(), 0);
        ASSERT_EQ(uart_dev_init(0, 115200, 0, 1), 0);   // the console UART, whose speed the bridge sets
        int fd = pty_line_open(&pty_slave, 115200);
        ASSERT_GE(fd, 0);
        ppp_bridge_uart_fd_set(fd);
        sha_digest_t digest{};
        ASSERT_EQ(sha_sw_sha256_compute(kPassword, std::strlen(kPassword), &digest), VLTR_OK);
        ASSERT_EQ(ppp_bridge_credentials_set(kUser, &digest), VLTR_OK);
        ppp_bridge_start(115200);
    }
    static ppp_bridge_statistics_t statistics() {
        ppp_bridge_statistics_t s{};
        ppp_bridge_statistics_get(&s);
        return s;
    }
    // Runs the peer to its end; its output, then its exit status in the last line.
    static std::string peer(const std::string& user, const std::string& password) {
        return net_unit::run("/usr/bin/python3 " PPP_PEER_SCRIPT " " + pty_slave + " '" + user + "' '" + password +
                             "' 2>&1; echo \"exit $?\"");
    }
};

}  // namespace

TEST_F(PppBridge, AHostLogsInAndGetsItsAddressThenAgainAfterTheLinkWentDown) {
    for (int connection = 1; connection <= 2; ++connection) {
        std::string out = peer(kUser, kPassword);
        EXPECT_NE(out.find("handshake CLIENTSERVER"), std::string::npos) << out;
        EXPECT_NE(out.find("LCP unit request acknowledged, PAP asked"), std::string::npos) << out;
        EXPECT_NE(out.find("PAP accepted"), std::string::npos) << out;
        EXPECT_NE(out.find("IPCP unit address 1.2.3.4"), std::string::npos) << out;
        EXPECT_NE(out.find("IPCP address 1.2.3.5"), std::string::npos) << out;
        EXPECT_NE(out.find("terminated"), std::string::npos) << out;
        EXPECT_NE(out.find("exit 0"), std::string::npos) << out;
        tx_thread_sleep(100);   // the link-down reaches the bridge
        EXPECT_EQ(statistics().ppp_link_up_cnt, uint32_t(connection));
        EXPECT_EQ(statistics().ppp_link_down_cnt, uint32_t(connection));
    }
}

TEST_F(PppBridge, AWrongPasswordOrNameIsRefusedAndTheLinkStaysDown) {
    uint32_t ups = statistics().ppp_link_up_cnt;
    for (const auto& [user, password] : {std::pair{kUser, "wrong"}, std::pair{"guest", kPassword}}) {
        std::string out = peer(user, password);
        EXPECT_NE(out.find("PAP refused"), std::string::npos) << out;
        EXPECT_NE(out.find("exit 2"), std::string::npos) << out;
        EXPECT_NE(out.find("terminated by the unit"), std::string::npos) << out;
        EXPECT_EQ(statistics().ppp_link_up_cnt, ups);
        tx_thread_sleep(100);   // the next host starts from the handshake again
    }
}
