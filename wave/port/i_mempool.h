// A first-fit allocator over a fixed static area of 512 KiB, for code that must not call the
// tracked allocator (the list library's kernel variant).
#pragma once

#include <cstddef>

void imempool_init();
void* i_alloc(size_t size);
int i_free(void* ptr);
void* i_calloc(size_t count, size_t size);
void* i_realloc(void* ptr, size_t size);

// Bytes of the area handed to the free list so far (the area grows, never shrinks).
size_t i_mempool_used();
