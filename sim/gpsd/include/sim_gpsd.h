// Test view of the gpsd client's host half (sim/ and tests only).
#pragma once

#include <cstdint>

namespace sim::gpsd {

// Connection attempts made so far (successful or not).
uint64_t open_attempts();
// Sessions open now.
unsigned sessions_open();

}  // namespace sim::gpsd
