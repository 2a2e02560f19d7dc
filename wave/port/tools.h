// The porting layer's hex-dump printer for the command line.
#pragma once

#include <cstddef>
#include <cstdint>

struct cli_def;

// Prints a titled (title may be null) hex dump of `length` bytes on the command-line instance:
// one line per sixteen bytes with the offset, the bytes and their printable characters.
void hexdump(cli_def* cli, const char* title, const void* data, size_t length);

// The dump's text, as hexdump prints it; a tracked block the caller releases with linux_free,
// or null for an empty dump or when no block can be had.
char* hexdump_text(const char* title, const void* data, size_t length);
