// Clock, identity, shared-memory cache maintenance and calibrated delays.

#include "tarvel/base/cpu.h"

#include <cstdio>

#include "chip_bus.h"
#include "chip_cp15.h"
#include "tarvel/libc/fw_libc.h"
#include "tarvel/platform/bug.h"

namespace {

// Reads the clock strap once and scales the delays by it, and keeps memory shared with other
// processors coherent through cache maintenance. tarvel_cpu_clock_init has to run before delays
// are used at 240 MHz, because slow_clock treats an unset clock like 360 MHz. It also publishes
// the clock to the other processors through tarvel_shm_commit.
constexpr uint32_t kSampleOnReset = 0x4101513C;
constexpr uint32_t kStrap240MHz = 1u << 5;
constexpr uint32_t kAdcDacConfig = 0x41015158;

enum cpu_clock current_clock = CPU_CLOCK_NA;

bool slow_clock() { return current_clock == CPU_CLOCK_240MHZ; }

}  // namespace

// Its 64 bytes at 64-byte alignment fill two whole cache lines, as the alignment checks in
// for_each_line require.
__attribute__((aligned(64))) cpu_clock_shared_t cpu_clock;

void tarvel_cpu_clock_init() {
    if (chip_read32(kSampleOnReset) & kStrap240MHz) {
        current_clock = CPU_CLOCK_240MHZ;
        cpu_clock.khz_half = 120000;
    } else {
        current_clock = CPU_CLOCK_360MHZ;
        cpu_clock.khz_half = 180000;
    }
    tarvel_shm_commit(&cpu_clock, sizeof cpu_clock);
}

// Before tarvel_cpu_clock_init this succeeds too, with CPU_CLOCK_NA.
vltr_rc_t tarvel_cpu_clock_get(enum cpu_clock* clock) {
    if (!clock) return VLTR_ERR_INVALID_ARG;
    *clock = current_clock;
    return VLTR_OK;
}

cpu_id_t tarvel_get_cpu_id() { return CPU_ID_ARM; }

void tarvel_set_cpu_id(cpu_id_t) {}

namespace {

// Walks the cache lines of a shared range with IRQs masked; both ends must be line aligned, or
// the maintenance would touch neighbouring data.
void for_each_line(const void* ptr, size_t size, void (*op)(uint32_t)) {
    uintptr_t start = reinterpret_cast<uintptr_t>(ptr);
    uintptr_t end = start + size;
    BUG_ON(start % CACHE_LINE_SIZE);
    BUG_ON(end % CACHE_LINE_SIZE);
    UINT posture = tx_interrupt_control(TX_INT_DISABLE);
    for (uintptr_t line = start; line < end; line += CACHE_LINE_SIZE) op(uint32_t(line));
    // Waits for the line operations to complete before interrupts return to their earlier state.
    cpu_dsb();
    tx_interrupt_control(posture);
}

}  // namespace

void tarvel_shm_commit(const void* base, size_t size) { for_each_line(base, size, cp15_dcache_clean_line); }

// Drops the cached copies so that the next read comes from memory; local writes in the range that
// were not committed can be lost.
void tarvel_shm_update(const void* ptr, size_t size) { for_each_line(ptr, size, cp15_dcache_invalidate_line); }

void tarvel_disable_all_intr() { tx_interrupt_control(TX_INT_DISABLE); }

// Enables interrupts whatever their state was before the disable, so the pair does not nest.
void tarvel_enable_all_intr() { tx_interrupt_control(TX_INT_ENABLE); }

uint32_t bloop_turns(uint32_t usecs) { return usecs * (slow_clock() ? 22u : 33u); }

void bloop(uint32_t usecs) {
    // The core stays busy, but interrupts are still taken as on the chip.
    volatile int32_t n = int32_t(bloop_turns(usecs));
    // At 360 MHz, 100 microseconds give n = 3300 and 3301 turns, since zero is counted too; every
    // 256th value opens the interrupt window.
    while (n >= 0) {
        n = n - 1;
        if ((n & 0xFF) == 0) cpu_interrupt_window();
    }
}

unsigned hcc_nor_flash_access_nops() { return slow_clock() ? 8u : 12u; }

void hcc_nor_flash_access_delay() {
    cpu_dsb();
    for (unsigned i = 0; i < hcc_nor_flash_access_nops(); i++) cpu_nop();
    cpu_dsb();
}

void tarvel_adc_configuration() {
    constexpr uint32_t b3 = 1u << 3, b4 = 1u << 4, b7 = 1u << 7, b8 = 1u << 8, b9 = 1u << 9, b12 = 1u << 12,
                       b29 = 1u << 29, b30 = 1u << 30;
    uint32_t v = chip_read32(kAdcDacConfig);
    v = (v & ~(b3 | b4 | b8 | b9)) | b7 | b12 | b29 | b30;
    cpu_dsb();
    chip_write32(kAdcDacConfig, v);
    v = chip_read32(kAdcDacConfig);
    // The second write takes bits 29 and 30 back down after the first raised them; merging the two
    // would lose that pulse.
    v = (v & ~(b3 | b4 | b8 | b9 | b29 | b30)) | b7 | b12;
    cpu_dsb();
    chip_write32(kAdcDacConfig, v);
}

void stack_error_handler(TX_THREAD* thread) {
    std::fprintf(fw::std_err(), "*** Stack of thread \"%s\" (%p) is corrupted ***\n", thread->tx_thread_name,
                 static_cast<void*>(thread));
}
