// FAT files behind descriptors: a pool of 127 open-file records, each with its posix_file
// operations table. The posix_file_t pointer handed out points into the record; the
// operations reach the in-use flag and the kit's handle beside it. Every operation returns a
// count or 0, else a negative errno.
#pragma once

#include <cstddef>
#include <sys/types.h>

#include "tarvel/libc/posix_file.h"

struct stat;

#define FAT_FILE_POOL_SIZE 127

void fat_init_file_pool(void);
// Takes a free record: 0, -2 for a null out pointer, -28 when all are in use.
int fat_dev_file(posix_file_t** file);
// Releases a record that holds no open file (after a failed open): -2 for null or a free one.
int fat_clear_dev_file(posix_file_t* file);
// Opens the path on the record with a kit mode ("r", "r+", "w", "w+", "a", "a+").
int fat_open(posix_file_t* file, const char* path, const char* mode);

// The table's operations.
int fat_write(posix_file_t* file, const void* buf, size_t count);
int fat_read(posix_file_t* file, void* buf, size_t count);
int fat_close(posix_file_t* file);   // the record is released only when the close succeeds
int fat_stat(posix_file_t* file, struct stat* st);
off_t fat_lseek(posix_file_t* file, off_t offset, int whence);   // the new position
int safefat_fflush_posix_file(posix_file_t* file);               // 0 for a free record
int safefat_truncate(posix_file_t* file, off_t length);

// Flushes every open file; the last failure (0 when all succeeded).
int safefat_sync(void);
