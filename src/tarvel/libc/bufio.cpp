// Buffered files. Writes reach the file system in whole 1 KiB writes (shorter only when the
// buffer is flushed), reads fetch 1 KiB at a time. Read-ahead that the caller has not consumed
// is given back (the file position moves back over it) whenever the buffer is emptied, so no
// byte is skipped; a write that fails at flush is reported to the caller.
#include "tarvel/libc/bufio.h"

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "tarvel/log/log.h"
#include "tarvel/platform/bug.h"
#include "tx_api.h"

namespace {

// Puts a buffer from a fixed pool in front of a file system's file record. Opening hands out the
// record embedded in a slot, and later calls find the slot again from that record's address. One
// buffer and one offset serve both directions, so it holds either pending writes or read-ahead,
// and a change of direction flushes first. Seeking, fstat, fsync, truncating and closing flush as
// well, which brings the underlying file position to where the caller believes it is. The mutex
// covers only the taking and freeing of slots, not reads and writes.
struct bufio_t {
    uint32_t is_used;
    unsigned char buf[BUFIO_BYTES];
    int oflag;
    uint16_t buf_offset;       // next byte of the buffer to use
    uint16_t buf_fill_limit;   // valid read-ahead bytes, 0 when none
    uint16_t buf_has_wr_data;  // the buffer holds data not yet written
    posix_file_t bufio_handler;
    posix_file_t* fs_handler;
};

std::array<bufio_t, BUFIO_COUNT> pool;
TX_MUTEX bufio_mutex;

// Compares addresses only, so a record that is not from the pool gives nullptr without being read.
// It does not look at is_used; checked_slot adds that test.
bufio_t* slot_of(posix_file_t* file) {
    for (bufio_t& slot : pool)
        if (&slot.bufio_handler == file) return &slot;
    return nullptr;
}

void buffer_empty(bufio_t* b) {
    b->buf_offset = 0;
    b->buf_fill_limit = 0;
    b->buf_has_wr_data = 0;
}

// Writes the pending data; *written gets the bytes that reached the file. 0, or a negated
// errno (-EIO for a short write).
int flush_write(bufio_t* b, int* written) {
    *written = 0;
    // While writes are pending, buf_offset is also the number of bytes to write, counted from the
    // start of the buffer.
    if (!b->buf_has_wr_data || b->buf_offset == 0) return 0;
    int rc = b->fs_handler->write ? b->fs_handler->write(b->fs_handler, b->buf, b->buf_offset)
                                  : -EBADF;
    if (rc < 0) return rc;
    *written = rc;
    return rc == b->buf_offset ? 0 : -EIO;
}

// Moves the file position back over read-ahead the caller has not consumed.
int give_back_read_ahead(bufio_t* b) {
    if (b->buf_fill_limit == 0) return 0;
    BUG_ON(b->buf_fill_limit < b->buf_offset);
    // With 1024 bytes fetched and 100 consumed, 924 are unread and the file moves back by 924. A
    // fully consumed buffer needs no seek, so a file without lseek fails here only when bytes are
    // left over.
    off_t unread = b->buf_fill_limit - b->buf_offset;
    if (unread == 0) return 0;
    if (!b->fs_handler->lseek) return -ESPIPE;
    off_t rc = b->fs_handler->lseek(b->fs_handler, -unread, SEEK_CUR);
    return rc < 0 ? static_cast<int>(rc) : 0;
}

// Empties the buffer: pending data is written, unread read-ahead given back.
int flush(bufio_t* b, int* written) {
    // The buffer is emptied even when the write or seek fails, so a second flush does not retry
    // the lost data; the error returned here is the caller's only notice of it.
    int rc = b->buf_has_wr_data ? flush_write(b, written) : (*written = 0, give_back_read_ahead(b));
    buffer_empty(b);
    return rc;
}

int flush(bufio_t* b) {
    int written;
    return flush(b, &written);
}

// O_APPEND is enough for writing, whatever the access mode says.
bool is_writable(int flags) {
    int access = flags & O_ACCMODE;
    return access == O_WRONLY || access == O_RDWR || (flags & O_APPEND);
}

// The argument checks of a read or write: 1 to go on, else the call's result (0 for n = 0).
int io_args_check(const bufio_t* b, const posix_file_t* file, const void* buf, size_t n,
                  const char* func) {
    const char* base = vltr_basename(__FILE__);
    if (!b || !buf) {
        fw::syslog(LOG_ERR, "(%s) %s: Invalid arguments: bufio_handler %p, buf %p, nbyte %lu", base,
                   func, static_cast<const void*>(file), buf, static_cast<unsigned long>(n));
        return -EINVAL;
    }
    if (n == 0) return 0;
    // Reads and writes return their byte count as an int, so a larger n could not be reported.
    if (n > 0x7FFFFFFF) {
        fw::syslog(LOG_ERR, "(%s) %s: nbyte %lu exceeds max allowed %d", base, func,
                   static_cast<unsigned long>(n), 0x7FFFFFFF);
        return -EINVAL;
    }
    return 1;
}

bufio_t* checked_slot(posix_file_t* file, const char* func) {
    bufio_t* b = file ? slot_of(file) : nullptr;
    if (!b || !b->is_used)
        fw::syslog(LOG_ERR, "(%s) %s: posix_file argument is NULL", vltr_basename(__FILE__), func);
    return b && b->is_used ? b : nullptr;
}

}  // namespace

// Must run before the first open, which takes the mutex created here.
void bufio_init() {
    for (bufio_t& slot : pool) slot.is_used = 0;
    UINT rc = tx_mutex_create(&bufio_mutex, "BUFIO_MTX", TX_INHERIT);
    BUG_ON(rc != TX_SUCCESS);
}

bool bufio_is_bufio(const posix_file_t* file) { return slot_of(const_cast<posix_file_t*>(file)); }

int bufio_open(posix_file_t** out, posix_file_t* fs_file, int flags) {
    if (!out || !fs_file) {
        VLTR_LOG(LOG_ERR, "Invalid arguments bufio_handler %p, fs_handler %p", static_cast<void*>(out),
                 static_cast<void*>(fs_file));
        return -EINVAL;
    }
    if (tx_mutex_get(&bufio_mutex, TX_WAIT_FOREVER) != TX_SUCCESS) {
        VLTR_LOG(LOG_ERR, "bufio_create: bufio_lock failed.");
        return -EAGAIN;
    }
    // When no slot is free, *out stays untouched and fs_file is not closed, so it remains the
    // caller's to close.
    auto it = std::find_if(pool.begin(), pool.end(), [](const bufio_t& s) { return !s.is_used; });
    int rc = 0;
    if (it == pool.end()) {
        VLTR_LOG(LOG_ERR, "bufio allocation failed!");
        rc = -ENOMEM;
    } else {
        it->oflag = flags;
        buffer_empty(&*it);
        it->fs_handler = fs_file;
        it->bufio_handler = {bufio_write, bufio_read, bufio_close, bufio_fstat,
                             bufio_lseek, bufio_fsync, 0};
        // Set after the other fields, since bufio_sync goes by is_used without taking the mutex.
        it->is_used = 1;
        *out = &it->bufio_handler;
    }
    tx_mutex_put(&bufio_mutex);
    return rc;
}

int bufio_write(posix_file_t* file, const void* buf, size_t n) {
    bufio_t* b = file ? slot_of(file) : nullptr;
    if (int rc = io_args_check(b, file, buf, n, __func__); rc <= 0) return rc;
    if (!is_writable(b->oflag)) {
        VLTR_LOG(LOG_ERR, "File flag %x is not writable", b->oflag);
        return -EACCES;
    }
    // Needed even when all read-ahead was consumed: the flush resets buf_offset to 0, where the
    // new data has to start.
    if (b->buf_fill_limit) {
        int rc = flush(b);
        if (rc < 0) return rc;
    }
    auto* src = static_cast<const unsigned char*>(buf);
    size_t done = 0;
    while (done < n) {
        // With 1000 bytes held and n = 100, the first chunk is 24 bytes and fills the buffer,
        // which is written at once; the other 76 bytes then start at offset 0 and wait for a later
        // flush.
        size_t held = b->buf_offset;   // bytes of earlier calls or chunks in the buffer
        size_t chunk = std::min(n - done, BUFIO_BYTES - held);
        memcpy(b->buf + held, src + done, chunk);
        b->buf_offset = static_cast<uint16_t>(held + chunk);
        b->buf_has_wr_data = 1;
        if (b->buf_offset == BUFIO_BYTES) {
            int written;
            int rc = flush(b, &written);
            if (rc < 0) {
                VLTR_LOG(LOG_ERR, "bufio_flush failed");
                // Count only this call's bytes that reached the file.
                size_t reached = done + (static_cast<size_t>(written) > held ? written - held : 0);
                // The held bytes come first in the buffer: with 1000 held and 1010 written, 10
                // bytes of this call arrived and 10 is returned. With 900 written none did, so the
                // error itself is returned.
                return reached ? static_cast<int>(reached) : rc;
            }
        }
        done += chunk;
    }
    return static_cast<int>(n);
}

int bufio_read(posix_file_t* file, void* buf, size_t n) {
    bufio_t* b = file ? slot_of(file) : nullptr;
    if (int rc = io_args_check(b, file, buf, n, __func__); rc <= 0) return rc;
    if ((b->oflag & O_ACCMODE) == O_WRONLY) {
        VLTR_LOG(LOG_ERR, "File flag %x is not readable", b->oflag);
        return -EACCES;
    }
    // Pending data goes out first, so that the read starts behind it and the buffer is free for
    // read-ahead.
    if (b->buf_has_wr_data) {
        int rc = flush(b);
        if (rc < 0) return rc;
    }
    auto* dst = static_cast<unsigned char*>(buf);
    size_t done = 0;
    int filled = 0;   // result of this call's last fill
    // Goes on only after a fill of this call that delivered a whole 1024 bytes. If 24 bytes are
    // left from before and n is 100, the call returns 24 without another fill, so a short count
    // does not mean end of file.
    do {
        // Equal offsets mean that nothing is left to hand out; an emptied buffer has both at 0.
        if (b->buf_offset == b->buf_fill_limit) {
            filled = b->fs_handler->read ? b->fs_handler->read(b->fs_handler, b->buf, BUFIO_BYTES)
                                         : -EBADF;
            // End of file (0) or an error. Bytes already copied take precedence, so an error after
            // them is not reported by this call.
            if (filled <= 0) {
                buffer_empty(b);
                return done ? static_cast<int>(done) : filled;
            }
            b->buf_fill_limit = static_cast<uint16_t>(filled);
            b->buf_offset = 0;
        }
        size_t chunk = std::min<size_t>(n - done, b->buf_fill_limit - b->buf_offset);
        memcpy(dst + done, b->buf + b->buf_offset, chunk);
        b->buf_offset = static_cast<uint16_t>(b->buf_offset + chunk);
        done += chunk;
    } while (filled == static_cast<int>(BUFIO_BYTES) && done < n);
    return static_cast<int>(done);
}

int bufio_flush(posix_file_t* file) {
    bufio_t* b = file ? slot_of(file) : nullptr;
    if (!b) {
        VLTR_LOG(LOG_ERR, "bufio argument is NULL");
        return -EINVAL;
    }
    return flush(b);
}

off_t bufio_lseek(posix_file_t* file, off_t offset, int whence) {
    bufio_t* b = checked_slot(file, __func__);
    if (!b) return -EINVAL;
    // The flush makes SEEK_CUR count from the caller's position: after 100 of 1024 fetched bytes,
    // the file first goes back from 1024 to 100, and an offset of 10 then leads to 110.
    int rc = flush(b);
    if (rc < 0) return rc;
    return b->fs_handler->lseek ? b->fs_handler->lseek(b->fs_handler, offset, whence) : -ESPIPE;
}

int bufio_fstat(posix_file_t* file, struct stat* st) {
    bufio_t* b = checked_slot(file, __func__);
    if (!b) return -EINVAL;
    // Pending bytes are written first so that the file system can count them in the size it
    // reports.
    int rc = flush(b);
    if (rc < 0) return rc;
    return b->fs_handler->fstat ? b->fs_handler->fstat(b->fs_handler, st) : -EINVAL;
}

int bufio_fsync(posix_file_t* file) {
    bufio_t* b = checked_slot(file, __func__);
    if (!b) return -EINVAL;
    int rc = flush(b);
    if (rc < 0) return rc;
    // A file system without fsync counts as success once the buffer has been written.
    return b->fs_handler->fsync ? b->fs_handler->fsync(b->fs_handler) : 0;
}

int bufio_truncate(posix_file_t* file, off_t length) {
    bufio_t* b = checked_slot(file, __func__);
    if (!b) return -EINVAL;
    int rc = flush(b);
    if (rc < 0) return rc;
    // Truncation is not an operation of the file record, so it goes through the file system's
    // table with the underlying record, not the buffered one.
    const posix_fs_ops_t* fs = posix_fs_get();
    return fs && fs->truncate ? fs->truncate(b->fs_handler, length) : -EINVAL;
}

int bufio_close(posix_file_t* file) {
    bufio_t* b = file ? slot_of(file) : nullptr;
    if (!b) return -EINVAL;
    if (tx_mutex_get(&bufio_mutex, TX_WAIT_FOREVER) != TX_SUCCESS) {
        VLTR_LOG(LOG_ERR, "bufio_close: bufio_lock failed.");
        return -EAGAIN;
    }
    // A failed flush does not stop the close: the underlying file is closed and the slot freed
    // either way, and the record must not be used afterwards. Only a failure to get the mutex
    // leaves the file open.
    int flushed = flush(b);
    int rc = b->fs_handler->close ? b->fs_handler->close(b->fs_handler) : 0;
    b->is_used = 0;
    tx_mutex_put(&bufio_mutex);
    // An error from the close hides one from the flush.
    return rc < 0 ? rc : flushed;
}

// A failing file does not keep the others from being written; with several failures the last one
// is returned.
int bufio_sync() {
    int result = 0;
    for (bufio_t& slot : pool) {
        if (!slot.is_used) continue;
        int rc = bufio_fsync(&slot.bufio_handler);
        if (rc < 0) result = rc;
    }
    return result;
}
