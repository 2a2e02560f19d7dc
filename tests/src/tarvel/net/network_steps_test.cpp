// The network's steps of the initialisation sequence (trusted IP, syslog sinks, FTP server)
// run by the sequence runner, with the PHY reporting no link. Each suite is one unit and runs
// in a process of its own.

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "net_unit.h"
#include "ref-sys/sys_init.h"
#include "ref-sys/sys_init_network.h"
#include "sim_board.h"
#include "syslog/syslog_sinks.h"
#include "tarvel/libc/fw_libc.h"
#include "tarvel/log/log.h"
#include "tarvel/net/ftpsrv.h"
#include "tarvel/net/net_ip.h"

namespace {

using policy = sys_init_policy;
using report = sys_init_report;

// Runs one table of start-up steps through sys_init_run in two separately booted units, both with
// the Ethernet link down, and judges each run by its console text and the state it leaves. The
// table's order matters: the trusted IP step settles trusted_ip_instance_is_ready in the shared
// sys_init_state, and the two FTP entries carry opposite conditions on that instance. A step whose
// policy is goes_on may fail without stopping the later ones, while a failing step marked ends
// makes the whole run return false.
const std::array<sys_init_step, 5> kNetworkSteps = {{
    {.text = "Initializing trusted TCP/IP stack ... ", .start = sys_init_step_trusted_ip, .policy = policy::goes_on,
     .report = report::log, .failure = "(%s) %s: tarvel_netx_init failed, rv=%d"},
    {.start = sys_init_step_trusted_ip_negative, .policy = policy::ends},
    {.text = "Initializing syslog sinks ...", .start = sys_init_step_syslog_sinks, .policy = policy::goes_on,
     .report = report::log, .failure = "(%s) %s: sys_init_syslog_extended failed, rc=%d"},
    {.text = "Initializing FTP server ... ", .start = sys_init_step_ftp, .policy = policy::ends, .report = report::log,
     .failure = "(%s) %s: ftpsrv_init failed: %d", .applies = sys_init_ip_ready},
    {.text = "Initializing FTP server ... ", .start = sys_init_step_ftp_not_ready, .policy = policy::ends,
     .report = report::log, .failure = "(%s) %s: ftpsrv failed, trusted_ip_instance not ready",
     .applies = sys_init_ip_not_ready},
}};

// The text is passed as an argument of "%s", so a percent sign in it is printed as it is and not
// read as a conversion; log_line does the same.
void print(const char* text) { fw::printf("%s", text); }
void log_line(int level, const char* text) { fw::syslog(level, "%s", text); }

TEST(NetworkStepsNoAddress, InstanceNotReadyEndsTheSequenceAtTheFtpStep) {
    // No boot parameters: the default address 10.10.0.251 is none of the host's.
    net_unit::boot({});
    net_unit::syslog_start(7);
    sim::board::eth_phy_set_link(false);
    sys_init_state state{};
    EXPECT_FALSE(sys_init_run(kNetworkSteps, state, sys_init_output{print, log_line}));
    std::string out = net_unit::console();
    EXPECT_NE(out.find("ERROR: failed to read 'ipaddr' bootparam. Setting default address 10.10.0.251"),
              std::string::npos)
        << out;
    // One failure shows up with two numbers: 33 in the message about nx_ip_create, and rv=1 in the
    // line built from the step's own failure format.
    EXPECT_NE(out.find("nx_ip_create trusted failed: 33"), std::string::npos) << out;
    EXPECT_NE(out.find("(sys_init) tarvel_sys_init: tarvel_netx_init failed, rv=1"), std::string::npos) << out;
    EXPECT_EQ(out.find("Initializing trusted TCP/IP stack ... OK"), std::string::npos) << out;
    // The sinks step still runs after the failed IP step because that step's policy is goes_on.
    // Its table text has no trailing space, hence "...OK" here but "... OK" for the other steps.
    EXPECT_NE(out.find("Initializing syslog sinks ...OK"), std::string::npos) << out;
    EXPECT_NE(out.find("Initializing FTP server ... "), std::string::npos) << out;
    EXPECT_NE(out.find("(sys_init) tarvel_sys_init: ftpsrv failed, trusted_ip_instance not ready"),
              std::string::npos)
        << out;
    EXPECT_EQ(state.trusted_ip_instance_is_ready, 0);
    NX_IP* ip = nullptr;
    EXPECT_EQ(net_ip_trusted_instance_get(&ip), VLTR_ERR_NOT_FOUND);
    EXPECT_EQ(ftpsrv_enabled, 0);
}

TEST(NetworkStepsNoLink, PortComesUpWithoutLinkAndTheServicesStart) {
    net_unit::boot({"ipaddr=127.0.0.2", "netmask=255.0.0.0", "gatewayip=127.0.0.1", "serverip=127.0.0.1"});
    net_unit::syslog_start(7);
    sim::board::eth_phy_set_link(false);
    sys_init_state state{};
    EXPECT_TRUE(sys_init_run(kNetworkSteps, state, sys_init_output{print, log_line}));
    std::string out = net_unit::console();
    EXPECT_NE(out.find("NO ETH LINK - PLS CHECK CABLE !!!"), std::string::npos) << out;
    // The IP step's OK is matched by the step that follows it, so the check holds whatever was
    // printed between that step's text and its OK.
    EXPECT_NE(out.find("OK\nInitializing syslog sinks ...OK"), std::string::npos) << out;
    EXPECT_NE(out.find("Initializing syslog sinks ...OK"), std::string::npos) << out;
    EXPECT_NE(out.find("Initializing FTP server ... OK"), std::string::npos) << out;
    EXPECT_EQ(state.trusted_ip_instance_is_ready, 1);
    // The server thread enables itself once it runs.
    for (int waited = 0; waited < 60000 && ftpsrv_enabled != 1; waited += 10) tx_thread_sleep(10);
    // The loop above gives up after 6000 sleeps of 10 ticks, so a server that never starts fails
    // here and does not hang the test.
    EXPECT_EQ(ftpsrv_enabled, 1);
    // Without configured credentials the server refuses every login.
    std::string curl = net_unit::run("curl -s --max-time 5 --user admin:admin ftp://127.0.0.2:" +
                                     std::to_string(21 + net_unit::port_offset()) + "/; echo \"#$?\"");
    // With -s curl prints nothing itself, so the output is just the echoed exit status. 67 is
    // curl's code for a denied login, which also shows that the server answered; a refused
    // connection would give 7.
    EXPECT_EQ(curl, "#67\n");
}

}  // namespace
