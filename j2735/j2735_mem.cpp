#include "j2735/j2735_common.h"

#include <algorithm>
#include <cstring>

#include "j2735/j2735_codec.h"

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
// While a message is encoded or decoded (`j2735::transient_parts`), the parts of its asn1c
// structure and the runtime's temporaries come from chunks of the tracked heap taken for it and
// given back at its end: a part costs a pointer bump and its release nothing. A decoded record's
// parts (`j2735::lasting_parts`) come from the heap. Each part keeps its size
// in front of it (for a reallocation); a part too large for a chunk comes from the heap. Under
// AddressSanitizer every part comes from the heap, where each one is watched.
#if defined(__SANITIZE_ADDRESS__)
#define J2735_ARENA_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define J2735_ARENA_UNDER_ASAN 1
#endif
#endif
#if defined(J2735_ARENA_UNDER_ASAN)
constexpr bool kArenaOn = false;
#else
constexpr bool kArenaOn = true;
#endif
constexpr size_t kChunkBytes = 8192;
constexpr size_t kPartAlign = 16;
constexpr size_t kLargestPart = 1024;

struct arena_chunk {
    arena_chunk* prev;
    size_t used;   // bytes of the chunk taken, this record included
};
constexpr size_t kChunkHead = (sizeof(arena_chunk) + kPartAlign - 1) / kPartAlign * kPartAlign;

struct encode_arena {
    int depth = 0;
    arena_chunk* top = nullptr;
    bool refused = false;   // the heap had no chunk: the rest of this encoding takes from it
};
constinit thread_local encode_arena arena;

unsigned char* chunk_bytes(arena_chunk* c) { return reinterpret_cast<unsigned char*>(c); }

// The chunk of this thread's arena that holds p, or null.
arena_chunk* chunk_of(const void* p) {
    auto at = static_cast<const unsigned char*>(p);
    for (arena_chunk* c = arena.top; c; c = c->prev)
        if (at >= chunk_bytes(c) + kChunkHead && at < chunk_bytes(c) + kChunkBytes) return c;
    return nullptr;
}

size_t& part_size(void* part) { return *reinterpret_cast<size_t*>(static_cast<unsigned char*>(part) - kPartAlign); }

// A part of n bytes (not cleared) from the arena, or null when it takes none.
void* arena_take(size_t n) {
    if (!kArenaOn || arena.depth == 0 || arena.refused || n > kLargestPart) return nullptr;
    const size_t need = kPartAlign + (n + kPartAlign - 1) / kPartAlign * kPartAlign;
    arena_chunk* c = arena.top;
    if (c == nullptr || c->used + need > kChunkBytes) {
        c = static_cast<arena_chunk*>(__linux_malloc(static_cast<int64_t>(kChunkBytes), "linux_malloc", kSource, 30));
        if (c == nullptr) {
            arena.refused = true;
            return nullptr;
        }
        c->prev = arena.top;
        c->used = kChunkHead;
        arena.top = c;
    }
    void* part = chunk_bytes(c) + c->used + kPartAlign;
    c->used += need;
    part_size(part) = n;
    return part;
}

// A scope starts at the arena's top chunk; the outermost one still open gives back every chunk
// above its start (a scope opened inside lasting parts is outermost again).
arena_chunk* arena_enter() {
    ++arena.depth;
    return arena.top;
}

void arena_leave(arena_chunk* base) {
    if (--arena.depth > 0) return;
    arena.refused = false;
    while (arena.top != base) {
        arena_chunk* c = arena.top;
        arena.top = c->prev;
        __linux_free(c, "linux_free", kSource, 35);
    }
}

}  // namespace

namespace j2735 {
transient_parts::transient_parts() : base_(arena_enter()) {}
transient_parts::~transient_parts() { arena_leave(static_cast<arena_chunk*>(base_)); }
// Taking is off while depth is 0; the chunks stay, so that releases of their parts still know them.
lasting_parts::lasting_parts() : depth_(arena.depth) { arena.depth = 0; }
lasting_parts::~lasting_parts() { arena.depth = depth_; }
}  // namespace j2735

extern "C" {

void* tx_alloc(size_t nmemb, size_t size) {
    // nmemb·size above kLargest (or past size_t) is refused; a product, not a division.
    size_t bytes = 0;
    if (__builtin_mul_overflow(nmemb, size, &bytes) || bytes > kLargest) return nullptr;
    void* block = arena_take(bytes);
    if (block == nullptr) block = __linux_malloc(static_cast<int64_t>(bytes), "linux_malloc", kSource, 30);
    if (block) clear(static_cast<unsigned char*>(block), bytes);
    return block;
}

void* tx_alloc_M(size_t size) {
    if (size > kLargest) return nullptr;
    if (void* part = arena_take(size)) return part;
    return __linux_malloc(static_cast<int64_t>(size), "linux_malloc", kSource, 30);
}

void tx_freemem(void* ptr) {
    if (ptr == nullptr || (arena.top && chunk_of(ptr))) return;   // an arena part goes with its chunk
    __linux_free(ptr, "linux_free", kSource, 35);
}

void* tx_realloc(void* ptr, size_t size) {
    if (size > kLargest) return nullptr;
    if (ptr && arena.top && chunk_of(ptr)) {
        void* fresh = tx_alloc_M(size);
        if (fresh) std::memcpy(fresh, ptr, std::min(size, part_size(ptr)));
        return fresh;
    }
    return linux_realloc(ptr, static_cast<int32_t>(size));
}

}  // extern "C"
