// The telnet instances' listeners (shell-internal). Each instance serves one session at a time;
// a thread of its own ("CLI: Telnet1 listen", "CLI: Telnet2 listen") accepts every connection,
// so that one which comes while a session runs, or while others wait, is told at once that the
// instance is busy and waits its turn. When a session ends, the waiting connection whose address
// failed the fewest logins lately goes next (the earliest of those first): clients that keep
// connecting without logging in, each closed after the login wait and counted as a failed
// login of its address, never keep another address out for longer than one login wait. At most
// kCliTelnetWaitingMax wait; a newcomer takes the place of the one whose address failed most if
// that failed more, else it is told to come back later. An address the login guard refuses is
// turned away whenever it would wait or be served.
#pragma once

#include <cstddef>
#include <cstdint>

#include "libcli/cli.h"

constexpr size_t kCliTelnetWaitingMax = 4;

// Opens the instance's listening socket (keep-alive on, bound to any address, which the IP layer
// makes the trusted instance's own, at `port`, backlog 1) and starts its listener thread at
// `priority`; false when a socket call fails (logged with its name) or the thread cannot start.
bool cli_telnet_open(cli_instance_type_t type, uint16_t port, UINT priority);
// Waits for the next connection to serve and gives it, its peer's address (host order) in
// *address; -1 once the listener has ended (its accept failed).
int cli_telnet_next(cli_instance_type_t type, uint32_t* address);
// The instance's session has ended: a connection that comes now is served at once.
void cli_telnet_session_end(cli_instance_type_t type);
