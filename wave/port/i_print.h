// A self-contained formatted-print engine (no heap, no host printf), and the small helpers
// beside it: sort, binary search and decimal parse.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

int i_snprintf(char* buffer, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
int i_vsnprintf(char* buffer, size_t size, const char* format, va_list args);

void i_qsort(void* base, size_t count, size_t size, int (*compare)(const void*, const void*));
void* i_bsearch(const void* key, const void* base, size_t count, size_t size, int (*compare)(const void*, const void*));
int64_t i_atoi(const char* text);
