// The pool of open FAT files and their descriptor operations.

#include "tarvel/fs/fat_file.h"

#include <sys/stat.h>

#include <array>
#include <climits>
#include <cstddef>

#include "fat_api.h"
#include "tarvel/fs/fs_deps.h"
#include "tarvel/fs/safefat.h"
#include "tarvel/fs/safefat_path.h"

namespace {

// A record is free (in_use 0), taken (in_use 1, null handle) or open (both set). fat_dev_file,
// fat_open and fat_close move it through these states.
struct fat_file_t {
    uint32_t in_use;
    posix_file_t file;
    F_FILE* handle;
};

const posix_file_t kOps = {fat_write, fat_read, fat_close, fat_stat, fat_lseek, safefat_fflush_posix_file, 0};

std::array<fat_file_t, FAT_FILE_POOL_SIZE> g_pool;

// The pool record around a posix_file pointer, or null for a pointer not handed out here.
fat_file_t* record_of(posix_file_t* file) {
    if (!file) return nullptr;
    // Steps back from the member to the start of its record. The address is then checked as an
    // integer: not below the pool, on a record boundary and inside the array, so a foreign pointer
    // is refused before anything is read through it.
    auto at = reinterpret_cast<uintptr_t>(file) - offsetof(fat_file_t, file);
    auto first = reinterpret_cast<uintptr_t>(g_pool.data());
    if (at < first || (at - first) % sizeof(fat_file_t) != 0 || (at - first) / sizeof(fat_file_t) >= g_pool.size())
        return nullptr;
    return reinterpret_cast<fat_file_t*>(at);
}

// The record of a file in use, else null.
fat_file_t* in_use(posix_file_t* file) {
    fat_file_t* r = record_of(file);
    return r && r->in_use ? r : nullptr;
}

// The record of an open file, else null.
fat_file_t* opened(posix_file_t* file) {
    fat_file_t* r = in_use(file);
    return r && r->handle ? r : nullptr;
}

// The kit's last error, already turned into 0 or a negative errno.
int last_errno() { return safefat_get_errno_posix(fm_getlasterror()); }

// A read or write count: the count when positive, else 0 when the kit saw no error.
int moved(long count) {
    if (count > 0) return int(count);
    // A count of 0 with no kit error gives 0, which is how a read reports the end of the file.
    return last_errno();
}

}  // namespace

// Marks the whole pool free without closing anything, so it belongs before the first open.
void fat_init_file_pool(void) {
    for (fat_file_t& entry : g_pool) entry = fat_file_t{0, kOps, nullptr};
}

int fat_dev_file(posix_file_t** file) {
    if (!file) return -2;
    for (fat_file_t& entry : g_pool) {
        if (entry.in_use) continue;
        // The record is taken before any file is open, so the caller must follow with fat_open,
        // and with fat_clear_dev_file if that fails.
        entry = fat_file_t{1, kOps, nullptr};
        *file = &entry.file;
        return 0;
    }
    return -28;
}

// Only forgets the record and closes no kit handle; an open file has to go through fat_close.
int fat_clear_dev_file(posix_file_t* file) {
    fat_file_t* r = in_use(file);
    if (!r) return -2;
    *r = fat_file_t{0, kOps, nullptr};
    return 0;
}

int fat_open(posix_file_t* file, const char* path, const char* mode) {
    fat_file_t* r = in_use(file);
    if (!r) return -2;
    wd_hw_kick();
    r->handle = fm_open(path, mode);
    // After a failure the record is still taken, with a null handle, so the other operations
    // refuse it until it is cleared.
    return r->handle ? 0 : last_errno();
}

int fat_close(posix_file_t* file) {
    fat_file_t* r = opened(file);
    if (!r) return -2;
    wd_hw_kick();
    unsigned char rc = fm_close(r->handle);
    // The handle stays in the record after a failed close, so the caller can try again.
    if (rc != F_NO_ERROR) return safefat_get_errno_posix(rc);
    *r = fat_file_t{0, kOps, nullptr};
    return 0;
}

int fat_read(posix_file_t* file, void* buf, size_t count) {
    fat_file_t* r = opened(file);
    if (!r) return -2;
    wd_hw_kick();
    // The count is capped because the result travels back as an int, where a larger one would look
    // like an errno. A caller asking for more gets a short count and has to continue from there.
    return moved(fm_read(buf, 1, long(count > INT_MAX ? INT_MAX : count), r->handle));
}

int fat_write(posix_file_t* file, const void* buf, size_t count) {
    fat_file_t* r = opened(file);
    if (!r) return -2;
    wd_hw_kick();
    return moved(fm_write(buf, 1, long(count > INT_MAX ? INT_MAX : count), r->handle));
}

off_t fat_lseek(posix_file_t* file, off_t offset, int whence) {
    fat_file_t* r = opened(file);
    if (!r) return -2;
    unsigned char rc = fm_seek(r->handle, long(offset), whence);
    if (rc != F_NO_ERROR) return safefat_get_errno_posix(rc);
    // The position is asked from the kit, since the offset alone does not give it when whence is
    // relative to the current position or the end.
    return off_t(fm_tell(r->handle));
}

int fat_stat(posix_file_t* file, struct stat* st) {
    fat_file_t* r = opened(file);
    if (!r || !st) return -2;
    F_STAT fst;
    unsigned char rc = fm_fstat(r->handle, &fst);
    if (rc != F_NO_ERROR) return safefat_get_errno_posix(rc);
    safefat_fill_stat(&fst, st);
    return 0;
}

int safefat_fflush_posix_file(posix_file_t* file) {
    fat_file_t* r = opened(file);
    // A taken record without a handle has nothing to flush, which lets safefat_sync pass over
    // files that are still being opened.
    if (!r) return 0;
    wd_hw_kick();
    return safefat_get_errno_posix(fm_flush(r->handle));
}

int safefat_truncate(posix_file_t* file, off_t length) {
    fat_file_t* r = opened(file);
    // Negative lengths are refused here because the cast below would turn them into huge ones.
    if (!r || length < 0) return -2;
    return safefat_get_errno_posix(fm_ftruncate(r->handle, static_cast<unsigned long>(length)));
}

int safefat_sync(void) {
    int result = 0;
    for (fat_file_t& entry : g_pool) {
        // Kicked once per record, as a flush may be slow and up to 127 of them run in one call.
        wd_hw_kick();
        if (!entry.in_use) continue;
        int rc = safefat_fflush_posix_file(&entry.file);
        // A failure does not end the loop, so the remaining files are still flushed.
        if (rc != 0) result = rc;
    }
    return result;
}
