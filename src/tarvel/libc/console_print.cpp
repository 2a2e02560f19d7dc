// The formatted console prints: standard output's descriptor, without a stream. A file of its
// own, so that a test's console capture can stand in for them while the streams stay.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "tarvel/libc/fw_libc.h"
#include "tarvel/libc/fw_malloc.h"

namespace {

int write_all(int fd, const char* text, size_t len) {
    size_t done = 0;
    while (done < len) {
        ssize_t rc = fw::write(fd, text + done, len - done);
        if (rc <= 0) return done ? static_cast<int>(done) : -1;
        done += static_cast<size_t>(rc);
    }
    return static_cast<int>(done);
}

}  // namespace

int fw::vprintf(const char* format, va_list args) {
    char local[256];
    va_list again;
    va_copy(again, args);
    int len = vsnprintf(local, sizeof local, format, args);
    int rc = len;
    if (len >= 0 && static_cast<size_t>(len) < sizeof local) {
        rc = write_all(1, local, len);
    } else if (len >= 0) {
        const size_t size = static_cast<size_t>(len) + 1;
        auto text = fw::make_unique<char[]>(size);
        vsnprintf(text.get(), size, format, again);
        rc = write_all(1, text.get(), len);
    }
    va_end(again);
    return rc;
}

int fw::printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int rc = fw::vprintf(format, args);
    va_end(args);
    return rc;
}

int fw::puts(const char* text) {
    int rc = write_all(1, text, strlen(text));
    return rc < 0 ? EOF : write_all(1, "\n", 1);
}
