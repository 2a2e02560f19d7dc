// The firmware's own C-library entry points: descriptors over devices and files, and standard
// streams over them. They live in namespace fw so that the host C library, which LibTomCrypt,
// libcli and libgps use, keeps its own functions of the same names.
//
// Paths name a volume ("B:/boot.conf") or a device ("/dev/uart1"); relative paths are joined
// to the calling thread's current folder.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <sys/types.h>

struct stat;

namespace fw {

int open(const char* path, int flags, ...);
ssize_t read(int fd, void* buf, size_t count);
ssize_t write(int fd, const void* buf, size_t count);
off_t lseek(int fd, off_t offset, int whence);
int close(int fd);
int fstat(int fd, struct stat* st);
int fsync(int fd);

// A C stream over a firmware descriptor: the host's stdio functions (fgets, fprintf, fread,
// fclose, ...) work on it and reach the firmware's device or file.
FILE* fopen(const char* path, const char* mode);
FILE* fdopen(int fd, const char* mode);

// The firmware's standard streams (the console device unless redirected). Output and error
// are the calling thread's own, line-buffered in a small buffer: a line goes out whole when
// its newline is printed.
FILE* std_in();
FILE* std_out();
FILE* std_err();

int printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int vprintf(const char* format, va_list args);
int puts(const char* text);

// Unbuffered console output that works from any context (interrupts, fatal paths).
int debug_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// End of the program: "CPU%d: exit status %d" and the fatal report. abort() is _exit(1).
[[noreturn]] void _exit(int status);
[[noreturn]] void abort();

}  // namespace fw
