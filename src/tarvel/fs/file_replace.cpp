// Replacing a file by a newly written one through a backup name.

#include "tarvel/fs/file_replace.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tarvel/libc/posix_file.h"

namespace {

bool exists(const char* path) {
    struct stat st {};
    return fw::stat(path, &st) == 0;
}

}  // namespace

bool file_replace_names_make(const char* path, file_replace_names* names) {
    if (std::strlen(path) > file_replace_names::kPathMax) return false;
    std::snprintf(names->temp, sizeof names->temp, "%s.tmp", path);
    std::snprintf(names->backup, sizeof names->backup, "%s.bak", path);
    return true;
}

file_replace_result file_replace(const char* temp_path, const char* path, const char* backup_path) {
    file_replace_result result{};
    fw::unlink(backup_path);   // a missing backup is no failure
    if (fw::rename(path, backup_path) != 0) result.backup_errno = errno;
    if (fw::rename(temp_path, path) != 0) result.move_errno = errno;
    return result;
}

int file_replace_recover(const file_replace_names& names, const char* path) {
    if (exists(path) || !exists(names.backup)) return 0;
    return fw::rename(names.temp, path) == 0 ? 0 : errno;
}
