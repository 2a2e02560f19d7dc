// Model of the CP15 registers the firmware's CPU set-up touches: system and auxiliary control
// and the twelve MPU regions. The host has no caches to maintain; line operations are counted.

#include <array>
#include <atomic>
#include <mutex>
#include <ctime>

#include "chip_cp15.h"
#include "sim_chip.h"
#include "sim_clock.h"
#include "sim_cpu.h"
#include "tx_api.h"

namespace {

constexpr unsigned kRegions = 12;

struct Cp15 {
    std::mutex mu;
    uint32_t sctlr = 0x00C50078;  // caches and MPU off after reset
    uint32_t actlr = 0x00000020;  // cache ECC check enabled after reset
    uint32_t rgnr = 0;
    std::array<uint32_t, kRegions> drbar{}, drsr{}, dracr{};
    uint32_t dfsr = 0, dfar = 0, ifsr = 0, ifar = 0;
    std::atomic<uint64_t> cleaned{0}, invalidated{0};
};

Cp15& cp15() {
    static Cp15 c;
    return c;
}

}  // namespace

uint32_t cp15_read(cp15_reg reg) {
    Cp15& c = cp15();
    std::lock_guard<std::mutex> g(c.mu);
    unsigned r = c.rgnr % kRegions;
    switch (reg) {
    case cp15_reg::SCTLR: return c.sctlr;
    case cp15_reg::ACTLR: return c.actlr;
    case cp15_reg::RGNR: return c.rgnr;
    case cp15_reg::DRBAR: return c.drbar[r];
    case cp15_reg::DRSR: return c.drsr[r];
    case cp15_reg::DRACR: return c.dracr[r];
    case cp15_reg::DFSR: return c.dfsr;
    case cp15_reg::DFAR: return c.dfar;
    case cp15_reg::IFSR: return c.ifsr;
    case cp15_reg::IFAR: return c.ifar;
    }
    return 0;
}

void cp15_write(cp15_reg reg, uint32_t value) {
    Cp15& c = cp15();
    std::lock_guard<std::mutex> g(c.mu);
    unsigned r = c.rgnr % kRegions;
    switch (reg) {
    case cp15_reg::SCTLR: c.sctlr = value; break;
    case cp15_reg::ACTLR: c.actlr = value; break;
    case cp15_reg::RGNR: c.rgnr = value & 0xFu; break;
    case cp15_reg::DRBAR: c.drbar[r] = value & ~0x1Fu; break;
    case cp15_reg::DRSR: c.drsr[r] = value & 0x3Fu; break;
    case cp15_reg::DRACR: c.dracr[r] = value & 0x173Fu; break;
    case cp15_reg::DFSR: c.dfsr = value; break;
    case cp15_reg::DFAR: c.dfar = value; break;
    case cp15_reg::IFSR: c.ifsr = value; break;
    case cp15_reg::IFAR: c.ifar = value; break;
    }
}

void cp15_dcache_clean_line(uint32_t) { cp15().cleaned++; }
void cp15_dcache_invalidate_line(uint32_t) { cp15().invalidated++; }

void cpu_dsb() { std::atomic_thread_fence(std::memory_order_seq_cst); }
void cpu_isb() { std::atomic_thread_fence(std::memory_order_seq_cst); }
void cpu_nop() { __asm__ volatile("nop"); }
void cpu_interrupt_window() { sim::cpu::preempt_point(); }

namespace {

// A core that waits for interrupts with interrupts masked has halted for good; the launcher may
// ask to leave such a halt after a while.
struct HaltLeave {
    std::atomic<uint64_t> after_ns{0};
    std::atomic<void (*)()> leave{nullptr};
    std::atomic<uint64_t> halted_since_ns{0};
};

HaltLeave& halt_leave() {
    static HaltLeave h;
    return h;
}

bool interrupts_masked() {
    if (sim::cpu::in_interrupt()) return true;
    UINT posture = tx_interrupt_control(TX_INT_DISABLE);
    if (posture == TX_INT_DISABLE) return true;
    tx_interrupt_control(posture);
    return false;
}

}  // namespace

void cpu_wfi() {
    HaltLeave& h = halt_leave();
    if (h.leave.load() && interrupts_masked()) {
        uint64_t now = sim::clock::now_ns();
        uint64_t since = h.halted_since_ns.load();
        if (since == 0) h.halted_since_ns = since = now;
        if (now - since >= h.after_ns.load()) h.leave.load()();
    }
    struct timespec ts {0, 10 * 1000 * 1000};
    nanosleep(&ts, nullptr);
}

namespace sim::chip {

CacheCounters cp15_cache_counters() { return {cp15().cleaned.load(), cp15().invalidated.load()}; }

void halt_leave_set(uint64_t after_ms, void (*leave)()) {
    halt_leave().after_ns = after_ms * 1000000u;
    halt_leave().halted_since_ns = 0;
    halt_leave().leave = leave;
}

}  // namespace sim::chip
