// Driver of the chip's hardware random-number generator.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tarvel/platform/vltr_rc.h"

// Starts the generator once.
vltr_rc_t rng_hw_init();

// Fills `size` 32-bit words at `vector` (4-byte aligned). 1 when the generator flagged an error.
vltr_rc_t rng_hw_get(uint32_t* vector, size_t size);
