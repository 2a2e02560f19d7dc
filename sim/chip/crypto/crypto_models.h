// Models of the chip's crypto blocks: the random-number generator (RNGDATA 0x41016200, RNGCSR
// 0x41016278, TAICSR 0x41016380) and the hash engine (0x41017000, layout in hash_model.cpp).
#pragma once

#include <cstdint>

namespace sim::crypto {

// Map the blocks (once).
void rng_start();
void hash_engine_start();

// For tests: raise or clear the generator's error flag (RNGCSR bit 23); RNGDATA reads so far.
void rng_set_error(bool on);
uint64_t rng_data_reads();

}  // namespace sim::crypto
