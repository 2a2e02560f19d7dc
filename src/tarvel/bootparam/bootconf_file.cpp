// Loading "B:/boot.conf" into the table and saving the table back.
//
// A line is a key of letters, digits and '_', directly followed by '=', and the value (blanks
// after '=' and around the line are dropped). A bad line is reported on the console and skipped.

#include <cctype>
#include <cstdio>
#include <cstring>

#include "tarvel/bootparam/bootconf.h"
#include "tarvel/fs/file_replace.h"
#include "tarvel/libc/posix_file.h"
#include "tarvel/libc/fw_libc.h"
#include "tarvel/log/log.h"
#include "tarvel/platform/bug.h"

namespace {

constexpr const char* kFile = vltr_basename(__FILE__);
constexpr size_t kLineMax = 96;      // characters of a line before its line feed

bool is_key_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)); }

// True when the line read into `line` went on past the buffer; the rest of it is then read
// and dropped. A line of exactly kLineMax characters leaves only its line feed behind.
bool line_too_long(FILE* in, const char* line) {
    size_t len = std::strlen(line);
    if (len < kLineMax || line[len - 1] == '\n') return false;
    int c = std::fgetc(in);
    if (c == '\n' || c == EOF) return false;
    while (c != '\n' && c != EOF) c = std::fgetc(in);
    return true;
}

// One line of the file; *stored tells whether it gave an entry. Returns the line's result, or
// -1 for a line with nothing on it.
int load_line(char* line, unsigned index, bool* stored) {
    *stored = false;
    size_t len = std::strlen(line);
    while (len > 0 && is_space(line[len - 1])) line[--len] = '\0';
    char* p = line;
    while (is_space(*p)) ++p;
    if (*p == '\0') return -1;

    char* key = p;
    while (is_key_char(*p)) ++p;
    if (*p == '\0') {
        fw::printf("ERROR %s: Premature end of line after bootparam key\n", kFile);
        return VLTR_ERR_PROTOCOL;
    }
    if (*p != '=') {
        fw::printf("ERROR %s: Char '%c' illegal. Expected '=' between            parameter name and value.\n",
                   kFile, *p);
        return VLTR_ERR_PROTOCOL;
    }
    *p++ = '\0';
    while (is_space(*p)) ++p;
    const char* value = p;

    vltr_rc_t rc = bootconf_array_insert(index, key, value);
    if (rc != VLTR_OK) {
        fw::printf("Failed to set %s=%s. rc = %s", key, value, vltr_rc_to_str(rc));
        return static_cast<int>(rc);
    }
    *stored = true;
    return VLTR_OK;
}

}  // namespace

vltr_rc_t bootconf_load(const char* pathname) {
    BUG_ON(!pathname);
    if (!bootconf_enabled()) return VLTR_OK;
    FILE* in = fw::fopen(pathname, "r");
    if (!in) {
        fw::printf("ERROR %s: Couldn't open \"%s\" for reading\n", kFile, pathname);
        return VLTR_ERR_IO;
    }
    char line[kLineMax + 1];
    long line_no = 0;
    unsigned index = bootconf_array_get()->num_of_entries;
    int result = VLTR_OK;
    while (std::fgets(line, sizeof line, in)) {
        if (index >= BOOTCONF_MAX_ENTRIES) {
            fw::printf("WARNING %s: bootconf array exceeded its limit <%lu>.", kFile,
                       static_cast<unsigned long>(BOOTCONF_MAX_ENTRIES));
            break;
        }
        ++line_no;
        // A longer line would otherwise be cut in two and its rest taken for a line of its own.
        if (line_too_long(in, line)) {
            fw::printf("ERROR %s: Line %ld is longer than %zu characters\n", kFile, line_no, kLineMax);
            result = VLTR_ERR_BUFFER_TOO_SMALL;
            continue;
        }
        bool stored = false;
        int rc = load_line(line, index, &stored);
        if (rc < 0) continue;
        if (stored) ++index;
        result = rc;
    }
    if (std::ferror(in)) {
        fw::printf("ERROR %s: I/O error reading line %ld\n", kFile, line_no);
        result = VLTR_ERR_IO;
    }
    std::fclose(in);
    return static_cast<vltr_rc_t>(result);
}

vltr_rc_t bootconf_save(const char* pathname) {
    BUG_ON(!pathname);
    file_replace_names names;
    if (!file_replace_names_make(pathname, &names)) {
        VLTR_LOG(LOG_ERR, "Pathname \"%s\" is too long", pathname);
        return VLTR_ERR_INVALID_ARG;
    }
    const char* temp = names.temp;
    FILE* out = fw::fopen(temp, "w");
    if (!out) {
        VLTR_LOG(LOG_ERR, "Couldn't open \"%s\" for writing", temp);
        return VLTR_ERR_IO;
    }
    vltr_rc_t rc = VLTR_OK;
    const bootconf_array_t* table = bootconf_array_get();
    for (unsigned i = 0; i < table->num_of_entries && rc == VLTR_OK; ++i) {
        const bootconf_entry_t& e = table->entries[i];
        if (std::fprintf(out, "%.*s%c%s\n", static_cast<int>(strnlen(e.key, BOOTCONF_KEY_MAX)), e.key, '=',
                         e.value) < 0)
            rc = VLTR_ERR_IO;
    }
    // The text reaches the file at the latest when the stream is closed: a failing close is a
    // failed write too.
    if (std::fclose(out) != 0 && rc == VLTR_OK) rc = VLTR_ERR_IO;
    if (rc != VLTR_OK) {
        VLTR_LOG(LOG_ERR, "Failed to close to file rc = %s", vltr_rc_to_str(rc));
        fw::unlink(temp);
        return rc;
    }
    file_replace_result moved = file_replace(temp, pathname, names.backup);
    if (moved.move_errno != 0) {
        VLTR_LOG(LOG_ERR, "Failed to move temporary file %s, errno=%d", temp, moved.move_errno);
        return VLTR_ERR_IO;
    }
    return VLTR_OK;
}
