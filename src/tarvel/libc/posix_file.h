// Descriptors over devices and files: the operations record behind every descriptor, the
// device list, the descriptor table and the file system's registration point.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

#include "tarvel/platform/vltr_rc.h"

struct stat;

// The operations behind one descriptor. Counts and results are negated errno values on
// failure. A null slot is an operation the file does not support.
struct posix_file {
    int (*write)(posix_file* file, const void* buf, size_t n);
    int (*read)(posix_file* file, void* buf, size_t n);
    int (*close)(posix_file* file);
    int (*fstat)(posix_file* file, struct stat* st);
    // Returns the new position (never 0 for "done" alone), or a negated errno.
    off_t (*lseek)(posix_file* file, off_t offset, int whence);
    int (*fsync)(posix_file* file);
    int isatty;
};
typedef posix_file posix_file_t;

// A character device, opened as "/dev/" followed by its name.
struct posix_device {
    const char* device_name;
    posix_file_t* device_file;
    posix_device* device_next;
};
typedef posix_device posix_device_t;

// What the file system lends the descriptor layer. Each call returns 0 (or a count) or a
// negated errno. Paths are the caller's, unchanged.
struct posix_fs_ops_t {
    int (*file_get)(posix_file_t** out);                       // take a free file record
    int (*file_open)(posix_file_t* file, const char* path, const char* mode);
    int (*file_release)(posix_file_t* file);                   // give an unopened record back
    int (*stat)(const char* path, struct stat* st);
    int (*truncate)(posix_file_t* file, off_t length);
    int (*getcwd)(char* buf, size_t size);
    int (*thread_enable)();                                    // register the calling thread
    int (*chdir)(const char* path);
    int (*mkdir)(const char* path);
    int (*rmdir)(const char* path);
    int (*unlink)(const char* path);
    int (*rename)(const char* from, const char* to);
    // Directory listing: open gives a handle, read the next entry's name (1, or 0 at the end).
    int (*dir_open)(const char* path, void** dir);
    int (*dir_read)(void* dir, char* name, size_t size);
    int (*dir_close)(void* dir);
    // A file moved onto a name in one step, replacing a file there (rename never replaces).
    int (*replace)(const char* from, const char* to);
};

constexpr int POSIX_FD_COUNT = 132;

// The file system registers its operations once it is up; until then paths other than
// "/dev/..." fail with ENODEV. The table must outlive the program; null withdraws it.
void posix_fs_register(const posix_fs_ops_t* ops);
const posix_fs_ops_t* posix_fs_get();

void posix_file_system_init();
void fs_control_init();
vltr_rc_t posix_device_add(posix_device_t* device);
posix_device_t* posix_device_find(const char* name);
void posix_stdio_all_set(posix_file_t* file);

int fd_set_file(int fd, posix_file_t* file);
int fd_get_file(int fd, posix_file_t** file);
int fd_get_file_path(int fd, char** path);
int fd_alloc(posix_file_t* file);
// Stores the path opened at fd: a relative path is joined to the current folder.
void fd_set_file_path(int fd, const char* path);

// Serialises open and close ("FS_DEV_CTRL_MTX"); false when the lock cannot be taken.
bool fs_dev_ctrl_lock();
void fs_dev_ctrl_unlock();

int fs_thread_enable();

// The fatal-error report that the exit path enters (it does not return).
typedef void (*fw_exit_report_t)(int status);
void fw_exit_report_set(fw_exit_report_t report);

// Sizes and counts of a directory tree (`fs_dirstat`).
struct fs_dirstat_t {
    unsigned traversal_depth;
    uint64_t size_bytes;
    unsigned num_of_dirs;
    unsigned num_of_files;
};

// Walks the tree under path down to max_depth (below 9): 0, or -1 with errno.
int fs_dirstat(const char* path, fs_dirstat_t* st, unsigned max_depth);
// Files under path: 'a' all in the tree, 'o' open ones, 'c' the closed ones. 0, or -1 with errno.
int fs_get_num_files(const char* path, char type, int* count);
// Up to max full paths: 'a' of the tree, 'o' of the open descriptors. 0, or -1 with errno.
int fs_get_pathes(const char* path, char type, int max, char** list);

namespace fw {
int fcntl(int fd, int cmd, ...);
int isatty(int fd);
int ftruncate(int fd, off_t length);
int fdatasync(int fd);
int stat(const char* path, struct stat* st);
int tcdrain(int fd);
int getpid();
int kill(int pid, int sig);
void sync();
// Path calls, forwarded to the file system.
int chdir(const char* path);
int mkdir(const char* path, mode_t mode);
char* getcwd(char* buf, size_t size);
int rmdir(const char* path);
int unlink(const char* path);
int remove(const char* path);
int rename(const char* from, const char* to);
int replace(const char* from, const char* to);   // onto an existing file, in one step
}  // namespace fw
