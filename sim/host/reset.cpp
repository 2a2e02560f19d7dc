// Reset as re-execution: the same program, options and state folder; internal SRAM (a shared
// file mapping) keeps its contents.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "sim_host.h"

namespace sim::host {

std::vector<char*> g_argv;  // set by main()

namespace {
std::mutex hooks_mutex;
std::vector<void (*)()> hooks;
}  // namespace

void reset_hook_add(void (*hook)()) {
    std::lock_guard<std::mutex> lock(hooks_mutex);
    hooks.push_back(hook);
}

void reset() {
    {
        std::lock_guard<std::mutex> lock(hooks_mutex);
        for (auto hook : hooks) hook();
    }
    std::fflush(nullptr);
    msync(reinterpret_cast<void*>(0x41140000u), 128 * 1024, MS_SYNC);
    setenv("STATIONFW_RESET", "1", 1);
    execv("/proc/self/exe", g_argv.data());
    std::perror("stationfw: reset");
    std::_Exit(2);
}

}  // namespace sim::host
