// Object pools.

#include "tarvel/pool/objpool.h"

#include <cstring>

#include "tarvel/log/log.h"
#include "tarvel/platform/bug.h"

namespace {

// Carves a caller's memory into equal slots and threads the free ones on a singly linked list
// through their header longs. Create builds each object once, alloc takes the head slot and free
// appends at the tail, so objects keep their state between users and are not constructed again.
// While a slot is out, its header leads back to the pool record, which is how free finds the pool
// from the object alone. The pool's mutex guards the list in alloc and free.
long* slot(vltr_objpool_t* p, size_t i) { return p->memory + i * p->object_size_long; }
void* object_of(long* slot) { return slot + 1; }
long* next_of(long* slot) { return reinterpret_cast<long*>(*slot); }
void set_next(long* slot, long* next) { *slot = reinterpret_cast<long>(next); }

void destroy_objects(vltr_objpool_t* p, size_t first_past) {
    if (!p->dtor) return;
    // Counts down without the unsigned index wrapping: first_past 3 destroys slots 2, 1 and 0, and
    // 0 destroys none.
    for (size_t i = first_past; i-- > 0;) p->dtor(object_of(slot(p, i)), p->opaque);
}

}  // namespace

vltr_rc_t vltr_objpool_create(vltr_objpool_t* objpool, const char* name, long* memory, size_t object_size,
                              size_t object_count, vltr_objpool_ctor_t ctor, vltr_objpool_dtor_t dtor,
                              void* opaque) {
    if (!objpool || !memory) {
        VLTR_LOG(LOG_ERR, "Mandatory argument is not specified");
        return VLTR_ERR_INVALID_ARG;
    }
    if (reinterpret_cast<uintptr_t>(memory) % alignof(long)) {
        VLTR_LOG(LOG_ERR, "Object pool memory area must be aligned to long");
        return VLTR_ERR_INVALID_ARG;
    }
    // A record must be zeroed before its first create, since a non-null memory pointer counts as a
    // live pool.
    if (objpool->memory) {
        VLTR_LOG(LOG_ERR, "Object pool is not initialized or already created");
        return VLTR_ERR_INVALID_STATE;
    }
    vltr_rc_t rc = vltr_mutex_create(&objpool->lock, name);
    if (rc != VLTR_OK) {
        VLTR_LOG(LOG_ERR, "Failed to create object pool lock (rc=%d)", int(rc));
        return rc;
    }
    objpool->name = name;
    objpool->object_count = object_count;
    objpool->object_size_long = VLTR_OBJPOOL_SLOT_LONGS(object_size);
    objpool->memory = memory;
    objpool->memory_size_long = object_count * objpool->object_size_long;
    objpool->magic = VLTR_OBJPOOL_MAGIC;
    objpool->dtor = dtor;
    objpool->opaque = opaque;
    objpool->free_head = object_count ? memory : nullptr;
    objpool->free_tail = nullptr;
    for (size_t i = 0; i < object_count; ++i) {
        // Links each slot to the one after it before its object is built; with 3 slots of 4 longs
        // the headers point to memory + 4, memory + 8 and null.
        set_next(slot(objpool, i), i + 1 < object_count ? slot(objpool, i + 1) : nullptr);
        if (!ctor) continue;
        int crc = ctor(object_of(slot(objpool, i)), opaque);
        if (crc != 0) {
            // Passing i leaves out the object whose constructor just failed; only the ones built
            // before it are destroyed, newest first.
            destroy_objects(objpool, i);
            vltr_mutex_destroy(&objpool->lock);
            // Clearing the record makes memory null again, so create can be retried on it.
            std::memset(static_cast<void*>(objpool), 0, sizeof *objpool);
            return vltr_rc_t(crc);
        }
    }
    objpool->free_tail = object_count ? slot(objpool, object_count - 1) : nullptr;
    return VLTR_OK;
}

vltr_rc_t vltr_objpool_alloc(vltr_objpool_t* objpool, void** object) {
    if (!objpool || !object) {
        VLTR_LOG(LOG_ERR, "Mandatory argument is not specified");
        return VLTR_ERR_INVALID_ARG;
    }
    vltr_mutex_lock(&objpool->lock);
    long* s = objpool->free_head;
    if (!s) {
        vltr_mutex_unlock(&objpool->lock);
        return VLTR_ERR_NO_MEMORY;
    }
    objpool->free_head = next_of(s);
    // Head and tail become null together; free relies on a null tail to know that the list is
    // empty.
    if (!objpool->free_head) objpool->free_tail = nullptr;
    *s = reinterpret_cast<long>(&objpool->magic);
    vltr_mutex_unlock(&objpool->lock);
    *object = object_of(s);
    return VLTR_OK;
}

void vltr_objpool_free(void* object) {
    if (!object) return;
    // Works only on the exact pointer that alloc returned, because the header is the long just
    // before it.
    long* s = static_cast<long*>(object) - 1;
    auto* magic = reinterpret_cast<uint32_t*>(*s);
    // The last free slot has a null header, so releasing that object a second time is caught here,
    // before the pointer is read through.
    if (!magic) bug_handler(__FILE__, __LINE__, "*magic != VLTR_OBJPOOL_MAGIC");   // a free slot's end
    BUG_ON(*magic != VLTR_OBJPOOL_MAGIC);
    // The magic word is a field of the pool record: the header leads back to the pool.
    auto* objpool = reinterpret_cast<vltr_objpool_t*>(reinterpret_cast<char*>(magic) - offsetof(vltr_objpool_t, magic));
    vltr_mutex_lock(&objpool->lock);
    BUG_ON((long *)object < objpool->memory);
    BUG_ON((long *)object > objpool->memory + objpool->memory_size_long);
    // The slot becomes the new end of the list, so its link must be null before the old tail
    // points to it.
    set_next(s, nullptr);
    if (objpool->free_tail)
        set_next(objpool->free_tail, s);
    else
        objpool->free_head = s;
    objpool->free_tail = s;
    vltr_mutex_unlock(&objpool->lock);
}

void vltr_objpool_destroy(vltr_objpool_t* objpool) {
    if (!objpool || !objpool->memory) return;
    vltr_mutex_destroy(&objpool->lock);
    // The destructor runs on every slot, free or handed out, so no object may still be in use.
    // Slots go in ascending order here, unlike the unwinding in create.
    if (objpool->dtor)
        for (size_t i = 0; i < objpool->object_count; ++i) objpool->dtor(object_of(slot(objpool, i)), objpool->opaque);
    std::memset(static_cast<void*>(objpool), 0, sizeof *objpool);
}
