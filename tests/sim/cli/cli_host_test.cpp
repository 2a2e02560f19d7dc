// The shell's host half: a telnet session from the IP layer's listener served both ways with the
// port offset, and the console's descriptor pair, whose input can be ended from inside while
// output still goes out.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "sim/cli/include/cli_port.h"
#include "sim/ip/include/sim_ip.h"
#include "sim/ip/include/sim_socket.h"
#include "sim_cpu.h"

namespace {

constexpr const char* kUnit = "127.0.0.2";

uint16_t bound_port(int fd) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    return ntohs(sa.sin_port);
}

int connect_to(const char* address, uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    inet_pton(AF_INET, address, &sa.sin_addr);
    sim::cpu::OffCpu off;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The telnet listeners come from the IP layer's host half: a taken port is refused with the
// host's error, and a port is the system's own with the launcher's offset added.
TEST(CliHostTest, ListenerTakesThePortOffsetAndServesAConnection) {
    const uint32_t unit = ntohl(inet_addr(kUnit));
    int probe = sim::ip::host::listen_on(unit, 0, 1);
    ASSERT_GE(probe, 0);
    uint16_t free_port = bound_port(probe);
    errno = 0;
    EXPECT_EQ(sim::ip::host::listen_on(unit, free_port, 1), -1) << "the port is taken (another unit on the address)";
    EXPECT_EQ(errno, EADDRINUSE);
    sim::ip::host::close_fd(probe);
    constexpr int kOffset = 1000;
    ASSERT_GT(free_port, kOffset);
    sim::ip::port_offset_set(kOffset);
    int listener = sim::ip::host::listen_on(unit, uint16_t(free_port - kOffset), 1);
    sim::ip::port_offset_set(0);
    ASSERT_GE(listener, 0) << std::strerror(errno);
    EXPECT_EQ(bound_port(listener), free_port);

    int peer = connect_to(kUnit, free_port);
    ASSERT_GE(peer, 0);
    int session = sim::ip::host::accept_next(listener);
    ASSERT_GE(session, 0);
    EXPECT_EQ(cli_port::wait_input(session, 0), 0) << "nothing sent yet";
    ASSERT_EQ(::write(peer, "login\r\n", 7), 7);
    EXPECT_EQ(cli_port::wait_input(session, 20000), 1);
    char buf[16] = {};
    EXPECT_EQ(cli_port::read_some(session, buf, sizeof buf), 7);
    EXPECT_STREQ(buf, "login\r\n");
    EXPECT_TRUE(cli_port::write_all(session, "ok", 2));
    EXPECT_EQ(::read(peer, buf, sizeof buf), 2);
    ::close(peer);
    EXPECT_EQ(cli_port::read_some(session, buf, sizeof buf), 0) << "the peer left";
    // Writing to a peer that left fails (SIGPIPE is ignored) instead of ending the program.
    bool refused = false;
    for (int i = 0; i < 2000 && !refused; ++i) {
        refused = !cli_port::write_all(session, "bye", 3);
        if (!refused) usleep(1000);
    }
    EXPECT_TRUE(refused);
    cli_port::descriptor_close(session);
    cli_port::descriptor_close(listener);
}

TEST(CliHostTest, ConsolePairAndTheEndOfInputFromInside) {
    int near_fd = -1, far_fd = -1;
    ASSERT_TRUE(cli_port::descriptor_pair(&near_fd, &far_fd));
    int second = cli_port::descriptor_dup(near_fd);
    ASSERT_GE(second, 0);
    cli_port::descriptor_close(near_fd);   // libcli closes the one it is given; the other stays
    ASSERT_TRUE(cli_port::write_all(far_fd, "show\n", 5));
    char buf[8] = {};
    EXPECT_EQ(cli_port::read_some(second, buf, sizeof buf), 5);

    cli_port::input_end(second);
    EXPECT_EQ(cli_port::wait_input(second, 20000), 1) << "the end of input wakes a waiting session";
    EXPECT_EQ(cli_port::read_some(second, buf, sizeof buf), 0);
    EXPECT_TRUE(cli_port::write_all(second, "bye", 3)) << "output still goes out";
    EXPECT_EQ(cli_port::read_some(far_fd, buf, sizeof buf), 3);
    cli_port::descriptor_close(second);
    cli_port::descriptor_close(far_fd);
}

}  // namespace
