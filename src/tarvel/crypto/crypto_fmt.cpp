/*
 * Converts by shifts rather than by copying memory, so the result does not depend on the host's
 * byte order.
 */
#include "tarvel/crypto/crypto_fmt.h"

void fmt_i2osp(const uint32_t* input, uint8_t* output_ptr, size_t u32_len) {
    for (size_t i = 0; i < u32_len; ++i) {
        // Words {2, 1} come out as 00 00 00 01 00 00 00 02.
        const uint32_t word = input[u32_len - 1 - i];
        for (unsigned b = 0; b < 4; ++b) output_ptr[4 * i + b] = static_cast<uint8_t>(word >> (24 - 8 * b));
    }
}

void fmt_os2ip(const uint8_t* input_ptr, uint32_t* output, size_t u32_len) {
    for (size_t i = 0; i < u32_len; ++i) {
        uint32_t word = 0;
        for (unsigned b = 0; b < 4; ++b) word = (word << 8) | input_ptr[4 * i + b];
        output[u32_len - 1 - i] = word;
    }
}
