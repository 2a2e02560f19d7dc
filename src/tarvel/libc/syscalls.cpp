// The firmware's C-library calls on descriptors: open, close, read, write, seek, stat, sync.
// Every call returns -1 with errno set on failure.
#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "tarvel/libc/bufio.h"
#include "tarvel/libc/fw_libc.h"
#include "tarvel/libc/posix_file.h"
#include "tarvel/log/log.h"
#include "tarvel/platform/bug.h"

namespace {

// Serves C-library style calls by finding the posix_file_t behind a descriptor, or, for calls that
// take a path, the operation table from posix_fs_get. Opening splits on the path prefix: a device
// path uses the file object its device already holds, while other paths open a file-system file
// and wrap it with bufio before a descriptor is allocated. Later descriptor calls look that object
// up and go through its function pointers. Handlers report failure as a negative error number,
// which is turned into errno and -1 on the way out. Only open and close take the fs_dev_ctrl lock
// here.
constexpr char kDevPrefix[] = "/dev/";
// Leaves out the terminating zero, giving 5, so strncmp compares just the prefix and path + 5
// turns "/dev/tty0" into "tty0".
constexpr size_t kDevPrefixLen = sizeof kDevPrefix - 1;

// Open flags to the file system's mode text. O_RDWR|O_CREAT depends on whether the file exists.
struct open_mode {
    int flags;
    const char* mode;
};
// Flags must equal an entry exactly. O_WRONLY alone, or a listed combination with one extra bit,
// matches nothing and makes the open fail with EINVAL.
constexpr std::array<open_mode, 7> kOpenModes = {{
    {O_RDONLY, "r"},
    {O_RDWR, "r+"},
    {O_APPEND, "a"},
    {O_WRONLY | O_CREAT | O_APPEND, "a"},
    {O_RDWR | O_APPEND, "a+"},
    {O_WRONLY | O_CREAT | O_TRUNC, "w"},
    {O_RDWR | O_CREAT | O_TRUNC, "w+"},
}};

int fail(int err) {
    errno = err;
    return -1;
}

// A negative result of an operation becomes errno and -1.
template <typename T>
T result(T rc) {
    // A handler returning -5 yields errno 5 and -1. Zero and positive results, such as byte counts
    // or offsets, pass through and leave errno alone.
    if (rc < 0) {
        errno = static_cast<int>(-rc);
        return -1;
    }
    return rc;
}

// Installed by open_device for devices without a close handler, because fw::close stops at BUG_ON
// when the pointer is null.
int default_close(posix_file_t*) { return -1; }
int default_fstat(posix_file_t*, struct stat*) { return -1; }

posix_file_t* file_of(int fd) {
    posix_file_t* file = nullptr;
    return fd_get_file(fd, &file) == 0 ? file : nullptr;
}

const char* mode_of(const posix_fs_ops_t* fs, const char* path, int flags) {
    // This pair cannot sit in the table, since its mode depends on the disk: "r+" keeps the
    // contents of an existing regular file, whereas "w+" creates the file.
    if (flags == (O_RDWR | O_CREAT)) {
        struct stat st {};
        bool exists = fs->stat && fs->stat(path, &st) >= 0 && S_ISREG(st.st_mode);
        return exists ? "r+" : "w+";
    }
    for (const open_mode& m : kOpenModes)
        if (m.flags == flags) return m.mode;
    return nullptr;
}

int open_device(const char* path) {
    posix_device_t* device = posix_device_find(path + kDevPrefixLen);
    if (!device) return fail(ENOENT);
    // No new file object is made, so two opens of one device give two descriptors on the same
    // posix_file_t.
    int fd = fd_alloc(device->device_file);
    if (fd < 0) return -1;
    fd_set_file_path(fd, path);
    // The defaults are written into the shared device file itself, so they stay in place for later
    // opens.
    if (!device->device_file->fstat) device->device_file->fstat = default_fstat;
    if (!device->device_file->close) device->device_file->close = default_close;
    return fd;
}

int open_file(const char* path, int flags) {
    const posix_fs_ops_t* fs = posix_fs_get();
    if (!fs || !fs->file_get || !fs->file_open) return fail(ENODEV);
    posix_file_t* fs_file = nullptr;
    int rc = fs->file_get(&fs_file);
    if (rc < 0) return fail(-rc);
    // An unsupported flag combination is recorded in rc instead of returned, so that the file
    // object obtained above still reaches file_release below.
    const char* mode = mode_of(fs, path, flags);
    if (!mode) rc = -EINVAL;
    if (rc >= 0) rc = fs->file_open(fs_file, path, mode);
    posix_file_t* file = nullptr;
    if (rc >= 0) {
        rc = bufio_open(&file, fs_file, flags);
        // Once file_open has succeeded, the undo is the file's own close; file_release serves only
        // the object that was never opened.
        if (rc < 0 && fs_file->close) fs_file->close(fs_file);
    } else if (fs->file_release) {
        fs->file_release(fs_file);
    }
    if (rc < 0) return fail(-rc);
    int fd = fd_alloc(file);
    if (fd < 0) {
        // The buffered file is the one to close here, since bufio_open has already taken fs_file
        // underneath it.
        bufio_close(file);
        return fail(EMFILE);
    }
    fd_set_file_path(fd, path);
    return fd;
}

}  // namespace

// The optional mode argument is never read, and flags matter only for file-system paths, not for
// devices.
int fw::open(const char* path, int flags, ...) {
    if (!path) return fail(EINVAL);
    if (!fs_dev_ctrl_lock()) return fail(EAGAIN);
    int fd = strncmp(path, kDevPrefix, kDevPrefixLen) == 0 ? open_device(path)
                                                            : open_file(path, flags);
    // Unlocking may change errno, so the value set by the open is kept across it.
    int saved = errno;
    fs_dev_ctrl_unlock();
    errno = saved;
    return fd;
}

int fw::close(int fd) {
    if (!fs_dev_ctrl_lock()) return fail(EAGAIN);
    posix_file_t* file = file_of(fd);
    int rc = -1;
    if (file) {
        BUG_ON(!file->close);
        // The descriptor is detached before the handler runs, so it no longer leads to the file
        // even if closing reports an error.
        fd_set_file(fd, nullptr);
        rc = result(file->close(file));
    }
    int saved = errno;
    fs_dev_ctrl_unlock();
    errno = saved;
    return rc;
}

ssize_t fw::write(int fd, const void* buf, size_t count) {
    posix_file_t* file = file_of(fd);
    if (!file) return -1;
    // A missing handler counts as a programming error and is logged before BUG_ON; read, lseek and
    // fsync do the same, while fstat answers EINVAL.
    if (!file->write) {
        VLTR_LOG(LOG_ERR, "no write function for fd %d", fd);
        BUG_ON(!file->write);
    }
    return result(file->write(file, buf, count));
}

ssize_t fw::read(int fd, void* buf, size_t count) {
    posix_file_t* file = file_of(fd);
    if (!file) return -1;
    if (!file->read) {
        VLTR_LOG(LOG_ERR, "no read function for fd %d.", fd);
        BUG_ON(!file->read);
    }
    return result(file->read(file, buf, count));
}

off_t fw::lseek(int fd, off_t offset, int whence) {
    posix_file_t* file = file_of(fd);
    if (!file) return -1;
    if (!file->lseek) {
        VLTR_LOG(LOG_ERR, "no lseek function for fd %d.", fd);
        BUG_ON(!file->lseek);
    }
    return result(file->lseek(file, offset, whence));
}

int fw::fstat(int fd, struct stat* st) {
    posix_file_t* file = file_of(fd);
    if (!file) return -1;
    if (!file->fstat) return fail(EINVAL);
    // Folds a positive handler result into 0, so callers see only 0 or -1.
    return result(file->fstat(file, st)) < 0 ? -1 : 0;
}

int fw::fsync(int fd) {
    posix_file_t* file = file_of(fd);
    if (!file) {
        VLTR_LOG(LOG_ERR, "fd_get_file for fd %d failed.", fd);
        return -1;
    }
    if (!file->fsync) {
        VLTR_LOG(LOG_ERR, "no fsync function for fd %d", fd);
        BUG_ON(!file->fsync);
    }
    return result(file->fsync(file));
}

int fw::fdatasync(int fd) { return fw::fsync(fd); }

int fw::isatty(int fd) {
    posix_file_t* file = file_of(fd);
    return file ? file->isatty : -1;
}

// Answers without looking at fd: F_GETFL reports O_RDWR whatever flags the descriptor was opened
// with, and other commands succeed with no effect.
int fw::fcntl(int fd, int cmd, ...) { return cmd == F_GETFL ? O_RDWR : 0; }

int fw::ftruncate(int fd, off_t length) {
    posix_file_t* file = file_of(fd);
    if (!file) return -1;
    // Truncation is done by the bufio layer, so device files are refused unless they are bufio
    // files themselves.
    if (!bufio_is_bufio(file)) return fail(EINVAL);
    return result(bufio_truncate(file, length));
}

int fw::stat(const char* path, struct stat* st) {
    if (!path || strncmp(path, kDevPrefix, kDevPrefixLen) == 0) return fail(EINVAL);
    const posix_fs_ops_t* fs = posix_fs_get();
    if (!fs || !fs->stat) return fail(ENODEV);
    return result(fs->stat(path, st));
}

void fw::sync() {
    int rc = bufio_sync();
    // -EBADF is tolerated silently; other failures can only be left in errno and logged, as there
    // is no return value.
    if (rc < 0 && rc != -EBADF) {
        errno = -rc;
        VLTR_LOG(LOG_ERR, "safefat_sync failed. errno %d", -rc);
    }
}

namespace {

// A path call of the file system: a negative result becomes errno and -1.
template <typename Slot, typename... Args>
int path_call(Slot posix_fs_ops_t::*slot, Args... args) {
    // The slot is a pointer to a member of the operation table, so one body serves each path call.
    // A missing operation gives ENODEV before the paths are checked for null.
    const posix_fs_ops_t* fs = posix_fs_get();
    if (!fs || !(fs->*slot)) return fail(ENODEV);
    for (const char* path : {args...})
        if (!path) return fail(EINVAL);
    return result((fs->*slot)(args...));
}

}  // namespace

int fw::chdir(const char* path) { return path_call(&posix_fs_ops_t::chdir, path); }
int fw::mkdir(const char* path, mode_t) { return path_call(&posix_fs_ops_t::mkdir, path); }
int fw::rmdir(const char* path) { return path_call(&posix_fs_ops_t::rmdir, path); }
int fw::unlink(const char* path) { return path_call(&posix_fs_ops_t::unlink, path); }
int fw::remove(const char* path) { return fw::unlink(path); }
int fw::rename(const char* from, const char* to) { return path_call(&posix_fs_ops_t::rename, from, to); }
int fw::replace(const char* from, const char* to) { return path_call(&posix_fs_ops_t::replace, from, to); }

char* fw::getcwd(char* buf, size_t size) {
    const posix_fs_ops_t* fs = posix_fs_get();
    if (!buf || size == 0) {
        errno = EINVAL;
        return nullptr;
    }
    if (!fs || !fs->getcwd) {
        errno = ENODEV;
        return nullptr;
    }
    int rc = fs->getcwd(buf, size);
    if (rc < 0) {
        errno = -rc;
        return nullptr;
    }
    return buf;
}

int fw::tcdrain(int) { return 0; }
int fw::getpid() { return 1; }
int fw::kill(int, int) { return fail(ENOSYS); }
