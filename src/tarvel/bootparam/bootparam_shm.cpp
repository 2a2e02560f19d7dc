// The boot loader's hand-over of its parameter area.

#include "tarvel/bootparam/bootparam_shm.h"

#include <cstring>

#include "tarvel/platform/vltr_rc.h"

// Plain stores to a fixed SRAM address, so start can call this before the MPU, the caches and the
// kernel are set up.
void early_bootparam_init(uint32_t addr, uint32_t entries) {
    g_shared_boot_params.addr = addr;
    g_shared_boot_params.entries = entries;
}

unsigned bootparam_shm_get(const char* name, char* value, size_t* size) {
    const boot_params& bp = g_shared_boot_params;
    if (!name || !value || !size || *size == 0 || bp.addr == 0) return VLTR_ERR_INVALID_ARG;
    const char* entry = reinterpret_cast<const char*>(uintptr_t(bp.addr));
    size_t name_len = std::strlen(name);
    for (uint32_t i = 0; i < bp.entries; ++i) {
        size_t len = std::strlen(entry);
        // The test for '=' rejects longer names: a search for "mac" passes over "mac2=1". Equal
        // prefixes mean the entry has at least name_len characters, so entry[name_len] is still
        // inside its text or is its terminator.
        if (std::strncmp(entry, name, name_len) == 0 && entry[name_len] == '=') {
            const char* v = entry + name_len + 1;
            size_t vlen = std::strlen(v);
            // A value that does not fit ends the search with value and *size unchanged.
            if (vlen + 1 > *size) return VLTR_ERR_NO_MEMORY;
            std::memcpy(value, v, vlen + 1);
            *size = vlen + 1;
            return VLTR_OK;
        }
        entry += len + 1;
    }
    return VLTR_ERR_INVALID_ARG;
}
