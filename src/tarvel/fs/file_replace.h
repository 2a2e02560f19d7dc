// Putting a newly written file in the place of an old one on a FAT volume, whose move never
// replaces an existing name: the new text goes to "path.tmp" first; once that is written and
// closed, the old file is moved to "path.bak" (an older backup is removed), then the new file to
// the path. At every moment the path holds the old or the new complete file, or, between the two
// moves, the backup and the new file hold them.
#pragma once

#include <cstddef>

struct file_replace_result {
    int backup_errno;   // 0, or why the old file was not moved to the backup (ENOENT: no old file)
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

// Finishes a replacement that was cut off between its two moves: when the path is missing and
// the backup exists, the new file (complete, since the moves start only after it was closed)
// is moved to the path. A missing path without a backup is left alone: a temporary file then
// may be one cut off while it was written. 0, or the errno of the failed move.
int file_replace_recover(const file_replace_names& names, const char* path);
