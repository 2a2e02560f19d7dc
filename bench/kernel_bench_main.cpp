// Benchmark main: enters the kernel and runs the benchmarks in a kernel thread (the tracked
// allocator and the layer above it are kernel code). The benchmark's bench_setup takes its own
// options out of the arguments first.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>

#include "tx_api.h"
#include "wave/port/linux_malloc.h"

void bench_setup(int* argc, char** argv);

namespace {

int g_argc;
char** g_argv;
TX_THREAD runner;
alignas(16) unsigned char runner_stack[256 * 1024];

void run_benchmarks(ULONG) {
    linux_api_init();
    bench_setup(&g_argc, g_argv);
    benchmark::Initialize(&g_argc, g_argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::fflush(stdout);
    _exit(0);
}

}  // namespace

void tx_application_define(void*) {
    tx_thread_create(&runner, "bench runner", run_benchmarks, 0, runner_stack, sizeof runner_stack, 32, 32,
                     TX_NO_TIME_SLICE, TX_AUTO_START);
}

int main(int argc, char** argv) {
    g_argc = argc;
    g_argv = argv;
    tx_kernel_enter();
}
