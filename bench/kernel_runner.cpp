// The application entry of the benchmark drivers that use kernel_runner.h.
#include "kernel_runner.h"

namespace {

TX_THREAD runner;
alignas(16) unsigned char runner_stack[256 * 1024];

}  // namespace

void tx_application_define(void*) {
    tx_thread_create(&runner, "bench runner", bench_kernel_body, 0, runner_stack, sizeof runner_stack, 32, 32,
                     TX_NO_TIME_SLICE, TX_AUTO_START);
}
