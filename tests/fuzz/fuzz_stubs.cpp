// Stand-ins for the firmware services a parser reports through, for fuzz targets that drive a
// parser without the kernel: console and syslog text is dropped, a broken invariant aborts
// (libFuzzer reports it as a crash).
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tarvel/libc/fw_libc.h"
#include "tarvel/log/log.h"
#include "tarvel/platform/bug.h"

namespace fw {

int printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    return n;
}

int vprintf(const char* format, va_list args) { return std::vsnprintf(nullptr, 0, format, args); }

int puts(const char* text) { return int(std::strlen(text)) + 1; }

void syslog(int, const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
}

}  // namespace fw

void bug_handler(const char* file, int line, const char* condition) {
    std::fprintf(stderr, "BUG at %s:%d: %s\n", file, line, condition);
    std::abort();
}

// The kernel's start-up hook, for targets that link the kernel only for its pools: the kernel is
// never entered, so there is nothing to create.
void tx_application_define(void*) {}
