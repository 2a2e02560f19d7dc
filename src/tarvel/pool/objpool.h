// Object pools: fixed-size objects built once by a constructor, handed out first-in first-out,
// and checked by a magic word when returned. Thread context only (the pool has a mutex).
//
// A slot is one long of header and the object rounded up to whole longs. While free the header
// points to the next free slot; while handed out it points to the pool's magic word.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tarvel/platform/vltr_os.h"

#define VLTR_OBJPOOL_MAGIC 0xBABAD00Du
#define VLTR_OBJPOOL_SLOT_LONGS(object_size) (1 + ((object_size) + sizeof(long) - 1) / sizeof(long))

typedef int (*vltr_objpool_ctor_t)(void* object, void* opaque);
typedef void (*vltr_objpool_dtor_t)(void* object, void* opaque);

struct vltr_objpool_t {
    const char* name;
    size_t object_count;
    size_t object_size_long;   // slot size in longs
    long* memory;              // the caller's area; null when not created
    size_t memory_size_long;
    long* free_head;
    long* free_tail;
    uint32_t magic;
    vltr_mutex_t lock;
    vltr_objpool_dtor_t dtor;
    void* opaque;
};

// `memory` holds object_count × VLTR_OBJPOOL_SLOT_LONGS(object_size) longs.
vltr_rc_t vltr_objpool_create(vltr_objpool_t* objpool, const char* name, long* memory, size_t object_size,
                              size_t object_count, vltr_objpool_ctor_t ctor, vltr_objpool_dtor_t dtor,
                              void* opaque);
vltr_rc_t vltr_objpool_alloc(vltr_objpool_t* objpool, void** object);
void vltr_objpool_free(void* object);
void vltr_objpool_destroy(vltr_objpool_t* objpool);
