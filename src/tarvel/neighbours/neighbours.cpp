// Weak stand-ins until their modules are linked in: the boot-parameter reader of neighbours.h
// (over the boot loader's area only) and the syslog file sink's start.

#include "tarvel/neighbours/neighbours.h"

#include <cstdio>
#include <cstring>

#include "chip_bus.h"
#include "tarvel/bootparam/bootparam_shm.h"

// The boot loader's area only: consecutive "name=value" texts.
__attribute__((weak)) vltr_rc_t bootparam_get(const char* name, char* value, size_t* size) {
    if (!name || !value || !size) return VLTR_ERR_INVALID_ARG;
    const char* p = static_cast<const char*>(bus_ptr(g_shared_boot_params.addr));
    if (!g_shared_boot_params.addr) return VLTR_ERR_INVALID_ARG;
    size_t name_len = std::strlen(name);
    for (uint32_t i = 0; i < g_shared_boot_params.entries; i++, p += std::strlen(p) + 1) {
        if (std::strncmp(p, name, name_len) != 0 || p[name_len] != '=') continue;
        const char* v = p + name_len + 1;
        size_t n = std::strlen(v);
        if (n + 1 > *size) return VLTR_ERR_NO_MEMORY;
        std::memcpy(value, v, n + 1);
        *size = n + 1;
        return VLTR_OK;
    }
    return VLTR_ERR_INVALID_ARG;
}

// The syslog file sink, which the file-system start-up opens once the volumes are up; until the
// sink is linked in there is nothing to open.
__attribute__((weak)) void syslog_fat_init() {}
