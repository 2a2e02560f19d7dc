// Block pools over the kernel's block pools.

#include "tarvel/pool/bpool.h"

#include <cstdint>

#include "tarvel/log/log.h"
#include "tarvel/platform/bug.h"

// Wraps ThreadX block pools in the system's return codes. Bad arguments and an empty pool come
// back as codes, while other kernel failures are treated as fatal. The created flag must be zero
// before the first create; it then refuses a second create until destroy clears it.
vltr_rc_t vltr_bpool_create(vltr_bpool_t* bpool, char* name, long* area, size_t block_size, size_t block_count) {
    if (!bpool || !area) {
        VLTR_LOG(LOG_ERR, "Mandatory argument is not specified");
        return VLTR_ERR_INVALID_ARG;
    }
    if (reinterpret_cast<uintptr_t>(area) % alignof(long)) {
        VLTR_LOG(LOG_ERR, "Pool area must be aligned to long");
        return VLTR_ERR_INVALID_ARG;
    }
    if (bpool->created) {
        VLTR_LOG(LOG_ERR, "Pool is not initialized or already created");
        return VLTR_ERR_INVALID_STATE;
    }
    // The size passed includes the header of each block. With 4-byte longs a 10-byte block takes
    // 16 bytes: 12 after rounding up, plus 4 of header.
    UINT rc = tx_block_pool_create(&bpool->pool, name, ULONG(block_size), area,
                                   ULONG(VLTR_BPOOL_AREA_SIZE(block_size, block_count)));
    BUG_ON(rc != TX_SUCCESS);
    bpool->created = 1;
    return VLTR_OK;
}

vltr_rc_t vltr_bpool_alloc(vltr_bpool_t* bpool, void** block) {
    if (!bpool || !block) {
        VLTR_LOG(LOG_ERR, "Mandatory argument is not specified");
        return VLTR_ERR_INVALID_ARG;
    }
    UINT rc = tx_block_allocate(&bpool->pool, block, TX_NO_WAIT);
    if (rc == TX_NO_MEMORY) return VLTR_ERR_NO_MEMORY;
    BUG_ON(rc != TX_SUCCESS);
    return VLTR_OK;
}

void vltr_bpool_free(void* block) {
    if (!block) return;
    // No pool argument is needed, because the kernel finds the pool through the header before the
    // block.
    UINT rc = tx_block_release(block);
    BUG_ON(rc != TX_SUCCESS);
}

void vltr_bpool_destroy(vltr_bpool_t* bpool) {
    if (!bpool || !bpool->created) return;
    UINT rc = tx_block_pool_delete(&bpool->pool);
    BUG_ON(rc != TX_SUCCESS);
    bpool->created = 0;
}
