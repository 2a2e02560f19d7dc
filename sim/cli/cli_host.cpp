// Host side of the shell: its descriptor calls on the IP layer's host half (sim_socket.h), which
// makes every descriptor close-on-exec and waits off the CPU; libcli's loop off the CPU and the
// gate its callbacks take back onto it.
#include "cli_port.h"

#include <libcli.h>
#include <sys/ioctl.h>

#include "sim_cpu.h"
#include "sim_login_guard.h"
#include "sim_socket.h"

namespace cli_port {

namespace host = sim::ip::host;

bool descriptor_pair(int* near_fd, int* far_fd) { return host::socket_pair(near_fd, far_fd); }

int descriptor_dup(int fd) { return host::duplicate(fd); }

void descriptor_close(int fd) { host::close_fd(fd); }

void input_end(int fd) { host::end_input(fd); }

void output_end(int fd) { host::end_output(fd); }

long read_some(int fd, void* buf, size_t size) { return host::receive(fd, buf, size); }

bool write_all(int fd, const void* buf, size_t size) { return host::send_all(fd, buf, size); }

int wait_input(int fd, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    const int r = host::wait_for(&p, 1, timeout_ms);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

size_t unread_bytes(int fd) {
    int n = 0;
    return ::ioctl(fd, FIONREAD, &n) == 0 && n > 0 ? static_cast<size_t>(n) : 0;
}

bool peer_left(int fd) {
    pollfd p{fd, POLLRDHUP, 0};
    return host::wait_for(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL));
}

bool peer_refused(uint32_t address) { return sim::ip::login_guard::refused(address); }

void peer_login_failed(uint32_t address) { sim::ip::login_guard::failed(address); }

unsigned peer_failures(uint32_t address) { return sim::ip::login_guard::failures(address); }

int session_loop(cli_def* cli, int fd) {
    sim::cpu::OffCpu off;
    return cli_loop(cli, fd);
}

int callback_run(int (*fn)(void*), void* arg) {
    sim::cpu::OnCpu on;
    return fn(arg);
}

}  // namespace cli_port
