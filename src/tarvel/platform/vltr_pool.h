// Block pools and object pools of the OS abstraction.
//
// A block pool hands out fixed-size blocks of a caller-owned area without waiting. An object
// pool hands out fixed-size objects that a constructor builds once when the pool is made; a
// handed-out object's header points at the pool's magic word, so a release checks that the
// object came from a pool. Free objects are reused first-in first-out.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tarvel/platform/vltr_os.h"
#include "tarvel/platform/vltr_rc.h"
#include "tx_api.h"

constexpr uint32_t VLTR_OBJPOOL_MAGIC = 0xBABAD00D;

struct vltr_bpool_t {
    int created;
    TX_BLOCK_POOL pool;
};

// Bytes of area a block pool of block_count blocks of block_size bytes needs (the kernel keeps
// a one-word header before each block).
constexpr size_t vltr_bpool_area_size(size_t block_size, size_t block_count) {
    return block_count * ((block_size + sizeof(ALIGN_TYPE) - 1) / sizeof(ALIGN_TYPE) + 1) * sizeof(ALIGN_TYPE);
}

vltr_rc_t vltr_bpool_create(vltr_bpool_t* bpool, const char* name, long* area, size_t block_size,
                            size_t block_count);
vltr_rc_t vltr_bpool_alloc(vltr_bpool_t* bpool, void** block);   // 11 when empty; never waits
void vltr_bpool_free(void* block);
void vltr_bpool_destroy(vltr_bpool_t* bpool);

typedef vltr_rc_t (*vltr_objpool_ctor_t)(void* object, void* opaque);
typedef void (*vltr_objpool_dtor_t)(void* object, void* opaque);

struct vltr_objpool_t {
    const char* name;
    size_t object_count;
    size_t object_size_long;   // slot size in longs: one header long and the object
    long* memory;              // null: not created
    size_t memory_size_long;
    long* free_head;
    long* free_tail;
    uint32_t magic;
    vltr_mutex_t lock;
    vltr_objpool_dtor_t dtor;
    void* opaque;
};

// Slot size in longs of an object of object_size bytes, and the area a pool of them needs.
constexpr size_t vltr_objpool_slot_longs(size_t object_size) {
    return 1 + (object_size + sizeof(long) - 1) / sizeof(long);
}
constexpr size_t vltr_objpool_area_size(size_t object_size, size_t object_count) {
    return object_count * vltr_objpool_slot_longs(object_size) * sizeof(long);
}

vltr_rc_t vltr_objpool_create(vltr_objpool_t* objpool, const char* name, long* memory, size_t object_size,
                              size_t object_count, vltr_objpool_ctor_t ctor, vltr_objpool_dtor_t dtor,
                              void* opaque);
vltr_rc_t vltr_objpool_alloc(vltr_objpool_t* objpool, void** object);   // 11 when empty
void vltr_objpool_free(void* object);
void vltr_objpool_destroy(vltr_objpool_t* objpool);
