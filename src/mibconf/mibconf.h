// MIB configuration files: the text files in which a MIB module keeps its persistent variables
// ("B:/wlan-mib.conf", "B:/nav-mib.conf").
//
// A file holds "@module=NAME" and "@revision=TEXT", then one "attr=value" or "attr.index=value"
// line per value. One reader and one writer serve every module; a module table names the
// module and lists its attributes sorted by name (strcmp order), each with a get and a set
// operation on a context: the live MIB (the service handle) or a plain record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "tarvel/platform/vltr_rc.h"

typedef int32_t mibconf_index_t;   // row of a table attribute, from 1; 0 for a scalar

struct mibconf_attr_t {
    const char* name;
    uint8_t num_index_items;     // 0 scalar, 1 table
    mibconf_index_t max_index;   // largest row of a table attribute
    // Writes the value as text; 5 when the row or value does not exist (left out of a file).
    vltr_rc_t (*get)(void* context, const mibconf_index_t* index, char* buf, size_t size);
    // Parses the text and stores the value.
    vltr_rc_t (*set)(void* context, const mibconf_index_t* index, const char* text);
};

struct mibconf_module_t {
    const char* name;
    const char* revision;
    const mibconf_attr_t* attr_array_ptr;
    unsigned attr_array_size;
};

#define MIBCONF_ATTR_NAME_MAX 40u

// One split line: the name (with a leading '@' for header lines), the index and the value
// text inside the line; data_ptr is null for a blank or comment line.
struct mibconf_entry_t {
    char attr_name[MIBCONF_ATTR_NAME_MAX + 1];
    mibconf_index_t index;
    const char* data_ptr;
};

// Reads the file into the module through its set operations; 0 when read to its end. A missing
// file whose ".bak" exists is read from there (logged). A line
// that the module does not know or a row out of range is skipped with a warning; anything else
// wrong ends the load with its code, and what was applied before stays.
vltr_rc_t mibconf_load(const mibconf_module_t* module, const char* path, void* context);
// The same over an open stream (the file's text), which stays open.
vltr_rc_t mibconf_read(const mibconf_module_t* module, FILE* in, void* context);
// Writes the module's values to path + ".tmp", copies the old file to path + ".bak" and moves
// the new one onto the path in one step. A failed write or close keeps the old file. Saves are
// serialised.
vltr_rc_t mibconf_save(const mibconf_module_t* module, const char* path, void* context);

vltr_rc_t mibconf_parse_entry(const char* line, mibconf_entry_t* entry);

// Value parsers: 0, or 15 after a log line naming what is wrong.
vltr_rc_t mibconf_parse_bool(const char* text, int32_t* value);
vltr_rc_t mibconf_parse_int32(const char* text, int32_t* value);
vltr_rc_t mibconf_parse_uint32(const char* text, uint32_t* value);
vltr_rc_t mibconf_parse_uint16(const char* text, uint16_t* value);
vltr_rc_t mibconf_parse_uint64(const char* text, uint64_t* value);
vltr_rc_t mibconf_parse_llong(const char* text, long long* value);
vltr_rc_t mibconf_parse_ullong(const char* text, unsigned long long* value);
vltr_rc_t mibconf_parse_ipv4(const char* text, uint32_t* value);   // bytes in text order
vltr_rc_t mibconf_parse_eui48(const char* text, uint8_t value[6]);

// Value formatters: 0, 19 when the text does not fit; a truth value other than 0 or 1 gives 2.
vltr_rc_t mibconf_format_bool(int32_t value, char* buf, size_t size);
vltr_rc_t mibconf_format_int32(int32_t value, char* buf, size_t size);
vltr_rc_t mibconf_format_uint32(uint32_t value, char* buf, size_t size);
vltr_rc_t mibconf_format_uint16(uint16_t value, char* buf, size_t size);
vltr_rc_t mibconf_format_uint64(uint64_t value, char* buf, size_t size);
vltr_rc_t mibconf_format_llong(long long value, char* buf, size_t size);
vltr_rc_t mibconf_format_ullong(unsigned long long value, char* buf, size_t size);
vltr_rc_t mibconf_format_ipv4(uint32_t value, char* buf, size_t size);
vltr_rc_t mibconf_format_eui48(const uint8_t value[6], char* buf, size_t size);
