// A firmware thread that keeps the CPU busy at the moment a device model finishes: each put of
// its semaphore (from a model's host thread, say) makes it spin without a preemption point until
// no model owes work any more (sim_clock.h) or for `bound_ms`, and then wait again. An interrupt
// the model raises meanwhile waits for the spin to end, and the CPU goes idle right after it.
#pragma once

#include <array>
#include <cstdint>

#include "sim_clock.h"
#include "tx_api.h"

namespace test_busy_cpu {

class BusyCpu {
public:
    // `priority` below the test's own thread, so it runs only while the test waits.
    explicit BusyCpu(UINT priority, uint64_t bound_ms = 100) : bound_ns_(bound_ms * 1'000'000) {
        tx_semaphore_create(&go_, const_cast<CHAR*>("busy go"), 0);
        tx_thread_create(&thread_, const_cast<CHAR*>("busy"), run, reinterpret_cast<ULONG>(this), stack_.data(),
                         stack_.size(), priority, priority, TX_NO_TIME_SLICE, TX_AUTO_START);
    }
    ~BusyCpu() {
        tx_thread_terminate(&thread_);
        tx_thread_delete(&thread_);
        tx_semaphore_delete(&go_);
    }
    BusyCpu(const BusyCpu&) = delete;
    BusyCpu& operator=(const BusyCpu&) = delete;

    TX_SEMAPHORE* go() { return &go_; }

private:
    static void run(ULONG self) {
        auto* b = reinterpret_cast<BusyCpu*>(self);
        for (;;) {
            tx_semaphore_get(&b->go_, TX_WAIT_FOREVER);
            const uint64_t end = sim::clock::now_ns() + b->bound_ns_;
            while (sim::clock::work_due(sim::clock::now_ns()) != sim::clock::kForever && sim::clock::now_ns() < end) {
            }
        }
    }

    const uint64_t bound_ns_;
    TX_SEMAPHORE go_{};
    TX_THREAD thread_{};
    alignas(16) std::array<uint8_t, 8192> stack_{};
};

}  // namespace test_busy_cpu
