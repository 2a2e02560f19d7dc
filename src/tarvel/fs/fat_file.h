// FAT files behind descriptors: a pool of 127 open-file records and the operations the
// descriptor layer puts in a FAT file's posix_file table. Every operation returns a count or 0,
// else a negative errno.
#pragma once

#include <cstddef>
#include <sys/types.h>

struct stat;
struct fat_file_t;   // one pool record (opaque)

#define FAT_FILE_POOL_SIZE 127

void fat_init_file_pool(void);
// Takes a free record: 0, -2 for a null out pointer, -28 when all are in use.
int fat_dev_file(fat_file_t** file);
// Releases a record that holds no open file (after a failed open): -2 for null or a free one.
int fat_clear_dev_file(fat_file_t* file);
// Opens the path on the record with a kit mode ("r", "r+", "w", "w+", "a", "a+").
int fat_open(fat_file_t* file, const char* path, const char* mode);

int fat_write(fat_file_t* file, const void* buf, size_t count);
int fat_read(fat_file_t* file, void* buf, size_t count);
int fat_close(fat_file_t* file);   // the record is released only when the close succeeds
int fat_stat(fat_file_t* file, struct stat* st);
int fat_lseek(fat_file_t* file, off_t offset, int whence);   // 0, not the new position
int safefat_fflush_posix_file(fat_file_t* file);             // 0 for a free record
int safefat_truncate(fat_file_t* file, off_t length);

// The operations in the order of a posix_file table (write, read, close, fstat, lseek, fsync),
// for the descriptor layer to wrap; a FAT file is no terminal.
struct fat_file_ops_t {
    int (*write)(fat_file_t*, const void*, size_t);
    int (*read)(fat_file_t*, void*, size_t);
    int (*close)(fat_file_t*);
    int (*fstat)(fat_file_t*, struct stat*);
    int (*lseek)(fat_file_t*, off_t, int);
    int (*fsync)(fat_file_t*);
    int isatty;
};
const fat_file_ops_t* fat_file_ops_get(void);

// Flushes every open file; the last failure (0 when all succeeded).
int safefat_sync(void);
