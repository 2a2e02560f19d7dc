// The shell's host half: the telnet listener on the unit's address with the port offset, its
// failures named by call and error, a connection served both ways, and the console's descriptor
// pair, whose input can be ended from inside while output still goes out.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "sim/cli/include/sim_cli.h"
#include "sim/ip/include/sim_ip.h"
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

TEST(CliHostTest, ListenerFailuresNameTheCallAndTheError) {
    const char* call = nullptr;
    int error = 0;
    int first = sim::cli::telnet_listen(kUnit, 0, &call, &error);
    ASSERT_GE(first, 0);
    uint16_t taken = bound_port(first);
    struct {
        const char* what;
        const char* address;
        uint16_t port;
        int error;
    } const cases[] = {
        {"the port is taken (another unit on the address)", kUnit, taken, EADDRINUSE},
        {"not an address", "127.0.0", 23, EADDRNOTAVAIL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        call = nullptr;
        EXPECT_EQ(sim::cli::telnet_listen(c.address, c.port, &call, &error), -1);
        EXPECT_STREQ(call, "bind");
        EXPECT_EQ(error, c.error);
        EXPECT_STREQ(sim::cli::error_text(error), std::strerror(c.error));
    }
    sim::cli::descriptor_close(first);
}

TEST(CliHostTest, ListenerTakesThePortOffsetAndServesAConnection) {
    // A port the host has free, named as the system's port below the offset.
    int probe = sim::cli::telnet_listen(kUnit, 0, nullptr, nullptr);
    ASSERT_GE(probe, 0);
    uint16_t free_port = bound_port(probe);
    sim::cli::descriptor_close(probe);
    constexpr int kOffset = 1000;
    ASSERT_GT(free_port, kOffset);
    sim::ip::port_offset_set(kOffset);
    const char* call = nullptr;
    int error = 0;
    int listener = sim::cli::telnet_listen(kUnit, uint16_t(free_port - kOffset), &call, &error);
    sim::ip::port_offset_set(0);
    ASSERT_GE(listener, 0) << call << " " << error;
    EXPECT_EQ(bound_port(listener), free_port);

    int peer = connect_to(kUnit, free_port);
    ASSERT_GE(peer, 0);
    int session = sim::cli::telnet_accept(listener);
    ASSERT_GE(session, 0);
    EXPECT_EQ(sim::cli::wait_input(session, 0), 0) << "nothing sent yet";
    ASSERT_EQ(::write(peer, "login\r\n", 7), 7);
    EXPECT_EQ(sim::cli::wait_input(session, 20000), 1);
    char buf[16] = {};
    EXPECT_EQ(sim::cli::read_some(session, buf, sizeof buf), 7);
    EXPECT_STREQ(buf, "login\r\n");
    EXPECT_TRUE(sim::cli::write_all(session, "ok", 2));
    EXPECT_EQ(::read(peer, buf, sizeof buf), 2);
    ::close(peer);
    EXPECT_EQ(sim::cli::read_some(session, buf, sizeof buf), 0) << "the peer left";
    // Writing to a peer that left fails (SIGPIPE is ignored) instead of ending the program.
    bool refused = false;
    for (int i = 0; i < 2000 && !refused; ++i) {
        refused = !sim::cli::write_all(session, "bye", 3);
        if (!refused) usleep(1000);
    }
    EXPECT_TRUE(refused);
    sim::cli::descriptor_close(session);
    sim::cli::descriptor_close(listener);
}

TEST(CliHostTest, ConsolePairAndTheEndOfInputFromInside) {
    int near_fd = -1, far_fd = -1;
    ASSERT_TRUE(sim::cli::descriptor_pair(&near_fd, &far_fd));
    int second = sim::cli::descriptor_dup(near_fd);
    ASSERT_GE(second, 0);
    sim::cli::descriptor_close(near_fd);   // libcli closes the one it is given; the other stays
    ASSERT_TRUE(sim::cli::write_all(far_fd, "show\n", 5));
    char buf[8] = {};
    EXPECT_EQ(sim::cli::read_some(second, buf, sizeof buf), 5);

    sim::cli::input_end(second);
    EXPECT_EQ(sim::cli::wait_input(second, 20000), 1) << "the end of input wakes a waiting session";
    EXPECT_EQ(sim::cli::read_some(second, buf, sizeof buf), 0);
    EXPECT_TRUE(sim::cli::write_all(second, "bye", 3)) << "output still goes out";
    EXPECT_EQ(sim::cli::read_some(far_fd, buf, sizeof buf), 3);
    sim::cli::descriptor_close(second);
    sim::cli::descriptor_close(far_fd);
}

}  // namespace
