// The benchmarks' console and syslog: output is dropped (the converters print only on errors,
// the allocator logs every release at debug level).
#include <cstdarg>

#include "tarvel/libc/fw_libc.h"
#include "tarvel/log/log.h"

namespace fw {
int vprintf(const char*, va_list) { return 0; }
int printf(const char*, ...) { return 0; }
int puts(const char*) { return 0; }
void syslog(int, const char*, ...) {}
}  // namespace fw
