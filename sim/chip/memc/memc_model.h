// The external memory controller's register block: plain words that keep what the start-up
// writes (timing and enable settings have no effect on the host's memory).
#pragma once

#include <cstdint>

namespace sim::memc {

constexpr uint32_t kBase = 0x41016800;
constexpr uint32_t kBlockBytes = 0x100;

// Maps the block (once).
void memc_start();
// A register's current value, for tests.
uint32_t memc_register(uint32_t offset);

}  // namespace sim::memc
