// Model of the CP15 registers the firmware's CPU set-up touches: system and auxiliary control
// and the twelve MPU regions. The host has no caches to maintain; line operations are counted.

#include <array>
#include <atomic>
#include <mutex>

#include "chip_cp15.h"
#include "sim_chip.h"
#include "sim_cpu.h"

namespace {

constexpr unsigned kRegions = 12;

struct Cp15 {
    std::mutex mu;
    uint32_t sctlr = 0x00C50078;  // caches and MPU off after reset
    uint32_t actlr = 0x00000020;  // cache ECC check enabled after reset
    uint32_t rgnr = 0;
    std::array<uint32_t, kRegions> drbar{}, drsr{}, dracr{};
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
    }
}

void cp15_dcache_clean_line(uint32_t) { cp15().cleaned++; }
void cp15_dcache_invalidate_line(uint32_t) { cp15().invalidated++; }

void cpu_dsb() { std::atomic_thread_fence(std::memory_order_seq_cst); }
void cpu_isb() { std::atomic_thread_fence(std::memory_order_seq_cst); }
void cpu_nop() { __asm__ volatile("nop"); }

namespace sim::chip {

CacheCounters cp15_cache_counters() { return {cp15().cleaned.load(), cp15().invalidated.load()}; }

}  // namespace sim::chip
