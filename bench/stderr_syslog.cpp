// The benchmarks' syslog on standard error, line by line as it is logged: a failure inside the
// firmware (the ECC driver, the service, the HSM emulator) says what failed beside the
// benchmark's own lines, with no syslog thread to wait for.
#include <cstdarg>
#include <cstdio>

#include "tarvel/log/log.h"

namespace fw {
void syslog(int level, const char* format, ...) {
    char line[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    std::fprintf(stderr, "<%d> %s\n", level, line);
}
}  // namespace fw
