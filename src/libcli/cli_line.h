// A line read from a session's descriptor by a handler that takes the session over (the
// register mode): echo, backspace, Ctrl-U, telnet options skipped, CR ends the line.
#pragma once

#include <cstddef>

// 1: a line; 0: Ctrl-C (the line is dropped); -1: end of input, Ctrl-D on an empty line, or
// no input for idle_timeout_s seconds (0: no limit).
int cli_line_read(int fd, unsigned idle_timeout_s, const char* prompt, char* line, size_t size);
