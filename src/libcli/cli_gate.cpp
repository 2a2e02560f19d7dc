// The gate between libcli and the system. libcli's loop runs off the CPU; everything it calls
// back (command handlers, the login and enable checks, the once-a-second hook) takes the CPU
// here for its duration. Output is written off the CPU, so a peer that stops reading never
// stops the other threads, and output that another thread prints on an instance waits for the
// instance's own thread, which alone touches libcli's buffers.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "libcli/cli_console.h"
#include "libcli/cli_session.h"
#include "cli_port.h"
#include "tarvel/log/log.h"

using cli_handler_t = int (*)(struct cli_def*, const char*, char**, int);

extern "C" {
struct cli_command* __real_cli_register_command(struct cli_def* cli, struct cli_command* parent, const char* command,
                                                cli_handler_t callback, int privilege, int mode, const char* help);
void __real_cli_print(struct cli_def* cli, const char* format, ...);
void __real_cli_error(struct cli_def* cli, const char* format, ...);
struct cli_command* __wrap_cli_register_command(struct cli_def* cli, struct cli_command* parent, const char* command,
                                                cli_handler_t callback, int privilege, int mode, const char* help);
void __wrap_cli_print(struct cli_def* cli, const char* format, ...) __attribute__((format(printf, 2, 3)));
void __wrap_cli_error(struct cli_def* cli, const char* format, ...) __attribute__((format(printf, 2, 3)));
}

namespace {

// At most this much output from other threads waits for a session; the rest is dropped.
constexpr size_t kPendingOutputMax = 16 * 1024;

const cli_settings_t* g_settings;

struct registered_handler {
    const cli_def* cli;
    std::string path;   // the command's words from the top, as libcli names it
    int mode;
    cli_handler_t handler;
};
std::vector<registered_handler>& handlers() {
    static auto* table = new std::vector<registered_handler>();
    return *table;
}

std::string command_path(const cli_command* parent, const char* word) {
    std::string path = word;
    for (const cli_command* c = parent; c; c = c->parent) path = std::string(c->command) + " " + path;
    return path;
}

// libcli works out each command's shortest unique abbreviation when its loop starts and when
// the mode or privilege changes. A command registered while a session runs (the application's,
// on the console) would keep a length of 0 and take every word it begins with: "txBsm" would
// take "tx". So the level a command joins gets its lengths again, by libcli's own rule.
void unique_lengths_build(const cli_def* cli, cli_command* level) {
    const auto visible = [cli](const cli_command* c) {
        return (c->mode == MODE_ANY || c->mode == cli->mode) && c->privilege <= cli->privilege;
    };
    for (cli_command* c = level; c; c = c->next) {
        c->unique_len = unsigned(std::strlen(c->command));
        if (!visible(c)) continue;
        c->unique_len = 1;
        for (const cli_command* p = level; p; p = p->next) {
            if (p == c || p->command_type != c->command_type || !visible(p)) continue;
            unsigned len = 1;
            for (const char *cp = c->command, *pp = p->command; *cp && *pp && *cp++ == *pp++;) ++len;
            if (len > c->unique_len) c->unique_len = len;
        }
    }
}

cli_handler_t handler_find(const cli_def* cli, const char* path) {
    cli_handler_t any = nullptr;
    for (const registered_handler& h : handlers()) {
        if (h.cli != cli || h.path != path) continue;
        if (h.mode == cli->mode) return h.handler;
        if (h.mode == MODE_ANY) any = h.handler;
    }
    return any;
}

std::string words_line(const char* command, char** argv, int argc) {
    std::string line = command;
    for (int i = 0; i < argc; ++i) line += std::string(" ") + argv[i];
    return line;
}

// Every handler of the system runs behind this one callback. libcli calls a handler with the
// words typed so far and a last word "?" as soon as '?' is pressed at the end of a line: that
// is a usage query, handed to the handler as the single word "?", and the line it leaves on
// the prompt does not run when Enter follows, so a query never runs the command.
int command_run(struct cli_def* cli, const char* command, char** argv, int argc) {
    cli_session_t* s = cli_session_of(cli);
    cli_handler_t handler = handler_find(cli, command);
    if (!handler || !s) return CLI_OK;
    // The console's echo and the shell's lines go through its output thread, a handler's
    // printf straight to the UART: what the shell wrote goes out first.
    if (s->type == CLI_INSTANCE_TYPE_UART) cli_console_drain();
    s->in_command = true;
    if (argc > 0 && std::strcmp(argv[argc - 1], "?") == 0) {
        s->usage_shown = true;
        s->usage_line = words_line(command, argv, argc - 1);
        char query[] = "?";
        char* words[] = {query, nullptr};
        handler(cli, command, words, 1);
    } else if (s->usage_shown && s->usage_line == words_line(command, argv, argc)) {
        s->usage_shown = false;
    } else {
        s->usage_shown = false;
        handler(cli, command, argv, argc);
    }
    s->in_command = false;
    cli_gate_pending_flush(s);
    return s->closing ? CLI_QUIT : CLI_OK;
}

int command_gate(struct cli_def* cli, const char* command, char** argv, int argc) {
    return cli_port::callback([&] { return command_run(cli, command, argv, argc); });
}

// libcli's states before a login is complete (STATE_LOGIN and STATE_PASSWORD in libcli.c).
constexpr int kStateLoggedIn = 2;

// The session's own output, written off the CPU. A login that ends the session has its refusal
// (the first line with text, after the empty ones before it) as the last output: libcli would
// still prompt for a user name before it sees the end of input.
void print_hook(struct cli_def* cli, const char* line) {
    cli_session_t* s = cli_session_of(cli);
    if (!s || s->fd < 0) return;
    std::string out = std::string(line) + "\r\n";
    cli_port::write_all(s->fd, out.data(), out.size());
    if (s->in_command && s->type == CLI_INSTANCE_TYPE_UART) cli_console_drain();
    if (s->closing && s->type != CLI_INSTANCE_TYPE_UART && cli->state < kStateLoggedIn && line[0] != '\0')
        cli_port::output_end(s->fd);
}
constexpr ULONG kTicksPerSecond = 2000;
constexpr ULONG kLoginWaitTicks = CLI_LOGIN_WAIT_S * kTicksPerSecond;   // a telnet login must be done by then
constexpr ULONG kLoginFailureDelayTicks = kTicksPerSecond;             // before a refused login's reply

int regular_hook(struct cli_def* cli) {
    return cli_port::callback([cli] {
        cli_session_t* s = cli_session_of(cli);
        if (!s) return CLI_OK;
        // A connection that holds the instance without logging in counts as a failed login of
        // its address, so the login guard turns away a client that keeps doing it.
        if (s->type != CLI_INSTANCE_TYPE_UART && cli->state < kStateLoggedIn && !s->closing &&
            tx_time_get() - s->started >= kLoginWaitTicks) {
            VLTR_LOG(LOG_NOTICE, "Telnet login time-out: closing the session");
            s->closing = true;
            cli_port::peer_login_failed(s->peer_address);
            cli_port::write_all(s->fd, "\r\n", 2);   // below the prompt; the line is the session's last
            __real_cli_print(cli, "Login time-out.");
        }
        // The session waits at its prompt: what other threads printed starts on a line of its
        // own, and typing goes on below it.
        if (!s->pending_output.empty() && cli->state >= kStateLoggedIn) cli_port::write_all(s->fd, "\r\n", 2);
        cli_gate_pending_flush(s);
        return s->closing ? CLI_ERROR : CLI_OK;
    });
}

// libcli's idle time-out, with libcli's line. A session that had not logged in counts as a
// failed login of its address, as at the login wait (the idle time-out may be the shorter).
int idle_hook(struct cli_def* cli) {
    return cli_port::callback([cli] {
        if (cli_session_t* s = cli_session_of(cli); s && cli->state < kStateLoggedIn)
            cli_port::peer_login_failed(s->peer_address);
        __real_cli_print(cli, "Idle timeout");
        return CLI_ERROR;
    });
}

// The telnet login. A refusal with no credentials configured, or the last of the allowed
// attempts, ends the session: libcli prints its refusal, then reads the end of input.
int login_run(const char* user, const char* password) {
    cli_session_t* s = cli_session_current();
    if (!s || !g_settings) return CLI_ERROR;
    // A session that is closing takes no login, whatever the client typed ahead.
    if (s->closing) return CLI_ERROR;
    if (cli_settings_login_check(*g_settings, user, password)) {
        s->failed_logins = 0;
        return CLI_OK;
    }
    ++s->failed_logins;
    cli_port::peer_login_failed(s->peer_address);
    tx_thread_sleep(kLoginFailureDelayTicks);
    if (!g_settings->login_configured) {
        VLTR_LOG(LOG_NOTICE, "Telnet login refused: no credentials configured");
    } else if (s->failed_logins >= CLI_LOGIN_ATTEMPTS_MAX) {
        VLTR_LOG(LOG_NOTICE, "Telnet login refused %u times: closing the session", s->failed_logins);
    } else {
        VLTR_LOG(LOG_NOTICE, "Telnet login refused");
        return CLI_ERROR;
    }
    s->closing = true;
    cli_port::input_end(s->fd);
    return CLI_ERROR;
}

int login_check(const char* user, const char* password) {
    return cli_port::callback([&] { return login_run(user, password); });
}

// libcli lets "enable" in when this gives non-zero (the login check answers CLI_OK instead).
int enable_check(const char* password) {
    return cli_port::callback([password] {
        return g_settings && cli_settings_enable_check(*g_settings, password) ? 1 : 0;
    });
}

// libcli's own ways out, with a note that the user chose to leave (the console ends its shell
// then, but starts again after an end of input).
int quit_command(struct cli_def* cli, const char* command, char** argv, int argc) {
    if (cli_session_t* s = cli_session_of(cli)) s->logout = true;
    return cli_quit(cli, command, argv, argc);
}

int exit_command(struct cli_def* cli, const char* command, char** argv, int argc) {
    cli_session_t* s = cli_session_of(cli);
    if (s && cli->mode == MODE_EXEC) s->logout = true;
    return cli_exit(cli, command, argv, argc);
}

void output(struct cli_def* cli, bool unfiltered, const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n < 0) return;
    std::string text(static_cast<size_t>(n), '\0');
    std::vsnprintf(text.data(), text.size() + 1, format, args);
    cli_session_t* s = cli_session_of(cli);
    if (s && s->done) return;   // nobody reads it any more
    if (!s || s == cli_session_current()) {
        if (unfiltered)
            __real_cli_error(cli, "%s", text.c_str());
        else
            __real_cli_print(cli, "%s", text.c_str());
        return;
    }
    if (!s->in_session || s->pending_output.size() + text.size() + 1 > kPendingOutputMax) return;
    s->pending_output += text;
    s->pending_output += '\n';
}

}  // namespace

void cli_gate_install(cli_session_t* s, const cli_settings_t* settings) {
    g_settings = settings;
    cli_def* cli = s->cli;
    cli_print_callback(cli, print_hook);
    cli_regular(cli, regular_hook);
    cli_set_enable_callback(cli, enable_check);
    if (s->type != CLI_INSTANCE_TYPE_UART) {
        cli_set_auth_callback(cli, login_check);
        s->idle_timeout_s = settings->idle_timeout_s;
        if (s->idle_timeout_s) cli_set_idle_timeout_callback(cli, s->idle_timeout_s, idle_hook);
    }
    // libcli 1.10's completion ('?' or Tab) after the pattern of a built-in filter ("| include
    // x ?") reads a null pointer when the pattern takes the rest of the line, which would bring
    // the unit down from any prompt: a pattern is one word here (quoted when it has blanks).
    for (cli_command* c = cli->commands; c; c = c->next) {
        if (c->command_type != CLI_FILTER_COMMAND) continue;
        for (cli_optarg* o = c->optargs; o; o = o->next) o->flags &= ~CLI_CMD_REMAINDER_OF_LINE;
    }
    for (const char* word : {"quit", "logout", "exit"}) cli_unregister_command(cli, word);
    __real_cli_register_command(cli, nullptr, "quit", quit_command, PRIVILEGE_UNPRIVILEGED, MODE_ANY, "Disconnect");
    __real_cli_register_command(cli, nullptr, "logout", quit_command, PRIVILEGE_UNPRIVILEGED, MODE_ANY, "Disconnect");
    __real_cli_register_command(cli, nullptr, "exit", exit_command, PRIVILEGE_UNPRIVILEGED, MODE_ANY,
                                "Exit from current mode");
}

void cli_gate_pending_flush(cli_session_t* s) {
    if (s->pending_output.empty()) return;
    std::string text;
    text.swap(s->pending_output);
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        __real_cli_print(s->cli, "%s", text.substr(at, end - at).c_str());
        at = end + 1;
    }
}

struct cli_command* __wrap_cli_register_command(struct cli_def* cli, struct cli_command* parent, const char* command,
                                                cli_handler_t callback, int privilege, int mode, const char* help) {
    if (const cli_session_t* s = cli_session_of(cli); s && s->done) return nullptr;
    if (!callback || !cli || !command) {
        cli_command* c = __real_cli_register_command(cli, parent, command, callback, privilege, mode, help);
        if (c && cli) unique_lengths_build(cli, parent ? parent->children : cli->commands);
        return c;
    }
    handlers().push_back({cli, command_path(parent, command), mode, callback});
    cli_command* c = __real_cli_register_command(cli, parent, command, command_gate, privilege, mode, help);
    if (c) unique_lengths_build(cli, parent ? parent->children : cli->commands);
    return c;
}

void __wrap_cli_print(struct cli_def* cli, const char* format, ...) {
    va_list args;
    va_start(args, format);
    output(cli, false, format, args);
    va_end(args);
}

void __wrap_cli_error(struct cli_def* cli, const char* format, ...) {
    va_list args;
    va_start(args, format);
    output(cli, true, format, args);
    va_end(args);
}
