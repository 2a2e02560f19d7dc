// The firmware's allocator over the heap arena: boundary-tagged chunks of 16-byte multiples,
// free chunks in lists by size class (first fit, split, merged with free neighbours at once),
// and the top: the free space up to the break, which grows through _sbrk_r in whole pages.
// Every call holds the heap lock, so a call from a timer or a handler is fatal there.
//
// In an AddressSanitizer build the allocator marks what the firmware may not touch: the top,
// free chunks (all but their list links) and the bytes after each block's requested size, with
// 16 more after every block, so overflows and uses after free are reported as on the host's
// heap. Blocks keep their bus addresses below 4 GiB either way; LeakSanitizer does not track them.
#include "tarvel/libc/fw_malloc.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "tarvel/libc/fw_libc.h"
#include "tarvel/libc/heap.h"
#include "tarvel/platform/bug.h"

#if defined(__SANITIZE_ADDRESS__)
#define FW_HEAP_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FW_HEAP_ASAN 1
#endif
#endif
#ifdef FW_HEAP_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace {

constexpr size_t kAlign = 16;
constexpr size_t kHeader = 16;
constexpr size_t kMinChunk = 32;   // a header and the two list links
constexpr size_t kPage = 4096;
#ifdef FW_HEAP_ASAN
constexpr size_t kRedzone = 16;
#else
constexpr size_t kRedzone = 0;
#endif
constexpr uint32_t kUsed = 1;
constexpr uint32_t kPrevUsed = 2;
constexpr uint32_t kFlags = kUsed | kPrevUsed;
constexpr uint32_t kMagic = 0x48454150;   // "HEAP" in a block in use

struct Chunk {
    uint32_t prev_size;   // the previous chunk's size, while that one is free
    uint32_t size_flags;
    uint32_t requested;   // in use: the size asked for
    uint32_t magic;
    // free: the list links, at the start of the payload
    Chunk* next;
    Chunk* prev;

    size_t size() const { return size_flags & ~kFlags; }
    bool used() const { return size_flags & kUsed; }
    bool prev_used() const { return size_flags & kPrevUsed; }
    unsigned char* base() { return reinterpret_cast<unsigned char*>(this); }
    void* payload() { return base() + kHeader; }
    Chunk* after() { return reinterpret_cast<Chunk*>(base() + size()); }
    Chunk* before() { return reinterpret_cast<Chunk*>(base() - prev_size); }
};

// Marks a range as off limits to the firmware (or open again) for AddressSanitizer.
void poison(void* p, size_t n, bool off_limits) {
#ifdef FW_HEAP_ASAN
    if (n && off_limits) ASAN_POISON_MEMORY_REGION(p, n);
    else if (n) ASAN_UNPOISON_MEMORY_REGION(p, n);
#else
    (void)p, (void)n, (void)off_limits;
#endif
}

void hide(void* p, size_t n) { poison(p, n, true); }
void reveal(void* p, size_t n) { poison(p, n, false); }

constexpr size_t kBins = 32;

struct Heap {
    unsigned char* start = nullptr;   // the arena's first byte, once the heap has grown
    unsigned char* top = nullptr;     // the free space from here up to the break
    unsigned char* end = nullptr;     // the break
    std::array<Chunk*, kBins> bins{};
    size_t in_use = 0, peak = 0, free_bytes = 0, free_chunks = 0;
} heap;

// Bin i holds chunks of 2^(i+5) bytes up to, not including, twice that (the last: any larger).
size_t bin_of(size_t size) {
    size_t i = 0;
    for (size_t s = size >> 6; s && i + 1 < kBins; s >>= 1) ++i;
    return i;
}

void bin_insert(Chunk* c) {
    reveal(&c->next, 2 * sizeof(Chunk*));
    Chunk*& head = heap.bins[bin_of(c->size())];
    c->prev = nullptr;
    c->next = head;
    if (head) head->prev = c;
    head = c;
    heap.free_bytes += c->size();
    ++heap.free_chunks;
}

void bin_remove(Chunk* c) {
    Chunk*& head = heap.bins[bin_of(c->size())];
    if (c->prev) c->prev->next = c->next;
    else head = c->next;
    if (c->next) c->next->prev = c->prev;
    heap.free_bytes -= c->size();
    --heap.free_chunks;
}

// Marks the chunk free, with its size in the next chunk's header.
void mark_free(Chunk* c, size_t size, bool prev_used) {
    c->size_flags = uint32_t(size) | (prev_used ? kPrevUsed : 0);
    c->magic = 0;
    Chunk* next = c->after();
    next->prev_size = uint32_t(size);
    next->size_flags &= ~kPrevUsed;
    bin_insert(c);
    hide(c->base() + kHeader + 2 * sizeof(Chunk*), size - kHeader - 2 * sizeof(Chunk*));
}

size_t top_size() { return size_t(heap.end - heap.top); }

// Room for `need` bytes at the top: the break moves up by whole pages (or by just enough when
// the arena has no room for the pages; _sbrk_r makes a break beyond the arena fatal).
void top_grow(size_t need) {
    size_t missing = need - top_size();
    size_t pages = (missing + kPage - 1) & ~(kPage - 1);
    size_t incr = pages <= sbrk_headroom_get() ? pages : missing;
    auto* p = static_cast<unsigned char*>(fw::_sbrk_r(static_cast<ptrdiff_t>(incr)));
    if (!heap.start) heap.start = heap.top = heap.end = p;
    BUG_ON(p != heap.end);   // the break belongs to the allocator
    hide(p, incr);
    heap.end = p + incr;
}

void* block_use(Chunk* c, size_t requested) {
    c->requested = uint32_t(requested);
    c->magic = kMagic;
    heap.in_use += c->size();
    if (heap.in_use > heap.peak) heap.peak = heap.in_use;
    reveal(c->payload(), requested);
    const size_t exposed = (requested + 7) & ~size_t(7);
    hide(static_cast<unsigned char*>(c->payload()) + exposed, c->size() - kHeader - exposed);
    return c->payload();
}

// A chunk of `size` bytes from a free chunk (split when the rest makes a chunk) or the top.
Chunk* chunk_take(size_t size) {
    for (size_t b = bin_of(size); b < kBins; ++b) {
        for (Chunk* c = heap.bins[b]; c; c = c->next) {
            if (c->size() < size) continue;
            bin_remove(c);
            const size_t rest = c->size() - size;
            const uint32_t prev = c->size_flags & kPrevUsed;
            if (rest >= kMinChunk) {
                c->size_flags = uint32_t(size) | kUsed | prev;
                auto* r = c->after();
                reveal(r, kHeader);
                mark_free(r, rest, true);
            } else {
                c->size_flags = uint32_t(c->size()) | kUsed | prev;
                c->after()->size_flags |= kPrevUsed;
            }
            return c;
        }
    }
    if (top_size() < size) top_grow(size);
    // The chunk before the top is always in use: a chunk freed there joins the top.
    auto* c = reinterpret_cast<Chunk*>(heap.top);
    reveal(c, kHeader);
    c->prev_size = 0;
    c->size_flags = uint32_t(size) | kUsed | kPrevUsed;
    heap.top += size;
    return c;
}

Chunk* chunk_of(void* p) {
    auto* at = static_cast<unsigned char*>(p);
    auto* c = reinterpret_cast<Chunk*>(at - kHeader);
    if (!heap.start || at < heap.start + kHeader || at >= heap.top || (uintptr_t(at) % kAlign) ||
        !c->used() || c->magic != kMagic) {
        fw::debug_printf("free or realloc of %p: not a block of the heap in use\n", p);
        fw::abort();
    }
    return c;
}

void chunk_release(Chunk* c) {
    heap.in_use -= c->size();
    size_t size = c->size();
    bool prev_used = c->prev_used();
    c->magic = 0;
    if (!prev_used) {
        Chunk* prev = c->before();
        bin_remove(prev);
        size += prev->size();
        prev_used = prev->prev_used();
        c = prev;
    }
    if (c->base() + size == heap.top) {
        heap.top = c->base();
        hide(c, size);
        return;
    }
    Chunk* next = reinterpret_cast<Chunk*>(c->base() + size);
    if (!next->used()) {
        bin_remove(next);
        size += next->size();
        if (c->base() + size == heap.top) {
            heap.top = c->base();
            hide(c, size);
            return;
        }
    }
    mark_free(c, size, prev_used);
}

// A request's chunk size, or 0 when no chunk can hold it.
size_t chunk_size(size_t requested) {
    if (requested > (size_t{1} << 31)) return 0;
    size_t size = (requested + kRedzone + kHeader + kAlign - 1) & ~(kAlign - 1);
    return size < kMinChunk ? kMinChunk : size;
}

struct HeapLock {
    HeapLock() { fw::__malloc_lock(); }
    ~HeapLock() { fw::__malloc_unlock(); }
};

void* allocate(size_t requested) {
    const size_t size = chunk_size(requested);
    if (!size) {
        errno = ENOMEM;
        return nullptr;
    }
    return block_use(chunk_take(size), requested);
}

}  // namespace

void* fw::malloc(size_t size) {
    HeapLock lock;
    return allocate(size);
}

void* fw::calloc(size_t count, size_t size) {
    if (size && count > SIZE_MAX / size) {
        errno = ENOMEM;
        return nullptr;
    }
    void* p = fw::malloc(count * size);
    if (p) std::memset(p, 0, count * size);
    return p;
}

void* fw::realloc(void* ptr, size_t size) {
    if (!ptr) return fw::malloc(size);
    if (size == 0) {
        fw::free(ptr);
        return nullptr;
    }
    HeapLock lock;
    Chunk* c = chunk_of(ptr);
    const size_t need = chunk_size(size);
    if (need && need <= c->size()) {
        heap.in_use -= c->size();
        return block_use(c, size);
    }
    void* moved = allocate(size);
    if (moved) {
        std::memcpy(moved, ptr, c->requested < size ? c->requested : size);
        chunk_release(c);
    }
    return moved;
}

void fw::free(void* ptr) {
    if (!ptr) return;
    HeapLock lock;
    chunk_release(chunk_of(ptr));
}

// Without the lock: the fatal path reads the figures from any context, and a figure read
// while another thread allocates is off by that one block at most.
fw::heap_figures fw::mallinfo() {
    const size_t top = top_size();
    const size_t arena = size_t(heap.end - heap.start);
    return heap_figures{int(arena), int(heap.free_chunks + (top ? 1 : 0)), 0, 0, 0, int(heap.peak), 0,
                        int(heap.in_use), int(heap.free_bytes + top), int(top)};
}
