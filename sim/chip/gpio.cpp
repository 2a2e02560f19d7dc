// Model of the four GPIO controllers (PL061-style, eight pins each, at 0x41100000 + group ×
// 0x1000) and of the GPIO status word at 0x41015120 that gathers their masked interrupt status.
// A group with a pending unmasked pin holds GP interrupt line group + 3 up.

#include <array>
#include <functional>
#include <mutex>

#include "sim_bus.h"
#include "sim_chip.h"
#include "sim_intc.h"

namespace sim::chip {

namespace {

// Firmware register writes and outside pin levels both end up in one shared Group array, where a
// pin's effective level decides which interrupts are pending. A change follows one path: note the
// levels before it, alter the state, let edge() compare old with new, and set the group's
// interrupt line, all under the Gpio mutex. Once that is released, a register write reports
// changed outputs to the watchers, and either source then calls intc_deliver().
constexpr uint32_t kBase = 0x41100000;
constexpr unsigned kGroups = 4;
constexpr unsigned kGpLineIo0 = 3;

struct Group {
    uint8_t out = 0;       // data written
    uint8_t in = 0;        // levels driven from outside
    uint8_t dir = 0, is = 0, ibe = 0, iev = 0, ie = 0;
    uint8_t ris = 0;       // edge-detected and level interrupts
    // Direction picks the source bit by bit: with out 0x0F, in 0xF0 and dir 0x3C, the result is
    // 0x0C | 0xC0 = 0xCC.
    uint8_t pins() const { return uint8_t((out & dir) | (in & ~dir)); }
    // Level-sensed pins are pending while their level matches the event.
    void level_sense() {
        // A bit is 1 where pin and iev agree, so iev 1 means pending while high and 0 pending
        // while low. Edge pins keep their latched ris bit.
        uint8_t match = uint8_t(~(pins() ^ iev));
        ris = uint8_t((ris & ~is) | (match & is));
    }
    // Needs the levels from before the change. ibe takes either edge and overrides iev; otherwise
    // iev 1 takes rising and 0 falling. Going from 0x00 to 0x05 with iev 0x04 and ibe 0 latches
    // only 0x04.
    void edge(uint8_t before) {
        uint8_t after = pins();
        uint8_t changed = before ^ after;
        uint8_t rising = changed & after;
        uint8_t hit = uint8_t((changed & ibe) | (rising & iev & ~ibe) | (changed & ~after & ~iev & ~ibe));
        ris |= uint8_t(hit & ~is);
        level_sense();
    }
    // ris latches even while ie masks the pin, so enabling it later raises the line for an edge
    // already seen.
    uint8_t mis() const { return ris & ie; }
};

struct Gpio {
    std::mutex mu;
    std::array<Group, kGroups> groups;
    uint32_t status() const {
        uint32_t s = 0;
        // Each group fills one byte: pin 10 is group 1, bit 2, and shows as bit 10.
        for (unsigned g = 0; g < kGroups; ++g) s |= uint32_t(groups[g].mis()) << (g * 8);
        return s;
    }
    // Caller holds mu.
    void update_line(unsigned g) { intc_set_level(Intc::Gp, kGpLineIo0 + g, groups[g].mis() != 0); }
};

Gpio& gpio() {
    static auto* m = new Gpio();   // never destroyed: host threads reach it until the end
    return *m;
}

// Watchers of output pins, called outside the model's lock with the pin's new level.
struct Watchers {
    std::mutex mu;
    std::array<std::function<void(bool)>, kGroups * 8> of_pin;
};

Watchers& watchers() {
    static auto* w = new Watchers();
    return *w;
}

// Masking with dir leaves out input pins, but a pin just turned into an output is reported if its
// level moved. Watchers run with w.mu held, so one must not call gpio_watch.
void notify(unsigned g, uint8_t before, uint8_t after, uint8_t dir) {
    const uint8_t changed = uint8_t((before ^ after) & dir);
    if (!changed) return;
    Watchers& w = watchers();
    std::lock_guard<std::mutex> lk(w.mu);
    for (unsigned bit = 0; bit < 8; ++bit)
        if ((changed >> bit) & 1u && w.of_pin[g * 8 + bit]) w.of_pin[g * 8 + bit]((after >> bit) & 1u);
}

class GroupBlock final : public sim::bus::Device {
public:
    explicit GroupBlock(unsigned g) : g_(g) {}
    uint32_t read32(uint32_t off) override {
        Gpio& m = gpio();
        std::lock_guard<std::mutex> lk(m.mu);
        const Group& r = m.groups[g_];
        // Address bits 2 to 9 select the pins: offset 0x010 gives mask 0x04 and reads pin 2 alone,
        // 0x3FC reads all eight.
        if (off < 0x400) return r.pins() & ((off >> 2) & 0xFFu);
        switch (off) {
        case 0x400: return r.dir;
        case 0x404: return r.is;
        case 0x408: return r.ibe;
        case 0x40C: return r.iev;
        case 0x410: return r.ie;
        case 0x414: return r.ris;
        case 0x418: return r.mis();
        default: return 0;
        }
    }
    void write32(uint32_t off, uint32_t value) override {
        Gpio& m = gpio();
        uint8_t before, after, dir;
        {
            std::lock_guard<std::mutex> lk(m.mu);
            Group& r = m.groups[g_];
            before = r.pins();
            uint8_t v = uint8_t(value);
            if (off < 0x400) {
                // Pins outside the address mask keep their output, so one pin can be set without a
                // read first.
                uint8_t mask = uint8_t(off >> 2);
                r.out = uint8_t((r.out & ~mask) | (v & mask));
            } else {
                switch (off) {
                case 0x400: r.dir = v; break;
                case 0x404: r.is = v; break;
                case 0x408: r.ibe = v; break;
                case 0x40C: r.iev = v; break;
                case 0x410: r.ie = v; break;
                // Clearing lasts only for edge pins; edge() below sets a level pin again while its
                // level still matches.
                case 0x41C: r.ris &= uint8_t(~v); break;
                default: break;
                }
            }
            // Runs after any register write, since a new dir can move a pin's level and a new is
            // or iev can change what is pending.
            r.edge(before);
            m.update_line(g_);
            after = r.pins();
            dir = r.dir;
        }
        notify(g_, before, after, dir);
        intc_deliver();
    }

private:
    unsigned g_;
};

class StatusWord final : public sim::bus::Device {
public:
    uint32_t read32(uint32_t) override {
        Gpio& m = gpio();
        std::lock_guard<std::mutex> lk(m.mu);
        return m.status();
    }
    void write32(uint32_t, uint32_t) override {}
};

}  // namespace

void gpio_drive(unsigned pin, bool level) {
    Gpio& m = gpio();
    {
        std::lock_guard<std::mutex> lk(m.mu);
        Group& r = m.groups[(pin / 8) % kGroups];
        uint8_t before = r.pins();
        uint8_t bit = uint8_t(1u << (pin % 8));
        // Kept even while the pin is an output; the level then takes effect when dir makes it an
        // input.
        r.in = level ? uint8_t(r.in | bit) : uint8_t(r.in & ~bit);
        r.edge(before);
        m.update_line(pin / 8 % kGroups);
    }
    intc_deliver();
}

bool gpio_level(unsigned pin) {
    Gpio& m = gpio();
    std::lock_guard<std::mutex> lk(m.mu);
    return (m.groups[(pin / 8) % kGroups].pins() >> (pin % 8)) & 1u;
}

void gpio_watch(unsigned pin, std::function<void(bool)> watcher) {
    Watchers& w = watchers();
    std::lock_guard<std::mutex> lk(w.mu);
    // Replaces any earlier watcher of the pin; an empty function removes it. The current level is
    // not reported.
    w.of_pin[pin % w.of_pin.size()] = std::move(watcher);
}

bool gpio_is_output(unsigned pin) {
    Gpio& m = gpio();
    std::lock_guard<std::mutex> lk(m.mu);
    return (m.groups[(pin / 8) % kGroups].dir >> (pin % 8)) & 1u;
}

bool gpio_interrupt_enabled(unsigned pin) {
    Gpio& m = gpio();
    std::lock_guard<std::mutex> lk(m.mu);
    return (m.groups[(pin / 8) % kGroups].ie >> (pin % 8)) & 1u;
}

void gpio_install() {
    static std::array<GroupBlock, kGroups> blocks{GroupBlock(0), GroupBlock(1), GroupBlock(2), GroupBlock(3)};
    static StatusWord status;
    for (unsigned g = 0; g < kGroups; ++g) sim::bus::map(kBase + g * 0x1000, 0x1000, &blocks[g], "GPIO");
    sim::bus::map(0x41015120, 4, &status, "GPIO interrupt status");
}

}  // namespace sim::chip
