// The reset-reason word and the counter file.

#include "tarvel/sram_log/reset_reason.h"

#include <fcntl.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tarvel/fs/file_replace.h"
#include "tarvel/libc/fw_libc.h"
#include "tarvel/libc/posix_file.h"
#include "tarvel/log/log.h"

namespace {

constexpr size_t kStatsBufferSize = 60;

volatile uint32_t& reason_word() { return *reinterpret_cast<volatile uint32_t*>(uintptr_t(RESET_REASON_ADDR)); }

// Rows in file order; the last one counts every reason that is not a deliberate reset.
std::array<sys_reset_counter, RESET_REASON_COUNT> counter_table() {
    return {{
        {"SW counter: ", 0, RESET_REASON_MAGIC_SW},
        {"WD counter: ", 0, RESET_REASON_MAGIC_WD},
        {"HW counter: ", 0, 0},
    }};
}

// Reads the counters of an existing file; a row whose line does not start with its name stays 0.
// A save cut off between its two moves is finished first, so that its counts are not lost.
void counters_read(const char* path, const file_replace_names& names,
                   std::array<sys_reset_counter, RESET_REASON_COUNT>& rows) {
    file_replace_recover(names, path);
    int fd = fw::open(path, O_RDONLY);
    if (fd < 0) return;
    char text[kStatsBufferSize + 1] = {};
    ssize_t n = fw::read(fd, text, kStatsBufferSize);
    fw::close(fd);
    if (n <= 0) return;
    const char* p = text;
    const char* end = text + n;
    for (auto& row : rows) {
        if (p >= end || *p == '\0') break;
        size_t name_len = std::strlen(row.name);
        if (size_t(end - p) >= name_len && std::strncmp(p, row.name, name_len) == 0)
            row.value = std::strtoull(p + name_len, nullptr, 10);
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
        p = nl ? nl + 1 : end;
    }
}

void count(std::array<sys_reset_counter, RESET_REASON_COUNT>& rows, uint32_t word) {
    for (auto& row : rows) {
        if (row.magic == word || &row == &rows.back()) {
            row.value++;
            return;
        }
    }
}

// The text goes to the temporary file, which replaces the file once it is written whole: a reset
// at any point leaves the former counts or the new ones, never an empty or torn file.
vltr_rc_t reset_reason_save(const char* path, const file_replace_names& names,
                            const std::array<sys_reset_counter, RESET_REASON_COUNT>& rows) {
    char text[kStatsBufferSize];
    size_t used = 0;
    for (const auto& row : rows) {
        int n = std::snprintf(text + used, sizeof text - used, "%s%zu\n", row.name, row.value);
        if (n < 0 || used + size_t(n) + 1 > sizeof text) return VLTR_ERR_BUFFER_TOO_SMALL;   // with its zero byte
        used += size_t(n);
    }
    text[used++] = '\0';
    int fd = fw::open(names.temp, O_WRONLY | O_CREAT | O_TRUNC);
    if (fd < 0) {
        fw::syslog(LOG_ERR, "(%s) %s: Couldn't open for writing %s", vltr_basename(__FILE__), "reset_reason_save",
                   names.temp);
        return VLTR_ERR_IO;
    }
    ssize_t written = fw::write(fd, text, used);
    if (fw::close(fd) != 0 || written != ssize_t(used)) {
        fw::unlink(names.temp);
        return VLTR_ERR_IO;
    }
    return file_replace(names.temp, path, names.backup).move_errno == 0 ? VLTR_OK : VLTR_ERR_IO;
}

}  // namespace

void reset_reason_set(int value) {
    switch (value) {
    case RESET_REASON_WD: reason_word() = RESET_REASON_MAGIC_WD; break;
    case RESET_REASON_SW: reason_word() = RESET_REASON_MAGIC_SW; break;
    default: reason_word() = 0; break;
    }
}

uint32_t reset_reason_get() { return reason_word(); }

vltr_rc_t reset_reason_update(const char* path) {
    auto rows = counter_table();
    file_replace_names names;
    vltr_rc_t rc = VLTR_ERR_INVALID_ARG;
    if (file_replace_names_make(path, &names)) {
        counters_read(path, names, rows);
        count(rows, reason_word());
        rc = reset_reason_save(path, names, rows);
    }
    reason_word() = 0;
    return rc;
}
