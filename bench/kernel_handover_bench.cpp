// What a hand-over of the CPU costs in the kernel, beside its reference measured in the same run:
// a bare futex ping-pong between two host threads, which is one host wake per hand-over, the
// least a hand-over to a sleeping thread can cost.
//
// "futex_pingpong": two host threads wake each other through a futex word each; the first
// computes `gap_us` (spinning on the clock) before each wake, so with a gap the woken thread has
// slept that long (cold: its host CPU may have gone to sleep meanwhile). `handover_us` is a
// round's time less the gap, halved.
// "thread_to_thread": two firmware threads of one priority pass a semaphore each way, the first
// computing `gap_us` on the CPU before each put; a round is two hand-overs. `ratio` is its
// `handover_us` over the ping-pong's with the same gap.
// "host_to_thread": the firmware thread wakes a host thread (a device model's, asleep until its
// registers are written) with a futex post and waits on a semaphore; the host thread computes
// `gap_us`, then puts the semaphore: a hand-over from the host thread to the firmware thread,
// whose CPU was idle meanwhile. A round is thus a host wake and a hand-over, the ping-pong's two
// wakes: `handover_us` is half the round less the gap, and `ratio` as above.
#include <benchmark/benchmark.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include "sim_clock.h"
#include "tx_api.h"

namespace {

TX_SEMAPHORE sem_a, sem_b;
std::atomic<uint64_t> gap_ns{0};
std::map<int64_t, double> pingpong_us;   // the reference per gap, from the ping-pong rows

void spin_until(uint64_t t) {
    while (sim::clock::now_ns() < t) {
    }
}

double elapsed_us(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

void report(benchmark::State& state, double handover_us) {
    state.counters["handover_us"] = handover_us;
    auto ref = pingpong_us.find(state.range(0));
    if (ref != pingpong_us.end() && ref->second > 0) state.counters["ratio"] = handover_us / ref->second;
}

// --- The reference: two host threads, one futex word each.

struct Futex {
    alignas(64) std::atomic<uint32_t> word{0};

    void wait(uint32_t seen) {
        while (word.load(std::memory_order_acquire) == seen)
            syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
    }
    void post() {
        word.fetch_add(1, std::memory_order_release);
        syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
    }
};

Futex ping, pong;
std::atomic<bool> pinger_running{false};

void pong_thread() {
    uint32_t seen = 0;
    for (;;) {
        ping.wait(seen);
        seen = ping.word.load(std::memory_order_acquire);
        pong.post();
    }
}

void BM_futex_pingpong(benchmark::State& state) {
    if (!pinger_running.exchange(true)) std::thread(pong_thread).detach();
    const uint64_t gap = uint64_t(state.range(0)) * 1000;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        uint32_t seen = pong.word.load(std::memory_order_acquire);
        spin_until(sim::clock::now_ns() + gap);
        ping.post();
        pong.wait(seen);
    }
    const double us = (elapsed_us(start) / double(state.iterations()) - double(state.range(0))) / 2;
    pingpong_us[state.range(0)] = us;
    state.counters["handover_us"] = us;
}

// --- Firmware thread to firmware thread.

TX_THREAD echo;
alignas(16) unsigned char echo_stack[16 * 1024];

void echo_entry(ULONG) {
    for (;;) {
        tx_semaphore_get(&sem_b, TX_WAIT_FOREVER);
        tx_semaphore_put(&sem_a);
    }
}

void BM_thread_to_thread(benchmark::State& state) {
    const uint64_t gap = uint64_t(state.range(0)) * 1000;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        spin_until(sim::clock::now_ns() + gap);
        tx_semaphore_put(&sem_b);
        tx_semaphore_get(&sem_a, TX_WAIT_FOREVER);
    }
    report(state, (elapsed_us(start) / double(state.iterations()) - double(state.range(0))) / 2);
}

// --- Host thread (a model) to firmware thread.

Futex request;

// The host thread: sleeps until asked, as a model's thread waits for its registers' write, then
// puts sem_a gap_ns after the request.
void host_peer() {
    uint32_t seen = 0;
    for (;;) {
        request.wait(seen);
        seen = request.word.load(std::memory_order_acquire);
        spin_until(sim::clock::now_ns() + gap_ns.load());
        tx_semaphore_put(&sem_a);
    }
}

void BM_host_to_thread(benchmark::State& state) {
    gap_ns = uint64_t(state.range(0)) * 1000;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        request.post();
        tx_semaphore_get(&sem_a, TX_WAIT_FOREVER);
    }
    report(state, (elapsed_us(start) / double(state.iterations()) - double(state.range(0))) / 2);
}

void gaps(benchmark::internal::Benchmark* b) {
    b->Arg(0)->Arg(50)->Arg(1000)->ArgName("gap_us")->UseRealTime();
}

BENCHMARK(BM_futex_pingpong)->Apply(gaps);
BENCHMARK(BM_thread_to_thread)->Apply(gaps);
BENCHMARK(BM_host_to_thread)->Apply(gaps);

}  // namespace

// Called by the benchmark main in its runner thread (priority 32), before the benchmarks.
void bench_setup(int*, char**) {
    tx_semaphore_create(&sem_a, "bench a", 0);
    tx_semaphore_create(&sem_b, "bench b", 0);
    tx_thread_create(&echo, "bench echo", echo_entry, 0, echo_stack, sizeof echo_stack, 32, 32, TX_NO_TIME_SLICE,
                     TX_AUTO_START);
    std::thread(host_peer).detach();
}
