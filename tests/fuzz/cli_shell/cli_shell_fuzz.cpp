// Sessions of the command-line shell: libcli's session loop over a socket pair with the shell's
// gate installed (login, enable, the '?' usage query, the handlers behind the one gate
// callback, quit/logout/exit), a few commands registered as the firmware registers them. The
// first byte picks the instance: even a telnet one (login asked, telnet protocol), odd the
// console (neither). The rest is what the client sends, option negotiations included; the far
// end reads and drops what the shell writes. The CPU gate and the settings' digest checks are
// stand-ins (login "admin"/"secret", enable "secret"), and so are the kernel's clock and sleep.
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <thread>

#include "libcli/cli_session.h"
#include "cli_port.h"

namespace {

std::array<cli_session_t, 2> g_sessions;   // telnet, console
cli_settings_t g_settings;
cli_session_t* g_current;

int show(cli_def* cli, const char* command, char** argv, int argc) {
    cli_print(cli, "%s: %d words", command, argc);
    for (int i = 0; i < argc; ++i) cli_print(cli, "  %s", argv[i]);
    return CLI_OK;
}

void instance(cli_session_t& s, cli_instance_type_t type) {
    s.type = type;
    s.cli = cli_init();
    cli_set_banner(s.cli, "stationfw");
    cli_set_hostname(s.cli, "unit");
    cli_gate_install(&s, &g_settings);
    cli_command* regs =
        cli_register_command(s.cli, nullptr, "regs", show, PRIVILEGE_UNPRIVILEGED, MODE_EXEC, "Register access");
    cli_register_command(s.cli, regs, "read", show, PRIVILEGE_UNPRIVILEGED, MODE_EXEC, "Read a register");
    cli_register_command(s.cli, nullptr, "hwregs", show, PRIVILEGE_PRIVILEGED, MODE_EXEC, "Hardware registers");
    cli_telnet_protocol(s.cli, type == CLI_INSTANCE_TYPE_UART ? 0 : 1);
}

void shell_once() {
    // As the unit's host half does: a write to a session whose output has ended fails, it never
    // raises SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    g_settings.login_configured = true;
    g_settings.idle_timeout_s = 0;
    instance(g_sessions[0], CLI_INSTANCE_TYPE_TELNET);
    instance(g_sessions[1], CLI_INSTANCE_TYPE_UART);
}

}  // namespace

namespace cli_port {
// The CPU gate: one thread here, nothing to hand over.
int callback_run(int (*fn)(void*), void* arg) { return fn(arg); }

bool write_all(int fd, const void* buf, size_t size) {
    const char* p = static_cast<const char*>(buf);
    while (size) {
        ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}
void input_end(int fd) { ::shutdown(fd, SHUT_RD); }
void output_end(int fd) { ::shutdown(fd, SHUT_WR); }
bool peer_refused(uint32_t) { return false; }
void peer_login_failed(uint32_t) {}
}  // namespace cli_port

// The kernel's clock and sleep: a refused login answers at once, and no session times out.
UINT tx_thread_sleep(ULONG) { return TX_SUCCESS; }
ULONG tx_time_get(VOID) { return 0; }

bool cli_settings_login_check(const cli_settings_t&, const char* user, const char* password) {
    return std::strcmp(user, "admin") == 0 && std::strcmp(password, "secret") == 0;
}
bool cli_settings_enable_check(const cli_settings_t&, const char* password) { return std::strcmp(password, "secret") == 0; }

cli_session_t* cli_session_of(const cli_def* cli) {
    for (cli_session_t& s : g_sessions)
        if (cli && s.cli == cli) return &s;
    return nullptr;
}
cli_session_t* cli_session_current() { return g_current; }
// The sessions here are telnet ones: no console to wait for.
void cli_console_drain() {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = (shell_once(), true);
    (void)ready;
    if (size < 1) return 0;
    cli_session_t& s = g_sessions[data[0] & 1];
    g_current = &s;
    ++data;
    --size;
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) __builtin_trap();
    // The client: sends its bytes, ends its side, and reads everything the shell writes.
    std::thread client([fd = pair[1], data, size] {
        cli_port::write_all(fd, data, size);
        ::shutdown(fd, SHUT_WR);
        char sink[4096];
        while (::read(fd, sink, sizeof sink) > 0) {
        }
        ::close(fd);
    });
    s.fd = pair[0];
    s.closing = s.logout = s.usage_shown = false;
    s.failed_logins = 0;
    s.in_session = true;
    cli_loop(s.cli, pair[0]);   // closes its descriptor
    s.in_session = false;
    s.fd = -1;
    client.join();
    return 0;
}
