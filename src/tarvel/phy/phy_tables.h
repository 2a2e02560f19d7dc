// The PHY's constant tables.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace phy_tables {

// Bytes from a hex text, at compile time.
template <size_t N>
constexpr std::array<uint8_t, N> from_hex(std::string_view hex) {
    auto nibble = [](char c) { return uint8_t(c <= '9' ? c - '0' : c - 'a' + 10); };
    std::array<uint8_t, N> out{};
    for (size_t i = 0; i < N; ++i) out[i] = uint8_t(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
    return out;
}

struct reg_pair {
    uint32_t reg;
    uint32_t value;
};

// Values of registers 0..235 written at initialisation.
extern const std::array<uint8_t, 236> kDefaultRegs;
// The AGC look-up table, 256 16-bit entries as little-endian bytes.
extern const std::array<uint8_t, 512> kAgcLut;
extern const std::array<uint16_t, 3> kDsssPreFilter;
extern const std::array<reg_pair, 72> kChipRegs;
extern const std::array<reg_pair, 1> kChipExtRegs;
extern const std::array<reg_pair, 9> k5gRegs;
extern const std::array<uint8_t, 64> kPaprValues;

// The adjacent-channel table as runs of (first value, second value) × count, 256 entries.
struct adjacent_run {
    uint8_t first;
    uint8_t second;
    uint8_t count;
};
extern const std::array<adjacent_run, 39> kAdjacentRuns;

}  // namespace phy_tables
