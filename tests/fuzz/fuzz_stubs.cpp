// Stand-ins for the firmware services a parser reports through, for fuzz targets that drive a
// parser without the kernel: console and syslog text is dropped, a broken invariant aborts
// (libFuzzer reports it as a crash), and the J2735 layer's memory hooks take the host heap, so
// the sanitizer sees every block the converters allocate and leak.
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

extern "C" {

// As the tracked allocator: a count that overflows 31 bits is refused.
void* tx_alloc(size_t nmemb, size_t size) {
    if (size != 0 && nmemb > size_t(INT32_MAX) / size) return nullptr;
    return std::calloc(nmemb ? nmemb : 1, size ? size : 1);
}
void* tx_alloc_M(size_t size) { return std::malloc(size ? size : 1); }
void* tx_realloc(void* ptr, size_t size) { return std::realloc(ptr, size ? size : 1); }
void tx_freemem(void* ptr) { std::free(ptr); }

}  // extern "C"
