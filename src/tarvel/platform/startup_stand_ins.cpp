// Stand-ins for the start-up chain's console, logging and exit, and for the file system's
// thread registration, until those subsystems are linked in: plain output on the host's
// standard error, so that the kernel entry and the start-up thread can run and report.

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "tarvel/libc/fw_libc.h"
#include "tarvel/log/log.h"

// The console's debug write and the fatal report, when they are linked in.
int uart_dbg_write(const void* buf, size_t size) __attribute__((weak));
[[noreturn]] void tarvel_exit_exception_report(int status) __attribute__((weak));

namespace fw {

int debug_printf(const char* format, ...) {
    char text[160];
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    if (n < 0) return n;
    size_t len = size_t(n) < sizeof text ? size_t(n) : sizeof text - 1;
    if (uart_dbg_write) return uart_dbg_write(text, len);
    return int(std::fwrite(text, 1, len, stderr));
}

FILE* std_err() { return stderr; }

void _exit(int status) {
    debug_printf("CPU%d: exit status %d\n", 0, status);
    if (tarvel_exit_exception_report) tarvel_exit_exception_report(status);
    std::_Exit(status);
}

void abort() { fw::_exit(1); }

void syslog(int level, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    std::fprintf(stderr, "<%d> ", level);
    std::vfprintf(stderr, format, ap);
    std::fputc('\n', stderr);
    va_end(ap);
}

}  // namespace fw

int f_enterFS() { return 0; }
