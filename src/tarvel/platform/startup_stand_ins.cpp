// Stand-ins for the start-up chain's console, logging and exit, until those subsystems are
// linked in: plain output on the host's standard error, so that the kernel entry and the
// start-up thread can run and report.

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "tarvel/libc/fw_libc.h"
#include "tarvel/log/log.h"

namespace fw {

int debug_printf(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    int n = std::vfprintf(stderr, format, ap);
    va_end(ap);
    return n;
}

FILE* std_err() { return stderr; }

void _exit(int status) {
    debug_printf("CPU%d: exit status %d\n", 0, status);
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

void tarvel_sys_init() {
    fw::debug_printf("System: ARM init: no initialisation sequence yet; the start-up thread ends\n");
}
