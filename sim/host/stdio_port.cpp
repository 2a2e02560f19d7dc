// The host half of the firmware's C streams: glibc's cookie streams, host stream locking off.
#include "stdio_port.h"

#include <stdio_ext.h>

namespace {

// Carries a caller's cookie and operation table through glibc, which hands this object back to
// each callback so that it can forward to the matching operation. The object lives from a
// successful open until the stream is closed, when the close callback deletes it whatever the
// port's close returned.
struct Stream {
    void* cookie;
    stdio_port_ops ops;
};

ssize_t stream_read(void* s, char* buf, size_t size) {
    auto* st = static_cast<Stream*>(s);
    return st->ops.read(st->cookie, buf, size);
}

ssize_t stream_write(void* s, const char* buf, size_t size) {
    auto* st = static_cast<Stream*>(s);
    return st->ops.write(st->cookie, buf, size);
}

int stream_seek(void* s, off64_t* offset, int whence) {
    auto* st = static_cast<Stream*>(s);
    int64_t pos = *offset;
    if (st->ops.seek(st->cookie, &pos, whence) != 0) return -1;
    *offset = pos;
    return 0;
}

int stream_close(void* s) {
    auto* st = static_cast<Stream*>(s);
    int rc = st->ops.close(st->cookie);
    delete st;
    return rc;
}

}  // namespace

FILE* stdio_port_open(void* cookie, const char* mode, const stdio_port_ops& ops) {
    auto* st = new Stream{cookie, ops};
    // Without a port seek the slot stays null, so glibc fails a seek itself and stream_seek never
    // calls through a null pointer.
    cookie_io_functions_t io{stream_read, stream_write, ops.seek ? stream_seek : nullptr, stream_close};
    FILE* stream = fopencookie(st, mode, io);
    if (!stream) {
        delete st;
        return nullptr;
    }
    __fsetlocking(stream, FSETLOCKING_BYCALLER);
    return stream;
}
