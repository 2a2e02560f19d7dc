// What a hand-over of the CPU costs in the kernel: from a host thread (as a device model's, after
// its interrupt) to a firmware thread waiting on a semaphore, and between two firmware threads.
//
// "host_to_thread": the firmware thread asks a host thread (which watches for it by spinning, so
// no host wake is counted) for a semaphore put and waits on the semaphore; the host thread waits
// `gap_us` (a core computing), then puts it. Each round is one hand-over from the host thread to
// the firmware thread and one from the firmware thread to the idle CPU; `handover_us` is a
// round's time less the gap. With a gap the waiting thread has been off the CPU for that long.
// "thread_to_thread": two firmware threads of one priority pass one semaphore each way; a round
// is two hand-overs.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "sim_clock.h"
#include "tx_api.h"

namespace {

TX_SEMAPHORE sem_a, sem_b;
std::atomic<uint64_t> asked{0};
std::atomic<uint64_t> gap_ns{0};

void spin_until(uint64_t t) {
    while (sim::clock::now_ns() < t) {
    }
}

// The host thread: puts sem_a once per request, gap_ns after it.
void host_peer() {
    uint64_t served = 0;
    for (;;) {
        while (asked.load(std::memory_order_acquire) == served) __builtin_ia32_pause();
        ++served;
        spin_until(sim::clock::now_ns() + gap_ns.load());
        tx_semaphore_put(&sem_a);
    }
}

void BM_host_to_thread(benchmark::State& state) {
    gap_ns = uint64_t(state.range(0)) * 1000;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        asked.fetch_add(1, std::memory_order_release);
        tx_semaphore_get(&sem_a, TX_WAIT_FOREVER);
    }
    const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    state.counters["handover_us"] = us / double(state.iterations()) - double(state.range(0));
}

TX_THREAD echo;
alignas(16) unsigned char echo_stack[16 * 1024];

void echo_entry(ULONG) {
    for (;;) {
        tx_semaphore_get(&sem_b, TX_WAIT_FOREVER);
        tx_semaphore_put(&sem_a);
    }
}

void BM_thread_to_thread(benchmark::State& state) {
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        tx_semaphore_put(&sem_b);
        tx_semaphore_get(&sem_a, TX_WAIT_FOREVER);
    }
    const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    state.counters["handover_us"] = us / double(state.iterations()) / 2;
}

BENCHMARK(BM_host_to_thread)->Arg(0)->Arg(50)->Arg(100)->Arg(1000)->ArgName("gap_us")->UseRealTime();
BENCHMARK(BM_thread_to_thread)->UseRealTime();

}  // namespace

// Called by the benchmark main in its runner thread (priority 32), before the benchmarks.
void bench_setup(int*, char**) {
    tx_semaphore_create(&sem_a, "bench a", 0);
    tx_semaphore_create(&sem_b, "bench b", 0);
    tx_thread_create(&echo, "bench echo", echo_entry, 0, echo_stack, sizeof echo_stack, 32, 32, TX_NO_TIME_SLICE,
                     TX_AUTO_START);
    std::thread(host_peer).detach();
}
