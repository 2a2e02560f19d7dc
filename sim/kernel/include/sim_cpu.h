// The CPU as the device models and the host side of sim/ see it. Firmware code never includes
// this header.
//
// Exactly one kernel thread holds the CPU at a time. Device models run on host threads of their
// own, off the CPU; they raise interrupt sources here, and the handler runs on the CPU in
// interrupt context at the current thread's next preemption point (or at once when the CPU is
// idle). A kernel thread that must block inside host code (a socket, the terminal, a library
// with its own read loop) steps off the CPU for the duration with OffCpu.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim::clock {
class Sleeper;
}

namespace sim::cpu {

// Interrupt sources of the CPU's IRQ input, lowest number served first. The kernel's own
// stand-in tick is source 0 until a timer model takes the tick over.
constexpr unsigned kIrqSourceCount = 8;
constexpr unsigned kIrqSourceInternalTick = 0;
constexpr unsigned kIrqSourceVic = 1;
// The IP layer's UDP sockets: a notified socket has a datagram waiting (sim/ip).
constexpr unsigned kIrqSourceUdp = 2;

using IrqEntry = void (*)();

// Binds the routine the CPU runs, in interrupt context, while a source is raised. The routine
// must lower the source (directly, or by clearing the device through the bus) or it is called
// again at the next preemption point, as a level-triggered line would be.
void irq_bind(unsigned source, IrqEntry entry);
void irq_raise(unsigned source);   // any host thread
void irq_lower(unsigned source);   // any host thread

// A preemption point: takes pending interrupts (when enabled) and lets a more urgent ready
// thread run. Called by the bus on every register access; harmless off the CPU.
void preempt_point();

// True on the host thread that holds the CPU (in a thread or in an interrupt handler).
bool on_cpu();
bool in_interrupt();

// The tick source. A timer model that takes the tick over (it drives _tx_timer_interrupt from
// now on) stops the kernel's stand-in tick and hands over the sleeper of its host thread, with
// its tick: a counter of `hz` counts, one tick every `period` counts, one of them at count
// `a_tick`. The kernel's ticks fall due on the source's from then on, so a tick's work is
// counted at the interrupt that marks it, not up to a tick after.
void tick_source_take_over(sim::clock::Sleeper& source, uint64_t hz, uint64_t period, uint64_t a_tick);
// The tick source need not raise every tick: this gives the clock time of the next tick that
// has work (a thread's time-out, a timer's expiry; kForever: none), up to which it may sleep, or
// 0 while every tick counts (an interrupt is pending). While a thread holds the CPU it still
// needs every tick: the kernel wakes the source's sleeper at that thread's first preemption
// point past the next tick, as it does when an earlier tick gets work; a short burst of work
// thus costs the source no wake. The tick handler counts every tick that passed.
uint64_t tick_idle_until();
// The clock time at which the tick after the kernel's current one falls due (tests).
uint64_t tick_next_due();

// RAII: the calling kernel thread leaves the CPU while host code blocks, and takes it back
// (waiting its turn by priority) on destruction. Nesting with OnCpu is allowed.
class OffCpu {
public:
    OffCpu();
    ~OffCpu();
    OffCpu(const OffCpu&) = delete;
    OffCpu& operator=(const OffCpu&) = delete;

private:
    bool released_;
};

// RAII gate for code that runs off the CPU on a kernel thread's host thread (a library loop
// entered under OffCpu) and calls back into the system: takes the CPU for the callback.
class OnCpu {
public:
    OnCpu();
    ~OnCpu();
    OnCpu(const OnCpu&) = delete;
    OnCpu& operator=(const OnCpu&) = delete;

private:
    bool acquired_;
};

// Memory below 4 GiB (never freed): host thread stacks, the bus arena. `align` is a power of two.
void* low_memory_alloc(size_t size, size_t align);

// The CPU's clock: its cycle counter, which the execution profile reports, runs at this rate.
constexpr uint64_t kCpuClockHz = 360000000;
// Cycles of that clock in `ns` nanoseconds of host time; exact for every 64-bit input (the
// product is taken in 128 bits, so years of uptime never overflow).
uint64_t cpu_cycles(uint64_t ns);

// True while the host has more threads to run than CPUs (its load above its CPU count, or a
// thread waiting for the CPU lately lost its host CPU for long): then host threads that wait
// for something soon to come sleep at once rather than watch for it.
bool host_overloaded();

// A model has taken work that it answers on its interrupt line by `at_ns` on the clock (a core's
// computation, about as long as the last one took). A thread that starts waiting for the CPU
// before then, with the CPU idle, watches for the answer until a little past that time, also on
// an overloaded host, instead of sleeping at once: the answer then reaches it with no host wake.
// Capped at kAnswerWatchMaxNs from the wait's start; a later call replaces the time.
void answer_expected_at(uint64_t at_ns);
constexpr uint64_t kAnswerWatchMaxNs = 300'000;

// The CPU's progress, for a device model's host thread that must not run ahead of a CPU that
// the host starves (a busy host leaves the firmware's threads behind the clock, as the chip's
// CPU never is): a mark that moves each time the CPU goes idle, every ready thread having run.
// caught_up(mark) is true while the CPU is idle (also before the kernel runs) or once it has
// been idle since `mark` was taken.
uint64_t idle_mark();
bool caught_up(uint64_t mark);

// The kernel's state in one line, for a fault's diagnosis on the host side (the watchdog model
// prints it when it fires): the CPU's holder or idle, an interrupt under way (for how long, with
// how many handlers run) or pending, the tick count beside the clock's, the next timer, the ready
// threads and the waits with time-outs already due. Reads the state as it stands when the lock
// cannot be had.
void kernel_state_line(char* out, size_t size);

}  // namespace sim::cpu
