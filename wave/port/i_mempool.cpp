#include "wave/port/i_mempool.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr size_t kPoolSize = 524288;
constexpr size_t kUnit = 8;
constexpr uint32_t kGrowUnits = 16;

// One unit: the link to the next free block and the block's size in units. Links are unit
// indices into the area plus one; 0 names the base header, which lives outside the area.
struct header {
    uint32_t next;
    uint32_t size;
};
static_assert(sizeof(header) == kUnit);

alignas(kUnit) unsigned char pool[kPoolSize];
size_t pool_free_pos;
header base;
header* freep;

header* at(uint32_t link) {
    return link == 0 ? &base : reinterpret_cast<header*>(pool + (link - 1) * kUnit);
}

uint32_t link_of(const header* h) {
    return h == &base ? 0 : static_cast<uint32_t>((reinterpret_cast<const unsigned char*>(h) - pool) / kUnit + 1);
}

header* header_of(void* ptr) { return static_cast<header*>(ptr) - 1; }

bool in_area(const void* ptr) {
    auto p = static_cast<const unsigned char*>(ptr);
    return p >= pool + kUnit && p < pool + pool_free_pos;
}

// Carves units from the unused end of the area into the free list.
header* grow(uint32_t units) {
    if (units < kGrowUnits) units = kGrowUnits;
    size_t bytes = size_t(units) * kUnit;
    if (pool_free_pos + bytes > kPoolSize) return nullptr;
    auto h = reinterpret_cast<header*>(pool + pool_free_pos);
    pool_free_pos += bytes;
    h->size = units;
    i_free(h + 1);
    return freep;
}

}  // namespace

void imempool_init() {
    base = {};
    freep = nullptr;
    pool_free_pos = 0;
}

size_t i_mempool_used() { return pool_free_pos; }

void* i_alloc(size_t size) {
    if (size > kPoolSize) return nullptr;
    uint32_t units = static_cast<uint32_t>((size + kUnit - 1) / kUnit + 1);
    header* prev = freep;
    if (prev == nullptr) {
        base.next = 0;
        base.size = 0;
        freep = prev = &base;
    }
    for (header* p = at(prev->next);; prev = p, p = at(p->next)) {
        if (p->size >= units) {
            if (p->size == units) {
                prev->next = p->next;
            } else {
                p->size -= units;
                p += p->size;
                p->size = units;
            }
            freep = prev;
            return p + 1;
        }
        if (p == freep && (p = grow(units)) == nullptr) return nullptr;
    }
}

int i_free(void* ptr) {
    if (ptr == nullptr) return 0;
    header* b = header_of(ptr);
    header* p = freep;
    // Find the free neighbours around b by address (or the wrap-around point).
    while (!(b > p && b < at(p->next))) {
        header* n = at(p->next);
        if (p >= n && (b > p || b < n)) break;
        p = n;
    }
    header* n = at(p->next);
    if (n != &base && b + b->size == n) {
        b->size += n->size;
        b->next = n->next;
    } else {
        b->next = p->next;
    }
    if (p != &base && p + p->size == b) {
        p->size += b->size;
        p->next = b->next;
    } else {
        p->next = link_of(b);
    }
    freep = p;
    return 0;
}

void* i_calloc(size_t count, size_t size) {
    if (size != 0 && count > kPoolSize / size) return nullptr;
    void* p = i_alloc(count * size);
    if (p) std::memset(p, 0, count * size);
    return p;
}

void* i_realloc(void* ptr, size_t size) {
    if (ptr == nullptr) return i_alloc(size);
    if (!in_area(ptr)) return nullptr;
    // Blocks tile the used part of the area: walk them to make sure ptr is one.
    header* target = header_of(ptr);
    size_t pos = 0;
    while (pos < pool_free_pos) {
        auto h = reinterpret_cast<header*>(pool + pos);
        if (h == target) break;
        if (h->size == 0) return nullptr;
        pos += size_t(h->size) * kUnit;
    }
    if (pos >= pool_free_pos) return nullptr;
    void* fresh = i_alloc(size);
    if (fresh == nullptr) return nullptr;
    size_t old_bytes = (size_t(target->size) - 1) * kUnit;
    std::memcpy(fresh, ptr, size < old_bytes ? size : old_bytes);
    i_free(ptr);
    return fresh;
}
