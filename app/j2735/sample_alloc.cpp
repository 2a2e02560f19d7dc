/*
 * Supplies the samples with zeroed, unit-tagged blocks and zero-padded texts. A shared atomic
 * countdown, set by sample_alloc_fail_at, is used up by the calls to sample_calloc, so that a
 * chosen allocation returns null.
 */
#include "app/j2735/sample_alloc.h"

#include <atomic>
#include <cstdint>
#include <cstring>

#include "wave/port/linux_malloc.h"

namespace j2735_demo {

namespace {

std::atomic<unsigned> fail_countdown{0};

}  // namespace

void* sample_calloc(size_t count, size_t size, const char* unit) {
    unsigned n = fail_countdown.load();
    // Each call takes one count, retrying if another thread changed it. With 3 set, two calls
    // proceed and the third finds n at 1 and fails; at 0 nothing is counted.
    while (n != 0 && !fail_countdown.compare_exchange_weak(n, n - 1)) {
    }
    if (n == 1) return nullptr;
    // Dividing avoids overflow in the product, which is limited to INT32_MAX bytes.
    if (size != 0 && count > INT32_MAX / size) return nullptr;
    const size_t bytes = count * size;
    void* block = __linux_malloc(static_cast<int64_t>(bytes), "linux_malloc", unit, 30);
    if (block) std::memset(block, 0, bytes);
    return block;
}

void sample_alloc_fail_at(unsigned n) { fail_countdown = n; }

void sample_text(char* field, size_t size, const char* text) {
    std::memset(field, 0, size);
    // The last byte stays zero from the memset; size must be at least 1.
    std::strncpy(field, text, size - 1);
}

}  // namespace j2735_demo
