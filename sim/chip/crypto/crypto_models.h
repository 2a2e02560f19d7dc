// Models of the chip's crypto blocks: the random-number generator (RNGDATA 0x41016200, RNGCSR
// 0x41016278, TAICSR 0x41016380), the hash engine (0x41017000, layout in hash_model.cpp) and the
// three elliptic-curve cores (0x41080000, 0x410A0000, 0x410C0000; ecc_model.cpp).
#pragma once

#include <cstdint>

namespace sim::crypto {

// Map the blocks (once).
void rng_start();
void hash_engine_start();

// For tests: raise or clear the generator's error flag (RNGCSR bit 23); RNGDATA reads so far.
void rng_set_error(bool on);
uint64_t rng_data_reads();

// For tests: a faulty hash engine flags an error on every message until cleared.
void hash_engine_fault(bool on);

}  // namespace sim::crypto

namespace sim::crypto {

// The three elliptic-curve cores (map once).
void ecc_cores_start();

// For tests: a stalled core takes its start command but holds the result (and its interrupt)
// back until the stall ends; a core stalled for good never answers.
void ecc_core_stall(unsigned id, bool on);

struct EccCoreStats {
    uint64_t starts;
    uint64_t completions;
    uint32_t last_command;   // the last start command
    uint32_t last_word0;     // operand word 0 as it was at that start
};
EccCoreStats ecc_core_stats(unsigned id);

}  // namespace sim::crypto
