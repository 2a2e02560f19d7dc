// The peripheral interrupt lines: their levels and the sink they end at.

#include <mutex>

#include "sim_bus.h"
#include "sim_lines.h"

namespace sim::chip {

namespace {

struct Lines {
    std::mutex mu;
    uint32_t levels = 0;
    PeripheralLineSink sink = nullptr;
};

Lines& lines() {
    static Lines l;
    return l;
}

}  // namespace

void peripheral_line_sink_set(PeripheralLineSink sink) {
    Lines& l = lines();
    uint32_t high;
    {
        std::lock_guard<std::mutex> g(l.mu);
        l.sink = sink;
        high = l.levels;
    }
    if (!sink) return;
    for (unsigned line = 0; line < kPeripheralLineCount; ++line)
        if (high & (1u << line)) sink(line, true);
}

void peripheral_line_set(unsigned line, bool level) {
    if (line >= kPeripheralLineCount) sim::bus::fatal("peripheral line out of range");
    Lines& l = lines();
    // The sink runs without the lock: it may run a handler at once, which reaches other models
    // whose lines are being driven on other threads. A line's own changes arrive in order
    // because its model drives it through one LineDriver.
    PeripheralLineSink sink;
    {
        std::lock_guard<std::mutex> g(l.mu);
        uint32_t bit = 1u << line;
        if (bool(l.levels & bit) == level) return;
        l.levels = level ? (l.levels | bit) : (l.levels & ~bit);
        sink = l.sink;
    }
    if (sink) sink(line, level);
}

bool peripheral_line_level(unsigned line) {
    Lines& l = lines();
    std::lock_guard<std::mutex> g(l.mu);
    return line < kPeripheralLineCount && (l.levels & (1u << line));
}

}  // namespace sim::chip
