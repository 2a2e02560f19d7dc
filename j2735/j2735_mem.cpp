#include "j2735/j2735_common.h"

#include <cstring>

#include "wave/port/linux_malloc.h"

namespace {
constexpr const char* kSource = "j2735_mem.c";
// The allocator keeps the low 32 bits of a size; larger requests are refused here rather
// than silently shortened.
constexpr size_t kLargest = INT32_MAX;
}

extern "C" {

void* tx_alloc(size_t nmemb, size_t size) {
    if (size != 0 && nmemb > kLargest / size) return nullptr;
    size_t bytes = nmemb * size;
    void* block = __linux_malloc(static_cast<int64_t>(bytes), "linux_malloc", kSource, 30);
    if (block) std::memset(block, 0, bytes);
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
