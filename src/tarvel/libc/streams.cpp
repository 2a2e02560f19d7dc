// C streams over firmware descriptors (stdio_port.h) and the standard streams.
#include <fcntl.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "tarvel/libc/fw_libc.h"
#include "tarvel/libc/posix_file.h"
#include "tarvel/log/log.h"
#include "stdio_port.h"
#include "tarvel/libc/fw_malloc.h"

namespace {

int fd_of(void* cookie) { return static_cast<int>(reinterpret_cast<intptr_t>(cookie)); }

ssize_t cookie_read(void* cookie, char* buf, size_t size) { return fw::read(fd_of(cookie), buf, size); }

ssize_t cookie_write(void* cookie, const char* buf, size_t size) {
    ssize_t rc = fw::write(fd_of(cookie), buf, size);
    return rc < 0 ? 0 : rc;   // stdio counts 0 as a write error
}

int cookie_seek(void* cookie, int64_t* offset, int whence) {
    off_t pos = fw::lseek(fd_of(cookie), static_cast<off_t>(*offset), whence);
    if (pos < 0) return -1;
    *offset = pos;
    return 0;
}

int cookie_close(void* cookie) { return fw::close(fd_of(cookie)); }

// Streams of descriptors 0 to 2 are never closed through their FILE.
int cookie_keep(void*) { return 0; }

// Mode text to open flags, as fopen reads it ('b' ignored).
int mode_flags(const char* mode) {
    bool plus = strchr(mode, '+') != nullptr;
    switch (mode[0]) {
    case 'r': return plus ? O_RDWR : O_RDONLY;
    case 'w': return (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
    case 'a': return plus ? (O_RDWR | O_APPEND) : (O_WRONLY | O_CREAT | O_APPEND);
    default: return -1;
    }
}

FILE* stream_over(int fd, const char* mode, bool keep_open) {
    // A device without seeking (a UART) makes a stream that cannot seek, rather than one whose
    // seek would reach the descriptor layer's fatal check for a missing operation.
    posix_file_t* file = nullptr;
    bool seekable = fd_get_file(fd, &file) == 0 && file->lseek;
    const stdio_port_ops ops{cookie_read, cookie_write, seekable ? cookie_seek : nullptr,
                             keep_open ? cookie_keep : cookie_close};
    return stdio_port_open(reinterpret_cast<void*>(static_cast<intptr_t>(fd)), mode, ops);
}

FILE* std_stream(int fd, const char* mode) {
    FILE* stream = stream_over(fd, mode, true);
    if (stream && fd != 0) setvbuf(stream, nullptr, _IONBF, 0);
    return stream;
}

}  // namespace

FILE* fw::fdopen(int fd, const char* mode) {
    if (!mode || mode_flags(mode) < 0) {
        errno = EINVAL;
        return nullptr;
    }
    return stream_over(fd, mode, false);
}

FILE* fw::fopen(const char* path, const char* mode) {
    int flags = mode ? mode_flags(mode) : -1;
    if (flags < 0) {
        errno = EINVAL;
        return nullptr;
    }
    int fd = fw::open(path, flags);
    if (fd < 0) return nullptr;
    FILE* stream = stream_over(fd, mode, false);
    if (!stream) fw::close(fd);
    return stream;
}

FILE* fw::std_in() {
    static FILE* stream = std_stream(0, "r");
    return stream;
}

FILE* fw::std_out() {
    static FILE* stream = std_stream(1, "w");
    return stream;
}

FILE* fw::std_err() {
    static FILE* stream = std_stream(2, "w");
    return stream;
}
