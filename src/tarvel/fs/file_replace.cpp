// Replacing a file by a newly written one, keeping the old one as a backup copy.

#include "tarvel/fs/file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tarvel/libc/fw_libc.h"
#include "tarvel/libc/posix_file.h"
#include "tarvel/log/log.h"

namespace {

bool exists(const char* path) {
    struct stat st {};
    return fw::stat(path, &st) == 0;
}

// Copies `from` to a new `to`: 0, or the errno of the failed step.
int copy(const char* from, const char* to) {
    // The source is opened before the old backup is removed, so a missing source returns ENOENT
    // and leaves the existing backup in place.
    int in = fw::open(from, O_RDONLY);
    if (in < 0) return errno;
    fw::unlink(to);   // a missing backup is no failure
    int out = fw::open(to, O_WRONLY | O_CREAT | O_TRUNC);
    int err = out < 0 ? errno : 0;
    std::array<char, 512> chunk;
    while (err == 0) {
        ssize_t n = fw::read(in, chunk.data(), chunk.size());
        if (n < 0) err = errno;
        if (n <= 0) break;
        // A short write counts as a failure even when errno is 0; EIO then keeps the error from
        // reading as success.
        if (fw::write(out, chunk.data(), size_t(n)) != n) err = errno ? errno : EIO;
    }
    // Closing the output can fail too, and that makes the copy a failure, but an earlier error is
    // the one kept.
    if (out >= 0 && fw::close(out) != 0 && err == 0) err = errno;
    fw::close(in);
    return err;
}

}  // namespace

bool file_replace_names_make(const char* path, file_replace_names* names) {
    // Each suffix takes 4 characters and the terminator 1, so a 255-character path exactly fills
    // the 260-byte buffers.
    if (std::strlen(path) > file_replace_names::kPathMax) return false;
    std::snprintf(names->temp, sizeof names->temp, "%s.tmp", path);
    std::snprintf(names->backup, sizeof names->backup, "%s.bak", path);
    return true;
}

file_replace_result file_replace(const char* temp_path, const char* path, const char* backup_path) {
    file_replace_result result{};
    // A failed backup is reported but does not stop the move: on a first save there is no old file
    // to copy.
    result.backup_errno = copy(path, backup_path);
    if (fw::replace(temp_path, path) != 0) result.move_errno = errno;
    return result;
}

const char* file_replace_load_choice(const file_replace_names& names, const char* path) {
    // When neither file exists the path itself is returned, so the caller's open fails under the
    // expected name. The result may point into names, which must outlive it.
    return exists(path) || !exists(names.backup) ? path : names.backup;
}

void file_replace_load_log(const char* path, const char* backup) {
    VLTR_LOG_AT(LOG_WARNING, vltr_basename(__FILE__), "file_replace_load_path", "\"%s\" is missing, loading \"%s\"",
                path, backup);
}

const char* file_replace_load_path(const file_replace_names& names, const char* path) {
    const char* chosen = file_replace_load_choice(names, path);
    // Comparing pointers is enough, because the choice returns the path argument itself unless it
    // picked the backup.
    if (chosen != path) file_replace_load_log(path, chosen);
    return chosen;
}

int file_replace_recover(const file_replace_names& names, const char* path) {
    // Returns 0 both when there is nothing to finish and after a successful move, so 0 does not
    // tell whether a file was moved.
    if (exists(path) || !exists(names.backup)) return 0;
    return fw::rename(names.temp, path) == 0 ? 0 : errno;
}
