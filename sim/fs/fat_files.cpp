// The kit's open files: modes, reads and writes in whole items, seeks, flushes, truncation; an
// entry's time is stamped when it is made and when it is closed or flushed after a write.

#include <algorithm>
#include <cstdio>

#include "fat_kit.h"

namespace sim::fs {
namespace {

// Writes the time only when something changed since the last stamp, then clears the mark, so a
// flush followed by a close with no write between them sets it once. It works through the
// descriptor, so it must run before the file is closed.
void stamp(F_FILE& file, int64_t now) {
    if (file.dirty) store_of(file.path.drive).set_mtime(file.fd, now);
    file.dirty = false;
}

struct ModeRow {
    const char* mode;
    unsigned flags;
};

// Modes are matched whole, so "rb" finds no row and is refused. The two r rows lack kCreate and so
// ask for no new file, and just the two w rows empty an existing one.
constexpr std::array<ModeRow, 6> kModes{{
    {"r", host::kRead},
    {"r+", host::kRead | host::kWrite},
    {"w", host::kWrite | host::kCreate | host::kTruncate},
    {"w+", host::kRead | host::kWrite | host::kCreate | host::kTruncate},
    {"a", host::kWrite | host::kCreate | host::kAppend},
    {"a+", host::kRead | host::kWrite | host::kCreate | host::kAppend},
}};
}  // namespace
}  // namespace sim::fs

using namespace sim::fs;

// Files.

F_FILE* fm_open(const char* filename, const char* mode) {
    Call call(true);
    if (!call.registered()) return nullptr;
    auto row = std::find_if(kModes.begin(), kModes.end(), [&](const ModeRow& r) {
        // A null mode matches no row and ends as F_ERR_INVALIDMODE, without a std::string being
        // built from null.
        return mode && std::string(mode) == r.mode;
    });
    if (row == kModes.end()) {
        call.done(F_ERR_INVALIDMODE);
        return nullptr;
    }
    KitPath path;
    unsigned char rc = resolve_on_volume(call, filename, path);
    if (!rc && path.names.empty()) rc = F_ERR_ACCESSDENIED;   // a volume's root is no file
    // The free slot is found before the store opens anything, so a full table can't leave a file
    // created or emptied by a call that failed. An earlier path error wins over
    // F_ERR_TOOMANYFILES.
    auto slot = std::find_if(kit().files.begin(), kit().files.end(), [](const F_FILE& f) { return !f.used; });
    if (!rc && slot == kit().files.end()) rc = F_ERR_TOOMANYFILES;
    if (rc) {
        call.done(rc);
        return nullptr;
    }
    Store& store = store_of(path.drive);
    // This has to be asked before the open, which may itself create the file and make it look as
    // if it had been there already.
    host::Info before;
    bool existed = store.stat(path.names, before) == 0;
    int fd = -1;
    if (int err = store.open(path.names, row->flags, fd)) {
        call.done(kit_error(err));
        return nullptr;
    }
    F_FILE& file = *slot;
    file = F_FILE{};
    file.used = true;
    file.fd = fd;
    file.can_read = row->flags & host::kRead;
    file.can_write = row->flags & host::kWrite;
    file.append = row->flags & host::kAppend;
    // A file just made or emptied counts as changed, so the stamp below dates it at once; opening
    // an existing one with "a" or "r+" leaves its time alone.
    file.dirty = !existed || (row->flags & host::kTruncate);
    // A nonzero result from stored_path falls back to the path as resolved, so later calls still
    // have a drive to find the store by.
    if (stored_path(path, file.path)) file.path = path;
    stamp(file, call.now());
    call.done(F_NO_ERROR);
    return &file;
}

// Stamps, closes, then empties the slot: the first two need the descriptor, and the slot is freed
// for fm_open even when the store's close reports an error.
unsigned char fm_close(F_FILE* handle) {
    Call call(true);
    if (!call.registered()) return F_ERR_TASKNOTFOUND;
    F_FILE* file = open_file(handle);
    if (!file) return call.done(F_ERR_NOTOPEN);
    stamp(*file, call.now());
    int rc = store_of(file->path.drive).close(file->fd);
    *file = F_FILE{};
    return call.done(kit_error(rc));
}

// Reads or writes whole items; returns the items moved. A short count at the end of a file is no
// error.
static long transfer(F_FILE* handle, void* rbuf, const void* wbuf, long size, long count) {
    Call call;
    if (!call.registered()) return 0;
    F_FILE* file = open_file(handle);
    // The comma form records the error and still returns 0 items, so a result of 0 alone doesn't
    // tell a failure from an empty transfer.
    if (!file) return call.done(F_ERR_NOTOPEN), 0;
    if (!rbuf && !wbuf) return call.done(F_ERR_NULLPOINTER), 0;
    if (size < 0 || count < 0) return call.done(F_ERR_INVALIDARG), 0;
    if (rbuf && !file->can_read) return call.done(F_ERR_WRITEONLY), 0;
    if (wbuf && !file->can_write) return call.done(F_ERR_READONLY), 0;
    if (size == 0 || count == 0) return call.done(F_NO_ERROR), 0;
    // Dividing first keeps the product on the next line from wrapping; size can't be 0 here
    // because the line above has returned already.
    if (uint64_t(count) > kMaxFileSize / uint64_t(size)) return call.done(F_ERR_INVALIDARG), 0;
    const uint64_t bytes = uint64_t(size) * uint64_t(count);
    unsigned char rc = F_NO_ERROR;
    uint64_t done = 0;
    if (wbuf) {
        // No file grows past FAT's 4 GiB; an appending file writes at its end.
        host::Info info;
        // Moving by 0 from the current position changes nothing and yields the offset.
        int64_t pos = store_of(file->path.drive).seek(file->fd, 0, 1);
        if (pos < 0 || store_of(file->path.drive).fstat(file->fd, info) != 0) return call.done(F_ERR_MEDIAERROR), 0;
        uint64_t at = file->append ? info.size : uint64_t(pos);
        // A write that would cross the limit is refused whole, before any byte goes out; one that
        // ends exactly at the limit passes.
        if (at + bytes > kMaxFileSize) rc = F_ERR_NOMOREENTRY;
    }
    // The store may move fewer bytes than asked, so the rest is asked for again until the request
    // is met, nothing more moves, or an error comes back. An error midway still lets the items
    // already moved be counted.
    while (!rc && done < bytes) {
        long n = rbuf ? store_of(file->path.drive).read(file->fd, static_cast<char*>(rbuf) + done, bytes - done)
                      : store_of(file->path.drive).write(file->fd, static_cast<const char*>(wbuf) + done, bytes - done);
        if (n < 0) rc = kit_error(n);
        if (n <= 0) break;
        done += uint64_t(n);
    }
    // A write that failed partway has changed the file too, so it is marked whatever rc says.
    if (wbuf && done) file->dirty = true;
    call.done(rc);
    // Rounds down to whole items: with size 4, count 3 and 10 bytes left in the file, a read
    // returns 2, though all 10 bytes were copied and the position moved past them.
    return long(done / uint64_t(size));
}

long fm_read(void* buf, long size, long count, F_FILE* file) {
    // Caught here because transfer tells a read from a write by which of its two pointers is set.
    if (!buf) {
        Call call;
        return call.done(F_ERR_NULLPOINTER), 0;
    }
    return transfer(file, buf, nullptr, size, count);
}

long fm_write(const void* buf, long size, long count, F_FILE* file) {
    if (!buf) {
        Call call;
        return call.done(F_ERR_NULLPOINTER), 0;
    }
    return transfer(file, nullptr, buf, size, count);
}

unsigned char fm_seek(F_FILE* handle, long offset, long whence) {
    Call call;
    if (!call.registered()) return F_ERR_TASKNOTFOUND;
    F_FILE* file = open_file(handle);
    if (!file) return call.done(F_ERR_NOTOPEN);
    if (whence < F_SEEK_SET || whence > F_SEEK_END) return call.done(F_ERR_INVALIDARG);
    host::Info info;
    if (int rc = store_of(file->path.drive).fstat(file->fd, info)) return call.done(kit_error(rc));
    // The new position is worked out here and given to the store as an absolute one: offset -10
    // from the end of a 100-byte file becomes 90.
    int64_t base = whence == F_SEEK_SET ? 0 : whence == F_SEEK_END ? int64_t(info.size) : store_of(file->path.drive).seek(file->fd, 0, 1);
    int64_t target = base + offset;
    // The bound is the largest file size, not this file's size, so a position past the end gets
    // through this check.
    if (target < 0 || uint64_t(target) > kMaxFileSize) return call.done(F_ERR_INVALIDPOS);
    int64_t pos = store_of(file->path.drive).seek(file->fd, target, 0);
    return call.done(kit_error(pos < 0 ? int(pos) : 0));
}

long fm_tell(F_FILE* handle) {
    Call call;
    if (!call.registered()) return -1;
    F_FILE* file = open_file(handle);
    if (!file) return call.done(F_ERR_NOTOPEN), -1;
    int64_t pos = store_of(file->path.drive).seek(file->fd, 0, 1);
    call.done(kit_error(pos < 0 ? int(pos) : 0));
    return pos < 0 ? -1 : long(pos);
}

unsigned char fm_flush(F_FILE* handle) {
    Call call(true);
    if (!call.registered()) return F_ERR_TASKNOTFOUND;
    F_FILE* file = open_file(handle);
    if (!file) return call.done(F_ERR_NOTOPEN);
    // The time is set before the sync, so that the sync comes after the last change made here. A
    // handle that can't write skips the sync and reports success.
    stamp(*file, call.now());
    int rc = file->can_write ? store_of(file->path.drive).sync(file->fd) : 0;
    return call.done(kit_error(rc));
}

int fm_eof(F_FILE* handle) {
    Call call;
    if (!call.registered()) return F_ERR_TASKNOTFOUND;
    F_FILE* file = open_file(handle);
    if (!file) return call.done(F_ERR_NOTOPEN);
    host::Info info;
    if (int rc = store_of(file->path.drive).fstat(file->fd, info)) return call.done(kit_error(rc));
    int64_t pos = store_of(file->path.drive).seek(file->fd, 0, 1);
    call.done(F_NO_ERROR);
    // Compares position with size, so it turns 1 as soon as the last byte has been read, with no
    // failed read needed first; an empty file gives 1 right after opening.
    return pos >= 0 && uint64_t(pos) >= info.size ? 1 : 0;
}

unsigned char fm_ftruncate(F_FILE* handle, unsigned long length) {
    Call call;
    if (!call.registered()) return F_ERR_TASKNOTFOUND;
    F_FILE* file = open_file(handle);
    if (!file) return call.done(F_ERR_NOTOPEN);
    if (!file->can_write) return call.done(F_ERR_READONLY);
    if (length > kMaxFileSize) return call.done(F_ERR_INVALIDARG);
    if (int rc = store_of(file->path.drive).truncate(file->fd, length)) return call.done(kit_error(rc));
    // The time isn't set here; the mark leaves that to the next fm_flush or fm_close.
    file->dirty = true;
    return call.done(F_NO_ERROR);
}

unsigned char fm_fstat(F_FILE* handle, F_STAT* stat) {
    Call call;
    if (!call.registered()) return F_ERR_TASKNOTFOUND;
    F_FILE* file = open_file(handle);
    if (!file) return call.done(F_ERR_NOTOPEN);
    if (!stat) return call.done(F_ERR_NULLPOINTER);
    host::Info info;
    // Asked through the descriptor rather than by path, so the answer is about the file this
    // handle has open.
    if (int rc = store_of(file->path.drive).fstat(file->fd, info)) return call.done(kit_error(rc));
    fill_stat(info, file->path.drive, stat);
    return call.done(F_NO_ERROR);
}
