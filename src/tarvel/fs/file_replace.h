// Putting a newly written file in the place of an old one on a FAT volume: the new text goes
// to "path.tmp" first; once that is written and closed, the old file is copied to "path.bak"
// and the new file moved onto the path in one step. At every moment the path holds the old or
// the new complete file, so a reset at any point leaves a whole file under its own name.
#pragma once

#include <cstddef>

struct file_replace_result {
    int backup_errno;   // 0, or why the old file was not copied to the backup (ENOENT: no old file)
    int move_errno;     // 0, or why the new file was not moved to the path
};

// The names beside a path: "path.tmp" for the new text and "path.bak" for the old file.
struct file_replace_names {
    static constexpr size_t kPathMax = 255;   // characters of a path, so that both names fit
    char temp[kPathMax + 5];
    char backup[kPathMax + 5];
};

// Fills the names; false when the path is longer than kPathMax.
bool file_replace_names_make(const char* path, file_replace_names* names);

file_replace_result file_replace(const char* temp_path, const char* path, const char* backup_path);

// The file a load reads: the path, or its backup when the path is missing and the backup is
// there (logged).
const char* file_replace_load_path(const file_replace_names& names, const char* path);
// The same choice without the log line, for a load made before syslog takes warnings; the
// line, for such a load, once it does.
const char* file_replace_load_choice(const file_replace_names& names, const char* path);
void file_replace_load_log(const char* path, const char* backup);

// Finishes a replacement that an older save cut off between moving the old file to the backup
// and the new one into place: when the path is missing and the backup exists, the new file
// (complete, since the moves start only after it was closed) is moved to the path. A missing
// path without a backup is left alone: a temporary file then may be one cut off while it was
// written. 0, or the errno of the failed move.
int file_replace_recover(const file_replace_names& names, const char* path);
