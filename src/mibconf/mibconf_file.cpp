// Reading and writing MIB configuration files through a module table.

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "mibconf/mibconf.h"
#include "tarvel/fs/file_replace.h"
#include "tarvel/libc/fw_libc.h"
#include "tarvel/log/log.h"
#include "tarvel/platform/bug.h"
#include "tarvel/platform/vltr_os.h"

namespace {

constexpr const char* kFile = vltr_basename(__FILE__);
constexpr size_t kLineBuf = 81;    // 80 characters with the line feed, and the terminator
constexpr size_t kValueBuf = 81;

#define MIBCONF_LOG(level, function, fmt, ...) fw::syslog(level, "(%s) %s: " fmt, kFile, function, ##__VA_ARGS__)

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f' || c == '\n'; }

struct reader {
    FILE* in;
    long line;   // lines read; 0 once the end of the file was reached
    bool end;
};

// One line into buf, trailing white space cut. At the end of the file r.end is set and 0
// returned.
vltr_rc_t read_line(reader& r, char (&buf)[kLineBuf]) {
    static const char kFunction[] = "read_line";
    if (!std::fgets(buf, sizeof buf, r.in)) {
        if (std::ferror(r.in)) {
            MIBCONF_LOG(LOG_ERR, kFunction, "I/O error reading line %ld", r.line);
            return VLTR_ERR_IO;
        }
        r.end = true;
        r.line = 0;
        return VLTR_OK;
    }
    ++r.line;
    size_t len = std::strlen(buf);
    // A zero byte would end the text before its line feed: refused rather than misread.
    if (len == 0) {
        MIBCONF_LOG(LOG_ERR, kFunction, "Line %ld holds a zero byte", r.line);
        return VLTR_ERR_PROTOCOL;
    }
    if (buf[len - 1] != '\n' && !std::feof(r.in)) {
        MIBCONF_LOG(LOG_ERR, kFunction, "Line %ld is too long (>%zu)", r.line, kLineBuf);
        return VLTR_ERR_BUFFER_TOO_SMALL;
    }
    while (len > 0 && is_space(buf[len - 1])) buf[--len] = '\0';
    return VLTR_OK;
}

// A header line ("@module", "@revision"): a wrong name or value is only a warning.
vltr_rc_t read_header(reader& r, const char* name, const char* expected) {
    static const char kFunction[] = "mibconf_read_header";
    char line[kLineBuf];
    vltr_rc_t rc = read_line(r, line);
    if (rc != VLTR_OK) return rc;
    mibconf_entry_t entry{};
    if (!r.end) {
        rc = mibconf_parse_entry(line, &entry);
        if (rc != VLTR_OK) {
            MIBCONF_LOG(LOG_ERR, kFunction, "Failed to parse line %ld, rc=%u", r.line, rc);
            return rc;
        }
    }
    // A file that ends before its header counts as a wrong header, with an empty body.
    if (r.end || std::strcmp(entry.attr_name, name) != 0) {
        MIBCONF_LOG(LOG_WARNING, kFunction, "'%s' attribute is invalid.", name);
        return VLTR_OK;
    }
    if (std::strcmp(entry.data_ptr, expected) != 0)
        MIBCONF_LOG(LOG_WARNING, kFunction, "Header attribute mismatch. Expected %s,  %s.", expected, entry.data_ptr);
    return VLTR_OK;
}

const mibconf_attr_t* find_attr(const mibconf_module_t* module, const char* name) {
    unsigned low = 0, high = module->attr_array_size;
    while (high > low) {
        unsigned mid = (low + high) / 2;
        int cmp = std::strcmp(module->attr_array_ptr[mid].name, name);
        if (cmp > 0)
            high = mid;
        else if (cmp < 0)
            low = mid + 1;
        else
            return &module->attr_array_ptr[mid];
    }
    return nullptr;
}

vltr_rc_t read_body(reader& r, const mibconf_module_t* module, void* context) {
    static const char kFunction[] = "mibconf_read_body";
    char line[kLineBuf];
    for (;;) {
        if (r.end) return VLTR_OK;
        vltr_rc_t rc = read_line(r, line);
        if (rc != VLTR_OK) return rc;
        if (r.end) return VLTR_OK;
        mibconf_entry_t entry;
        rc = mibconf_parse_entry(line, &entry);
        if (rc != VLTR_OK) {
            MIBCONF_LOG(LOG_ERR, kFunction, "Failed to parse line %ld, rc=%u", r.line, rc);
            return rc;
        }
        if (!entry.data_ptr || entry.attr_name[0] == '@') continue;
        const mibconf_attr_t* attr = find_attr(module, entry.attr_name);
        if (!attr) {
            MIBCONF_LOG(LOG_WARNING, kFunction,
                        "Line %ld: attribute \"%s\" not defined, not writable, deprecated, or obsolete", r.line,
                        entry.attr_name);
            continue;
        }
        BUG_ON(attr->num_index_items > 1);
        if (attr->num_index_items == 0 && entry.index != 0) {
            MIBCONF_LOG(LOG_ERR, kFunction, "Line %ld: attribute \"%s\" is scalar, got index %li", r.line,
                        entry.attr_name, static_cast<long>(entry.index));
            return VLTR_ERR_PROTOCOL;
        }
        if (attr->num_index_items == 1 && (entry.index < 1 || entry.index > attr->max_index)) {
            MIBCONF_LOG(LOG_WARNING, kFunction, "Line %ld: index %liis out of range for \"%s\"", r.line,
                        static_cast<long>(entry.index), entry.attr_name);
            continue;
        }
        rc = attr->set(context, &entry.index, entry.data_ptr);
        if (rc != VLTR_OK) {
            MIBCONF_LOG(LOG_ERR, kFunction, "Line %ld: error setting \"%s\", rc=%u", r.line, entry.attr_name, rc);
            return rc;
        }
    }
}

// Every value the module gives, in table order and row order.
vltr_rc_t write_attrs(FILE* out, const mibconf_module_t* module, void* context) {
    static const char kFunction[] = "mibconf_write";
    char value[kValueBuf];
    for (unsigned i = 0; i < module->attr_array_size; ++i) {
        const mibconf_attr_t& attr = module->attr_array_ptr[i];
        BUG_ON(attr.num_index_items > 1);
        mibconf_index_t first = attr.num_index_items == 0 ? 0 : 1;
        mibconf_index_t last = attr.num_index_items == 0 ? 0 : attr.max_index;
        for (mibconf_index_t index = first; index <= last; ++index) {
            vltr_rc_t rc = attr.get(context, &index, value, sizeof value);
            if (rc == VLTR_ERR_NOT_FOUND) continue;
            if (rc != VLTR_OK) {
                if (attr.num_index_items == 0)
                    MIBCONF_LOG(LOG_ERR, kFunction, "Failed to get \"%s\", rc=%u", attr.name, rc);
                else
                    MIBCONF_LOG(LOG_ERR, kFunction, "Failed to get \"%s.%li\", rc=%u", attr.name,
                                static_cast<long>(index), rc);
                return rc;
            }
            int n = attr.num_index_items == 0
                        ? std::fprintf(out, "%s=%s\n", attr.name, value)
                        : std::fprintf(out, "%s.%li=%s\n", attr.name, static_cast<long>(index), value);
            if (n < 0) return VLTR_ERR_IO;
        }
    }
    return VLTR_OK;
}

// Saves of one file share its temporary and backup names: one save at a time.
vltr_once_t save_lock_once;
vltr_mutex_t save_lock;

void save_lock_create() {
    vltr_rc_t rc = vltr_mutex_create(&save_lock, "mibconf save");
    BUG_ON(rc != VLTR_OK);
}

class save_guard {
public:
    save_guard() {
        vltr_once_run(&save_lock_once, save_lock_create);
        vltr_mutex_lock(&save_lock);
    }
    ~save_guard() { vltr_mutex_unlock(&save_lock); }
    save_guard(const save_guard&) = delete;
    save_guard& operator=(const save_guard&) = delete;
};

vltr_rc_t write_file(const mibconf_module_t* module, const char* temp, void* context) {
    static const char kFunction[] = "mibconf_save";
    FILE* out = fw::fopen(temp, "w");
    if (!out) {
        MIBCONF_LOG(LOG_ERR, kFunction, "Couldn't open \"%s\" for writing, errno=%d", temp, errno);
        return VLTR_ERR_IO;
    }
    vltr_rc_t rc = VLTR_OK;
    if (std::fprintf(out, "%s=%s\n", "@module", module->name) < 0 ||
        std::fprintf(out, "%s=%s\n", "@revision", module->revision) < 0)
        rc = VLTR_ERR_IO;
    if (rc == VLTR_OK) rc = write_attrs(out, module, context);
    // The text reaches the file at the latest when the stream is closed: a failing close is a
    // failed save.
    if (std::fclose(out) != 0 && rc == VLTR_OK) rc = VLTR_ERR_IO;
    if (rc != VLTR_OK) MIBCONF_LOG(LOG_ERR, kFunction, "Failed to close to file rc = %d", static_cast<int>(rc));
    return rc;
}

}  // namespace

vltr_rc_t mibconf_load(const mibconf_module_t* module, const char* path, void* context) {
    FILE* in = fw::fopen(path, "r");
    if (!in) {
        MIBCONF_LOG(LOG_ERR, "mibconf_load", "Couldn't open \"%s\" for reading", path);
        return VLTR_ERR_IO;
    }
    reader r{in, 0, false};
    vltr_rc_t rc = read_header(r, "@module", module->name);
    if (rc == VLTR_OK) rc = read_header(r, "@revision", module->revision);
    if (rc == VLTR_OK) rc = read_body(r, module, context);
    std::fclose(in);
    return rc;
}

vltr_rc_t mibconf_save(const mibconf_module_t* module, const char* path, void* context) {
    static const char kFunction[] = "mibconf_save";
    file_replace_names names;
    if (!file_replace_names_make(path, &names)) {
        MIBCONF_LOG(LOG_ERR, kFunction, "Pathname \"%s\" is too long", path);
        return VLTR_ERR_INVALID_ARG;
    }
    const char* temp = names.temp;
    const char* backup = names.backup;

    save_guard guard;
    vltr_rc_t rc = write_file(module, temp, context);
    if (rc != VLTR_OK) return rc;   // the old file stays; the next save overwrites the temporary one
    file_replace_result moved = file_replace(temp, path, backup);
    if (moved.backup_errno != 0)
        MIBCONF_LOG(LOG_ERR, kFunction, "Failed to save bak file %s, errno=%d", backup, moved.backup_errno);
    if (moved.move_errno != 0) {
        MIBCONF_LOG(LOG_ERR, kFunction, "Failed to move temporary file %s, errno=%d", temp, moved.move_errno);
        return VLTR_ERR_IO;
    }
    return VLTR_OK;
}
