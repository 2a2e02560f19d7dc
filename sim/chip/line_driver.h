// Drives one line of the peripheral interrupt controller from a model's state (sim/chip only).
//
// Raising a line can run the handler at once on the calling thread (when the CPU is idle), and
// the handler reads the model's registers: a model therefore never drives its line while it
// holds its own lock. `update` takes the level from a probe that locks the model briefly, and
// holds a recursive lock of its own so that the updates of one line stay in order, also when
// the handler run from inside it updates the line again.
#pragma once

#include <mutex>

#include "sim_intc.h"

namespace sim::chip {

class LineDriver {
public:
    explicit LineDriver(unsigned line) : line_(line) {}

    template <typename Probe>
    void update(Probe&& level) {
        std::lock_guard<std::recursive_mutex> g(mu_);
        intc_peripheral_line(line_, level());
    }

private:
    unsigned line_;
    std::recursive_mutex mu_;
};

}  // namespace sim::chip
