// Comparison of authentication tags in time independent of where they differ.
#pragma once

#include <cstddef>

// 1 when the `size` bytes at a and b are equal.
int crypto_tag_equal(const void* a, const void* b, size_t size);
