/*
 * Hands out fixed-size memory from areas the caller supplies, in two forms. Block pools are a thin
 * layer over the kernel's own and never wait for a free block. Object pools keep their own list
 * under a mutex: each slot starts with one long, which links to the next free slot while the slot
 * is free and points to the pool's magic word while it is in use, so an object can be freed
 * without naming its pool. Constructors run once when the pool is created and destructors when it
 * is destroyed, not at each allocation, so objects keep their contents between uses.
 */
#include "tarvel/platform/vltr_pool.h"

#include <cstring>

#include "tarvel/log/log.h"

namespace {

bool long_aligned(const void* p) { return reinterpret_cast<uintptr_t>(p) % alignof(long) == 0; }

}  // namespace

vltr_rc_t vltr_bpool_create(vltr_bpool_t* bpool, const char* name, long* area, size_t block_size,
                            size_t block_count) {
    if (!bpool || !area) {
        VLTR_LOG(LOG_ERR, "Mandatory argument is not specified");
        return VLTR_ERR_INVALID_ARG;
    }
    if (!long_aligned(area)) {
        VLTR_LOG(LOG_ERR, "Pool area must be aligned to long");
        return VLTR_ERR_INVALID_ARG;
    }
    if (bpool->created) {
        VLTR_LOG(LOG_ERR, "Pool is not initialized or already created");
        return VLTR_ERR_INVALID_STATE;
    }
    const UINT rc = tx_block_pool_create(&bpool->pool, name, block_size, area,
                                         vltr_bpool_area_size(block_size, block_count));
    BUG_ON(rc != TX_SUCCESS);
    bpool->created = 1;
    return VLTR_OK;
}

// An exhausted pool is an ordinary result, VLTR_ERR_NO_MEMORY; other kernel errors stop the
// system.
vltr_rc_t vltr_bpool_alloc(vltr_bpool_t* bpool, void** block) {
    if (!bpool || !block) {
        VLTR_LOG(LOG_ERR, "Mandatory argument is not specified");
        return VLTR_ERR_INVALID_ARG;
    }
    const UINT rc = tx_block_allocate(&bpool->pool, block, TX_NO_WAIT);
    if (rc == TX_NO_MEMORY) return VLTR_ERR_NO_MEMORY;
    BUG_ON(rc != TX_SUCCESS);
    return VLTR_OK;
}

// The kernel finds the owning pool from the block itself, so the pointer must be exactly the one
// vltr_bpool_alloc gave out.
void vltr_bpool_free(void* block) {
    if (!block) return;
    const UINT rc = tx_block_release(block);
    BUG_ON(rc != TX_SUCCESS);
}

void vltr_bpool_destroy(vltr_bpool_t* bpool) {
    if (!bpool || !bpool->created) return;
    tx_block_pool_delete(&bpool->pool);
    bpool->created = 0;
}

namespace {

// Counts in longs, not bytes: with slots of 5 longs, slot 2 starts at memory + 10.
long* slot_at(const vltr_objpool_t* p, size_t i) { return p->memory + i * p->object_size_long; }
// The object begins one long after its slot, so it is only sure to be aligned to long.
void* object_of(long* slot) { return slot + 1; }
long* slot_of(void* object) { return static_cast<long*>(object) - 1; }
long*& next_of(long* slot) { return *reinterpret_cast<long**>(slot); }

}  // namespace

// The memory must hold object_count slots of vltr_objpool_slot_longs(object_size) longs and
// outlive the pool. The structure must be zeroed before first use, since a non-null memory field
// marks a pool as created. The lock is not taken here, so no other thread may use the pool until
// this returns.
vltr_rc_t vltr_objpool_create(vltr_objpool_t* objpool, const char* name, long* memory, size_t object_size,
                              size_t object_count, vltr_objpool_ctor_t ctor, vltr_objpool_dtor_t dtor,
                              void* opaque) {
    if (!objpool || !memory) {
        VLTR_LOG(LOG_ERR, "Mandatory argument is not specified");
        return VLTR_ERR_INVALID_ARG;
    }
    if (!long_aligned(memory)) {
        VLTR_LOG(LOG_ERR, "Object pool memory area must be aligned to long");
        return VLTR_ERR_INVALID_ARG;
    }
    if (objpool->memory) {
        VLTR_LOG(LOG_ERR, "Object pool is not initialized or already created");
        return VLTR_ERR_INVALID_STATE;
    }
    objpool->lock.created = 0;
    const vltr_rc_t lrc = vltr_mutex_create(&objpool->lock, "Object pool lock");
    if (lrc != VLTR_OK) {
        VLTR_LOG(LOG_ERR, "Failed to create object pool lock (rc=%d)", static_cast<int>(lrc));
        return lrc;
    }
    objpool->name = name;
    objpool->object_count = object_count;
    objpool->object_size_long = vltr_objpool_slot_longs(object_size);
    objpool->memory = memory;
    objpool->memory_size_long = object_count * objpool->object_size_long;
    objpool->magic = VLTR_OBJPOOL_MAGIC;
    objpool->dtor = dtor;
    objpool->opaque = opaque;
    objpool->free_head = object_count ? slot_at(objpool, 0) : nullptr;
    for (size_t i = 0; i < object_count; ++i) {
        long* slot = slot_at(objpool, i);
        next_of(slot) = i + 1 < object_count ? slot_at(objpool, i + 1) : nullptr;
        if (!ctor) continue;
        const vltr_rc_t rc = ctor(object_of(slot), opaque);
        if (rc != VLTR_OK) {
            // Undoes the finished constructors in reverse: if slot 2 fails, slots 1 and 0 are
            // destroyed, but not slot 2 itself. Clearing the structure afterwards allows another
            // create.
            for (size_t j = i; dtor && j-- > 0;) dtor(object_of(slot_at(objpool, j)), opaque);
            vltr_mutex_destroy(&objpool->lock);
            std::memset(objpool, 0, sizeof *objpool);
            return rc;
        }
    }
    objpool->free_tail = object_count ? slot_at(objpool, object_count - 1) : nullptr;
    return VLTR_OK;
}

// Takes the slot at the head and returns VLTR_ERR_NO_MEMORY at once when none is free. The object
// is not constructed or cleared again.
vltr_rc_t vltr_objpool_alloc(vltr_objpool_t* objpool, void** object) {
    if (!objpool || !object) {
        VLTR_LOG(LOG_ERR, "Mandatory argument is not specified");
        return VLTR_ERR_INVALID_ARG;
    }
    vltr_mutex_lock(&objpool->lock);
    long* slot = objpool->free_head;
    if (!slot) {
        vltr_mutex_unlock(&objpool->lock);
        return VLTR_ERR_NO_MEMORY;
    }
    objpool->free_head = next_of(slot);
    // An empty list has both ends null; vltr_objpool_free relies on this to tell whether the slot
    // it returns becomes the head.
    if (!objpool->free_head) objpool->free_tail = nullptr;
    *reinterpret_cast<uint32_t**>(slot) = &objpool->magic;
    vltr_mutex_unlock(&objpool->lock);
    *object = object_of(slot);
    return VLTR_OK;
}

void vltr_objpool_free(void* object) {
    if (!object) return;
    long* slot = slot_of(object);
    uint32_t* magic = *reinterpret_cast<uint32_t**>(slot);
    BUG_ON(*magic != VLTR_OBJPOOL_MAGIC);
    // The header points at the magic field inside the pool, so subtracting that field's offset
    // gives the pool. A pool must therefore not be moved while objects are out.
    vltr_objpool_t* objpool = reinterpret_cast<vltr_objpool_t*>(reinterpret_cast<char*>(magic) -
                                                                offsetof(vltr_objpool_t, magic));
    vltr_mutex_lock(&objpool->lock);
    BUG_ON((long *)object < objpool->memory);
    BUG_ON((long *)object > objpool->memory + objpool->memory_size_long);
    next_of(slot) = nullptr;
    if (objpool->free_tail)
        next_of(objpool->free_tail) = slot;
    else
        objpool->free_head = slot;
    // Slots return at the tail and leave from the head, so the one freed longest ago is reused
    // first.
    objpool->free_tail = slot;
    vltr_mutex_unlock(&objpool->lock);
}

// The destructor runs on every slot, whether free or handed out, so all objects must be back and
// no other thread may still use the pool. The memory area remains the caller's.
void vltr_objpool_destroy(vltr_objpool_t* objpool) {
    if (!objpool || !objpool->memory) return;
    vltr_mutex_destroy(&objpool->lock);
    if (objpool->dtor)
        for (size_t i = 0; i < objpool->object_count; ++i) objpool->dtor(object_of(slot_at(objpool, i)), objpool->opaque);
    std::memset(objpool, 0, sizeof *objpool);
}
