#include "fs_test_doubles.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tarvel/fs/fs_deps.h"
#include "tarvel/libc/fw_libc.h"
#include "tarvel/log/log.h"
#include "tarvel/platform/bug.h"

namespace fs_test {

std::map<std::string, std::string> boot_params;
std::vector<std::string> log_lines;
std::vector<std::string> console_lines;
int fs_control_init_calls = 0;
int syslog_fat_init_calls = 0;
int wd_kicks = 0;

void reset() {
    boot_params.clear();
    log_lines.clear();
    console_lines.clear();
    fs_control_init_calls = syslog_fat_init_calls = wd_kicks = 0;
}

}  // namespace fs_test

// The boot loader's store: 2 for an unknown name, 11 when the value does not fit.
vltr_rc_t bootparam_get(const char* name, char* value, size_t* size) {
    auto it = fs_test::boot_params.find(name);
    if (it == fs_test::boot_params.end()) return VLTR_ERR_INVALID_ARG;
    if (it->second.size() + 1 > *size) return VLTR_ERR_NO_MEMORY;
    std::memcpy(value, it->second.c_str(), it->second.size() + 1);
    *size = it->second.size() + 1;
    return VLTR_OK;
}

void fs_control_init(void) { ++fs_test::fs_control_init_calls; }
void syslog_fat_init(void) { ++fs_test::syslog_fat_init_calls; }
void wd_hw_kick(void) { ++fs_test::wd_kicks; }

namespace fw {

void syslog(int level, const char* format, ...) {
    char line[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    fs_test::log_lines.push_back(std::to_string(level) + " " + line);
}

int printf(const char* format, ...) {
    char line[256];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    fs_test::console_lines.push_back(line);
    return n;
}

}  // namespace fw

void bug_handler(const char* file, int line, const char* condition) {
    std::fprintf(stderr, "BUG_ON(%s) @ %s:%d\n", condition, file, line);
    std::abort();
}
