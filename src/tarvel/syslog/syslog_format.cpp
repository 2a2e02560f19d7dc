// The syslog line: prefix, message and the 255-character cut.
#include <sys/time.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "tarvel/syslog/syslog_core.h"

namespace {
constexpr char kLevelLetters[] = "EWNID";
}

// Ends the line: a newline and the terminator, the newline at character 254 when the text is
// longer than that. A text that ends in newlines of its own (some formats do) keeps none of
// them, so that each line is printed once, without an empty one after it.
size_t syslog_line_end(char* block, size_t len) {
    while (len > 0 && len <= SYSLOG_BLOCK_BYTES - 2 && block[len - 1] == '\n') --len;
    if (len > SYSLOG_BLOCK_BYTES - 2) {
        block[SYSLOG_BLOCK_BYTES - 2] = '\n';
        block[SYSLOG_BLOCK_BYTES - 1] = '\0';
        return SYSLOG_BLOCK_BYTES - 1;
    }
    block[len] = '\n';
    block[len + 1] = '\0';
    return len + 1;
}

size_t syslog_line_format(char* block, int level, int number, const char* cpu_name,
                          const struct timeval& tv, const char* format, va_list args) {
    char date[24];
    time_t seconds = tv.tv_sec;
    struct tm tm_now {};
    // The unit keeps no time zone: its local time is UTC.
    gmtime_r(&seconds, &tm_now);
    if (strftime(date, sizeof date, "%b %d %Y %X", &tm_now) == 0) date[0] = '\0';
    char letter = (level >= 3 && level <= 7) ? kLevelLetters[level - 3] : '?';
    int prefix = snprintf(block, SYSLOG_BLOCK_BYTES, "<%01d>%d: %s: %s.%06ld: %c ", level, number,
                          cpu_name, date, static_cast<long>(tv.tv_usec), letter);
    size_t len = prefix < 0 ? 0 : std::min<size_t>(prefix, SYSLOG_BLOCK_BYTES - 1);
    if (len < SYSLOG_BLOCK_BYTES - 1) {
        int body = vsnprintf(block + len, SYSLOG_BLOCK_BYTES - len, format, args);
        if (body > 0) len = std::min<size_t>(len + body, SYSLOG_BLOCK_BYTES - 1);
    }
    return syslog_line_end(block, len);
}

