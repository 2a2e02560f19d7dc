// The boot configuration table and the file store's getter and setter over it.

#include <cstring>

#include "tarvel/bootparam/bootconf.h"
#include "tarvel/log/log.h"
#include "tarvel/platform/bug.h"

namespace {

// Keeps the boot configuration as an unsorted, gapless table in one static object, searched from
// the front. The setter first asks bootconf_array_find for a position and hands it to
// bootconf_array_insert, which is what keeps keys unique. Nothing here takes a lock or touches the
// file.
bootconf_array_t bootconf_array;

size_t key_length(const bootconf_entry_t& entry) { return strnlen(entry.key, BOOTCONF_KEY_MAX); }

// Comparing lengths first keeps a prefix from matching: "ab" does not find "abc".
bool key_is(const bootconf_entry_t& entry, const char* key) {
    size_t n = key_length(entry);
    return std::strlen(key) == n && std::memcmp(entry.key, key, n) == 0;
}

}  // namespace

void bootconf_init(int enabled) {
    bootconf_array = bootconf_array_t{};
    bootconf_array.enabled = enabled;
}

int bootconf_enabled(void) { return bootconf_array.enabled; }

const bootconf_array_t* bootconf_array_get(void) { return &bootconf_array; }

// On a miss the index is the one just past the last entry, exactly where bootconf_array_insert
// appends.
vltr_rc_t bootconf_array_find(const char* key, unsigned* index) {
    BUG_ON(!key || !index);
    for (unsigned i = 0; i < bootconf_array.num_of_entries; ++i) {
        if (key_is(bootconf_array.entries[i], key)) {
            *index = i;
            return VLTR_OK;
        }
    }
    *index = bootconf_array.num_of_entries;
    return VLTR_ERR_NOT_FOUND;
}

// Does not look for the key elsewhere in the table, so the index should come from
// bootconf_array_find.
vltr_rc_t bootconf_array_insert(unsigned index, const char* key, const char* value) {
    BUG_ON(!key || !value);
    unsigned count = bootconf_array.num_of_entries;
    if (index > count) return VLTR_ERR_INVALID_ARG;
    // A full table takes no new entry, but an existing one can always be replaced.
    if (index == count && count == BOOTCONF_MAX_ENTRIES) return VLTR_ERR_NO_MEMORY;
    if (std::strlen(key) > BOOTCONF_KEY_MAX || std::strlen(value) > BOOTCONF_VALUE_MAX) return VLTR_ERR_INVALID_ARG;
    bootconf_entry_t& entry = bootconf_array.entries[index];
    // Clearing first leaves no tail of a longer old key, and supplies the zero that the copy of
    // the key does not bring. So key and value must not point into this entry.
    entry = bootconf_entry_t{};
    std::memcpy(entry.key, key, std::strlen(key));
    std::strcpy(entry.value, value);
    if (index == count) bootconf_array.num_of_entries = count + 1;
    return VLTR_OK;
}

// The terminator counts towards the capacity but not the result: "on" needs *size of at least 3
// and sets it to 2. On failure *size stays unchanged.
vltr_rc_t bootconf_file_get(const char* key, char* value, size_t* size) {
    BUG_ON(!key || !value || !size);
    unsigned index;
    if (bootconf_array_find(key, &index) != VLTR_OK) return VLTR_ERR_NOT_FOUND;
    const char* stored = bootconf_array.entries[index].value;
    size_t len = std::strlen(stored);
    if (len + 1 > *size) return VLTR_ERR_NO_MEMORY;
    std::memcpy(value, stored, len + 1);
    *size = len;
    return VLTR_OK;
}

vltr_rc_t bootconf_file_set(const char* key, const char* value) {
    BUG_ON(!key);
    unsigned index;
    vltr_rc_t found = bootconf_array_find(key, &index);
    if (!value) {
        if (found != VLTR_OK) return found;
        bootconf_entry_t* entries = bootconf_array.entries;
        unsigned count = bootconf_array.num_of_entries;
        // Closes the gap and keeps the order: with 5 entries, removing index 1 moves 3 entries
        // down.
        std::memmove(&entries[index], &entries[index + 1], (count - index - 1) * sizeof entries[0]);
        entries[count - 1] = bootconf_entry_t{};
        bootconf_array.num_of_entries = count - 1;
        return VLTR_OK;
    }
    vltr_rc_t rc = bootconf_array_insert(index, key, value);
    if (rc != VLTR_OK) VLTR_LOG(LOG_ERR, "Failed to set %s. rc = %s", key, vltr_rc_to_str(rc));
    return rc;
}

vltr_rc_t bootconf_for_each(void (*bootconf_do)(unsigned index, const bootconf_entry_t* entry)) {
    BUG_ON(!bootconf_do);
    // The count is read anew each turn, so a callback that removes its own entry makes the loop
    // pass over the next one.
    for (unsigned i = 0; i < bootconf_array.num_of_entries; ++i) bootconf_do(i, &bootconf_array.entries[i]);
    return VLTR_OK;
}
