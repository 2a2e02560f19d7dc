// Diagnostics: the firmware's syslog and the "(file) function: " prefix every service uses.
//
// The firmware's syslog lives in namespace fw so that it never replaces the host C library's
// function of the same name.
#pragma once

#define LOG_ERR 3
#define LOG_WARNING 4
#define LOG_NOTICE 5
#define LOG_INFO 6
#define LOG_DEBUG 7

namespace fw {
void syslog(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
}

// Base name of a source path, folded at compile time where the compiler can.
constexpr const char* vltr_basename(const char* path) {
    const char* base = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/') base = p + 1;
    return base;
}

// The same line under a given file and function name: helpers that report for the function
// that called them, and modules whose lines keep their original source file's name.
#define VLTR_LOG_AT(level, file, func, fmt, ...) \
    fw::syslog(level, "(%s) %s: " fmt, file, func, ##__VA_ARGS__)

#define VLTR_LOG(level, fmt, ...) VLTR_LOG_AT(level, vltr_basename(__FILE__), __func__, fmt, ##__VA_ARGS__)
