// The kernel port's exception stubs: a memory fault or an undefined instruction of a kernel
// thread reaches the firmware's trap entries with the saved registers, as the vector table's
// stubs do on the chip. Host faults arrive as signals on the faulting thread; the fault status
// and address go to the CP15 model's fault registers first, where the trap entries read them.

#include <signal.h>
#include <ucontext.h>

#include <cstdint>

#include "chip_cp15.h"
#include "core.h"

// The saved registers, in the firmware's order (r0..r10, fp, ip, sp, lr, pc, cpsr).
struct exception_arm_regs_t;

// The CP15 model lives in sim/chip, which links with the firmware.
void cp15_write(cp15_reg reg, uint32_t value) __attribute__((weak));

[[noreturn]] void tarvel_do_data_abort(const exception_arm_regs_t* regs) __attribute__((weak));
[[noreturn]] void tarvel_do_undef_instruction(const exception_arm_regs_t* regs) __attribute__((weak));

namespace sim::kernel {

namespace {

constexpr uint32_t kFsBackground = 0x000;    // no region covers the address
constexpr uint32_t kFsPermission = 0x00D;    // a region forbids the access
constexpr uint32_t kFsSyncExternal = 0x008;  // the bus refused the access
constexpr uint32_t kFsrWrite = 1u << 11;
constexpr uint32_t kCpsrSystem = 0x1F;
constexpr uint32_t kCpsrIrqMasked = 0x80;
constexpr unsigned long kPageFaultWrite = 2;   // x86-64 page-fault error code: write access

uint32_t low(greg_t value) { return static_cast<uint32_t>(value); }

void saved_registers(const ucontext_t* uc, uint32_t (&regs)[17]) {
    const greg_t* g = uc->uc_mcontext.gregs;
    const int order[] = {REG_RDI, REG_RSI, REG_RDX, REG_RCX, REG_R8,  REG_R9,  REG_RAX, REG_RBX, REG_R10,
                         REG_R12, REG_R13, REG_RBP, REG_R11, REG_RSP, REG_R14, REG_RIP};
    for (int i = 0; i < 16; i++) regs[i] = low(g[order[i]]);
    bool masked = tl_in_isr || (tl_self && host(tl_self)->posture != TX_INT_ENABLE);
    regs[16] = kCpsrSystem | (masked ? kCpsrIrqMasked : 0);
}

void on_fault(int sig, siginfo_t* info, void* context) {
    if (!tl_self && !tl_in_isr) {   // a host thread of sim/ itself: the host's own handling
        signal(sig, SIG_DFL);
        raise(sig);
        return;
    }
    uint32_t regs[17];
    saved_registers(static_cast<ucontext_t*>(context), regs);
    const auto* saved = reinterpret_cast<const exception_arm_regs_t*>(regs);
    if (sig == SIGILL) tarvel_do_undef_instruction(saved);
    uint32_t fs = sig == SIGBUS ? kFsSyncExternal : info->si_code == SEGV_ACCERR ? kFsPermission : kFsBackground;
    auto err = static_cast<unsigned long>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_ERR]);
    cp15_write(cp15_reg::DFSR, fs | ((err & kPageFaultWrite) ? kFsrWrite : 0));
    cp15_write(cp15_reg::DFAR, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(info->si_addr)));
    tarvel_do_data_abort(saved);
}

}  // namespace

// Installed when the firmware's trap entries are linked in; otherwise a fault ends the process
// as the host would end it.
void exception_stubs_install() {
    if (!tarvel_do_data_abort || !tarvel_do_undef_instruction || !cp15_write) return;
    struct sigaction sa {};
    sa.sa_sigaction = on_fault;
    sa.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGSEGV, SIGBUS, SIGILL}) sigaction(sig, &sa, nullptr);
}

}  // namespace sim::kernel
