// The command-line shell's port: the descriptors libcli reads and writes (the telnet sessions'
// sockets, which come from the BSD layer, and a descriptor pair for the console) and the calls
// that wait on them. libcli blocks in its own select and read, so its session loop runs outside the
// kernel's CPU, and whatever it calls back into the system (handlers, checks, hooks) takes
// the CPU for the call; the shell's blocking calls here wait off the CPU too, so a session
// waiting for its peer never stops the other threads. The host half is sim/cli.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

struct cli_def;

namespace cli_port {

// A connected pair of descriptors: the shell's end and the far end.
bool descriptor_pair(int* near_fd, int* far_fd);
// A second descriptor for the same end (libcli closes the one it is given).
int descriptor_dup(int fd);
void descriptor_close(int fd);
// Ends a session from inside: its next read sees the end of input (input typed ahead is
// dropped), its writes still go out.
void input_end(int fd);
// Ends a session's output from inside: the peer sees the end after what was written, and
// later writes go nowhere.
void output_end(int fd);

// Blocking calls off the CPU. read: bytes read, 0 at the end, -1 on failure. wait_input: 1 when
// input is there, 0 after timeout_ms (negative: no limit), -1 on failure.
long read_some(int fd, void* buf, size_t size);
bool write_all(int fd, const void* buf, size_t size);
int wait_input(int fd, int timeout_ms);
// Bytes that wait to be read on `fd` (0 on failure).
size_t unread_bytes(int fd);
// Whether the peer of a connection has closed or reset it (at once, without reading).
bool peer_left(int fd);

// Failed logins by client address (host order), shared with the FTP server: an address that
// failed too often in a minute is refused new sessions for a while.
bool peer_refused(uint32_t address);
void peer_login_failed(uint32_t address);
// The address's failed logins in the guard's current window.
unsigned peer_failures(uint32_t address);

// libcli's session loop on `fd` (cli_loop), run off the CPU; its result.
int session_loop(cli_def* cli, int fd);

// A callback from libcli's loop into the system: runs fn(arg) on the CPU and gives the CPU
// back on return. Harmless on a thread that holds the CPU already.
int callback_run(int (*fn)(void*), void* arg);

template <typename F>
int callback(F&& f) {
    using Fn = std::remove_reference_t<F>;
    return callback_run([](void* p) { return static_cast<int>((*static_cast<Fn*>(p))()); }, &f);
}

}  // namespace cli_port
