// The I2S transmitter's model as tests see it (sim/ only).
#pragma once

#include <cstdint>
#include <vector>

namespace sim::chip {

// The bytes the left or right FIFO has taken since the last call.
std::vector<uint8_t> i2s_take_samples(bool left);

// While held, the FIFOs take nothing: a playback stays in progress.
void i2s_hold(bool held);

}  // namespace sim::chip
