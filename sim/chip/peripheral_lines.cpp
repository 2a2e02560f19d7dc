// A plain dispatcher for the peripheral interrupt lines: one CPU interrupt source, raised while
// a bound line's level probe reads high; the entry runs each raised line's handler, lowest line
// first. It stands in (weak) until the interrupt controllers' own models and binding are linked.

#include <array>
#include <functional>
#include <mutex>

#include "sim_bus.h"
#include "sim_cpu.h"
#include "sim_irq.h"

namespace {

typedef int (*line_handler_t)(unsigned line, void* dev);

struct Line {
    std::function<bool()> level;
    line_handler_t handler = nullptr;
    void* dev = nullptr;
};

constexpr unsigned kLines = 32;

std::mutex& lines_mutex() {
    static std::mutex m;
    return m;
}

std::array<Line, kLines>& lines() {
    static std::array<Line, kLines> l;
    return l;
}

Line line_copy(unsigned n) {
    std::lock_guard<std::mutex> g(lines_mutex());
    return lines()[n];
}

bool any_high() {
    for (unsigned n = 0; n < kLines; n++) {
        Line l = line_copy(n);
        if (l.handler && l.level && l.level()) return true;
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
    for (unsigned n = 0; n < kLines; n++) {
        Line l = line_copy(n);
        if (l.handler && l.level && l.level()) l.handler(n, l.dev);
    }
    settle();
}

void bind_cpu() {
    static std::once_flag once;
    std::call_once(once, [] { sim::cpu::irq_bind(sim::irq::kCpuSource, cpu_entry); });
}

}  // namespace

__attribute__((weak)) int tarvel_bind_peripheral_isr(unsigned line, line_handler_t handler, void* dev) {
    if (line >= kLines) return -1;
    bind_cpu();
    {
        std::lock_guard<std::mutex> g(lines_mutex());
        if (lines()[line].handler) return -2;
        lines()[line].handler = handler;
        lines()[line].dev = dev;
    }
    settle();
    return 0;
}

namespace sim::irq {

__attribute__((weak)) void line_attach(unsigned line, std::function<bool()> level) {
    if (line >= kLines) sim::bus::fatal("peripheral interrupt line out of range");
    bind_cpu();
    {
        std::lock_guard<std::mutex> g(lines_mutex());
        lines()[line].level = std::move(level);
    }
    settle();
}

__attribute__((weak)) void line_detach(unsigned line) {
    if (line >= kLines) sim::bus::fatal("peripheral interrupt line out of range");
    {
        std::lock_guard<std::mutex> g(lines_mutex());
        lines()[line].level = nullptr;
    }
    settle();
}

__attribute__((weak)) void line_changed() { settle(); }

}  // namespace sim::irq
