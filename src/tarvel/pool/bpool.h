// Block pools: fixed-size blocks from a caller-owned area, handed out without waiting.
//
// The kernel keeps a one-long header before each block, so the area must be aligned to a long
// and hold VLTR_BPOOL_AREA_SIZE(block_size, block_count) bytes.
#pragma once

#include <cstddef>

#include "tarvel/platform/vltr_rc.h"
#include "tx_api.h"

#define VLTR_BPOOL_BLOCK_STRIDE(block_size) \
    (((block_size) + 2 * sizeof(long) - 1) / sizeof(long) * sizeof(long))
#define VLTR_BPOOL_AREA_SIZE(block_size, block_count) ((block_count) * VLTR_BPOOL_BLOCK_STRIDE(block_size))

struct vltr_bpool_t {
    int created;
    TX_BLOCK_POOL pool;
};

vltr_rc_t vltr_bpool_create(vltr_bpool_t* bpool, char* name, long* area, size_t block_size, size_t block_count);
// 0 with a block, 11 when the pool is empty; never waits.
vltr_rc_t vltr_bpool_alloc(vltr_bpool_t* bpool, void** block);
// Also from interrupts; a null block is ignored.
void vltr_bpool_free(void* block);
void vltr_bpool_destroy(vltr_bpool_t* bpool);
