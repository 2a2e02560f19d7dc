/*
 * Takes the place of the firmware's syslog and fatal handler: messages are formatted, cut to 255
 * characters and kept in one shared list, while a failed check prints its condition and aborts.
 */
#include "log_capture.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "tarvel/log/log.h"
#include "tarvel/platform/bug.h"

namespace log_capture {
std::vector<std::string> lines;
}

void fw::syslog(int level, const char* format, ...) {
    char line[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    log_capture::lines.push_back(std::to_string(level) + " " + line);
}

void bug_handler(const char* file, int line, const char* condition) {
    std::fprintf(stderr, "BUG_ON(%s) @ %s:%d\n", condition, file, line);
    std::abort();
}
