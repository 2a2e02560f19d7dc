// The syslog TCP and UDP sinks on the trusted IP instance, with socat as the TCP client and
// the UDP server on loopback addresses. Each suite is one unit and runs in a process of its own.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "net_unit.h"
#include "sim_cpu.h"
#include "syslog/syslog_sinks.h"
#include "tarvel/log/log.h"
#include "tarvel/net/net_ip.h"
#include "tarvel/syslog/syslog_core.h"

namespace {

std::string port(int system_port) { return std::to_string(system_port + net_unit::port_offset()); }

// A peer process started in the background; its output is read when it ends.
class Peer {
public:
    explicit Peer(const std::string& command) {
        sim::cpu::OffCpu off;
        p_ = popen(command.c_str(), "r");
        usleep(300 * 1000);   // listening / connected
    }
    std::string finish() {
        sim::cpu::OffCpu off;
        std::string out;
        char buf[1024];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p_)) > 0) out.append(buf, n);
        pclose(p_);
        return out;
    }

private:
    FILE* p_;
};

void unit_up(const std::vector<std::string>& extra) {
    std::vector<std::string> params = {"ipaddr=127.0.0.2", "netmask=255.0.0.0", "gatewayip=127.0.0.1"};
    params.insert(params.end(), extra.begin(), extra.end());
    net_unit::boot(params);
    net_unit::syslog_start(7);
    ASSERT_EQ(sys_init_trusted_ip(), 0);
}

TEST(SyslogSinks, LinesReachTheTcpClientAndTheUdpServer) {
    unit_up({"serverip=127.0.0.1"});   // no "syslog_server_ip": the server address, port 514
    Peer udp_server("timeout 4 socat -u UDP-RECV:" + port(514) + ",bind=127.0.0.1 -");
    ASSERT_EQ(sys_init_syslog_extended(1), VLTR_OK);
    tx_thread_sleep(20);
    fw::syslog(LOG_ERR, "before any client");

    // The client's own data is read and ignored.
    Peer client("(printf 'ignored'; sleep 1.2) | socat -T3 - TCP:127.0.0.2:" + port(57));
    fw::syslog(LOG_ERR, "first line");
    tx_thread_sleep(10);
    std::string received = client.finish();
    tx_thread_sleep(20);

    // Between clients lines go nowhere over TCP; the next client gets the lines after it.
    fw::syslog(LOG_ERR, "between clients");
    Peer second("sleep 1 | socat -T3 - TCP:127.0.0.2:" + port(57));
    fw::syslog(LOG_ERR, "second line");
    tx_thread_sleep(10);
    std::string received2 = second.finish();
    std::string datagrams = udp_server.finish();

    const std::string greeting("Connection established\r\n\0", 25);
    ASSERT_EQ(received.substr(0, 25), greeting);
    EXPECT_NE(received.find("first line\n\r"), std::string::npos) << received;
    EXPECT_EQ(received2.substr(0, 25), greeting);
    EXPECT_EQ(received2.find("between clients"), std::string::npos) << received2;
    EXPECT_NE(received2.find("second line\n\r"), std::string::npos) << received2;
    EXPECT_EQ(received.find("before any client"), std::string::npos) << received;
    for (const char* line : {"before any client\n", "first line\n", "between clients\n", "second line\n"})
        EXPECT_NE(datagrams.find(line), std::string::npos) << datagrams;
    EXPECT_EQ(datagrams.find('\r'), std::string::npos);
}

TEST(SyslogSinks, UdpServerAddressFromBootParameters) {
    syslog_udp_config_t c{};
    net_unit::params_set({"syslog_server_ip=127.0.0.9", "serverip=127.0.0.1", "syslog_server_port=1514"});
    ASSERT_EQ(syslog_udp_bootparam_read(&c), VLTR_OK);
    EXPECT_STREQ(c.ip_addr_string, "127.0.0.9");
    EXPECT_EQ(c.port, 1514);
    net_unit::params_set({"ipaddr=127.0.0.2"});
    net_unit::console();
    EXPECT_EQ(syslog_udp_bootparam_read(&c), VLTR_ERR_NOT_FOUND);
    EXPECT_NE(net_unit::console().find("ERROR: Default server ip not found, closing UDP sink (rc = 2)"),
              std::string::npos);
    EXPECT_EQ(sys_init_syslog_extended(0), VLTR_OK);   // no instance: nothing started
}

TEST(SyslogSinksPortsTaken, SinksThatCannotBindLogItAndStayOff) {
    unit_up({"syslog_server_ip=127.0.0.1"});
    Peer tcp_squatter("timeout 3 socat -u TCP-LISTEN:" + port(57) + ",bind=127.0.0.2 - ");
    Peer udp_squatter("timeout 3 socat -u UDP-RECV:" + port(514) + ",bind=127.0.0.2 - ");
    net_unit::console();
    ASSERT_EQ(sys_init_syslog_extended(1), VLTR_OK);
    tx_thread_sleep(20);
    std::string out = net_unit::console();
    EXPECT_NE(out.find("(syslog_tcp.cpp) listener_open: bind to port 57 failed"), std::string::npos) << out;
    EXPECT_NE(out.find("(syslog_udp.cpp) udp_thread_entry: bind to port 514 failed"), std::string::npos) << out;
    // The unit goes on: lines still reach the console.
    // The syslog thread writes it when it gets the CPU: on a busy host, a while later.
    fw::syslog(LOG_ERR, "still here");
    std::string later;
    for (int i = 0; i < 2500 && later.find("still here") == std::string::npos; ++i) later += net_unit::console();
    EXPECT_NE(later.find("still here"), std::string::npos);
    tcp_squatter.finish();
    udp_squatter.finish();
}

}  // namespace
