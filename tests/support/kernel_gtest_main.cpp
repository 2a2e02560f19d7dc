// gtest main for tests that need a running kernel: enters the kernel and runs every test in a
// kernel thread ("test runner", priority 32), so tests can create threads above and below it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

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
    g_argc = argc;
    g_argv = argv;
    tx_kernel_enter();
}
