/*
 * Formats firmware console and syslog calls with the host's vsnprintf and keeps the text in two
 * stores, one running string and one list of lines. The writers and clear take the same mutex, and
 * formatting is done before the lock is taken.
 */
#include "tests/support/console_capture.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "tarvel/libc/fw_libc.h"
#include "tarvel/log/log.h"

namespace {
std::mutex guard;
std::string console;
std::vector<std::string> lines;

// Formats twice: the first pass only measures, on a copy because vsnprintf uses up its va_list. A
// failed or empty result gives an empty string.
std::string format(const char* fmt, va_list args) {
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string text(n > 0 ? n : 0, '\0');
    if (n > 0) std::vsnprintf(text.data(), text.size() + 1, fmt, args);
    return text;
}
}  // namespace

namespace test_console {
const std::string& output() { return console; }
const std::vector<std::string>& syslog_lines() { return lines; }
void clear() {
    std::lock_guard lock(guard);
    console.clear();
    lines.clear();
}
}  // namespace test_console

namespace fw {

int vprintf(const char* fmt, va_list args) {
    std::string text = format(fmt, args);
    std::lock_guard lock(guard);
    console += text;
    return static_cast<int>(text.size());
}

int printf(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    int n = fw::vprintf(fmt, args);
    va_end(args);
    return n;
}

int puts(const char* text) {
    std::lock_guard lock(guard);
    console += text;
    console += '\n';
    return 1;
}

void syslog(int level, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string text = format(fmt, args);
    va_end(args);
    std::lock_guard lock(guard);
    // With level 3 and the text "up" the stored line is "3 up".
    lines.push_back(std::to_string(level) + " " + text);
}

}  // namespace fw
