// The FTP server's file-system interface over the firmware's POSIX calls: files and folders on
// the volumes, and a virtual root "/" that lists the mounted volumes "A:" .. "E:" as folders.
// Paths arrive as "/B:/logs/x.txt"; the leading "/" is taken off before a POSIX call.
//
// All state is global: one listing and one current folder at a time, as the server has one
// command thread. The POSIX working directory is that thread's own file-system view.

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "fx_api.h"
#include "tarvel/libc/fw_libc.h"
#include "tarvel/libc/posix_file.h"
#include "tarvel/log/log.h"

namespace {

// Translates the FTP server's FileX-style calls into POSIX calls and keeps the server's idea of
// the current folder in fx_path. A folder change takes two calls: fx_directory_local_path_set
// checks the path and raises do_cd_on_restore, then fx_directory_local_path_restore does the chdir
// and records the name. A listing starts with the first-entry call, which opens the working
// directory (or starts the volume scan in the virtual root), and goes on with next-entry calls
// until the end closes it. Errors are logged here and reach the server as FX codes.
constexpr size_t kPathLen = 256;
constexpr int kVolumeCount = 5;   // A: .. E:

char fx_path[kPathLen] = "/";
void* dir = nullptr;
// Scratch for the folder to list and for the folder fx_closedir returns to; fx_path, not this,
// decides whether the server is in the virtual root.
char cwd[kPathLen];
// Index of the volume the root listing gave last (0 is A:); the next call resumes one above it.
int fx_vol_fetched = 0;
// Lets fx_file_close accept a second close of the same descriptor; fx_file_open sets it to -1.
int last_closed_fd = 0;
int do_cd_on_restore = 0;
TX_THREAD* fs_thread = nullptr;

// The server's thread registers with the file system before its first call.
void fs_thread_check() {
    // Only the latest registered thread is remembered, so calls alternating between two threads
    // would register again at every switch.
    TX_THREAD* self = tx_thread_identify();
    if (self == fs_thread) return;
    fs_thread_enable();
    fs_thread = self;
}

// Returns a pointer into the argument, not a copy. "/B:/logs" becomes "B:/logs", while names
// shorter than three characters, such as "/", come back unchanged.
const char* convert_filename(const char* name) {
    return (name[0] == '/' && std::strlen(name) >= 3) ? name + 1 : name;
}

bool in_virtual_root() { return std::strcmp(fx_path, "/") == 0; }

const posix_fs_ops_t* fs() { return posix_fs_get(); }

// Probes by opening the volume's root, for example "C:/", and closes it at once; a volume that
// cannot be opened counts as not mounted.
bool volume_mounted(int id) {
    const posix_fs_ops_t* ops = fs();
    if (!ops || !ops->dir_open) return false;
    char root[4] = {char('A' + id), ':', '/', '\0'};
    void* d = nullptr;
    if (ops->dir_open(root, &d) < 0) return false;
    ops->dir_close(d);
    return true;
}

// Drops the listing without touching the working directory, unlike fx_closedir. The handle is
// forgotten whatever the close returns.
void dir_close() {
    if (dir && fs()) fs()->dir_close(dir);
    dir = nullptr;
}

// Writes `rc` only on failure, so the caller has to set it to FX_SUCCESS first. The time is taken
// by value, which gives fx_convert_posix_time a time_t to point at.
void time_fields(time_t t, UINT* year, UINT* month, UINT* day, UINT* hour, UINT* minute, UINT* second, const char* name,
                 UINT& rc) {
    if (fx_convert_posix_time(&t, year, month, day, hour, minute, second) != FX_SUCCESS) {
        VLTR_LOG(LOG_ERR, "fx_convert_posix_time for %s failed", name);
        rc = FX_OPERATION_FAILED;
    }
}

// The next entry of the open listing, or FX_NO_MORE_ENTRIES (the listing closed).
UINT listing_next(CHAR* name, UINT* attributes, ULONG* size, UINT* year, UINT* month, UINT* day, UINT* hour,
                  UINT* minute, UINT* second) {
    char entry[kPathLen];
    struct stat st {};
    // "." and ".." name no entry of their own (the root of a volume has none to stat), and an
    // entry that went away since it was read is left out: the listing goes on with the next.
    for (;;) {
        // A read error ends the listing just as the regular end does.
        if (fs()->dir_read(dir, entry, sizeof entry) <= 0) {
            fx_closedir();
            return FX_NO_MORE_ENTRIES;
        }
        if (std::strcmp(entry, ".") == 0 || std::strcmp(entry, "..") == 0) continue;
        // The entry is a bare name, so stat finds it only while the working directory is still the
        // folder being listed.
        if (fw::stat(entry, &st) == 0) break;
        VLTR_LOG(LOG_ERR, "stat for %s failed. errno %d", entry, errno);
    }
    std::snprintf(name, FX_MAX_LONG_NAME_LEN, "%s", entry);
    if (attributes) *attributes = S_ISDIR(st.st_mode) ? FX_DIRECTORY : 0;
    if (size) *size = ULONG(st.st_size);
    UINT rc = FX_SUCCESS;
    time_fields(st.st_mtime, year, month, day, hour, minute, second, entry, rc);
    // A failed time conversion returns an error although name, attributes and size are already
    // filled in.
    return rc;
}

// With A: and C: mounted, a scan from 0 gives "A:" and stores 0; the next starts at 1, skips B:,
// gives "C:" and stores 2; the one after starts at 3 and finds nothing. Date fields are not part
// of a volume entry.
UINT volume_entry(int from, CHAR* name, UINT* attributes, ULONG* size) {
    for (int id = from; id < kVolumeCount; ++id) {
        if (!volume_mounted(id)) continue;
        fx_vol_fetched = id;
        std::snprintf(name, FX_MAX_LONG_NAME_LEN, "%c:", 'A' + id);
        if (attributes) *attributes = FX_DIRECTORY;
        if (size) *size = 0;
        return FX_SUCCESS;
    }
    return FX_NO_MORE_ENTRIES;
}

// Reports success so that the server carries on; the caller's outputs stay untouched.
UINT not_implemented(const char* function) {
    fw::syslog(LOG_WARNING, "(%s) %s: not implemented", vltr_basename(__FILE__), function);
    return FX_SUCCESS;
}

}  // namespace

// Resets only the server's view to the virtual root; the POSIX working directory and an open
// listing are left alone.
UINT fx_init() {
    std::snprintf(fx_path, sizeof fx_path, "/");
    return FX_SUCCESS;
}

UINT fx_directory_create(FX_MEDIA*, CHAR* name) {
    fs_thread_check();
    const char* n = convert_filename(name);
    if (fw::mkdir(n, 0777) != 0) {
        VLTR_LOG(LOG_ERR, "mkdir failed, dir %s errno %d", n, errno);
        return FX_OPERATION_FAILED;
    }
    return FX_SUCCESS;
}

UINT fx_directory_delete(FX_MEDIA*, CHAR* name) {
    fs_thread_check();
    const char* n = convert_filename(name);
    // POSIX remove of a folder: the firmware's remove takes files only.
    if (fw::rmdir(n) != 0) {
        VLTR_LOG(LOG_ERR, "remove %s failed errno %d", n, errno);
        return FX_OPERATION_FAILED;
    }
    return FX_SUCCESS;
}

UINT fx_directory_rename(FX_MEDIA*, CHAR* old_name, CHAR* new_name) {
    fs_thread_check();
    const char* from = convert_filename(old_name);
    if (fw::rename(from, convert_filename(new_name)) != 0) {
        VLTR_LOG(LOG_ERR, "rename %s failed errno %d", from, errno);
        return FX_OPERATION_FAILED;
    }
    return FX_SUCCESS;
}

UINT fx_file_delete(FX_MEDIA*, CHAR* name) {
    fs_thread_check();
    const char* n = convert_filename(name);
    if (fw::remove(n) != 0) {
        // Saved first, because getcwd may overwrite errno before the log line uses it.
        int err = errno;
        char here[kPathLen] = "";
        fw::getcwd(here, sizeof here);
        VLTR_LOG(LOG_ERR, "remove %s failed cwd %s errno %d", n, here, err);
        return FX_OPERATION_FAILED;
    }
    return FX_SUCCESS;
}

UINT fx_file_rename(FX_MEDIA*, CHAR* old_name, CHAR* new_name) {
    fs_thread_check();
    if (fw::rename(convert_filename(old_name), convert_filename(new_name)) != 0) {
        VLTR_LOG(LOG_ERR, "rename failed errno %d", errno);
        return FX_OPERATION_FAILED;
    }
    return FX_SUCCESS;
}

UINT fx_file_open(FX_MEDIA*, FX_FILE* file, CHAR* name, UINT mode) {
    fs_thread_check();
    const char* n = convert_filename(name);
    int flags;
    if (mode == FX_OPEN_FOR_READ) {
        flags = O_RDONLY;
    } else if (mode == FX_OPEN_FOR_WRITE) {
        flags = O_WRONLY | O_CREAT | O_TRUNC;
    } else if (mode == FX_OPEN_FOR_APPEND) {
        flags = O_WRONLY | O_CREAT | O_APPEND;   // writes at the end (after a truncation, at its offset)
    } else {
        VLTR_LOG(LOG_ERR, "file_name %s mode %d not supported", n, int(mode));
        return FX_NOT_FOUND;
    }
    int fd = fw::open(n, flags, 0666);
    if (fd < 0) {
        VLTR_LOG(LOG_ERR, "open %s failed", n);
        return FX_OPERATION_FAILED;
    }
    file->fd = fd;
    // The system reuses descriptor numbers: if 5 was closed last and this file is 5 again,
    // fx_file_close would skip the real close without this reset.
    last_closed_fd = -1;
    struct stat st {};
    // Runs after the open, so a file just created exists and a truncated one reports 0; in append
    // mode the size starts at the existing length and fx_file_write adds to it.
    if (fw::stat(n, &st) != 0) {
        VLTR_LOG(LOG_ERR, "stat for %s failed. errno %d", n, errno);
        fw::close(fd);   // the server never closes a file it was refused
        file->fd = -1;
        return FX_NOT_FOUND;
    }
    file->fx_file_current_file_size = uint32_t(st.st_size);
    return FX_SUCCESS;
}

UINT fx_file_close(FX_FILE* file) {
    // Descriptor 0 stands for a record with no file behind it; closing it ends a listing that is
    // still open.
    if (file->fd == 0) {
        dir_close();
        return FX_SUCCESS;
    }
    // After a close of 5, another close of 5 finds last_closed_fd equal and succeeds without a
    // system call. The same holds for a file refused by fx_file_open, where both values are -1. A
    // failed close does not update the marker, so it can be tried again.
    if (file->fd != last_closed_fd) {
        int rc = fw::close(file->fd);
        if (rc != 0) {
            VLTR_LOG(LOG_ERR, "close failed rc %d, errno %d", rc, errno);
            return FX_OPERATION_FAILED;
        }
    }
    last_closed_fd = file->fd;
    return FX_SUCCESS;
}

UINT fx_file_read(FX_FILE* file, VOID* buffer, ULONG size, ULONG* actual) {
    if (file->fd < 0) {
        VLTR_LOG(LOG_ERR, "no open file, fd %d", file->fd);
        return FX_NOT_OPEN;
    }
    ssize_t n = fw::read(file->fd, buffer, size);
    // Set before the error check, so the caller sees 0 bytes on failure and at the end of the
    // file. A short read is a success with the smaller count.
    if (actual) *actual = n > 0 ? ULONG(n) : 0;
    if (n < 0) {
        VLTR_LOG(LOG_ERR, "read from fd %d failed, errno %d", file->fd, errno);
        return FX_OPERATION_FAILED;
    }
    return n == 0 ? FX_END_OF_FILE : FX_SUCCESS;
}

UINT fx_file_write(FX_FILE* file, VOID* buffer, ULONG size) {
    if (file->fd < 0) {
        VLTR_LOG(LOG_ERR, "no open file, fd %d", file->fd);
        return FX_NOT_OPEN;
    }
    ssize_t n = fw::write(file->fd, buffer, size);
    // A partial write counts as a failure too, and the recorded size then stays as it was even
    // though some bytes may be in the file.
    if (n < 0 || ULONG(n) != size) {
        VLTR_LOG(LOG_ERR, "write %lu bytes to fd %d failed", (unsigned long)size, file->fd);
        return FX_WRITE_INCOMPLETE;
    }
    file->fx_file_current_file_size += uint32_t(n);
    return FX_SUCCESS;
}

UINT fx_file_truncate(FX_FILE* file, ULONG size) {
    if (fw::ftruncate(file->fd, off_t(size)) != 0) {
        VLTR_LOG(LOG_ERR, "fx_file_truncate failed, size %lu, errno %d", (unsigned long)size, errno);
        return FX_OPERATION_FAILED;
    }
    // Only the length changes: ftruncate does not move the file offset, so a caller that wants to
    // write elsewhere has to seek.
    file->fx_file_current_file_size = uint32_t(size);
    return FX_SUCCESS;
}

UINT fx_file_truncate_release(FX_FILE* file, ULONG size) { return fx_file_truncate(file, size); }

UINT fx_file_seek(FX_FILE* file, ULONG byte_offset) { return fx_file_relative_seek(file, byte_offset, FX_SEEK_BEGIN); }

UINT fx_file_relative_seek(FX_FILE* file, ULONG byte_offset, UINT seek_from) {
    // Converted to the signed type before any negation, as FileX passes backward distances as
    // positive numbers: FX_SEEK_END with 10 becomes lseek(fd, -10, SEEK_END), ten bytes before the
    // end.
    off_t offset = off_t(byte_offset);
    int whence = SEEK_SET;
    switch (seek_from) {
    case FX_SEEK_BEGIN: break;
    case FX_SEEK_END: whence = SEEK_END; offset = -offset; break;
    case FX_SEEK_FORWARD: whence = SEEK_CUR; break;
    case FX_SEEK_BACK: whence = SEEK_CUR; offset = -offset; break;
    default: return FX_OPERATION_FAILED;
    }
    if (fw::lseek(file->fd, offset, whence) < 0) {
        VLTR_LOG(LOG_ERR, "seek to %ld failed, errno %d", long(offset), errno);
        return FX_OPERATION_FAILED;
    }
    return FX_SUCCESS;
}

UINT fx_file_attributes_read(FX_MEDIA*, CHAR* name, UINT* attributes) {
    if (!name || !attributes) {
        VLTR_LOG(LOG_ERR, "invalid arguments, file_name %d, attributes_ptr %d", name ? 1 : 0, attributes ? 1 : 0);
        return FX_OPERATION_FAILED;
    }
    fs_thread_check();
    const char* n = name[0] == '/' ? name + 1 : name;
    // "/B:" and "B:" are answered from the name alone, without asking whether the volume is
    // mounted; "B:/" is longer and goes to stat.
    if (std::strlen(n) == 2 && n[0] >= 'A' && n[0] <= 'E' && n[1] == ':') {
        *attributes = FX_VOLUME;
        return FX_SUCCESS;
    }
    struct stat st {};
    if (fw::stat(n, &st) != 0) {
        VLTR_LOG(LOG_ERR, "stat failed for %s", n);
        return FX_OPERATION_FAILED;
    }
    *attributes = S_ISDIR(st.st_mode) ? FX_DIRECTORY : 0;
    return FX_SUCCESS;
}

// Does not insist on a folder: a plain file also succeeds, with attributes 0, so the caller has to
// test for FX_DIRECTORY.
UINT fx_directory_attributes_read(FX_MEDIA* media, CHAR* name, UINT* attributes) {
    UINT rc = fx_file_attributes_read(media, name, attributes);
    if (rc != FX_SUCCESS) VLTR_LOG(LOG_ERR, "fx_file_attributes_read failed, directory_name %s, rc %d", name, int(rc));
    return rc;
}

UINT fx_directory_information_get(FX_MEDIA*, CHAR* name, UINT* attributes, ULONG* size, UINT* year, UINT* month,
                                  UINT* day, UINT* hour, UINT* minute, UINT* second) {
    if (!size) return not_implemented(__func__);
    fs_thread_check();
    struct stat st {};
    if (fw::stat(convert_filename(name), &st) != 0) {
        fw::printf("%s not found\n", name);
        return FX_NOT_FOUND;
    }
    *size = ULONG(st.st_size);
    if (attributes) *attributes = S_ISDIR(st.st_mode) ? FX_DIRECTORY : 0;
    UINT rc = FX_SUCCESS;
    // The date is filled only when all six pointers are given; otherwise the call still succeeds
    // with size and attributes.
    if (year && month && day && hour && minute && second)
        time_fields(st.st_mtime, year, month, day, hour, minute, second, name, rc);
    return rc;
}

UINT fx_directory_first_full_entry_find(FX_MEDIA*, CHAR* name, UINT* attributes, ULONG* size, UINT* year, UINT* month,
                                        UINT* day, UINT* hour, UINT* minute, UINT* second) {
    fs_thread_check();
    if (in_virtual_root()) {
        UINT rc = volume_entry(0, name, attributes, size);
        return rc == FX_SUCCESS ? rc : FX_OPERATION_FAILED;   // no volume answers
    }
    if (!fw::getcwd(cwd, sizeof cwd)) {
        VLTR_LOG(LOG_ERR, "cwd failed errno %d", errno);
        return FX_OPERATION_FAILED;
    }
    // A listing the server abandoned midway is still open here; it is closed so that its handle is
    // not lost when the new one is stored.
    if (dir) {
        VLTR_LOG(LOG_ERR, "dir is not NULL");
        dir_close();
    }
    if (!fs() || !fs()->dir_open || fs()->dir_open(cwd, &dir) < 0) {
        // Cleared so that a later next-entry call cannot use a handle left by a failed open. The
        // server sees such a folder as empty.
        dir = nullptr;
        VLTR_LOG(LOG_ERR, "opendir failed path %s", cwd);
        return FX_NO_MORE_ENTRIES;
    }
    return listing_next(name, attributes, size, year, month, day, hour, minute, second);
}

UINT fx_directory_next_full_entry_find(FX_MEDIA*, CHAR* name, UINT* attributes, ULONG* size, UINT* year, UINT* month,
                                       UINT* day, UINT* hour, UINT* minute, UINT* second) {
    fs_thread_check();
    if (in_virtual_root()) return volume_entry(fx_vol_fetched + 1, name, attributes, size);
    // Also the case after the last entry, since listing_next has closed the listing by then: a
    // further call is an error, not another FX_NO_MORE_ENTRIES.
    if (!dir) {
        VLTR_LOG(LOG_ERR, "dir is not initialized");
        return FX_OPERATION_FAILED;
    }
    return listing_next(name, attributes, size, year, month, day, hour, minute, second);
}

int fx_closedir() {
    if (!dir) {
        VLTR_LOG(LOG_ERR, "dir is already closed");
        return -1;
    }
    // The folder has to be read before the close, as it is the target of the chdir below. If it
    // cannot be read, the handle is released all the same.
    if (!fw::getcwd(cwd, sizeof cwd)) {
        VLTR_LOG(LOG_ERR, "getcwd failed");
        dir_close();
        return -1;
    }
    if (fs()->dir_close(dir) < 0) {
        dir = nullptr;
        VLTR_LOG(LOG_ERR, "closedir failed");
        return -1;
    }
    dir = nullptr;
    // Opening a folder on another volume switches the current volume: change back.
    int rc = fw::chdir(cwd);
    if (rc != 0) VLTR_LOG(LOG_ERR, "chdir failed dir %s", cwd);
    return rc;
}

UINT fx_directory_local_path_set(FX_MEDIA*, FX_LOCAL_PATH* local_path, CHAR* new_path_name) {
    // Raised before the checks, so it is set even when the path is refused;
    // fx_directory_local_path_restore consumes it.
    do_cd_on_restore = 1;
    if (!local_path || !new_path_name) {
        VLTR_LOG(LOG_ERR, "invalid args, local_path_ptr %d,  new_path_name %d", local_path ? 1 : 0,
                 new_path_name ? 1 : 0);
        return FX_INVALID_PATH;
    }
    const char* p = new_path_name;
    if (std::strcmp(p, "\\") == 0 || std::strcmp(p, "/") == 0) {
        std::snprintf(local_path->ftp_path, sizeof local_path->ftp_path, "/");
        return FX_SUCCESS;
    }
    // Accepts "/B:" and "/B:/logs" and refuses "/F:" and "/B:x". The length check comes first so
    // that p[1] to p[3] lie inside the string, p[3] being at worst its terminator. Relative names
    // pass through to the chdir unchecked.
    if (p[0] == '/') {
        size_t len = std::strlen(p);
        if (len < 3) {
            VLTR_LOG(LOG_ERR, "invalid path %s len %d", p, int(len));
            return FX_INVALID_PATH;
        }
        if (p[1] < 'A' || p[1] > 'E') {
            VLTR_LOG(LOG_ERR, "invalid path %s", p);
            return FX_INVALID_PATH;
        }
        if (p[2] != ':') {
            VLTR_LOG(LOG_ERR, "invalid path %s, no colon", p);
            return FX_INVALID_PATH;
        }
        if (p[3] != '\0' && p[3] != '/') {
            VLTR_LOG(LOG_ERR, "invalid path %s, no separator after colon", p);
            return FX_INVALID_PATH;
        }
    }
    std::snprintf(local_path->ftp_path, sizeof local_path->ftp_path, "%s", p);
    return FX_SUCCESS;
}

UINT fx_directory_local_path_restore(FX_MEDIA*, CHAR* name) {
    fs_thread_check();
    if (!name) return FX_INVALID_PATH;
    // The virtual root is no real folder, so there is no chdir and the working directory stays
    // where it was.
    if (std::strcmp(name, "/") == 0) {
        std::snprintf(fx_path, sizeof fx_path, "/");
        return FX_SUCCESS;
    }
    if (std::strcmp(name, "..") == 0) {
        if (in_virtual_root()) return FX_SUCCESS;
        // Four characters cover "/B:" and "/B:/", the top of a volume, from where \"..\" leads to
        // the virtual root. From "/B:/logs" it falls through to an ordinary chdir.
        if (std::strlen(fx_path) <= 4 && do_cd_on_restore) {
            do_cd_on_restore = 0;
            std::snprintf(fx_path, sizeof fx_path, "/");
            return FX_SUCCESS;
        }
    }
    // Cleared before the attempt, so one path set allows one chdir. When that fails, fx_path keeps
    // its old value; without a preceding path set, the name is only recorded.
    if (do_cd_on_restore) {
        do_cd_on_restore = 0;
        if (fw::chdir(name[0] == '/' ? name + 1 : name) != 0) {
            char here[kPathLen] = "";
            int err = errno;
            fw::getcwd(here, sizeof here);
            VLTR_LOG(LOG_ERR, "chdir failed, errno %d, cwd: %s", err, here);
            return FX_OPERATION_FAILED;
        }
    }
    // May store a relative name such as "logs" or \"..\"; fx_directory_local_path_get turns it
    // into a full path from the real working directory.
    std::snprintf(fx_path, sizeof fx_path, "%s", name);
    return FX_SUCCESS;
}

UINT fx_directory_local_path_get(FX_MEDIA*, CHAR** return_path_name) {
    fs_thread_check();
    if (!in_virtual_root()) {
        // One byte less than fx_path leaves room for the added slash: at most 254 characters, the
        // slash and the terminator make 256.
        char here[kPathLen - 1];
        if (!fw::getcwd(here, sizeof here)) {
            VLTR_LOG(LOG_ERR, "getcwd failed, errno %d", errno);
            return FX_OPERATION_FAILED;
        }
        std::snprintf(fx_path, sizeof fx_path, "/%s", here);
    }
    // Points at the shared buffer, so the text changes with later path calls and the caller must
    // not free it.
    if (return_path_name) *return_path_name = fx_path;
    return FX_SUCCESS;
}

// Gives UTC and accepts null for any output. tm counts years from 1900 and months from 0, so time
// 0 comes out as 1970, month 1, day 1, 00:00:00.
UINT fx_convert_posix_time(const time_t* time, UINT* year, UINT* month, UINT* day, UINT* hour, UINT* minute,
                           UINT* second) {
    if (!time) {
        VLTR_LOG(LOG_ERR, "no fx_time argument");
        return FX_PTR_ERROR_TIME;
    }
    struct tm tm {};
    if (!gmtime_r(time, &tm)) {
        VLTR_LOG(LOG_ERR, "gmtime failed");
        return FX_TIME_CONVERSION_FAILED;
    }
    if (year) *year = UINT(tm.tm_year + 1900);
    if (month) *month = UINT(tm.tm_mon + 1);
    if (day) *day = UINT(tm.tm_mday);
    if (hour) *hour = UINT(tm.tm_hour);
    if (minute) *minute = UINT(tm.tm_min);
    if (second) *second = UINT(tm.tm_sec);
    return FX_SUCCESS;
}

UINT fx_directory_name_test(FX_MEDIA*, CHAR*) { return not_implemented(__func__); }
UINT fx_directory_default_set(FX_MEDIA*, CHAR*) { return not_implemented(__func__); }
UINT fx_directory_default_get(FX_MEDIA*, CHAR**) { return not_implemented(__func__); }
UINT fx_file_best_effort_allocate(FX_FILE*, ULONG, ULONG*) { return not_implemented(__func__); }
UINT fx_file_create(FX_MEDIA*, CHAR*) { return not_implemented(__func__); }
UINT fx_file_attributes_set(FX_MEDIA*, CHAR*, UINT) { return not_implemented(__func__); }
UINT fx_file_allocate(FX_FILE*, ULONG) { return not_implemented(__func__); }

UINT fx_directory_attributes_set(FX_MEDIA*, CHAR* name, UINT attributes) {
    VLTR_LOG(LOG_WARNING, "not implemented, directory_name %s, attributes %d", name, int(attributes));
    return FX_SUCCESS;
}

// The name is only printed, so it must already hold a terminated string; no entry is placed in it.
UINT fx_directory_first_entry_find(FX_MEDIA*, CHAR* name) {
    VLTR_LOG(LOG_WARNING, "not implemented, directory_name %s", name);
    return FX_SUCCESS;
}

UINT fx_directory_next_entry_find(FX_MEDIA*, CHAR* name) {
    VLTR_LOG(LOG_ERR, "directory_name %s", name);
    return FX_SUCCESS;
}
