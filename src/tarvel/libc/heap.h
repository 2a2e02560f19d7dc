// The C library's heap: a break over the firmware's own arena in low memory, and its lock.
#pragma once

#include <cstddef>

namespace fw {
void* _sbrk_r(ptrdiff_t incr);
void __malloc_lock();
void __malloc_unlock();
}  // namespace fw

void malloc_lock_init();
size_t sbrk_size_get();
size_t sbrk_headroom_get();
void sbrk_peak_init();
size_t sbrk_peak_get();
