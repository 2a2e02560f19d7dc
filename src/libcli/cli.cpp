// The shell's instances and their threads: the console session loop over UART 0 and the two
// telnet servers on the IP layer's BSD sockets (their listeners in cli_telnet.cpp).
#include "libcli/cli.h"

#include <array>

#include "libcli/cli_console.h"
#include "libcli/cli_line.h"
#include "libcli/cli_session.h"
#include "libcli/cli_telnet.h"
#include "cli_port.h"
#include "tarvel/log/log.h"
#include "tarvel/platform/bug.h"
#include "tarvel/uart/uart.h"
#include "tx_api.h"

// The file system's registration of the calling thread (0 on success).
int f_enterFS();

namespace {

// The module's messages name its original source file.
constexpr const char* kFile = "cli.c";

// A row's index is also its instance type, its thread's argument and its slot in the session,
// thread and stack arrays, so the rows must stay in the order of cli_instance_type_t.
struct cli_instance_row {
    uint32_t port;
    uint32_t priority;
    uint32_t time_slice;
    const char* name;
};

// ThreadX runs lower numbers first, so Telnet2 at 3 preempts the other two at 35. The console's
// port of 1 opens no listener: console_serve never sees its row.
constexpr std::array<cli_instance_row, 3> kInstances = {{
    {1, 35, 0, "CLI: UART"},
    {23, 35, 0, "CLI: Telnet1"},
    {1123, 3, 0, "CLI: Telnet2"},
}};

constexpr size_t kStackBytes = cli_thread_stack_bytes;
// 10 ms at the 2000 ticks per second that cli_gate.cpp counts with.
constexpr ULONG kConsoleRestartTicks = 20;

std::array<cli_session_t, 3> sessions;
std::array<TX_THREAD, 3> threads;
// Thread i's stack starts at i * 10240, Telnet2's at 20480; a multiple of 8 keeps each one
// aligned.
alignas(8) unsigned char stack_area[3 * kStackBytes];
// The gate keeps a pointer to this, so it must outlive every session.
cli_settings_t settings;

// Null on threads that are not an instance's own; the gate's output() compares against it to
// choose between printing at once and queueing.
thread_local cli_session_t* tl_session;

bool type_valid(unsigned type) { return type <= CLI_INSTANCE_TYPE_MAX; }

// One session on `fd`, which libcli closes at its end.
void session_run(cli_session_t* s, int fd) {
    s->fd = fd;
    s->closing = false;
    s->logout = false;
    s->failed_logins = 0;
    s->started = tx_time_get();
    s->usage_shown = false;
    s->pending_output.clear();
    // Other threads' prints are queued only while this is set, so it goes up after the queue is
    // emptied and comes down before the queue is emptied again.
    s->in_session = true;
    cli_port::session_loop(s->cli, fd);
    s->in_session = false;
    s->fd = -1;
    s->pending_output.clear();
}

// Ctrl-D on an empty line or a released console read ends a session and the next one starts
// with the banner; logout or exit ends the console shell until the next reset.
void console_serve(cli_session_t* s) {
    cli_telnet_protocol(s->cli, 0);
    for (;;) {
        int fd = cli_console_descriptor();
        // Without the console's descriptor pair there is no session to serve, and the instance
        // ends as after a logout.
        if (fd < 0) break;
        session_run(s, fd);
        if (s->logout) break;
        tx_thread_sleep(kConsoleRestartTicks);
    }
    cli_done(s->cli);
    // s->cli keeps its value, so cli_session_of still finds the session and the gate drops later
    // prints to it.
    s->done = true;
}

// One session after another; the listener (cli_telnet.cpp) holds those that wait.
void telnet_serve(cli_session_t* s, const cli_instance_row& row) {
    cli_telnet_protocol(s->cli, 1);
    if (!cli_telnet_open(s->type, static_cast<uint16_t>(row.port), row.priority)) return;
    for (;;) {
        const int fd = cli_telnet_next(s->type, &s->peer_address);
        if (fd < 0) {
            cli_done(s->cli);
            s->done = true;
            return;
        }
        VLTR_LOG_AT(LOG_INFO, kFile, "_main", "New Connection.");
        session_run(s, fd);
        cli_telnet_session_end(s->type);
        VLTR_LOG_AT(LOG_INFO, kFile, "_main", "Connection closed.");
    }
}

}  // namespace

cli_session_t* cli_session_of(const cli_def* cli) {
    // An instance that was never set up has a null cli too, and a null argument would match it.
    if (!cli) return nullptr;
    for (cli_session_t& s : sessions)
        if (s.cli == cli) return &s;
    return nullptr;
}

cli_session_t* cli_session_current() { return tl_session; }

vltr_rc_t cli_start(const cli_config_t* config) {
    cli_settings_load(&settings);
    // A count of 5 becomes 3. With 1 only the console is set up; all three threads are still
    // created, and the telnet ones log an error and end in cli_thread_entry.
    const uint32_t count = config->instance_count < sessions.size() ? config->instance_count
                                                                     : static_cast<uint32_t>(sessions.size());
    for (uint32_t i = 0; i < count; ++i) {
        cli_session_t& s = sessions[i];
        s.type = static_cast<cli_instance_type_t>(i);
        s.cli = cli_init();
        cli_set_banner(s.cli, config->banner);
        cli_set_hostname(s.cli, config->hostname);
        cli_gate_install(&s, &settings);
    }
    if (sessions[CLI_INSTANCE_TYPE_UART].cli) cli_console_start(kInstances[0].priority);
    for (size_t i = 0; i < kInstances.size(); ++i) {
        const cli_instance_row& row = kInstances[i];
        UINT rv = tx_thread_create(&threads[i], const_cast<char*>(row.name), cli_thread_entry, i,
                                   stack_area + i * kStackBytes, kStackBytes, row.priority, row.priority,
                                   row.time_slice, config->auto_start ? TX_AUTO_START : TX_DONT_START);
        BUG_ON(rv != TX_SUCCESS);
    }
    return VLTR_OK;
}

// VLTR_OK can come with a null instance, when its shell has ended or was never set up, so callers
// must check both.
vltr_rc_t cli_instance_get(cli_instance_t** instance, cli_instance_type_t type) {
    if (!instance) {
        VLTR_LOG_AT(LOG_ERR, kFile, "cli_instance_get", "Mandatory function argument is not specified");
        return VLTR_ERR_INVALID_ARG;
    }
    if (!type_valid(type)) return VLTR_ERR_INVALID_ARG;
    *instance = sessions[type].done ? nullptr : sessions[type].cli;
    return VLTR_OK;
}

vltr_rc_t cli_suspend(cli_instance_type_t type) {
    if (!type_valid(type)) return VLTR_ERR_INVALID_ARG;
    UINT rv = tx_thread_suspend(&threads[type]);
    BUG_ON(rv != TX_SUCCESS);
    if (type != CLI_INSTANCE_TYPE_UART) return VLTR_OK;
    // The console's reader stops too, so that whoever takes UART 0 over gets its input.
    cli_console_suspend();
    vltr_rc_t rc = uart_console_read_release();
    if (rc != VLTR_OK) {
        VLTR_LOG_AT(LOG_ERR, kFile, "cli_suspend", "Unable to release console read");
        return rc;
    }
    return VLTR_OK;
}

vltr_rc_t cli_resume(cli_instance_type_t type) {
    if (!type_valid(type)) return VLTR_ERR_INVALID_ARG;
    // This is also what first starts a thread created without auto_start. A thread that was not
    // suspended is only logged, and the call still returns VLTR_OK.
    UINT rv = tx_thread_resume(&threads[type]);
    if (rv != TX_SUCCESS) VLTR_LOG_AT(LOG_NOTICE, kFile, "cli_resume", "CLI Thread not in suspend mode [%d]", static_cast<int>(rv));
    if (type == CLI_INSTANCE_TYPE_UART) cli_console_resume();
    return VLTR_OK;
}

void cli_thread_entry(ULONG arg) {
    if (f_enterFS() != 0) bug_handler(__FILE__, __LINE__, "1");
    const auto type = static_cast<cli_instance_type_t>(arg);
    cli_session_t* s = &sessions[type];
    if (!s->cli) {
        VLTR_LOG_AT(LOG_ERR, kFile, "cli_thread_entry", "Could not retrieve valid global CLI interface");
        return;
    }
    // Must precede serving: login_run gets no instance from libcli and finds its session through
    // this.
    tl_session = s;
    if (type == CLI_INSTANCE_TYPE_UART)
        console_serve(s);
    else
        telnet_serve(s, kInstances[type]);
}

int cli_session_line_read(cli_instance_t* cli, const char* prompt, char* line, size_t size) {
    cli_session_t* s = cli_session_of(cli);
    // Only the instance's own thread may read, and only during a session.
    if (!s || s != tl_session || s->fd < 0 || size == 0) return -1;
    const int rc = cli_line_read(s->fd, s->idle_timeout_s, prompt, line, size);
    // command_run turns this into CLI_QUIT once the handler returns; Ctrl-C gives 0 and leaves the
    // session open.
    if (rc < 0) s->closing = true;
    return rc;
}
