// Putting a newly written file in the place of an old one on a FAT volume, whose move never
// replaces an existing name: the old file is moved to a backup name first (an older backup is
// removed), then the new file to the path. At every moment the path holds the old or the new
// complete file, or, between the two moves, the backup and the new file hold them.
#pragma once

struct file_replace_result {
    int backup_errno;   // 0, or why the old file was not moved to the backup (ENOENT: no old file)
    int move_errno;     // 0, or why the new file was not moved to the path
};

file_replace_result file_replace(const char* temp_path, const char* path, const char* backup_path);
