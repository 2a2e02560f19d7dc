#include "j2735/j2735_common.h"

#include <cstring>

#include "wave/port/linux_malloc.h"

namespace {
constexpr const char* kSource = "j2735_mem.c";
// The allocator keeps the low 32 bits of a size; larger requests are refused here rather
// than silently shortened.
constexpr size_t kLargest = INT32_MAX;

// Clears n bytes. Most converter parts are small: from 8 to 64 bytes two fixed-size stores that
// may overlap in the middle do it in place of a library call.
inline void clear(unsigned char* p, size_t n) {
    if (n >= 8 && n <= 16) {
        std::memset(p, 0, 8);
        std::memset(p + n - 8, 0, 8);
    } else if (n > 16 && n <= 32) {
        std::memset(p, 0, 16);
        std::memset(p + n - 16, 0, 16);
    } else if (n > 32 && n <= 64) {
        std::memset(p, 0, 32);
        std::memset(p + n - 32, 0, 32);
    } else {
        std::memset(p, 0, n);
    }
}
}  // namespace

extern "C" {

void* tx_alloc(size_t nmemb, size_t size) {
    // nmemb·size above kLargest (or past size_t) is refused; a product, not a division.
    size_t bytes = 0;
    if (__builtin_mul_overflow(nmemb, size, &bytes) || bytes > kLargest) return nullptr;
    void* block = __linux_malloc(static_cast<int64_t>(bytes), "linux_malloc", kSource, 30);
    if (block) clear(static_cast<unsigned char*>(block), bytes);
    return block;
}

void* tx_alloc_M(size_t size) {
    if (size > kLargest) return nullptr;
    return __linux_malloc(static_cast<int64_t>(size), "linux_malloc", kSource, 30);
}

void tx_freemem(void* ptr) {
    if (ptr) __linux_free(ptr, "linux_free", kSource, 35);
}

void* tx_realloc(void* ptr, size_t size) {
    if (size > kLargest) return nullptr;
    return linux_realloc(ptr, static_cast<int32_t>(size));
}

}  // extern "C"
