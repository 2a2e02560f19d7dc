// Two units side by side on 127.0.0.2 and 127.0.0.3 with the same port offset: each runs its
// trusted IP instance, syslog sinks and FTP server on its own address. The test program starts
// itself twice as a unit and drives both with curl and socat.

#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "fat_test_support.h"
#include "net_unit.h"
#include "sim_cpu.h"
#include "syslog/syslog_sinks.h"
#include "tarvel/log/log.h"
#include "tarvel/net/ftpsrv.h"
#include "tarvel/net/net_ip.h"
#include "tx_api.h"

namespace {

// sha256("pw")
const char kDigest[] = "30c952fab122c3f9759f02a6d95c3758b246b4fee239957b2d4fee46e26170c4";

std::string unit_address() { return std::getenv("NET_UNIT_ADDRESS"); }

// The unit: up, "ready" on standard output, then a log line every 50 ms until its standard
// input closes.
TX_THREAD unit_thread;
alignas(16) unsigned char unit_stack[64 * 1024];
TX_THREAD ticker_thread;
alignas(16) unsigned char ticker_stack[16 * 1024];

void ticker(ULONG) {
    for (;;) {
        fw::syslog(LOG_ERR, "tick from %s", unit_address().c_str());
        tx_thread_sleep(100);
    }
}

void unit_main(ULONG) {
    std::string a = unit_address();
    net_unit::boot({"ipaddr=" + a, "netmask=255.0.0.0", "gatewayip=127.0.0.1", "syslog_server_ip=127.0.0.1",
                    "ftp_admin_user=admin", std::string("ftp_admin_sha256=") + kDigest});
    net_unit::syslog_start(3);
    if (sys_init_trusted_ip() != 0 || sys_init_syslog_extended(trusted_ip_status_get()) != VLTR_OK) _exit(3);
    std::string volumes = net_unit::volumes_mount();
    ASSERT_TRUE(fat_test::volume_write("B:/whoami.txt", std::string(a) + "\n"));
    ftpsrv_config_t config{get_trusted_ip_instance(), get_trusted_ip_pool(), 1};
    if (ftpsrv_init(&config) != VLTR_OK) _exit(4);
    tx_thread_sleep(20);
    if (!ftpsrv_enabled) _exit(5);
    tx_thread_create(&ticker_thread, "ticker", ticker, 0, ticker_stack, sizeof ticker_stack, 40, 40,
                     TX_NO_TIME_SLICE, TX_AUTO_START);
    std::printf("ready\n");
    std::fflush(stdout);
    char c;
    {
        sim::cpu::OffCpu off;
        while (read(0, &c, 1) > 0) {
        }
    }
    net_unit::run("rm -rf " + volumes);
    _exit(0);
}

struct Unit {
    pid_t pid = -1;
    FILE* out = nullptr;
    int in = -1;
};

Unit start_unit(const std::string& address, int offset) {
    int to_child[2], from_child[2];
    EXPECT_EQ(pipe2(to_child, O_CLOEXEC), 0);   // no other child keeps these open
    EXPECT_EQ(pipe2(from_child, O_CLOEXEC), 0);
    Unit u;
    u.pid = fork();
    if (u.pid == 0) {
        dup2(to_child[0], 0);
        dup2(from_child[1], 1);
        close(to_child[1]);
        close(from_child[0]);
        setenv("NET_UNIT_ADDRESS", address.c_str(), 1);
        setenv("NET_UNIT_PORT_OFFSET", std::to_string(offset).c_str(), 1);
        execl("/proc/self/exe", "two_units_test", nullptr);
        _exit(127);
    }
    close(to_child[0]);
    close(from_child[1]);
    u.in = to_child[1];
    u.out = fdopen(from_child[0], "r");
    return u;
}

std::string sh(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

TEST(TwoUnits, RunSideBySideOnTheirOwnAddresses) {
    int offset = net_unit::port_offset();
    std::string udp_port = std::to_string(514 + offset);
    // The syslog server both units send to.
    // It stops at the first line of each unit (within a generous bound, for a busy host).
    FILE* udp_server = popen(("timeout 60 socat -u UDP-RECV:" + udp_port +
                              ",bind=127.0.0.1 - | awk '/tick from 127.0.0.2/{a=1} /tick from 127.0.0.3/{b=1} "
                              "{print; fflush()} a&&b{exit}'").c_str(), "r");
    usleep(200 * 1000);
    Unit units[2] = {start_unit("127.0.0.2", offset), start_unit("127.0.0.3", offset)};
    for (Unit& u : units) {
        char line[64] = {};
        ASSERT_NE(fgets(line, sizeof line, u.out), nullptr);
        ASSERT_STREQ(line, "ready\n");
    }
    for (const char* a : {"127.0.0.2", "127.0.0.3"}) {
        std::string ftp = "ftp://" + std::string(a) + ":" + std::to_string(21 + offset);
        EXPECT_EQ(sh("curl -s --max-time 5 --user admin:pw " + ftp + "/B:/whoami.txt"), std::string(a) + "\n");
        // The TCP sink's first few lines, from a connection tried until it is taken (bounded).
        std::string tcp = sh("for i in $(seq 1 100); do out=$(timeout 20 socat -u TCP:" + std::string(a) + ":" +
                             std::to_string(57 + offset) + " - 2>/dev/null | head -n 5); [ -n \"$out\" ] && "
                             "{ echo \"$out\"; break; }; sleep 0.2; done");
        EXPECT_NE(tcp.find(std::string("tick from ") + a), std::string::npos) << a << ": " << tcp;
        std::string other = a == std::string("127.0.0.2") ? "127.0.0.3" : "127.0.0.2";
        EXPECT_EQ(tcp.find("tick from " + other), std::string::npos) << tcp;
    }
    std::string datagrams;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, udp_server)) > 0) datagrams.append(buf, n);
    pclose(udp_server);
    EXPECT_NE(datagrams.find("tick from 127.0.0.2"), std::string::npos);
    EXPECT_NE(datagrams.find("tick from 127.0.0.3"), std::string::npos);
    for (Unit& u : units) {
        close(u.in);
        int status = 0;
        waitpid(u.pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        fclose(u.out);
    }
}

}  // namespace

void tx_application_define(void*) {
    tx_thread_create(&unit_thread, "unit", unit_main, 0, unit_stack, sizeof unit_stack, 32, 32, TX_NO_TIME_SLICE,
                     TX_AUTO_START);
}

int main(int argc, char** argv) {
    if (std::getenv("NET_UNIT_ADDRESS")) {
        tx_kernel_enter();
        return 0;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
