// Word arrays (word 0 least significant) to and from big-endian octet strings.
#pragma once

#include <cstddef>
#include <cstdint>

void fmt_i2osp(const uint32_t* input, uint8_t* output_ptr, size_t u32_len);
void fmt_os2ip(const uint8_t* input_ptr, uint32_t* output, size_t u32_len);
