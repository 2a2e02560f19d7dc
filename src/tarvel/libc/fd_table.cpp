// The descriptor table with its stored paths, the device list, the standard streams' slots and
// the open/close lock.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <array>
#include <memory>

#include "tarvel/libc/bufio.h"
#include "tarvel/libc/posix_file.h"
#include "tarvel/platform/bug.h"
#include "tx_api.h"
#include "tarvel/libc/fw_malloc.h"

namespace {

// Maps descriptor numbers to file records and, in a parallel array, to their stored paths. A null
// record marks a free slot: the getters fail with EBADF on it, and clearing a slot through
// fd_set_file frees its path as well. Devices sit in a separate linked list guarded by its own
// mutex, while the functions that touch the two arrays take no lock themselves. Calls to the file
// system go through the one registered operations table, which may be null.
std::array<posix_file_t*, POSIX_FD_COUNT> fd_files;
std::array<fw::unique_ptr<char[]>, POSIX_FD_COUNT> fd_paths;

// A kernel mutex that does nothing until it is created.
struct ready_mutex {
    TX_MUTEX mutex;
    bool ready = false;

    void create(const char* name, UINT inherit) {
        UINT rc = tx_mutex_create(&mutex, name, inherit);
        BUG_ON(rc != TX_SUCCESS);
        // Set last, because lock() and unlock() pass the mutex to the kernel as soon as this is
        // true.
        ready = true;
    }
    bool lock() { return !ready || tx_mutex_get(&mutex, TX_WAIT_FOREVER) == TX_SUCCESS; }
    void unlock() {
        if (ready) tx_mutex_put(&mutex);
    }
};

ready_mutex device_list_mutex;
ready_mutex fs_dev_ctrl_mutex;
posix_device_t* device_list;
const posix_fs_ops_t* fs_ops;

bool fd_valid(int fd) { return fd >= 0 && fd < POSIX_FD_COUNT; }

bool path_is_absolute(const char* path) {
    // Testing path[0] first keeps an empty string from being read past its terminator;
    // "B:/boot.conf" passes through the colon at index 1.
    return path[0] == '/' || (path[0] != '\0' && path[1] == ':');
}

}  // namespace

void posix_fs_register(const posix_fs_ops_t* ops) { fs_ops = ops; }
const posix_fs_ops_t* posix_fs_get() { return fs_ops; }

void posix_file_system_init() { device_list_mutex.create("POSIX device list mutex", TX_NO_INHERIT); }

void fs_control_init() {
    fs_dev_ctrl_mutex.create("FS_DEV_CTRL_MTX", TX_INHERIT);
    bufio_init();
}

bool fs_dev_ctrl_lock() { return fs_dev_ctrl_mutex.lock(); }
void fs_dev_ctrl_unlock() { fs_dev_ctrl_mutex.unlock(); }

vltr_rc_t posix_device_add(posix_device_t* device) {
    if (!device || !device->device_name || !device->device_file) return VLTR_ERR_INVALID_ARG;
    device_list_mutex.lock();
    vltr_rc_t rc = VLTR_OK;
    for (posix_device_t* d = device_list; d; d = d->device_next)
        if (strcmp(d->device_name, device->device_name) == 0) rc = VLTR_ERR_ALREADY_EXISTS;
    if (rc == VLTR_OK) {
        // The caller's record is linked in, not copied, so it has to stay valid while it is on the
        // list.
        device->device_next = device_list;
        device_list = device;
    } else {
        errno = EEXIST;
    }
    device_list_mutex.unlock();
    return rc;
}

posix_device_t* posix_device_find(const char* name) {
    device_list_mutex.lock();
    posix_device_t* found = device_list;
    while (found && strcmp(found->device_name, name) != 0) found = found->device_next;
    device_list_mutex.unlock();
    return found;
}

void posix_stdio_all_set(posix_file_t* file) {
    for (int fd = 0; fd <= 2; ++fd) {
        // Setting the same file again is allowed; changing to a different one needs a call with
        // null in between.
        BUG_ON(file && fd_files[fd] && fd_files[fd] != file);
        fd_files[fd] = file;
    }
}

int fd_set_file(int fd, posix_file_t* file) {
    if (!fd_valid(fd)) {
        errno = EBADF;
        return -1;
    }
    // A taken slot refuses even the file it already holds, while clearing an empty slot succeeds.
    if (file && fd_files[fd]) {
        errno = EEXIST;
        return -1;
    }
    fd_files[fd] = file;
    if (!file) fd_paths[fd].reset();
    return 0;
}

int fd_get_file(int fd, posix_file_t** file) {
    if (!fd_valid(fd) || !fd_files[fd]) {
        errno = EBADF;
        return -1;
    }
    *file = fd_files[fd];
    return 0;
}

// Success can still give a null path, since fd_alloc fills the slot without storing one; callers
// have to test the pointer.
int fd_get_file_path(int fd, char** path) {
    if (!fd_valid(fd) || !fd_files[fd]) {
        errno = EBADF;
        return -1;
    }
    *path = fd_paths[fd].get();
    return 0;
}

int fd_alloc(posix_file_t* file) {
    for (int fd = 0; fd < POSIX_FD_COUNT; ++fd) {
        if (!fd_files[fd]) {
            fd_files[fd] = file;
            return fd;
        }
    }
    errno = EMFILE;
    return -1;
}

void fd_set_file_path(int fd, const char* path) {
    if (!fd_valid(fd)) return;
    char cwd[258] = "";
    bool join = !path_is_absolute(path) && fs_ops && fs_ops->getcwd &&
                fs_ops->getcwd(cwd, sizeof cwd) >= 0 && cwd[0] != '\0';
    size_t cwd_len = join ? strlen(cwd) : 0;
    bool slash = join && cwd[cwd_len - 1] != '/';
    // With folder "B:/logs" and path "a.txt" this is 7 + 1 + 5 + 1 = 14, the last byte for the
    // terminator; folder "B:/" already ends in a slash and needs 3 + 0 + 5 + 1 = 9.
    size_t len = cwd_len + (slash ? 1 : 0) + strlen(path) + 1;
    auto stored = fw::make_unique<char[]>(len);
    snprintf(stored.get(), len, "%s%s%s", join ? cwd : "", slash ? "/" : "", path);
    fd_paths[fd] = std::move(stored);
}

int fs_thread_enable() {
    // Having no file system, or one without this hook, counts as success.
    if (!fs_ops || !fs_ops->thread_enable) return 0;
    return fs_ops->thread_enable() < 0 ? -1 : 0;
}
