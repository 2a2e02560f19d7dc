// C streams over the firmware's own read, write, seek and close: the host's stdio functions
// (fgets, fprintf, fread, fclose, ...) work on such a stream and reach the firmware's device
// or file through the four operations. The host half is sim/host/stdio_port.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <sys/types.h>

struct stdio_port_ops {
    ssize_t (*read)(void* cookie, char* buf, size_t size);          // bytes, 0 at the end, -1
    ssize_t (*write)(void* cookie, const char* buf, size_t size);   // bytes written, 0 on failure
    int (*seek)(void* cookie, int64_t* offset, int whence);          // null: the stream cannot seek
    int (*close)(void* cookie);
};

// A stream over `ops` on `cookie`, opened with `mode` (fopen's texts), or null. It takes no
// host lock: a firmware thread may lose the CPU inside a write, and a host lock held across
// that would stall whichever thread takes the CPU and touches the stream.
FILE* stdio_port_open(void* cookie, const char* mode, const stdio_port_ops& ops);
