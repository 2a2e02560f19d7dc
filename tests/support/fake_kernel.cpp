// A stand-in for the kernel's byte pools and mutexes, for tests that run without the kernel:
// pool blocks come from the host heap within the pool's size; mutexes are host mutexes.
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include "tx_api.h"

namespace {
std::mutex guard;
// Keeps each block's pool and the bytes charged for it, because tx_byte_release is given only the
// address.
std::map<void*, std::pair<TX_BYTE_POOL*, ULONG>> blocks;
std::map<TX_MUTEX*, std::unique_ptr<std::recursive_mutex>> mutexes;
}  // namespace

UINT tx_byte_pool_create(TX_BYTE_POOL* pool, const CHAR* name, VOID* start, ULONG size) {
    pool->tx_byte_pool_name = const_cast<CHAR*>(name);
    pool->tx_byte_pool_start = static_cast<UCHAR*>(start);
    pool->tx_byte_pool_size = size;
    pool->tx_byte_pool_available = size;
    return TX_SUCCESS;
}

UINT tx_byte_allocate(TX_BYTE_POOL* pool, VOID** memory, ULONG size, ULONG) {
    std::lock_guard lock(guard);
    // A request larger than the whole pool is a size error, while one that merely exceeds what is
    // free now gets TX_NO_MEMORY.
    if (size == 0 || size > pool->tx_byte_pool_size) return TX_SIZE_ERROR;
    // Rounds up to 8 bytes and adds 8 per block, so a request for 10 bytes charges 24.
    ULONG need = (size + 7) / 8 * 8 + 8;
    if (need > pool->tx_byte_pool_available) return TX_NO_MEMORY;
    void* p = std::malloc(size);
    pool->tx_byte_pool_available -= need;
    blocks[p] = {pool, need};
    *memory = p;
    return TX_SUCCESS;
}

UINT tx_byte_release(VOID* memory) {
    std::lock_guard lock(guard);
    auto it = blocks.find(memory);
    // An address not in the map, such as a block already released, changes nothing.
    if (it == blocks.end()) return TX_PTR_ERROR;
    it->second.first->tx_byte_pool_available += it->second.second;
    blocks.erase(it);
    std::free(memory);
    return TX_SUCCESS;
}

UINT tx_mutex_create(TX_MUTEX* mutex, const CHAR* name, UINT) {
    std::lock_guard lock(guard);
    mutex->tx_mutex_name = const_cast<CHAR*>(name);
    // Recursive, so the owning thread can get the mutex again without blocking itself.
    mutexes[mutex] = std::make_unique<std::recursive_mutex>();
    return TX_SUCCESS;
}

UINT tx_mutex_get(TX_MUTEX* mutex, ULONG) {
    std::recursive_mutex* m;
    {
        // The guard covers only the lookup. Held across m->lock(), it would keep the owner out of
        // tx_mutex_put and both threads would wait forever.
        std::lock_guard lock(guard);
        m = mutexes.at(mutex).get();
    }
    m->lock();
    return TX_SUCCESS;
}

UINT tx_mutex_put(TX_MUTEX* mutex) {
    std::recursive_mutex* m;
    {
        std::lock_guard lock(guard);
        m = mutexes.at(mutex).get();
    }
    m->unlock();
    return TX_SUCCESS;
}
