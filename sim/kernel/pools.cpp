// Block pools (fixed-size blocks) and byte pools (first-fit variable-size allocation).

#include <cstring>

#include "core.h"

// Serves memory out of areas the caller supplies, from pools that are kept on two circular lists
// of created pools, one for each kind. Create lays out the area and links the pool; allocate takes
// memory or suspends the thread on the pool's wait list; release finds the owning pool by address,
// then hands memory to waiters or marks it free. The lists, the counts and the pools' fields
// change under the one kernel lock. Both kinds keep their bookkeeping in words just in front of
// the memory handed out, so a caller writing before its block corrupts the pool.
TX_BLOCK_POOL* _tx_block_pool_created_ptr = nullptr;
ULONG _tx_block_pool_created_count = 0;
TX_BYTE_POOL* _tx_byte_pool_created_ptr = nullptr;
ULONG _tx_byte_pool_created_count = 0;

using namespace sim::kernel;

namespace {

constexpr ULONG kBlockPoolId = 0x424C4F43;  // "BLOC"
constexpr ULONG kBytePoolId = 0x42595445;   // "BYTE"
constexpr ULONG kAlign = sizeof(ALIGN_TYPE);

// Works only because kAlign is a power of two: with kAlign 8, 13 becomes 20 & ~7 = 16, and 16
// stays 16.
ULONG round_up(ULONG v) { return (v + kAlign - 1) & ~(kAlign - 1); }

bool aligned(const void* mem) { return reinterpret_cast<uintptr_t>(mem) % kAlign == 0; }

// A pool's headers are words: the pool starts at the area's first aligned byte and leaves out
// what lies before it (callers hand in byte arrays of any alignment).
UCHAR* aligned_area(VOID* start, ULONG& size) {
    auto* mem = static_cast<UCHAR*>(start);
    // The distance up to the next aligned address: with kAlign 8, an address ending in 3 gives -3
    // & 7 = 5, and an aligned one gives 0.
    ULONG skip = ULONG(-reinterpret_cast<uintptr_t>(mem) & (kAlign - 1));
    // An area smaller than the skipped bytes counts as empty, so the unsigned size cannot wrap and
    // the creator's size check refuses it.
    size = size > skip ? size - skip : 0;
    return mem + skip;
}

// Each block is preceded by one word: the next free block while free, the owning pool while
// allocated (so a release finds its pool).
ALIGN_TYPE* block_header(void* block) { return static_cast<ALIGN_TYPE*>(block) - 1; }

}  // namespace

UINT tx_block_pool_create(TX_BLOCK_POOL* p, const CHAR* name, ULONG block_size, VOID* start, ULONG size) {
    // A control block that already carries the id is a live pool; creating it again would wipe its
    // free list and its waiters, so it is refused.
    if (!p || p->tx_block_pool_id == kBlockPoolId) return TX_POOL_ERROR;
    if (!start) return TX_PTR_ERROR;
    if (context() == Context::Interrupt) return TX_CALLER_ERROR;
    ULONG bsize = round_up(block_size < kAlign ? kAlign : block_size);
    ULONG stride = bsize + kAlign;
    UCHAR* area = aligned_area(start, size);
    // Each block costs its rounded size plus one header word. With kAlign 8, a request for 30-byte
    // blocks gives bsize 32 and stride 40, so 1000 bytes hold 25 blocks.
    ULONG total = size / stride;
    if (total == 0) return TX_SIZE_ERROR;
    Lock lk(k().m);
    *p = TX_BLOCK_POOL{};
    p->tx_block_pool_id = kBlockPoolId;
    p->tx_block_pool_name = const_cast<CHAR*>(name);
    p->tx_block_pool_block_size = bsize;
    p->tx_block_pool_start = area;
    p->tx_block_pool_size = size;
    p->tx_block_pool_total = p->tx_block_pool_available = total;
    // Blocks are handed out in address order, each first touched when it is: a pool's memory
    // holds only the pages its use has reached.
    p->tx_block_pool_available_list = nullptr;
    // Points at a block's usable memory, past its header word, as the free list's entries do. It
    // becomes null once the last block has been carved.
    p->tx_block_pool_untouched = area + kAlign;
    created_link(_tx_block_pool_created_ptr, _tx_block_pool_created_count, p,
                 &TX_BLOCK_POOL::tx_block_pool_created_next, &TX_BLOCK_POOL::tx_block_pool_created_previous);
    return TX_SUCCESS;
}

UINT tx_block_pool_delete(TX_BLOCK_POOL* p) {
    if (!p || p->tx_block_pool_id != kBlockPoolId) return TX_POOL_ERROR;
    if (context() == Context::Interrupt) return TX_CALLER_ERROR;
    Lock lk(k().m);
    created_unlink(_tx_block_pool_created_ptr, _tx_block_pool_created_count, p,
                   &TX_BLOCK_POOL::tx_block_pool_created_next, &TX_BLOCK_POOL::tx_block_pool_created_previous);
    // Clearing the id makes later calls on this control block fail with TX_POOL_ERROR, and lets it
    // be created again.
    p->tx_block_pool_id = 0;
    resume_all(&p->tx_block_pool_waiters, TX_DELETED);
    service_exit(lk);
    return TX_SUCCESS;
}

// Takes from the free list first and carves an untouched block only when that list is empty. A
// caller that finds neither returns TX_NO_MEMORY or suspends until a release writes the block
// address for it.
UINT tx_block_allocate(TX_BLOCK_POOL* p, VOID** block_ptr, ULONG wait_option) {
    if (!p || p->tx_block_pool_id != kBlockPoolId) return TX_POOL_ERROR;
    if (!block_ptr) return TX_PTR_ERROR;
    if (!caller_may_wait(wait_option)) return TX_WAIT_ERROR;
    Lock lk(k().m);
    if (!p->tx_block_pool_available_list && p->tx_block_pool_untouched) {
        UCHAR* block = p->tx_block_pool_untouched;
        const ULONG stride = p->tx_block_pool_block_size + kAlign;
        // Zero-based index of this block, plus one, against the total. With stride 40 and 25
        // blocks, the last block lies at offset 968: (968 - 8) / 40 + 1 = 25, so nothing is left
        // to carve.
        const bool last = ULONG(block - kAlign - p->tx_block_pool_start) / stride + 1 >= p->tx_block_pool_total;
        p->tx_block_pool_untouched = last ? nullptr : block + stride;
        *block_header(block) = 0;
        // The carved block becomes a one-entry free list with a null successor, so the common path
        // below takes it like a released one.
        p->tx_block_pool_available_list = block;
    }
    if (UCHAR* block = p->tx_block_pool_available_list) {
        // The header holds the next free block only until the owner overwrites it, so the list
        // head has to move on first.
        p->tx_block_pool_available_list = reinterpret_cast<UCHAR*>(*block_header(block));
        *block_header(block) = reinterpret_cast<ALIGN_TYPE>(p);
        p->tx_block_pool_available--;
        *block_ptr = block;
        service_exit(lk);
        return TX_SUCCESS;
    }
    if (wait_option == TX_NO_WAIT) {
        service_exit(lk);
        return TX_NO_MEMORY;
    }
    // The caller's result pointer itself is the wait record: tx_block_release writes the block's
    // address through it, so it must stay valid for the whole wait.
    return suspend(lk, &p->tx_block_pool_waiters, TX_BLOCK_MEMORY, wait_option, block_ptr, TX_NO_MEMORY);
}

// Checks the block in two steps, by address range and then by its header, before it goes to the
// first waiter or back on the free list.
UINT tx_block_release(VOID* block) {
    if (!block) return TX_PTR_ERROR;
    Lock lk(k().m);
    // Find the pool whose area holds the block before trusting its header.
    auto* mem = static_cast<UCHAR*>(block);
    TX_BLOCK_POOL* p = _tx_block_pool_created_ptr;
    // The comparison is strict because the area's first word is a header, never a block. The list
    // is circular, so coming back to its head means that no pool matched.
    while (p && !(mem > p->tx_block_pool_start && mem < p->tx_block_pool_start + p->tx_block_pool_size)) {
        p = p->tx_block_pool_created_next;
        if (p == _tx_block_pool_created_ptr) p = nullptr;
    }
    // The offset must fall on a block's start (8, 48, 88 and so on with stride 40), and the header
    // must name this pool. A free block's header holds a list link instead, so a second release of
    // the same block is refused.
    if (!p || ULONG(mem - p->tx_block_pool_start) % (p->tx_block_pool_block_size + kAlign) != kAlign ||
        reinterpret_cast<TX_BLOCK_POOL*>(*block_header(block)) != p)
        return TX_PTR_ERROR;
    if (TX_THREAD* w = p->tx_block_pool_waiters.head) {
        *static_cast<VOID**>(w->tx_thread_suspend_info) = block;  // straight to the waiter
        // The header still names the pool and the available count stays as it was, since the block
        // passes from one user to the next without ever being free.
        resume(w, TX_SUCCESS);
    } else {
        *block_header(block) = reinterpret_cast<ALIGN_TYPE>(p->tx_block_pool_available_list);
        p->tx_block_pool_available_list = static_cast<UCHAR*>(block);
        p->tx_block_pool_available++;
    }
    service_exit(lk);
    return TX_SUCCESS;
}

UINT tx_block_pool_prioritize(TX_BLOCK_POOL* p) {
    if (!p || p->tx_block_pool_id != kBlockPoolId) return TX_POOL_ERROR;
    Lock lk(k().m);
    waitlist_prioritize(&p->tx_block_pool_waiters);
    return TX_SUCCESS;
}

// Each output pointer may be null. The values are read under one lock, so they belong to the same
// moment; next_pool follows the circular list, so a caller walking it must stop when it meets its
// first pool again.
UINT tx_block_pool_info_get(TX_BLOCK_POOL* p, CHAR** name, ULONG* available, ULONG* total,
                            TX_THREAD** first_suspended, ULONG* suspended_count, TX_BLOCK_POOL** next_pool) {
    if (!p || p->tx_block_pool_id != kBlockPoolId) return TX_POOL_ERROR;
    Lock lk(k().m);
    if (name) *name = p->tx_block_pool_name;
    if (available) *available = p->tx_block_pool_available;
    if (total) *total = p->tx_block_pool_total;
    if (first_suspended) *first_suspended = p->tx_block_pool_waiters.head;
    if (suspended_count) *suspended_count = p->tx_block_pool_waiters.count;
    if (next_pool) *next_pool = p->tx_block_pool_created_next;
    return TX_SUCCESS;
}

// -------------------------------------------------------------------------------------------------
// Byte pools: the area is a chain of blocks, each with a header naming the next block and its
// owner (null while free). The last header is a sentinel that is never free.

namespace {

// A null next marks the sentinel. Its owner is the pool, so it looks allocated and no free block
// merges with it.
struct ByteHeader {
    ByteHeader* next;
    TX_BYTE_POOL* owner;
};

constexpr ULONG kHeader = sizeof(ByteHeader);

ByteHeader* first_block(TX_BYTE_POOL* p) { return reinterpret_cast<ByteHeader*>(p->tx_byte_pool_start); }

// Usable bytes between this header and the next one. The size is not stored, so splitting and
// merging only need to relink. Not for the sentinel, which has no next.
ULONG block_bytes(const ByteHeader* h) {
    return ULONG(reinterpret_cast<const UCHAR*>(h->next) - reinterpret_cast<const UCHAR*>(h + 1));
}

// The search pointer must name a live header. When a merge swallows that header, byte_take has to
// store a new one before it returns.
ByteHeader* search_start(TX_BYTE_POOL* p) { return reinterpret_cast<ByteHeader*>(p->tx_byte_pool_search); }
void set_search_start(TX_BYTE_POOL* p, ByteHeader* h) { p->tx_byte_pool_search = reinterpret_cast<UCHAR*>(h); }

// First fit from the search pointer round to where it began, merging neighbouring free blocks
// on the way. The search pointer moves past each allocation and back to lower released blocks,
// so a pool with many live blocks is not walked from its start every time.
void* byte_take(TX_BYTE_POOL* p, ULONG size) {
    ByteHeader* start = search_start(p);
    ByteHeader* h = start;
    do {
        if (!h->next) {  // the sentinel: wrap to the first block
            h = first_block(p);
            if (h == start) break;
            continue;
        }
        if (!h->owner) {
            // Released blocks are joined here and not at release. Each join turns a header into
            // usable bytes, hence one fragment fewer and kHeader more available.
            while (!h->next->owner && h->next->next) {  // merge with the following free block
                // Without this the loop would wait for a header that is no longer in the chain and
                // never end.
                if (h->next == start) start = h;        // the walk's end point is absorbed
                h->next = h->next->next;
                p->tx_byte_pool_fragments--;
                p->tx_byte_pool_available += kHeader;
            }
            ULONG have = block_bytes(h);
            if (have >= size) {
                // Splits only if the remainder can hold a header and one aligned word. With
                // kHeader 16 and kAlign 8, a request of 104 splits a block of 128 or more; a block
                // of 120 is handed over whole.
                if (have >= size + kHeader + kAlign) {  // split off the rest
                    auto* rest = reinterpret_cast<ByteHeader*>(reinterpret_cast<UCHAR*>(h + 1) + size);
                    rest->next = h->next;
                    rest->owner = nullptr;
                    h->next = rest;
                    p->tx_byte_pool_fragments++;
                    p->tx_byte_pool_available -= kHeader;
                }
                h->owner = p;
                // Counts the block's real size, which exceeds the request when it was not split.
                // For 104 out of 992 free bytes, the split takes 16 and this takes 104, leaving
                // 872.
                p->tx_byte_pool_available -= block_bytes(h);
                set_search_start(p, h->next->next ? h->next : first_block(p));
                return h + 1;
            }
        }
        h = h->next;
    } while (h != start);
    // Stored on failure too, because the header the pool pointed at may have been merged away
    // during the walk.
    set_search_start(p, start);
    return nullptr;
}

}  // namespace

UINT tx_byte_pool_create(TX_BYTE_POOL* p, const CHAR* name, VOID* start, ULONG size) {
    if (!p || p->tx_byte_pool_id == kBytePoolId) return TX_POOL_ERROR;
    if (!start) return TX_PTR_ERROR;
    UCHAR* area = aligned_area(start, size);
    // Keeps the sentinel, placed at the very end, on an aligned address.
    size &= ~(kAlign - 1);
    // The least that works is the first header, one aligned word and the sentinel: 40 bytes with
    // kHeader 16 and kAlign 8.
    if (size < 2 * kHeader + kAlign) return TX_SIZE_ERROR;
    if (context() == Context::Interrupt) return TX_CALLER_ERROR;
    Lock lk(k().m);
    *p = TX_BYTE_POOL{};
    p->tx_byte_pool_id = kBytePoolId;
    p->tx_byte_pool_name = const_cast<CHAR*>(name);
    p->tx_byte_pool_start = area;
    p->tx_byte_pool_size = size;
    auto* first = first_block(p);
    auto* sentinel = reinterpret_cast<ByteHeader*>(p->tx_byte_pool_start + size - kHeader);
    first->next = sentinel;
    first->owner = nullptr;
    sentinel->next = nullptr;
    sentinel->owner = p;
    p->tx_byte_pool_list = p->tx_byte_pool_start;
    p->tx_byte_pool_search = p->tx_byte_pool_start;
    // The sentinel counts as a fragment, so a fresh pool reports 2 and each split adds one.
    p->tx_byte_pool_fragments = 2;
    p->tx_byte_pool_available = block_bytes(first);
    created_link(_tx_byte_pool_created_ptr, _tx_byte_pool_created_count, p,
                 &TX_BYTE_POOL::tx_byte_pool_created_next, &TX_BYTE_POOL::tx_byte_pool_created_previous);
    return TX_SUCCESS;
}

UINT tx_byte_pool_delete(TX_BYTE_POOL* p) {
    if (!p || p->tx_byte_pool_id != kBytePoolId) return TX_POOL_ERROR;
    if (context() == Context::Interrupt) return TX_CALLER_ERROR;
    Lock lk(k().m);
    created_unlink(_tx_byte_pool_created_ptr, _tx_byte_pool_created_count, p,
                   &TX_BYTE_POOL::tx_byte_pool_created_next, &TX_BYTE_POOL::tx_byte_pool_created_previous);
    p->tx_byte_pool_id = 0;
    resume_all(&p->tx_byte_pool_waiters, TX_DELETED);
    service_exit(lk);
    return TX_SUCCESS;
}

namespace {

struct ByteWait {
    VOID** result;
    ULONG size;
};

}  // namespace

UINT tx_byte_allocate(TX_BYTE_POOL* p, VOID** memory_ptr, ULONG memory_size, ULONG wait_option) {
    if (!p || p->tx_byte_pool_id != kBytePoolId) return TX_POOL_ERROR;
    if (!memory_ptr) return TX_PTR_ERROR;
    if (memory_size == 0) return TX_SIZE_ERROR;
    if (!caller_may_wait(wait_option)) return TX_WAIT_ERROR;
    // Byte pools serve threads (and start-up), never interrupts.
    if (context() == Context::Interrupt) return TX_CALLER_ERROR;
    Lock lk(k().m);
    ULONG size = round_up(memory_size);
    // A request larger than the whole area could never be met, so it is refused whatever the wait
    // option.
    if (size > p->tx_byte_pool_size) return TX_SIZE_ERROR;
    if (void* mem = byte_take(p, size)) {
        *memory_ptr = mem;
        service_exit(lk);
        return TX_SUCCESS;
    }
    if (wait_option == TX_NO_WAIT) {
        service_exit(lk);
        return TX_NO_MEMORY;
    }
    // Lives on the suspended caller's stack; tx_byte_release reads the size and writes the result
    // through it before it resumes the thread.
    ByteWait w{memory_ptr, size};
    return suspend(lk, &p->tx_byte_pool_waiters, TX_BYTE_MEMORY, wait_option, &w, TX_NO_MEMORY);
}

UINT tx_byte_release(VOID* memory) {
    if (!memory) return TX_PTR_ERROR;
    if (context() == Context::Interrupt) return TX_CALLER_ERROR;
    Lock lk(k().m);
    // Find the pool whose area holds the block before trusting its header.
    auto* mem = static_cast<UCHAR*>(memory);
    TX_BYTE_POOL* p = _tx_byte_pool_created_ptr;
    while (p && !(mem >= p->tx_byte_pool_start + kHeader && mem < p->tx_byte_pool_start + p->tx_byte_pool_size)) {
        p = p->tx_byte_pool_created_next;
        if (p == _tx_byte_pool_created_ptr) p = nullptr;
    }
    // Alignment is checked before the header is read, because the address comes from the caller
    // and may point anywhere inside the area.
    if (!p || !aligned(mem)) return TX_PTR_ERROR;
    auto* h = reinterpret_cast<ByteHeader*>(mem) - 1;
    // A free block has a null owner, so a second release is refused. The sentinel does carry the
    // pool as owner and is told apart by its null next.
    if (h->owner != p || !h->next) return TX_PTR_ERROR;
    h->owner = nullptr;
    p->tx_byte_pool_available += block_bytes(h);
    // Moves the search back only, so the next walk starts at the lowest block released since and
    // can merge it with its free successors.
    if (h < search_start(p)) set_search_start(p, h);
    // Serve waiters in order while their requests fit.
    while (TX_THREAD* w = p->tx_byte_pool_waiters.head) {
        auto* req = static_cast<ByteWait*>(w->tx_thread_suspend_info);
        void* mem = byte_take(p, req->size);
        // Stops at the first request that does not fit, even if a smaller one behind it would, so
        // a large request is not overtaken for ever.
        if (!mem) break;
        *req->result = mem;
        resume(w, TX_SUCCESS);
    }
    service_exit(lk);
    return TX_SUCCESS;
}

UINT tx_byte_pool_prioritize(TX_BYTE_POOL* p) {
    if (!p || p->tx_byte_pool_id != kBytePoolId) return TX_POOL_ERROR;
    Lock lk(k().m);
    waitlist_prioritize(&p->tx_byte_pool_waiters);
    return TX_SUCCESS;
}

UINT tx_byte_pool_info_get(TX_BYTE_POOL* p, CHAR** name, ULONG* available, ULONG* fragments,
                           TX_THREAD** first_suspended, ULONG* suspended_count, TX_BYTE_POOL** next_pool) {
    if (!p || p->tx_byte_pool_id != kBytePoolId) return TX_POOL_ERROR;
    Lock lk(k().m);
    if (name) *name = p->tx_byte_pool_name;
    if (available) *available = p->tx_byte_pool_available;
    if (fragments) *fragments = p->tx_byte_pool_fragments;
    if (first_suspended) *first_suspended = p->tx_byte_pool_waiters.head;
    if (suspended_count) *suspended_count = p->tx_byte_pool_waiters.count;
    if (next_pool) *next_pool = p->tx_byte_pool_created_next;
    return TX_SUCCESS;
}
