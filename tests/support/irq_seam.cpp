// Interrupt seam for driver tests until the interrupt controller driver is linked in: the
// peripheral lines of the device models end at CPU interrupt source 3, whose entry calls the
// handler bound to each raised line, lowest line first.

#include <array>
#include <atomic>

#include "sim_cpu.h"
#include "sim_lines.h"
#include "tarvel/irqbind/irq_bind.h"

namespace {

constexpr unsigned kSource = 3;  // 2 carries the stand-in peripheral lines of the UARTs

struct Binding {
    irq_handler_t handler = nullptr;
    void* dev = nullptr;
};

std::array<Binding, sim::chip::kPeripheralLineCount> bindings;
std::atomic<uint32_t> raised{0};

void line_changed(unsigned line, bool level) {
    if (level) {
        raised.fetch_or(1u << line);
        sim::cpu::irq_raise(kSource);
    } else {
        raised.fetch_and(~(1u << line));
    }
}

void entry() {
    sim::cpu::irq_lower(kSource);
    uint32_t lines = raised.load();
    for (unsigned line = 0; line < sim::chip::kPeripheralLineCount; ++line)
        if ((lines & (1u << line)) && (raised.load() & (1u << line)) && bindings[line].handler)
            bindings[line].handler(line, bindings[line].dev);
    if (raised.load()) sim::cpu::irq_raise(kSource);
}

}  // namespace

int tarvel_bind_peripheral_isr(unsigned int line, irq_handler_t handler, void* dev) {
    if (line >= sim::chip::kPeripheralLineCount) return -1;
    if (bindings[line].handler) return -2;
    static bool connected = false;
    if (!connected) {
        connected = true;
        sim::cpu::irq_bind(kSource, entry);
        sim::chip::peripheral_line_sink_set(line_changed);
    }
    bindings[line] = {handler, dev};
    return 0;
}
