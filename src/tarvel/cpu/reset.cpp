// Reset handler, kernel entry and the start-up thread "System: ARM init".

#include "tarvel/cpu/reset.h"

#include <cstdio>
#include <cstdlib>

#include "chip_cp15.h"
#include "tarvel/bootparam/bootparam_shm.h"
#include "tarvel/base/cpu.h"
#include "tarvel/cpu/mpu.h"
#include "tarvel/iomux/iomux.h"
#include "tarvel/irq/irq.h"
#include "tarvel/libc/fw_libc.h"
#include "tarvel/libc/heap.h"
#include "tarvel/libc/posix_file.h"
#include "tarvel/net/ethernet.h"
#include "tarvel/platform/bug.h"
#include "tarvel/timer/timer.h"
#include "tarvel/uart/uart.h"

namespace {

constexpr uint32_t kSctlrMpu = 1u << 0;
constexpr uint32_t kSctlrDcache = 1u << 2;
constexpr uint32_t kSctlrIcache = 1u << 12;
constexpr uint32_t kActlrCacheEcc = 1u << 5;
constexpr uint32_t kActlrWriteBurstOff = 1u << 14;

constexpr ULONG kInitThreadStack = 16384;
constexpr unsigned long kConsoleBaud = 115200;

// The start-up thread's control block, its stack right after it.
struct {
    TX_THREAD thread;
    alignas(8) unsigned char stack[kInitThreadStack];
} init_thread;

void enable_cache_ecc() {
    cpu_dsb();
    cp15_write(cp15_reg::ACTLR, cp15_read(cp15_reg::ACTLR) & ~kActlrCacheEcc);
    cpu_isb();
}

void disable_write_burst() {
    cpu_dsb();
    cp15_write(cp15_reg::ACTLR, cp15_read(cp15_reg::ACTLR) | kActlrWriteBurstOff);
    cpu_isb();
}

void enable_mpu_and_caches() {
    cpu_dsb();
    cp15_write(cp15_reg::SCTLR, cp15_read(cp15_reg::SCTLR) | kSctlrMpu | kSctlrDcache | kSctlrIcache);
    cpu_isb();
}

// UART 0 as the POSIX device "uart0" and the standard streams.
posix_device_t console_device = {"uart0", nullptr, nullptr};

void console_init() {
    uart_dev_init(0, kConsoleBaud, 0, 1);
    console_device.device_file = uart_dev_file(0);
    vltr_rc_t rc = posix_device_add(&console_device);
    BUG_ON(vltr_error(rc));
    posix_stdio_all_set(console_device.device_file);
}

}  // namespace

[[noreturn]] void start(uint32_t bootparam_addr, uint32_t bootparam_entries) {
    early_bootparam_init(bootparam_addr, bootparam_entries);
    // The program image arrives with its data initialised and its zero-initialised data cleared
    // (the reset re-executes it), which is what clearing memory and copying .data do on the chip.
    early_tarvel_mpu_init();
    enable_cache_ecc();
    disable_write_burst();
    enable_mpu_and_caches();
    tarvel_main();
}

[[noreturn]] void tarvel_main() {
    tx_kernel_enter();
    std::exit(0);
}

void tx_application_define(void*) {
    ethernet_reset();
    UINT rc = tx_thread_create(&init_thread.thread, "System: ARM init", tarvel_init_thread, 0, init_thread.stack,
                               kInitThreadStack, 0, 0, TX_NO_TIME_SLICE, TX_AUTO_START);
    BUG_ON(rc != TX_SUCCESS);
}

void tarvel_init_thread(ULONG) {
    UINT posture = tx_interrupt_control(TX_INT_DISABLE);
    tarvel_vic_init();
    arm_low_level_init();
    posix_file_system_init();
    malloc_lock_init();
    console_init();
    UINT trv = tx_thread_stack_error_notify(stack_error_handler);
    BUG_ON(trv != TX_SUCCESS && trv != TX_FEATURE_NOT_ENABLED);
    tarvel_timer_init();
    tarvel_adc_configuration();
    tarvel_iomux_map();
    tx_interrupt_control(posture);
    tarvel_sys_init();
}
