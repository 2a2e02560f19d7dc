// The elliptic-curve cores' program, loaded unchanged into each core at start-up.
#pragma once

#include <array>
#include <cstdint>

extern const std::array<uint32_t, 396> T5200_LIB;
