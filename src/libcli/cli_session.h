// The shell's record of one instance and its current session (shell-internal).
#pragma once

#include <cstdint>
#include <string>

#include "tx_api.h"

#include "libcli/cli.h"
#include "libcli/cli_settings.h"

struct cli_session_t {
    cli_def* cli = nullptr;
    bool done = false;              // the instance's thread ended and freed the context
    cli_instance_type_t type = CLI_INSTANCE_TYPE_UART;
    int fd = -1;                    // the session's descriptor while a session runs
    bool in_session = false;
    bool closing = false;           // end the session at the next chance
    bool logout = false;            // the user left with logout, quit or exit
    unsigned failed_logins = 0;
    uint32_t peer_address = 0;      // the telnet client's address (host order)
    ULONG started = 0;              // the session's start (kernel ticks)
    unsigned idle_timeout_s = 0;    // 0: no time-out
    std::string pending_output;     // printed by other threads, for the session's own thread
    bool in_command = false;        // a handler runs on the session's thread
    bool usage_shown = false;       // a '?' showed a command's usage: its line does not run
    std::string usage_line;
};

// The record of an instance (also after it is done), or null for a context the shell did not
// make.
cli_session_t* cli_session_of(const cli_def* cli);
// The session that the calling thread serves, or null.
cli_session_t* cli_session_current();

// Callbacks the shell installs on every instance (cli_gate.cpp).
void cli_gate_install(cli_session_t* session, const cli_settings_t* settings);
// Prints what other threads queued for the session (on the session's own thread).
void cli_gate_pending_flush(cli_session_t* session);
