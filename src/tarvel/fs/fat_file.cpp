// The pool of open FAT files and their descriptor operations.

#include "tarvel/fs/fat_file.h"

#include <sys/stat.h>

#include <array>
#include <climits>

#include "fat_api.h"
#include "tarvel/fs/fs_deps.h"
#include "tarvel/fs/safefat.h"
#include "tarvel/fs/safefat_path.h"

struct fat_file_t {
    uint32_t in_use;
    F_FILE* handle;
};

namespace {

std::array<fat_file_t, FAT_FILE_POOL_SIZE> g_pool;

bool in_use(const fat_file_t* file) { return file && file->in_use; }

int last_errno() { return safefat_get_errno_posix(fm_getlasterror()); }

// A read or write count: the count when positive, else 0 when the kit saw no error.
int moved(long count) {
    if (count > 0) return int(count);
    return last_errno();
}

const fat_file_ops_t kOps = {fat_write, fat_read, fat_close, fat_stat, fat_lseek,
                             safefat_fflush_posix_file, 0};

}  // namespace

void fat_init_file_pool(void) { g_pool.fill(fat_file_t{0, nullptr}); }

int fat_dev_file(fat_file_t** file) {
    if (!file) return -2;
    for (fat_file_t& entry : g_pool) {
        if (entry.in_use) continue;
        entry = fat_file_t{1, nullptr};
        *file = &entry;
        return 0;
    }
    return -28;
}

int fat_clear_dev_file(fat_file_t* file) {
    if (!in_use(file)) return -2;
    *file = fat_file_t{0, nullptr};
    return 0;
}

int fat_open(fat_file_t* file, const char* path, const char* mode) {
    if (!in_use(file)) return -2;
    wd_hw_kick();
    file->handle = fm_open(path, mode);
    return file->handle ? 0 : last_errno();
}

int fat_close(fat_file_t* file) {
    if (!in_use(file) || !file->handle) return -2;
    wd_hw_kick();
    unsigned char rc = fm_close(file->handle);
    if (rc != F_NO_ERROR) return safefat_get_errno_posix(rc);
    *file = fat_file_t{0, nullptr};
    return 0;
}

int fat_read(fat_file_t* file, void* buf, size_t count) {
    if (!in_use(file) || !file->handle) return -2;
    wd_hw_kick();
    return moved(fm_read(buf, 1, long(count > INT_MAX ? INT_MAX : count), file->handle));
}

int fat_write(fat_file_t* file, const void* buf, size_t count) {
    if (!in_use(file) || !file->handle) return -2;
    wd_hw_kick();
    return moved(fm_write(buf, 1, long(count > INT_MAX ? INT_MAX : count), file->handle));
}

int fat_lseek(fat_file_t* file, off_t offset, int whence) {
    if (!in_use(file) || !file->handle) return -2;
    return safefat_get_errno_posix(fm_seek(file->handle, long(offset), whence));
}

int fat_stat(fat_file_t* file, struct stat* st) {
    if (!in_use(file) || !file->handle || !st) return -2;
    F_STAT fst;
    unsigned char rc = fm_fstat(file->handle, &fst);
    if (rc != F_NO_ERROR) return safefat_get_errno_posix(rc);
    safefat_fill_stat(&fst, st);
    return 0;
}

int safefat_fflush_posix_file(fat_file_t* file) {
    if (!in_use(file) || !file->handle) return 0;
    wd_hw_kick();
    return safefat_get_errno_posix(fm_flush(file->handle));
}

int safefat_truncate(fat_file_t* file, off_t length) {
    if (!in_use(file) || !file->handle || length < 0) return -2;
    return safefat_get_errno_posix(fm_ftruncate(file->handle, static_cast<unsigned long>(length)));
}

const fat_file_ops_t* fat_file_ops_get(void) { return &kOps; }

int safefat_sync(void) {
    int result = 0;
    for (fat_file_t& entry : g_pool) {
        wd_hw_kick();
        if (!entry.in_use) continue;
        int rc = safefat_fflush_posix_file(&entry);
        if (rc != 0) result = rc;
    }
    return result;
}
