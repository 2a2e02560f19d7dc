/*
 * Gathers the differences of all byte pairs in one accumulator without an early exit; a size of 0
 * counts as equal.
 */
#include "tarvel/crypto/crypto_tag.h"

int crypto_tag_equal(const void* a, const void* b, size_t size) {
    const volatile unsigned char* x = static_cast<const unsigned char*>(a);
    const volatile unsigned char* y = static_cast<const unsigned char*>(b);
    unsigned char diff = 0;
    for (size_t i = 0; i < size; ++i) diff |= x[i] ^ y[i];
    return diff == 0;
}
