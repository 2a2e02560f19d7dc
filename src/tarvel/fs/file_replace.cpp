// Replacing a file by a newly written one through a backup name.

#include "tarvel/fs/file_replace.h"

#include <cerrno>

#include "tarvel/libc/posix_file.h"

file_replace_result file_replace(const char* temp_path, const char* path, const char* backup_path) {
    file_replace_result result{};
    fw::unlink(backup_path);   // a missing backup is no failure
    if (fw::rename(path, backup_path) != 0) result.backup_errno = errno;
    if (fw::rename(temp_path, path) != 0) result.move_errno = errno;
    return result;
}
