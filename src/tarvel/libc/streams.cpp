// C streams over firmware descriptors (stdio_port.h) and the standard streams.
#include <fcntl.h>

#include <array>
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

// Standard output and error are each thread's own, as the chip's C library keeps them per
// thread: a line-buffered stream over a small buffer of its own, in which a formatted print
// formats and from which a line goes out whole. An unbuffered stream would not do: the host's
// print on one formats in an 8 KiB buffer on the caller's stack, more than most firmware
// threads declare. Nor would one buffered stream for all: a thread may lose the CPU inside
// the stream's write, and another thread's print would meet the half-updated buffer.
class thread_stream {
public:
    explicit thread_stream(int fd) : fd_(fd) {}
    thread_stream(const thread_stream&) = delete;
    thread_stream& operator=(const thread_stream&) = delete;
    ~thread_stream() {
        if (stream_) std::fclose(stream_);
    }

    FILE* get() {
        if (!stream_) {
            stream_ = stream_over(fd_, "w", true);
            if (stream_) std::setvbuf(stream_, buffer_.data(), _IOLBF, buffer_.size());
        }
        return stream_;
    }

private:
    int fd_;
    FILE* stream_ = nullptr;
    std::array<char, 256> buffer_{};
};

thread_local thread_stream tl_out{1};
thread_local thread_stream tl_err{2};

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
    static FILE* stream = stream_over(0, "r", true);
    return stream;
}

FILE* fw::std_out() { return tl_out.get(); }

FILE* fw::std_err() { return tl_err.get(); }
