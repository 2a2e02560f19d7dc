// Model of the three interrupt controllers: the VIC at 0x4103C000 and, cascaded into it, the
// peripheral controller at 0x41015034 (VIC line 12) and the GP controller at 0x41015070 (VIC
// line 9). One lock guards all three so that a change ripples up the cascade at once; the CPU
// is signalled after the lock is released (an idle CPU runs the handler on the caller's thread).

#include <array>
#include <cstdio>
#include <functional>
#include <mutex>

#include "chip_bus.h"
#include "sim_bus.h"
#include "sim_cpu.h"
#include "sim_intc.h"
#include "sim_irq.h"

namespace sim::chip {

namespace {

constexpr unsigned kVicLineGp = 9;
constexpr unsigned kVicLinePeripheral = 12;

// Offsets of the one-bit-per-line registers within a controller's block.
struct Layout {
    uint32_t mask, unmask, clear, mode, pending;
};

struct Controller {
    Layout at;
    uint32_t level = 0;    // lines held up by their devices
    uint32_t latch = 0;    // pulses not yet cleared
    uint32_t enable = 0;   // unmasked lines
    uint32_t mode = 0;     // held for the firmware; every line is an IRQ line here
    uint32_t pending() const { return level | latch; }
    bool output() const { return (pending() & enable) != 0; }

    bool read(uint32_t off, uint32_t& v) const {
        if (off == at.mask) v = ~enable;
        else if (off == at.unmask) v = enable;
        else if (off == at.clear) v = 0;
        else if (off == at.mode) v = mode;
        else if (off == at.pending) v = pending();
        else return false;
        return true;
    }
    bool write(uint32_t off, uint32_t v) {
        if (off == at.mask) enable &= ~v;
        else if (off == at.unmask) enable |= v;
        else if (off == at.clear) latch &= ~v;
        else if (off == at.mode) mode = v;
        else if (off != at.pending) return false;
        return true;
    }
};

struct Chip {
    std::mutex mu;
    Controller vic{{0x0C, 0x10, 0x18, 0x14, 0x1C}};
    Controller peripheral{{0x00, 0x04, 0x08, 0x0C, 0x10}};
    Controller gp{{0x00, 0x04, 0x08, 0x0C, 0x10}};
    uint32_t vic_control = 0;
    uint32_t vic_next_vector = 0;           // written to +0x04, bound by +0x08
    std::array<uint32_t, 32> vectors{};     // per VIC line, 0 = none

    Controller& of(Intc c) {
        switch (c) {
        case Intc::Vic: return vic;
        case Intc::Peripheral: return peripheral;
        case Intc::Gp: return gp;
        }
        return vic;
    }
    // The cascaded controllers drive their VIC lines. Caller holds mu.
    void cascade() {
        auto set = [&](unsigned line, bool up) {
            vic.level = up ? vic.level | (1u << line) : vic.level & ~(1u << line);
        };
        set(kVicLinePeripheral, peripheral.output());
        set(kVicLineGp, gp.output());
    }
    uint32_t active_vic_lines() const { return vic.pending() & vic.enable; }
};

// Models live as long as the process: host threads reach them until the very end.
Chip& chip() {
    static auto* c = new Chip();
    return *c;
}

class ControllerBlock : public sim::bus::Device {
public:
    explicit ControllerBlock(Intc which) : which_(which) {}
    uint32_t read32(uint32_t offset) override {
        Chip& c = chip();
        std::lock_guard<std::mutex> g(c.mu);
        uint32_t v = 0;
        if (!c.of(which_).read(offset, v)) v = read_extra(c, offset);
        return v;
    }
    void write32(uint32_t offset, uint32_t value) override {
        Chip& c = chip();
        {
            std::lock_guard<std::mutex> g(c.mu);
            if (!c.of(which_).write(offset, value)) write_extra(c, offset, value);
            c.cascade();
        }
        intc_deliver();
    }

protected:
    virtual uint32_t read_extra(Chip&, uint32_t) { return 0; }
    virtual void write_extra(Chip&, uint32_t, uint32_t) {}

private:
    Intc which_;
};

// The VIC adds its control register and the vector registers: +0x04 takes the vector address to
// bind and reads back the vector of the line being served, +0x08 binds it to line (value & 31)
// when bit 31 is set.
class VicBlock final : public ControllerBlock {
public:
    VicBlock() : ControllerBlock(Intc::Vic) {}

private:
    uint32_t read_extra(Chip& c, uint32_t offset) override {
        if (offset == 0x00) return c.vic_control;
        if (offset == 0x04) {
            uint32_t active = c.active_vic_lines();
            return active ? c.vectors[__builtin_ctz(active)] : 0;
        }
        return 0;
    }
    void write_extra(Chip& c, uint32_t offset, uint32_t value) override {
        if (offset == 0x00) c.vic_control = value;
        else if (offset == 0x04) c.vic_next_vector = value;
        else if (offset == 0x08 && (value & 0x80000000u)) c.vectors[value & 31u] = c.vic_next_vector;
    }
};

// The CPU's IRQ entry with vectored interrupts: it takes the vector of the lowest pending
// unmasked VIC line and runs it. With no such line left it lowers the CPU's source; that is
// done under the lock, so a line raised afterwards signals the CPU again.
void vic_irq_entry() {
    Chip& c = chip();
    uint32_t vector;
    unsigned line;
    {
        std::lock_guard<std::mutex> g(c.mu);
        uint32_t active = c.active_vic_lines();
        if (!active) {
            sim::cpu::irq_lower(sim::cpu::kIrqSourceVic);
            return;
        }
        line = unsigned(__builtin_ctz(active));
        vector = c.vectors[line];
    }
    if (!vector) {
        char msg[80];
        std::snprintf(msg, sizeof msg, "vic: interrupt on line %u, which has no vector", line);
        sim::bus::fatal(msg);
    }
    reinterpret_cast<void (*)()>(bus_ptr(vector))();
}

// Level probes of peripheral lines; probe_mu keeps one re-evaluation at a time so that a stale
// level never overwrites a newer one.
std::mutex probe_mu;
auto& probes = *new std::array<std::function<bool()>, 32>();

}  // namespace

void intc_set_level(Intc controller, unsigned line, bool level) {
    Chip& c = chip();
    std::lock_guard<std::mutex> g(c.mu);
    Controller& ctl = c.of(controller);
    ctl.level = level ? ctl.level | (1u << line) : ctl.level & ~(1u << line);
    c.cascade();
}

void intc_pulse(Intc controller, unsigned line) {
    Chip& c = chip();
    std::lock_guard<std::mutex> g(c.mu);
    c.of(controller).latch |= 1u << line;
    c.cascade();
}

void intc_deliver() {
    Chip& c = chip();
    bool up;
    {
        std::lock_guard<std::mutex> g(c.mu);
        up = c.active_vic_lines() != 0;
    }
    if (up) sim::cpu::irq_raise(sim::cpu::kIrqSourceVic);
}

void intc_peripheral_line(unsigned line, bool level) {
    intc_set_level(Intc::Peripheral, line, level);
    intc_deliver();
}

uint32_t intc_pending(Intc controller) {
    Chip& c = chip();
    std::lock_guard<std::mutex> g(c.mu);
    return c.of(controller).pending();
}

uint32_t intc_enabled(Intc controller) {
    Chip& c = chip();
    std::lock_guard<std::mutex> g(c.mu);
    return c.of(controller).enable;
}

}  // namespace sim::chip

namespace sim::irq {

void line_attach(unsigned line, std::function<bool()> level) {
    {
        std::lock_guard<std::mutex> g(sim::chip::probe_mu);
        sim::chip::probes.at(line) = std::move(level);
    }
    line_changed();
}

void line_detach(unsigned line) {
    {
        std::lock_guard<std::mutex> g(sim::chip::probe_mu);
        sim::chip::probes.at(line) = nullptr;
    }
    sim::chip::intc_set_level(sim::chip::Intc::Peripheral, line, false);
}

void line_changed() {
    {
        std::lock_guard<std::mutex> g(sim::chip::probe_mu);
        for (unsigned line = 0; line < sim::chip::probes.size(); ++line)
            if (sim::chip::probes[line])
                sim::chip::intc_set_level(sim::chip::Intc::Peripheral, line, sim::chip::probes[line]());
    }
    sim::chip::intc_deliver();
}

}  // namespace sim::irq

namespace sim::chip {

void intc_install() {
    static VicBlock vic;
    static ControllerBlock peripheral(Intc::Peripheral);
    static ControllerBlock gp(Intc::Gp);
    sim::bus::map(0x4103C000, 0x20, &vic, "VIC");
    sim::bus::map(0x41015034, 0x14, &peripheral, "peripheral interrupt controller");
    sim::bus::map(0x41015070, 0x14, &gp, "GP interrupt controller");
    sim::cpu::irq_bind(sim::cpu::kIrqSourceVic, vic_irq_entry);
}

}  // namespace sim::chip
