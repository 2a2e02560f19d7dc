// CPU exceptions and the fatal-error report: every path that cannot go on ends here.
#pragma once

#include <cstddef>
#include <cstdint>

enum exception_arm_type_t : uint8_t {
    EXC_ARM_TYPE_DATA = 0,
    EXC_ARM_TYPE_PREFETCH = 1,
    EXC_ARM_TYPE_INSTRUCTION = 2,
    EXC_ARM_TYPE_WD_TIMER = 3,
    EXC_ARM_TYPE_NA = 4,
};

enum exception_arm_reason_t : uint8_t {
    EXC_ARM_REASON_BACKGROUND = 0,
    EXC_ARM_REASON_ALIGNMENT = 1,
    EXC_ARM_REASON_DEBUG_EVENT = 2,
    EXC_ARM_REASON_SYNC_EXTERNAL = 3,
    EXC_ARM_REASON_ASYNC_EXTERNAL = 4,
    EXC_ARM_REASON_PERMISSION = 5,
    EXC_ARM_REASON_ASYNC_ECC = 6,
    EXC_ARM_REASON_SYNC_ECC = 7,
    EXC_ARM_REASON_ABNORMAL_EXIT = 8,
    EXC_ARM_REASON_NA = 9,
};

enum exception_arm_fault_operation_t : uint8_t {
    EXC_ARM_FAULT_OP_READ = 0,
    EXC_ARM_FAULT_OP_WRITE = 1,
    EXC_ARM_FAULT_OP_FETCH = 2,
    EXC_ARM_FAULT_OP_EXECUTE = 3,
    EXC_ARM_FAULT_OP_NA = 4,
};

struct exception_arm_regs_t {
    uint32_t r0, r1, r2, r3, r4, r5, r6, r7, r8, r9, r10, fp, ip, sp, lr, pc, cpsr;
};

#define EXCEPTION_THREAD_NAME_SIZE 128
#define EXCEPTION_THREAD_STACK_SIZE 512

struct exception_arm_info_t {
    exception_arm_fault_operation_t operation;
    exception_arm_type_t type;
    exception_arm_reason_t reason;
    uint32_t address;
    exception_arm_regs_t arm_regs;
    uint32_t thread_address;   // the current thread's control block
    char thread_name[EXCEPTION_THREAD_NAME_SIZE];
    size_t thread_stack_size;   // bytes captured
    uint8_t thread_stack[EXCEPTION_THREAD_STACK_SIZE];
};

typedef void (*wd_arm_exception_handler_t)(exception_arm_info_t* info);

void arm_traps_exception_info_fill(exception_arm_info_t* info, exception_arm_type_t type,
                                   exception_arm_reason_t reason, exception_arm_fault_operation_t operation,
                                   uint32_t address, const exception_arm_regs_t* regs);

// Trap entries, called by the kernel port's exception stubs with the saved registers.
[[noreturn]] void tarvel_do_data_abort(const exception_arm_regs_t* regs);
[[noreturn]] void tarvel_do_prefetch_abort(const exception_arm_regs_t* regs);
[[noreturn]] void tarvel_do_undef_instruction(const exception_arm_regs_t* regs);
[[noreturn]] void tarvel_do_not_used(const exception_arm_regs_t* regs);

// The exit path's report: background type, abnormal exit, zeroed registers.
[[noreturn]] void tarvel_exit_exception_report(int status);

void debug_exception_info_print(const exception_arm_info_t* info);
// Prints the report, then resets through the watchdog (console output to the SRAM log) or
// halts, printing the system information at each Ctrl-C. A board may replace it.
[[noreturn]] void tarvel_user_abort_handler(exception_arm_info_t* info);
