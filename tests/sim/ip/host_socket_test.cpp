// The IP layer's host half: every descriptor it makes, whichever way, is close-on-exec (a
// reset's new image would otherwise hold them and find the unit's ports taken), and a write to
// a peer that has gone fails with EPIPE, however plain the write, while the program goes on.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "sim_socket.h"

namespace {

namespace host = sim::ip::host;

constexpr uint32_t kLoopback = 0x7F000001;

TEST(HostHalf, DescriptorsAreCloseOnExecAndAGonePeerRaisesNoSignal) {
    const int listener = host::listen_on(kLoopback, 0, 1);
    ASSERT_GE(listener, 0);
    sockaddr_in at{};
    ASSERT_TRUE(host::local_address(listener, &at));
    const int client = host::socket_open(SOCK_STREAM);
    ASSERT_GE(client, 0);
    ASSERT_EQ(host::connect_to(client, at), 0);
    const int accepted = host::accept_next(listener);
    int pair[2] = {-1, -1};
    ASSERT_TRUE(host::socket_pair(&pair[0], &pair[1]));
    const struct {
        const char* maker;
        int fd;
    } made[] = {
        {"listener", listener},
        {"stream socket", client},
        {"accepted connection", accepted},
        {"datagram socket", host::socket_open(SOCK_DGRAM)},
        {"descriptor pair, first end", pair[0]},
        {"descriptor pair, second end", pair[1]},
        {"duplicate", host::duplicate(pair[0])},
    };
    for (const auto& m : made) {
        ASSERT_GE(m.fd, 0) << m.maker;
        EXPECT_TRUE(::fcntl(m.fd, F_GETFD) & FD_CLOEXEC) << m.maker;
    }

    host::close_fd(client);
    ssize_t n = 0;
    for (int i = 0; i < 100 && n >= 0; ++i) n = ::write(accepted, "x", 1);   // as libcli writes
    EXPECT_EQ(n, -1);
    EXPECT_EQ(errno, EPIPE);
    host::close_fd(pair[1]);
    EXPECT_FALSE(host::send_all(pair[0], "x", 1));
    for (const auto& m : made)
        if (m.fd != client && m.fd != pair[1]) host::close_fd(m.fd);
}

}  // namespace
