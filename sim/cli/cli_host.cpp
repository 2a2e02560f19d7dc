// Host side of the shell: sockets and descriptor calls, each blocking call off the CPU. Every
// descriptor is close-on-exec: a reset re-executes the program, which binds its ports again.
#include "cli_port.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <libcli.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "sim_cpu.h"
#include "sim_host.h"
#include "sim_ip.h"

namespace cli_port {
namespace {

// A peer that leaves while the shell writes must not end the program.
void sigpipe_ignore() {
    static std::once_flag once;
    std::call_once(once, [] { signal(SIGPIPE, SIG_IGN); });
}

struct Failure {
    const char** call;
    int* error;
    int operator()(const char* failed, int fd) const {
        *call = failed;
        *error = errno;
        if (fd >= 0) ::close(fd);
        return -1;
    }
};

}  // namespace

int telnet_listen(const char* address, uint16_t port, const char** failed_call, int* error) {
    sigpipe_ignore();
    const Failure fail{failed_call, error};
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail("socket", -1);
    int on = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0) return fail("setsocketopt", fd);
    // A unit that restarts binds again at once, whatever the previous run's connections.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(sim::ip::host_port(port));   // the launcher's port offset, if any
    if (inet_pton(AF_INET, address, &sa.sin_addr) != 1) {
        errno = EADDRNOTAVAIL;
        return fail("bind", fd);
    }
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return fail("bind", fd);
    if (listen(fd, 1) != 0) return fail("listen", fd);
    return fd;
}

const char* error_text(int error) { return std::strerror(error); }

int telnet_accept(int listen_fd) {
    sim::cpu::OffCpu off;
    for (;;) {
        int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0 || errno != EINTR) return fd;
    }
}

bool descriptor_pair(int* near_fd, int* far_fd) {
    sigpipe_ignore();
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return false;
    *near_fd = sv[0];
    *far_fd = sv[1];
    return true;
}

int descriptor_dup(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }

void descriptor_close(int fd) {
    if (fd >= 0) ::close(fd);
}

void input_end(int fd) { ::shutdown(fd, SHUT_RD); }

long read_some(int fd, void* buf, size_t size) {
    sim::cpu::OffCpu off;
    for (;;) {
        ssize_t n = ::read(fd, buf, size);
        if (n >= 0 || errno != EINTR) return n;
    }
}

bool write_all(int fd, const void* buf, size_t size) {
    sim::cpu::OffCpu off;
    return sim::host::write_all(fd, buf, size);
}

int wait_input(int fd, int timeout_ms) {
    sim::cpu::OffCpu off;
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        int r = ::poll(&p, 1, timeout_ms);
        if (r >= 0 || errno != EINTR) return r < 0 ? -1 : (r > 0 ? 1 : 0);
    }
}

int session_loop(cli_def* cli, int fd) {
    sim::cpu::OffCpu off;
    return cli_loop(cli, fd);
}

int callback_run(int (*fn)(void*), void* arg) {
    sim::cpu::OnCpu on;
    return fn(arg);
}

}  // namespace cli_port
