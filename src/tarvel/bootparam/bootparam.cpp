// The choice of boot-parameter store and the calls every reader goes through.

#include "tarvel/bootparam/bootparam.h"

#include <cstring>

#include "tarvel/bootparam/bootconf.h"
#include "tarvel/bootparam/bootparam_shm.h"

namespace {

using get_func = vltr_rc_t (*)(const char*, char*, size_t*);
using set_func = vltr_rc_t (*)(const char*, const char*);

// Until the store is chosen only the boot loader's area can answer.
get_func bootparam_get_func = bootparam_shm_get;
// Always switched together with the getter, so reads and writes go to the same store.
set_func bootparam_set_func = bootparam_shm_set;

}  // namespace

vltr_rc_t bootparam_shm_set(const char*, const char*) { return VLTR_ERR_NOT_SUPPORTED; }

// A zero address means the boot loader handed over no area. Either way bootconf_init empties the
// table, so this has to run before bootconf_load, which does nothing unless the file store was
// enabled here.
void bootparam_handler_init(void) {
    if (g_shared_boot_params.addr != 0) {
        bootparam_get_func = bootparam_shm_get;
        bootparam_set_func = bootparam_shm_set;
        bootconf_init(0);
    } else {
        bootparam_get_func = bootconf_file_get;
        bootparam_set_func = bootconf_file_set;
        bootconf_init(1);
    }
}

vltr_rc_t bootparam_get(const char* name, char* value, size_t* size) { return bootparam_get_func(name, value, size); }

vltr_rc_t bootparam_set(const char* name, const char* value) { return bootparam_set_func(name, value); }

// Compares whole entries, with case and spaces counting. For "ab,abc" and item "abc", the first
// entry has length 2 and is skipped by 3 with its comma; the second matches. An empty list holds
// nothing, not even an empty item.
bool bootparam_list_has(const char* list, const char* item) {
    const size_t n = std::strlen(item);
    for (const char* p = list; *p;) {
        const char* end = std::strchr(p, ',');
        const size_t len = end ? size_t(end - p) : std::strlen(p);
        if (len == n && std::strncmp(p, item, n) == 0) return true;
        p += len + (end ? 1 : 0);
    }
    return false;
}
