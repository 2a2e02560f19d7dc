// The boot configuration file's table: up to 128 unique keys with their values, loaded from
// "B:/boot.conf" when the boot loader hands over no parameter area, changed by the command
// line and saved back.
#pragma once

#include <cstdint>
#include <cstdio>

#include "tarvel/platform/vltr_rc.h"

#define BOOTCONF_MAX_ENTRIES 128u
#define BOOTCONF_KEY_MAX 32u     // characters of a key
#define BOOTCONF_VALUE_MAX 63u   // characters of a value

// A key of 32 characters is ended by the zero padding behind it.
struct bootconf_entry_t {
    char key[BOOTCONF_KEY_MAX];
    char key_padding[32];
    char value[BOOTCONF_VALUE_MAX + 1];
};

// Entries 0 .. num_of_entries - 1 are valid, without gaps.
struct bootconf_array_t {
    bootconf_entry_t entries[BOOTCONF_MAX_ENTRIES];
    uint32_t num_of_entries;
    uint32_t padding0;
    int32_t enabled;   // 1 when the file is the active store
    uint32_t padding1;
};

// Empties the table and records whether the file is the active store.
void bootconf_init(int enabled);
int bootconf_enabled(void);

// The file store's getter: 5 for an unknown key, 11 when the value does not fit *size; on
// success *size is the value's length without its terminator.
vltr_rc_t bootconf_file_get(const char* key, char* value, size_t* size);
// Inserts or replaces key; a null value removes it (5 when unknown).
vltr_rc_t bootconf_file_set(const char* key, const char* value);

// Reads the file into the table (nothing when the file store is disabled). A bad line is
// reported on the console and skipped; the result is that of the last line handled. A missing
// file whose ".bak" exists is read from there; the start-up reads the file before syslog takes
// warnings, so that line waits for bootconf_load_report.
vltr_rc_t bootconf_load(const char* pathname);
// Logs, once, that the last load read the file's backup (nothing otherwise).
void bootconf_load_report();
// The same over an open stream (the file's text), which stays open; whether the file store is
// enabled is not asked.
vltr_rc_t bootconf_read(FILE* in);
// Writes the table to the file: a temporary file in the same folder first, moved into place
// onto the name in one step only when it was written and closed whole (the old file copied to
// ".bak" first), so a failed save keeps the old file and a reset at any point leaves a whole one.
vltr_rc_t bootconf_save(const char* pathname);
// The boot configuration file of the flash volume.
constexpr char BOOTCONF_PATH[] = "B:/boot.conf";

// The table as it stands (read-only).
const bootconf_array_t* bootconf_array_get(void);
// Calls bootconf_do for each valid entry in order; 0.
vltr_rc_t bootconf_for_each(void (*bootconf_do)(unsigned index, const bootconf_entry_t* entry));
// 0 with the entry's index, or 5 with index = num_of_entries.
vltr_rc_t bootconf_array_find(const char* key, unsigned* index);
// Stores key and value at index (a replacement below num_of_entries, a new entry at it).
vltr_rc_t bootconf_array_insert(unsigned index, const char* key, const char* value);
