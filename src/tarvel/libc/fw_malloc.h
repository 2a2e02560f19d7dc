// The firmware's heap: the C library's allocator over the arena that _sbrk_r grows (heap.h),
// under the heap lock, so its figures and its checks (no allocation from a timer or a handler,
// exhaustion fatal) are the unit's own. The functions live in namespace fw, like the other
// names the host C library defines: LibTomCrypt, libcli and libgps keep the host's heap, and
// whatever they allocate is freed with the host's free.
//
// C++ objects of the firmware go to the same heap through fw::make_unique (a new expression
// would reach the host's operator new, which the whole process shares).
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace fw {

void* malloc(size_t size);
void* calloc(size_t count, size_t size);
void* realloc(void* ptr, size_t size);
void free(void* ptr);

// The allocator's figures, in mallinfo's terms: arena (bytes taken from the break), ordblks
// (free chunks), usmblks (the most ever allocated), uordblks (allocated), fordblks (free),
// keepcost (the free space at the break); the others are always 0 here.
struct heap_figures {
    int arena, ordblks, smblks, hblks, hblkhd, usmblks, fsmblks, uordblks, fordblks, keepcost;
};
heap_figures mallinfo();

template <typename T>
struct heap_delete {
    void operator()(T* p) const {
        if (!p) return;
        p->~T();
        fw::free(p);
    }
};

template <typename T>
struct heap_delete<T[]> {
    void operator()(T* p) const { fw::free(p); }
};

template <typename T>
using unique_ptr = std::unique_ptr<T, heap_delete<T>>;

// An object on the firmware's heap (never null: exhaustion is fatal in _sbrk_r).
template <typename T, typename... Args>
    requires(!std::is_array_v<T>)
unique_ptr<T> make_unique(Args&&... args) {
    void* p = fw::malloc(sizeof(T));
    static_assert(alignof(T) <= 16, "the heap aligns to 16 bytes");
    return unique_ptr<T>(::new (p) T(std::forward<Args>(args)...));
}

// An array of `count` value-initialised elements (trivial types only: nothing to destroy).
template <typename T>
    requires(std::is_unbounded_array_v<T> && std::is_trivially_destructible_v<std::remove_extent_t<T>>)
unique_ptr<T> make_unique(size_t count) {
    using E = std::remove_extent_t<T>;
    static_assert(alignof(E) <= 16, "the heap aligns to 16 bytes");
    return unique_ptr<T>(static_cast<E*>(fw::calloc(count ? count : 1, sizeof(E))));
}

}  // namespace fw
