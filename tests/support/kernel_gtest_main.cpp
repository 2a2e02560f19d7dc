// gtest main for tests that need a running kernel: enters the kernel and runs every test in a
// kernel thread ("test runner", priority 32), so tests can create threads above and below it.
// `--clock-origin=NS` starts the unit's time at NS nanoseconds (sim_clock.h) before the kernel.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sim_clock.h"
#include "tx_api.h"

// LeakSanitizer's check, linked in a sanitizer build only. The runner ends the process with
// _exit (the kernel's threads never return), which skips the check at exit, so it runs here.
extern "C" int __lsan_do_recoverable_leak_check() __attribute__((weak));

namespace {

int g_argc;
char** g_argv;
TX_THREAD runner;
alignas(16) unsigned char runner_stack[64 * 1024];

void run_tests(ULONG) {
    ::testing::InitGoogleTest(&g_argc, g_argv);
    int rc = RUN_ALL_TESTS();
    if (__lsan_do_recoverable_leak_check && __lsan_do_recoverable_leak_check()) rc = 1;
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(rc);
}

}  // namespace

void tx_application_define(void*) {
    tx_thread_create(&runner, "test runner", run_tests, 0, runner_stack, sizeof runner_stack, 32, 32,
                     TX_NO_TIME_SLICE, TX_AUTO_START);
}

int main(int argc, char** argv) {
    constexpr char kOrigin[] = "--clock-origin=";
    int kept = 0;
    for (int i = 0; i < argc; i++) {
        if (std::strncmp(argv[i], kOrigin, sizeof kOrigin - 1) == 0)
            sim::clock::origin_set(std::strtoull(argv[i] + sizeof kOrigin - 1, nullptr, 10));
        else
            argv[kept++] = argv[i];
    }
    argv[kept] = nullptr;
    g_argc = kept;
    g_argv = argv;
    tx_kernel_enter();
}
