// The C library's exit path: the exit status on the console, then the system stops.
#include <cstdlib>

#include "tarvel/libc/fw_libc.h"
#include "tarvel/libc/posix_file.h"
#include "tarvel/uart/uart.h"

namespace {
constexpr int kCpuId = 0;
fw_exit_report_t exit_report;
}  // namespace

void fw_exit_report_set(fw_exit_report_t report) { exit_report = report; }

void fw::_exit(int status) {
    uart_fatal_output_enter();
    fw::debug_printf("CPU%d: exit status %d\n", kCpuId, status);
    if (exit_report) exit_report(status);
    std::quick_exit(status);   // runs only the platform's quick-exit handlers
}

void fw::abort() { fw::_exit(1); }
