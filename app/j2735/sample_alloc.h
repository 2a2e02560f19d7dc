// What the demonstration members' units share: zeroed blocks from the tracked allocator, each
// tagged with the member's unit, and the texts of the samples.
#pragma once

#include <cstddef>

namespace j2735_demo {

// count x size zeroed bytes from the tracked allocator, tagged with unit; null without writing
// when the allocator fails or the test seam says so.
void* sample_calloc(size_t count, size_t size, const char* unit);

// Test seam: the n-th member allocation from now fails (0: none).
void sample_alloc_fail_at(unsigned n);

// A text into a zeroed field of size bytes, cut to leave its zero byte.
void sample_text(char* field, size_t size, const char* text);

}  // namespace j2735_demo
