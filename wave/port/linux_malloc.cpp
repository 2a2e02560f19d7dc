#include "wave/port/linux_malloc.h"

#include <cstring>

#include "tarvel/log/log.h"
#include "tx_api.h"
#include "wave/port/i_list.h"

namespace {

constexpr ULONG kPoolBytes = 4000000;

struct memory_cb {
    int64_t size;
    void* block;
    char file[16];
    int32_t line;
};

TX_BYTE_POOL malloc_pool;
alignas(16) UCHAR malloc_byte_pool[kPoolBytes];
list_t memory_cb_list;
TX_MUTEX mcb_list_mutex;
bool has_initialized;

int memory_seeker(const void* el, const void* indicator) {
    return static_cast<const memory_cb*>(el)->block == indicator;
}

// Holds mcb_list_mutex for one list operation.
class list_lock {
public:
    list_lock() { tx_mutex_get(&mcb_list_mutex, TX_WAIT_FOREVER); }
    ~list_lock() { tx_mutex_put(&mcb_list_mutex); }
    list_lock(const list_lock&) = delete;
    list_lock& operator=(const list_lock&) = delete;
};

void log_failure(UINT status) { fw::syslog(LOG_ERR, "linux_malloc error, status = %d\n", status); }

}  // namespace

void linux_malloc_init() {
    tx_byte_pool_create(&malloc_pool, const_cast<CHAR*>("malloc_pool"), malloc_byte_pool, kPoolBytes);
    list_init_kern(&memory_cb_list);
    list_attributes_seeker(&memory_cb_list, memory_seeker);
    tx_mutex_create(&mcb_list_mutex, const_cast<CHAR*>("mcb_list_mutex"), TX_NO_INHERIT);
}

void linux_api_init() {
    if (has_initialized) return;
    has_initialized = true;
    linux_malloc_init();
    linux_tools_init();
}

void linux_api_exit() {}
void linux_malloc_exit() {}
void linux_tools_init() {}
void linux_tools_exit() {}

void* __linux_malloc(int64_t size, const char* caller, const char* file, int line) {
    (void)caller;
    VOID* record = nullptr;
    VOID* block = nullptr;
    UINT status = tx_byte_allocate(&malloc_pool, &record, sizeof(memory_cb), TX_NO_WAIT);
    if (status == TX_SUCCESS)
        status = tx_byte_allocate(&malloc_pool, &block, static_cast<ULONG>(static_cast<uint32_t>(size)), TX_NO_WAIT);
    if (status != TX_SUCCESS) {
        log_failure(status);
        if (record) tx_byte_release(record);
        return nullptr;
    }
    auto mcb = static_cast<memory_cb*>(record);
    mcb->size = size;
    mcb->block = block;
    std::strncpy(mcb->file, file ? file : "", sizeof(mcb->file) - 1);
    mcb->file[sizeof(mcb->file) - 1] = '\0';
    mcb->line = line;
    int appended;
    {
        list_lock lock;
        appended = list_append_kern(&memory_cb_list, mcb);
    }
    if (appended < 0) {
        tx_byte_release(block);
        tx_byte_release(record);
        log_failure(TX_NO_MEMORY);
        return nullptr;
    }
    return block;
}

void __linux_free(void* block, const char* caller, const char* file, int line) {
    if (block == nullptr) return;
    int64_t size = 0;
    {
        list_lock lock;
        auto mcb = static_cast<memory_cb*>(list_seek_kern(&memory_cb_list, block));
        if (mcb) {
            list_delete_kern(&memory_cb_list, mcb);
            size = mcb->size;
            tx_byte_release(mcb->block);
            tx_byte_release(mcb);
        }
    }
    fw::syslog(LOG_DEBUG, "linux_free caller is %s, @%s:%d, size=%ld\n", caller, file, line,
               static_cast<long>(size));
}

void* linux_realloc(void* block, int32_t size) {
    if (block == nullptr) return __linux_malloc(size, "linux_malloc", "malloc.c", 30);
    int64_t old_size;
    {
        list_lock lock;
        auto mcb = static_cast<memory_cb*>(list_seek_kern(&memory_cb_list, block));
        if (mcb == nullptr) return nullptr;
        old_size = mcb->size;
    }
    void* fresh = __linux_malloc(size, "linux_malloc", "malloc.c", 30);
    if (fresh == nullptr) return nullptr;
    int64_t copy = size < old_size ? size : old_size;
    if (copy > 0) std::memcpy(fresh, block, static_cast<size_t>(copy));
    __linux_free(block, "linux_free", "malloc.c", 35);
    return fresh;
}

size_t linux_malloc_block_count() {
    list_lock lock;
    return list_size(&memory_cb_list);
}

int64_t linux_malloc_bytes_in_use() {
    list_lock lock;
    int64_t total = 0;
    for (unsigned int i = 0; i < list_size(&memory_cb_list); ++i)
        total += static_cast<const memory_cb*>(list_get_at(&memory_cb_list, i))->size;
    return total;
}
