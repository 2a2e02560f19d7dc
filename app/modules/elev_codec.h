// The two-octet elevation code of SAE J2735 (10 cm steps: 0x0000-0xEFFF for 0 to +6143.9 m,
// 0xF001-0xFFFF for -409.5 to -0.1 m, 0xF000 unknown) and back.
#pragma once

#include <cstdint>

constexpr int32_t kElevationUnknown = -4096;   // what the unknown code decodes to
constexpr uint16_t kElevationUnknownCode = 0xF000;

// -4,095 to 61,439 give their low 16 bits; anything else the unknown code.
uint16_t elev_encode(int32_t elevation);
// Codes below 0xF000 unchanged, above it code - 65,536; the unknown code -4,096.
int32_t elev_decode(uint16_t code);
