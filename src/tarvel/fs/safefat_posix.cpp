// The file system's operations as the descriptor layer takes them (posix_fs_register).

#include "tarvel/fs/safefat_posix.h"

#include <cstdio>

#include "tarvel/fs/fat_file.h"
#include "tarvel/fs/safefat.h"
#include "tarvel/fs/safefat_path.h"
#include "tarvel/libc/posix_file.h"

namespace {

int dir_open(const char* path, void** dir) {
    safefat_DIR* d = nullptr;
    int rc = safefat_opendir(path, &d);
    if (rc == 0) *dir = d;
    return rc;
}

// 1 with the next name, 0 at the end of the folder (the kit's end of search), else an errno.
int dir_read(void* dir, char* name, size_t size) {
    safefat_dirent* entry = nullptr;
    int rc = safefat_readdir(static_cast<safefat_DIR*>(dir), &entry);
    if (rc == -2 && dir) return 0;
    if (rc != 0) return rc;
    std::snprintf(name, size, "%s", entry->d_name);
    return 1;
}

int dir_close(void* dir) { return safefat_closedir(static_cast<safefat_DIR*>(dir)); }

int make_dir(const char* path) { return safefat_mkdir(path, 0); }

const posix_fs_ops_t kFsOps = {
    .file_get = fat_dev_file,
    .file_open = fat_open,
    .file_release = fat_clear_dev_file,
    .stat = safefat_stat,
    .truncate = safefat_truncate,
    .getcwd = safefat_getcwd,
    .thread_enable = safefat_thread_enabled,
    .chdir = safefat_chdir,
    .mkdir = make_dir,
    .rmdir = safefat_rmdir,
    .unlink = safefat_unlink,
    .rename = safefat_rename,
    .dir_open = dir_open,
    .dir_read = dir_read,
    .dir_close = dir_close,
    .replace = safefat_replace,
};

}  // namespace

void safefat_posix_register(void) { posix_fs_register(&kFsOps); }
