// Buffered files: a 1 KiB write-gathering and read-ahead buffer in front of a file system's
// file record. Every file opened by path is handed out wrapped in one.
#pragma once

#include <cstddef>
#include <sys/types.h>

#include "tarvel/libc/posix_file.h"

constexpr size_t BUFIO_BYTES = 1024;
constexpr size_t BUFIO_COUNT = 127;

void bufio_init();
int bufio_open(posix_file_t** out, posix_file_t* fs_file, int flags);
int bufio_write(posix_file_t* file, const void* buf, size_t n);
int bufio_read(posix_file_t* file, void* buf, size_t n);
off_t bufio_lseek(posix_file_t* file, off_t offset, int whence);
int bufio_fstat(posix_file_t* file, struct stat* st);
int bufio_fsync(posix_file_t* file);
int bufio_truncate(posix_file_t* file, off_t length);
int bufio_close(posix_file_t* file);
int bufio_flush(posix_file_t* file);
int bufio_sync();
// True when file is a buffered file's record.
bool bufio_is_bufio(const posix_file_t* file);
