// The command-line shell's host half. libcli reads and writes host descriptors (the telnet
// sessions' sockets come from the BSD layer); this is where the shell gets the console's
// descriptor pair and where its blocking descriptor calls step off the CPU, so that a session
// waiting for its peer never stops the other threads.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim::cli {

// A connected pair of descriptors: the shell's end and the far end.
bool descriptor_pair(int* near_fd, int* far_fd);
// A second descriptor for the same end (libcli closes the one it is given).
int descriptor_dup(int fd);
void descriptor_close(int fd);
// Ends a session from inside: its next read sees the end of input, its writes still go out.
void input_end(int fd);

// Blocking calls off the CPU. read: bytes read, 0 at the end, -1 on failure. wait_input: 1 when
// input is there, 0 after timeout_ms (negative: no limit), -1 on failure.
long read_some(int fd, void* buf, size_t size);
bool write_all(int fd, const void* buf, size_t size);
int wait_input(int fd, int timeout_ms);

}  // namespace sim::cli
