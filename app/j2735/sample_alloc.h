// What the members' units share: zeroed blocks from the tracked allocator, each tagged with the
// member's unit, and the texts of the samples.
#pragma once

#include <cstdint>
#include <cstring>

#include "wave/port/linux_malloc.h"

namespace j2735_demo {

inline void* sample_calloc(size_t count, size_t size, const char* unit) {
    if (size != 0 && count > INT32_MAX / size) return nullptr;
    size_t bytes = count * size;
    void* block = __linux_malloc(static_cast<int64_t>(bytes), "linux_malloc", unit, 30);
    if (block) std::memset(block, 0, bytes);
    return block;
}

// A text into a zeroed field of size bytes, cut to leave its zero byte.
inline void sample_text(char* field, size_t size, const char* text) {
    std::memset(field, 0, size);
    std::strncpy(field, text, size - 1);
}

}  // namespace j2735_demo
