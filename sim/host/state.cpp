// The unit's state folder and internal SRAM.

#include <fcntl.h>
#include <sys/file.h>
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
#include <string>
#include <vector>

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

// True when the host's brk heap overlaps [base, base + size).
bool heap_in(uintptr_t base, size_t size) {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        unsigned long from = 0, to = 0;
        if (std::sscanf(line.c_str(), "%lx-%lx", &from, &to) == 2 && from < base + size && to > base &&
            line.size() >= 6 && line.compare(line.size() - 6, 6, "[heap]") == 0)
            return true;
    }
    return false;
}

// The host places the brk heap at random up to 1 GiB past the program's data, which now and
// then puts it on the chip's SRAM address. The program then starts again, as it was started,
// and gets another place; a reset's state (power-on or not) goes with it.
[[noreturn]] void relaunch_elsewhere(bool power_on) {
    constexpr int kTries = 4;
    const char* tries = getenv("STATIONFW_RELAUNCH");
    const int n = tries ? std::atoi(tries) : 0;
    if (n >= kTries) die("cannot map internal SRAM: the host heap took its address " + std::to_string(n) + " times");
    std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> args;
    for (std::string arg; std::getline(cmdline, arg, '\0');) args.push_back(arg);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    setenv("STATIONFW_RELAUNCH", std::to_string(n + 1).c_str(), 1);
    if (!power_on) setenv("STATIONFW_RESET", "1", 1);
    std::fflush(nullptr);
    // The program's own path, so that the process keeps its name.
    std::error_code ec;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    execv(ec || self.empty() ? "/proc/self/exe" : self.c_str(), argv.data());
    execv("/proc/self/exe", argv.data());
    die(std::string("cannot start again: ") + std::strerror(errno));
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
    if (p == MAP_FAILED && error == EEXIST && heap_in(kSramBase, kSramSize)) relaunch_elsewhere(g_power_on);
    if (p == MAP_FAILED) die("cannot map internal SRAM: " + fixed_map_failure(error, kSramBase, kSramSize));
    unsetenv("STATIONFW_RELAUNCH");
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

bool state_dir_hold(const std::string& path) {
    // The descriptor stays open for the run: the lock goes with the process, or with the image a
    // reset replaces (close-on-exec), and the next image takes it again.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) die("cannot open the state folder " + path);
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    ::close(fd);
    return false;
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
