// MIB configuration files ("B:/wlan-mib.conf", "B:/nav-mib.conf") as a user or an FTP upload
// leaves them: the first byte picks the module, the rest is the file's text, read through the
// module's record binding as at start-up.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "mibconf/mibconf.h"
#include "mibconf/mibconf_records.h"

namespace {
const uint8_t* g_text;
size_t g_size;
}  // namespace

// The record binding opens its file by name; here every name is the fuzz input.
vltr_rc_t mibconf_load(const mibconf_module_t* module, const char*, void* context) {
    std::vector<char> copy(g_text, g_text + g_size);
    FILE* in = fmemopen(copy.empty() ? nullptr : copy.data(), copy.size(), "r");
    if (!in) in = std::tmpfile();   // an empty file
    if (!in) return VLTR_ERR_IO;
    vltr_rc_t rc = mibconf_read(module, in, context);
    std::fclose(in);
    return rc;
}

vltr_rc_t mibconf_save(const mibconf_module_t*, const char*, void*) { return VLTR_OK; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    g_text = data + 1;
    g_size = size - 1;
    if (data[0] & 1) {
        mibconf_navMib_t nav{};
        mibconf_data_load_navMib("B:/nav-mib.conf", &nav);
    } else {
        mibconf_wlanMib_t wlan{};
        mibconf_data_load_wlanMib("B:/wlan-mib.conf", &wlan);
    }
    return 0;
}
