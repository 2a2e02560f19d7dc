// The peripheral lines' stand-in dispatcher: one CPU interrupt source, raised while any bound
// line's probe reads high. The CPU entry runs the handlers of the raised lines, lowest line
// first, and lowers the source once none is high; a level change that races with the entry is
// settled by reading the probes again after every raise or lower.
#include <array>
#include <mutex>

#include "chip_irq.h"
#include "sim_bus.h"
#include "sim_cpu.h"
#include "sim_irq.h"

namespace {

struct line_state {
    std::function<bool()> level;
    chip_irq_handler_t handler = nullptr;
    void* context = nullptr;
};

std::mutex lines_mutex;
std::array<line_state, CHIP_IRQ_LINE_COUNT> lines;

// A copy of one line, taken under the lock so probes and handlers run without it.
line_state line_copy(unsigned line) {
    std::lock_guard<std::mutex> lock(lines_mutex);
    return lines[line];
}

bool any_high() {
    for (unsigned line = 0; line < CHIP_IRQ_LINE_COUNT; ++line) {
        line_state s = line_copy(line);
        if (s.handler && s.level && s.level()) return true;
    }
    return false;
}

void settle() {
    for (;;) {
        bool high = any_high();
        if (high)
            sim::cpu::irq_raise(sim::irq::kCpuSource);
        else
            sim::cpu::irq_lower(sim::irq::kCpuSource);
        if (any_high() == high) return;
    }
}

void cpu_entry() {
    for (unsigned line = 0; line < CHIP_IRQ_LINE_COUNT; ++line) {
        line_state s = line_copy(line);
        if (s.handler && s.level && s.level()) s.handler(s.context);
    }
    settle();
}

void check_line(unsigned line) {
    if (line >= CHIP_IRQ_LINE_COUNT) sim::bus::fatal("peripheral interrupt line out of range");
}

std::once_flag bind_once;

void bind_cpu() {
    std::call_once(bind_once, [] { sim::cpu::irq_bind(sim::irq::kCpuSource, cpu_entry); });
}

}  // namespace

void chip_irq_bind(unsigned line, chip_irq_handler_t handler, void* context) {
    check_line(line);
    bind_cpu();
    {
        std::lock_guard<std::mutex> lock(lines_mutex);
        lines[line].handler = handler;
        lines[line].context = context;
    }
    settle();
}

void chip_irq_unbind(unsigned line) {
    check_line(line);
    {
        std::lock_guard<std::mutex> lock(lines_mutex);
        lines[line].handler = nullptr;
        lines[line].context = nullptr;
    }
    settle();
}

namespace sim::irq {

void line_attach(unsigned line, std::function<bool()> level) {
    check_line(line);
    bind_cpu();
    {
        std::lock_guard<std::mutex> lock(lines_mutex);
        lines[line].level = std::move(level);
    }
    settle();
}

void line_detach(unsigned line) {
    check_line(line);
    {
        std::lock_guard<std::mutex> lock(lines_mutex);
        lines[line].level = nullptr;
    }
    settle();
}

void line_changed() { settle(); }

}  // namespace sim::irq
