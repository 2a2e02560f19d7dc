// The unit's state folder and internal SRAM.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>

#include "sim_host.h"

namespace sim::host {

namespace {

constexpr uintptr_t kSramBase = 0x41140000u;
constexpr size_t kSramSize = 128 * 1024;

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "stationfw: %s\n", what.c_str());
    std::exit(2);
}

}  // namespace

std::string g_state_dir;
bool g_power_on = true;

const std::string& state_dir() { return g_state_dir; }

bool power_on() { return g_power_on; }

void map_internal_sram(const std::string& path, bool fill_with_noise) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) die("cannot open " + path);
    if (ftruncate(fd, kSramSize) != 0) die("cannot size " + path);
    void* p = mmap(reinterpret_cast<void*>(kSramBase), kSramSize, PROT_READ | PROT_WRITE,
                   MAP_SHARED | MAP_FIXED_NOREPLACE, fd, 0);
    ::close(fd);
    if (p == MAP_FAILED || p != reinterpret_cast<void*>(kSramBase)) die("cannot map internal SRAM");
    if (fill_with_noise) {
        std::random_device rd;
        std::mt19937 gen(rd());
        auto* words = static_cast<uint32_t*>(p);
        for (size_t i = 0; i < kSramSize / 4; i++) words[i] = gen();
    }
}

void map_system_info() {
    void* p = mmap(reinterpret_cast<void*>(uintptr_t(kSystemInfoArea)), kSystemInfoAreaSize, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (p == MAP_FAILED || p != reinterpret_cast<void*>(uintptr_t(kSystemInfoArea)))
        die("cannot map the system-information section");
}

}  // namespace sim::host
