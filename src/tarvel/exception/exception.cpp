// The fatal-error report and the trap entries. The fatal path takes no lock, uses no heap and
// no kernel service beyond interrupt masking; output goes by the console's polled write (or to
// the SRAM log in console-disabled mode).

#include "tarvel/exception/exception.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "chip_cp15.h"
#include "tarvel/base/chip_reset.h"
#include "tarvel/libc/fw_libc.h"
#include "tarvel/log/log.h"
#include "tarvel/uart/uart.h"
#include "tarvel/sram_log/sram_log.h"
#include "tarvel/sysinfo/system_info.h"
#include "tx_api.h"
#include "tx_exception_info.h"

namespace {

struct exception_fault {
    const char* text;
    exception_arm_reason_t reason;
};

// Indexed by the 5-bit fault status: FSR bit 10 x 16 + FSR bits 3..0.
constexpr std::array<exception_fault, 26> kFaults = [] {
    // Statuses not listed below keep a null text and the zero-valued reason; reason_text skips
    // such rows by their null text.
    std::array<exception_fault, 26> t{};
    t[0x00] = {"Background", EXC_ARM_REASON_BACKGROUND};
    t[0x01] = {"Alignment", EXC_ARM_REASON_ALIGNMENT};
    t[0x02] = {"Debug", EXC_ARM_REASON_DEBUG_EVENT};
    t[0x08] = {"Sync External", EXC_ARM_REASON_SYNC_EXTERNAL};
    t[0x0D] = {"Permission", EXC_ARM_REASON_PERMISSION};
    t[0x16] = {"Async External", EXC_ARM_REASON_ASYNC_EXTERNAL};
    t[0x18] = {"Async ECC", EXC_ARM_REASON_ASYNC_ECC};
    t[0x19] = {"Sync ECC", EXC_ARM_REASON_SYNC_ECC};
    return t;
}();

constexpr std::array<const char*, 4> kTypeText = {"Data abort", "Prefetch abort", "Undefined instruction",
                                                  "Watchdog"};
constexpr std::array<const char*, 4> kOperationText = {"read", "write", "fetch", "execute"};

// Bytes at the low end of a thread's stack that the dump leaves out.
constexpr size_t kThreadStackSkip = 68;
constexpr size_t kReportSize = 512;
constexpr uint32_t kCpsrIrqMasked = 0x80;
constexpr uint32_t kCpsrThumb = 0x20;
constexpr uint32_t kCtrlC = 0x10003;

// One record for the trap handlers; the first fault's record is what the report shows.
exception_arm_info_t trap_info;
char report[kReportSize];

// Joins the split status field: an FSR of 0x406 has bit 10 set and low bits 6, giving 16 + 6 = 22,
// or 0x16, the "Async External" row.
unsigned fault_status(uint32_t fsr) { return ((fsr >> 10) & 1u) * 16 + (fsr & 0xFu); }

exception_arm_reason_t fault_reason(uint32_t fsr) {
    unsigned fs = fault_status(fsr);
    // The five-bit status can reach 31 but the table ends at 25, so 26 to 31 are reported as a
    // background fault.
    return fs < kFaults.size() ? kFaults[fs].reason : EXC_ARM_REASON_BACKGROUND;
}

// Searches by reason rather than by fault status, because the record keeps only the decoded
// reason. An abnormal exit has no fault status and so no row.
const char* reason_text(exception_arm_reason_t reason) {
    for (const auto& row : kFaults)
        if (row.text && row.reason == reason) return row.text;
    return reason == EXC_ARM_REASON_ABNORMAL_EXIT ? "Abnormal exit" : "Unknown";
}

template <size_t N>
const char* table_text(const std::array<const char*, N>& table, unsigned index) {
    // The index is unsigned, so a negative enum value wraps to a large number and also yields
    // "N/A".
    return index < N ? table[index] : "N/A";
}

// Does not return, so a replacement for the weak abort handler must not return either.
[[noreturn]] void trap(exception_arm_type_t type, exception_arm_reason_t reason,
                       exception_arm_fault_operation_t operation, uint32_t address, const exception_arm_regs_t* regs) {
    arm_traps_exception_info_fill(&trap_info, type, reason, operation, address, regs);
    tarvel_user_abort_handler(&trap_info);
}

}  // namespace

void arm_traps_exception_info_fill(exception_arm_info_t* info, exception_arm_type_t type,
                                   exception_arm_reason_t reason, exception_arm_fault_operation_t operation,
                                   uint32_t address, const exception_arm_regs_t* regs) {
    info->type = type;
    info->reason = reason;
    info->operation = operation;
    info->address = address;
    // Copied rather than referenced, so the record stays valid apart from the trap's saved frame.
    // Without registers all are zero, and only sp and pc may be filled in below.
    info->arm_regs = regs ? *regs : exception_arm_regs_t{};
    info->thread_address = 0;
    std::memset(info->thread_name, 0, sizeof info->thread_name);
    // Stays 0 on each early return below. The stack bytes themselves are not cleared, so readers
    // must go by this size.
    info->thread_stack_size = 0;
    // Without saved registers (a watchdog's interrupt, an abnormal exit) the report shows where
    // the thread stands: here, for the thread on the CPU; where it gave the CPU up, for the one
    // that held it last when the interrupt came on an idle CPU.
    ULONG left_sp = 0, left_pc = 0;
    TX_THREAD* thread = _tx_exception_info_last_thread(&left_sp, &left_pc);
    if (!thread) return;
    if (!regs) {
        // A zero saved stack pointer marks the thread as the one on the CPU; its position is then
        // taken from this function's own frame and return address.
        const bool on_cpu = left_sp == 0;
        info->arm_regs.sp = on_cpu ? uint32_t(reinterpret_cast<uintptr_t>(__builtin_frame_address(0))) : uint32_t(left_sp);
        info->arm_regs.pc = on_cpu ? uint32_t(reinterpret_cast<uintptr_t>(__builtin_return_address(0))) : uint32_t(left_pc);
    }
    info->thread_address = uint32_t(reinterpret_cast<uintptr_t>(thread));
    // Copies at most one byte less than the field, so the zeroed last byte still ends a long name.
    if (thread->tx_thread_name) std::strncpy(info->thread_name, thread->tx_thread_name, sizeof info->thread_name - 1);
    auto start = reinterpret_cast<uintptr_t>(thread->tx_thread_stack_start) + kThreadStackSkip;
    auto end = reinterpret_cast<uintptr_t>(thread->tx_thread_stack_end);
    // From the stack pointer on, when it lies in the thread's stack (the host runs a thread's
    // frames on a host stack of its own: there the whole declared stack is shown).
    if (info->arm_regs.sp < end) start = std::max<uintptr_t>(start, info->arm_regs.sp);
    // Example: a stack from 0x1000 to 0x1FFF with sp at 0x1F00 starts at max(0x1044, 0x1F00) =
    // 0x1F00 and offers 0xFF bytes, cut to the record's buffer if that is smaller. A sp below the
    // stack starts at 0x1044 instead.
    if (start >= end) return;
    size_t n = std::min<size_t>(end - start, sizeof info->thread_stack);
    std::memcpy(info->thread_stack, reinterpret_cast<const void*>(start), n);
    info->thread_stack_size = n;
}

// Bit 11 of the fault status tells a write from a read. A DFSR of 0x80D therefore reports a write
// with status 0x0D, "Permission", at the address held in DFAR.
void tarvel_do_data_abort(const exception_arm_regs_t* regs) {
    uint32_t dfsr = cp15_read(cp15_reg::DFSR) & 0xFFFFu;
    uint32_t dfar = cp15_read(cp15_reg::DFAR);
    auto operation = (dfsr >> 11) & 1u ? EXC_ARM_FAULT_OP_WRITE : EXC_ARM_FAULT_OP_READ;
    trap(EXC_ARM_TYPE_DATA, fault_reason(dfsr), operation, dfar, regs);
}

void tarvel_do_prefetch_abort(const exception_arm_regs_t* regs) {
    uint32_t ifsr = cp15_read(cp15_reg::IFSR);
    uint32_t ifar = cp15_read(cp15_reg::IFAR);
    trap(EXC_ARM_TYPE_PREFETCH, fault_reason(ifsr), EXC_ARM_FAULT_OP_FETCH, ifar, regs);
}

// No fault status or address register is read here; the saved pc, when there is one, serves as the
// fault address.
void tarvel_do_undef_instruction(const exception_arm_regs_t* regs) {
    trap(EXC_ARM_TYPE_INSTRUCTION, EXC_ARM_REASON_NA, EXC_ARM_FAULT_OP_EXECUTE, regs ? regs->pc : 0, regs);
}

void tarvel_do_not_used(const exception_arm_regs_t* regs) {
    trap(EXC_ARM_TYPE_NA, EXC_ARM_REASON_NA, EXC_ARM_FAULT_OP_NA, 0, regs);
}

// Passes no registers, so the report shows where the exiting thread stands. The record is local,
// which leaves the one shared by the traps untouched.
void tarvel_exit_exception_report(int) {
    exception_arm_info_t info;
    arm_traps_exception_info_fill(&info, EXC_ARM_TYPE_NA, EXC_ARM_REASON_ABNORMAL_EXIT, EXC_ARM_FAULT_OP_NA, 0,
                                  nullptr);
    tarvel_user_abort_handler(&info);
}

void debug_exception_info_print(const exception_arm_info_t* info) {
    if (!info) {
        VLTR_LOG(LOG_ERR, "Mandatory function argument is not specified");
        return;
    }
    const exception_arm_regs_t& r = info->arm_regs;
    int n = std::snprintf(
        report, sizeof report,
        "\n\n************ ARM PANIC ************\nFault type: %s\nFault reason: %s\nFaulted operation: %s %08lx\n"
        "Last thread: (%lx) \"%s\" \nPC : %08lx\tLR : %08lx\tSP : %08lx\tIP : %08lx\n"
        "FP : %08lx\tr10: %08lx\tr9 : %08lx\tr8 : %08lx\nr7 : %08lx\tr6 : %08lx\tr5 : %08lx\tr4 : %08lx\n"
        "r3 : %08lx\tr2 : %08lx\tr1 : %08lx\tr0 : %08lx\nIRQ: %s         Thumb: %s\n"
        "Last thread's stack dump follows ...\n",
        table_text(kTypeText, info->type), reason_text(info->reason), table_text(kOperationText, info->operation),
        (unsigned long)info->address, (unsigned long)info->thread_address, info->thread_name,
        (unsigned long)r.pc, (unsigned long)r.lr, (unsigned long)r.sp, (unsigned long)r.ip, (unsigned long)r.fp,
        (unsigned long)r.r10, (unsigned long)r.r9, (unsigned long)r.r8, (unsigned long)r.r7, (unsigned long)r.r6,
        (unsigned long)r.r5, (unsigned long)r.r4, (unsigned long)r.r3, (unsigned long)r.r2, (unsigned long)r.r1,
        (unsigned long)r.r0, (r.cpsr & kCpsrIrqMasked) ? "off" : "on", (r.cpsr & kCpsrThumb) ? "on" : "off");
    // snprintf returns the length it wanted, not what fitted: 600 would be cut to the 511
    // characters held in the buffer, and a negative result prints nothing.
    size_t len = n < 0 ? 0 : std::min<size_t>(size_t(n), sizeof report - 1);
    uart_dbg_write(report, len);
    // The dump takes whole words: 255 saved bytes become 63 words and the last three bytes are not
    // shown.
    debug_info_stack_dump(reinterpret_cast<const uint32_t*>(info->thread_stack), info->thread_stack_size / 4);
}

// Weak, so another definition can replace it at link time. The console is switched to fatal output
// before anything is printed.
__attribute__((weak)) void tarvel_user_abort_handler(exception_arm_info_t* info) {
    uart_fatal_output_enter();
    debug_exception_info_print(info);
    // With output going to the SRAM log there is no console to wait at, so the panic is marked in
    // the log and the chip is reset. The mark must come before the reset.
    if (uart_write_to_sram_log_enabled_get()) {
        sram_log_panic_set(1);
        wd_chip_reset();
    }
    system_info_prepare(1);
    fw::debug_printf("+----------------------------+\n");
    fw::debug_printf("|Press ctrl-c for system info|\n");
    fw::debug_printf("+----------------------------+\n");
    // Masked for good: no interrupt handler or thread switch runs after this. cpu_wfi can still
    // wake on a pending interrupt, after which the console is polled, and each ctrl-c prints the
    // system information again.
    tx_interrupt_control(TX_INT_DISABLE);
    for (;;) {
        cpu_wfi();
        if (uart_get_char_from_console() == kCtrlC) dump_system_info();
    }
}
