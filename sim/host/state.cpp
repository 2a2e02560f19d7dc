// The unit's state folder and internal SRAM.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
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

// Why a fixed mapping at [base, base + size) failed: the error and the host mapping already
// there, if any, so a clash shows what took the chip's address.
std::string fixed_map_failure(int error, uintptr_t base, size_t size) {
    std::string why = std::strerror(error);
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        unsigned long from = 0, to = 0;
        if (std::sscanf(line.c_str(), "%lx-%lx", &from, &to) == 2 && from < base + size && to > base)
            why += "; in use: " + line;
    }
    return why;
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
    const int error = errno;
    ::close(fd);
    if (p == MAP_FAILED) die("cannot map internal SRAM: " + fixed_map_failure(error, kSramBase, kSramSize));
    if (p != reinterpret_cast<void*>(kSramBase)) die("cannot map internal SRAM: placed elsewhere");
    if (fill_with_noise) {
        std::random_device rd;
        std::mt19937 gen(rd());
        auto* words = static_cast<uint32_t*>(p);
        for (size_t i = 0; i < kSramSize / 4; i++) words[i] = gen();
    }
}

void map_scratch_sram(bool fill_with_noise) {
    std::string path = (std::filesystem::temp_directory_path() / "stationfw-sram-XXXXXX").string();
    int fd = ::mkstemp(path.data());
    if (fd < 0) die("cannot make " + path);
    ::close(fd);
    map_internal_sram(path, fill_with_noise);
    ::unlink(path.c_str());
}

void map_system_info() {
    void* p = mmap(reinterpret_cast<void*>(uintptr_t(kSystemInfoArea)), kSystemInfoAreaSize, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (p == MAP_FAILED)
        die("cannot map the system-information section: " +
            fixed_map_failure(errno, uintptr_t(kSystemInfoArea), kSystemInfoAreaSize));
    if (p != reinterpret_cast<void*>(uintptr_t(kSystemInfoArea)))
        die("cannot map the system-information section: placed elsewhere");
}

}  // namespace sim::host
