// Telnet sessions of the command-line shell: libcli's session loop over a socket pair with the
// shell's gate installed (login, enable, the '?' usage query, the handlers behind the one gate
// callback, quit/logout/exit), a few commands registered as the firmware registers them. The
// input is what the telnet client sends, option negotiations included; the far end reads and
// drops what the shell writes. The CPU gate and the settings' digest checks are stand-ins
// (login "admin"/"secret", enable "secret").
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <thread>

#include "libcli/cli_session.h"
#include "sim_cli.h"
#include "sim_cpu.h"

namespace {

cli_session_t g_session;
cli_settings_t g_settings;

int show(cli_def* cli, const char* command, char** argv, int argc) {
    cli_print(cli, "%s: %d words", command, argc);
    for (int i = 0; i < argc; ++i) cli_print(cli, "  %s", argv[i]);
    return CLI_OK;
}

void shell_once() {
    g_session.type = CLI_INSTANCE_TYPE_TELNET;
    g_session.cli = cli_init();
    cli_set_banner(g_session.cli, "stationfw");
    cli_set_hostname(g_session.cli, "unit");
    g_settings.login_configured = true;
    g_settings.idle_timeout_s = 0;
    cli_gate_install(&g_session, &g_settings);
    cli_command* regs = cli_register_command(g_session.cli, nullptr, "regs", show, PRIVILEGE_UNPRIVILEGED, MODE_EXEC,
                                             "Register access");
    cli_register_command(g_session.cli, regs, "read", show, PRIVILEGE_UNPRIVILEGED, MODE_EXEC, "Read a register");
    cli_register_command(g_session.cli, nullptr, "hwregs", show, PRIVILEGE_PRIVILEGED, MODE_EXEC, "Hardware registers");
    cli_telnet_protocol(g_session.cli, 1);
}

}  // namespace

// The CPU gate: one thread here, nothing to hand over.
namespace sim::cpu {
OffCpu::OffCpu() : released_(false) {}
OffCpu::~OffCpu() {}
OnCpu::OnCpu() : acquired_(false) {}
OnCpu::~OnCpu() {}
}  // namespace sim::cpu

namespace sim::cli {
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
}  // namespace sim::cli

bool cli_settings_login_check(const cli_settings_t&, const char* user, const char* password) {
    return std::strcmp(user, "admin") == 0 && std::strcmp(password, "secret") == 0;
}
bool cli_settings_enable_check(const cli_settings_t&, const char* password) { return std::strcmp(password, "secret") == 0; }

cli_session_t* cli_session_of(const cli_def* cli) { return cli && cli == g_session.cli ? &g_session : nullptr; }
cli_session_t* cli_session_current() { return &g_session; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = (shell_once(), true);
    (void)ready;
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) __builtin_trap();
    // The client: sends its bytes, ends its side, and reads everything the shell writes.
    std::thread client([fd = pair[1], data, size] {
        sim::cli::write_all(fd, data, size);
        ::shutdown(fd, SHUT_WR);
        char sink[4096];
        while (::read(fd, sink, sizeof sink) > 0) {
        }
        ::close(fd);
    });
    g_session.fd = pair[0];
    g_session.closing = g_session.logout = g_session.usage_shown = false;
    g_session.failed_logins = 0;
    g_session.in_session = true;
    cli_loop(g_session.cli, pair[0]);   // closes its descriptor
    g_session.in_session = false;
    g_session.fd = -1;
    client.join();
    return 0;
}
