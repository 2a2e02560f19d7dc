// Reading a MIB configuration file's text through a module table: the header lines, then
// one value per line.

#include <cstdio>
#include <cstring>

#include "mibconf/mibconf.h"
#include "tarvel/log/log.h"
#include "tarvel/platform/bug.h"

namespace {

constexpr const char* kFile = "mibconf_file.cpp";   // the messages keep the reader's original file
constexpr size_t kLineBuf = 81;    // 80 characters with the line feed, and the terminator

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
            VLTR_LOG_AT(LOG_ERR, kFile, kFunction, "I/O error reading line %ld", r.line);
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
        VLTR_LOG_AT(LOG_ERR, kFile, kFunction, "Line %ld holds a zero byte", r.line);
        return VLTR_ERR_PROTOCOL;
    }
    if (buf[len - 1] != '\n' && !std::feof(r.in)) {
        VLTR_LOG_AT(LOG_ERR, kFile, kFunction, "Line %ld is too long (>%zu)", r.line, kLineBuf);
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
            VLTR_LOG_AT(LOG_ERR, kFile, kFunction, "Failed to parse line %ld, rc=%u", r.line, rc);
            return rc;
        }
    }
    // A file that ends before its header counts as a wrong header, with an empty body.
    if (r.end || std::strcmp(entry.attr_name, name) != 0) {
        VLTR_LOG_AT(LOG_WARNING, kFile, kFunction, "'%s' attribute is invalid.", name);
        return VLTR_OK;
    }
    if (std::strcmp(entry.data_ptr, expected) != 0)
        VLTR_LOG_AT(LOG_WARNING, kFile, kFunction, "Header attribute mismatch. Expected %s,  %s.", expected, entry.data_ptr);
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
            VLTR_LOG_AT(LOG_ERR, kFile, kFunction, "Failed to parse line %ld, rc=%u", r.line, rc);
            return rc;
        }
        if (!entry.data_ptr || entry.attr_name[0] == '@') continue;
        const mibconf_attr_t* attr = find_attr(module, entry.attr_name);
        if (!attr) {
            VLTR_LOG_AT(LOG_WARNING, kFile, kFunction,
                        "Line %ld: attribute \"%s\" not defined, not writable, deprecated, or obsolete", r.line,
                        entry.attr_name);
            continue;
        }
        BUG_ON(attr->num_index_items > 1);
        if (attr->num_index_items == 0 && entry.index != 0) {
            VLTR_LOG_AT(LOG_ERR, kFile, kFunction, "Line %ld: attribute \"%s\" is scalar, got index %li", r.line,
                        entry.attr_name, static_cast<long>(entry.index));
            return VLTR_ERR_PROTOCOL;
        }
        if (attr->num_index_items == 1 && (entry.index < 1 || entry.index > attr->max_index)) {
            VLTR_LOG_AT(LOG_WARNING, kFile, kFunction, "Line %ld: index %liis out of range for \"%s\"", r.line,
                        static_cast<long>(entry.index), entry.attr_name);
            continue;
        }
        rc = attr->set(context, &entry.index, entry.data_ptr);
        if (rc != VLTR_OK) {
            VLTR_LOG_AT(LOG_ERR, kFile, kFunction, "Line %ld: error setting \"%s\", rc=%u", r.line, entry.attr_name, rc);
            return rc;
        }
    }
}

}  // namespace

vltr_rc_t mibconf_read(const mibconf_module_t* module, FILE* in, void* context) {
    reader r{in, 0, false};
    vltr_rc_t rc = read_header(r, "@module", module->name);
    if (rc == VLTR_OK) rc = read_header(r, "@revision", module->revision);
    if (rc == VLTR_OK) rc = read_body(r, module, context);
    return rc;
}
