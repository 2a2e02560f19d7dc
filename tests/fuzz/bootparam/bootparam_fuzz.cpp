// Boot parameters from outside: the first byte picks the reader. Even: "B:/boot.conf" as a user
// or an FTP upload leaves it, read into the table (which then answers lookups of every key it
// holds and of a few fixed names). Odd: the boot loader's parameter area at the end of internal
// SRAM as the launcher builds it from its parameter file (name=value lines, '#' comments),
// searched by the firmware's names.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <sys/mman.h>

#include <cstdlib>

#include "sim_host.h"
#include "tarvel/bootparam/bootconf.h"
#include "tarvel/bootparam/bootparam_shm.h"

namespace {

constexpr uintptr_t kSramBase = 0x41140000u;   // internal SRAM, 128 KiB: the area is its end
constexpr size_t kSramSize = 128 * 1024;
constexpr size_t kAreaSize = sim::host::kBootParamAreaSize;

// Internal SRAM at the chip's address, as the launcher maps it: the shared boot parameters
// and the area live there.
char* sram_area() {
    static char* area = [] {
        void* p = mmap(reinterpret_cast<void*>(kSramBase), kSramSize, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
        if (p != reinterpret_cast<void*>(kSramBase)) std::abort();
        return reinterpret_cast<char*>(uintptr_t(sim::host::kBootParamArea));
    }();
    return area;
}
const char* const kNames[] = {"ipaddr", "console_baudrate", "cli_user", "", "=", "sd_fs_enable", "a"};

void boot_conf(const uint8_t* data, size_t size) {
    bootconf_init(1);
    std::vector<char> copy(data, data + size);
    FILE* in = copy.empty() ? std::tmpfile() : fmemopen(copy.data(), copy.size(), "r");
    if (!in) return;
    bootconf_read(in);
    std::fclose(in);
    char value[BOOTCONF_VALUE_MAX + 1];
    const bootconf_array_t* table = bootconf_array_get();
    for (unsigned i = 0; i < table->num_of_entries; ++i) {
        char key[BOOTCONF_KEY_MAX + 1] = {};
        std::memcpy(key, table->entries[i].key, BOOTCONF_KEY_MAX);
        size_t n = sizeof value;
        bootconf_file_get(key, value, &n);
    }
    for (const char* name : kNames) {
        size_t n = sizeof value;
        bootconf_file_get(name, value, &n);
    }
}

// The launcher's area: each non-empty, non-comment line with its '=' as a text ended by a zero
// byte; a line without '=' or an overflow of the area refuses the file.
void boot_area(const uint8_t* data, size_t size) {
    char* area = sram_area();
    std::memset(area, 0x5A, kAreaSize);   // what was there before: not zero
    size_t used = 0;
    uint32_t entries = 0;
    std::string text(reinterpret_cast<const char*>(data), size);
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        at = nl == std::string::npos ? text.size() : nl + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        if (line.find('=') == std::string::npos) return;
        if (used + line.size() + 1 > kAreaSize) return;
        std::memcpy(area + used, line.c_str(), line.size() + 1);
        used += line.size() + 1;
        entries++;
    }
    early_bootparam_init(sim::host::kBootParamArea, entries);
    char value[128];
    for (const char* name : kNames) {
        size_t n = sizeof value;
        bootparam_shm_get(name, value, &n);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    if (data[0] & 1)
        boot_area(data + 1, size - 1);
    else
        boot_conf(data + 1, size - 1);
    return 0;
}
