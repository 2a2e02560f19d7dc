#include "wave/port/linux_malloc.h"

#include <array>
#include <atomic>
#include <cstring>

#include "tarvel/log/log.h"
#include "tx_api.h"

namespace {

constexpr ULONG kPoolBytes = 4000000;

// The record of a block, in front of it: one pool request holds both, so a release finds the
// record from the block's address. `check` ties the record to its block and tells a live block
// from a cached one, so an address that is no live block (released twice, never allocated) is
// recognised and left alone.
struct alignas(8) memory_cb {
    int64_t size;      // what the caller asked for
    const char* file;  // the caller's source-file name (a static text: kept, not copied)
    int32_t line;
    uint32_t check;
};
static_assert(sizeof(memory_cb) % 8 == 0, "blocks keep the pool's alignment");

constexpr uint32_t kLive = 0x4C4D4342;    // "LMCB"
constexpr uint32_t kCached = 0x46524545;  // "FREE"

// Released blocks up to kCachedLargest bytes wait in lists by size class (16-byte steps) for
// the next request of their class, so the steady traffic of the converters makes no kernel
// call. They stay taken from the pool; when the pool refuses a request, the shared lists and
// the asking thread's own lists are given back to it and the request is tried again.
constexpr size_t kClassStep = 16;
constexpr size_t kCachedLargest = 1024;
constexpr size_t kClasses = kCachedLargest / kClassStep;

struct cached_block {
    cached_block* next;
};

using class_lists = std::array<cached_block*, kClasses>;

TX_BYTE_POOL malloc_pool;
alignas(16) UCHAR malloc_byte_pool[kPoolBytes];
bool has_initialized;
bool debug_log;

// The heap's lock: a flag taken with one atomic exchange (a kernel mutex would cost two kernel
// calls per operation). Nothing inside it calls the kernel, so it is held for a few
// instructions; a kernel thread that finds it taken (its holder was preempted) sleeps a tick
// and tries again, a host thread that is ending spins.
std::atomic_flag heap_busy = ATOMIC_FLAG_INIT;

class heap_lock {
public:
    explicit heap_lock(bool may_sleep = true) {
        while (heap_busy.test_and_set(std::memory_order_acquire))
            if (may_sleep) tx_thread_sleep(1);
    }
    ~heap_lock() { heap_busy.clear(std::memory_order_release); }
    heap_lock(const heap_lock&) = delete;
    heap_lock& operator=(const heap_lock&) = delete;
};

// A thread's own share of the heap: its kept blocks (up to kThreadKeptBytes, the working set of
// a message's encode and decode) taken and given back without the lock, and its figures, which
// only it writes (a block released on another thread counts there: the sums stay right).
// Beyond the bound a release goes to the shared lists. A thread that ends hands everything to
// the shared lists and figures.
constexpr size_t kThreadKeptBytes = 32 * 1024;

struct thread_heap;

// Guarded by heap_lock: the shared lists, the registered threads and the figures of threads
// that have ended.
class_lists shared;
thread_heap* registered;
int64_t retired_blocks;
int64_t retired_bytes;

struct thread_heap {
    class_lists kept{};
    size_t kept_bytes = 0;
    // Written by the owner only (relaxed load and store: plain moves, no locked instruction),
    // read by the sums.
    std::atomic<int64_t> blocks{0};
    std::atomic<int64_t> bytes{0};
    thread_heap* next = nullptr;
    bool listed = false;

    void count(int64_t n, int64_t size) {
        blocks.store(blocks.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
        bytes.store(bytes.load(std::memory_order_relaxed) + n * size, std::memory_order_relaxed);
    }
    void enlist();
    void retire();
};

// Trivially destructible, so that every use is a plain thread-local access; its end is
// `heap_end`'s, armed by the first use.
constinit thread_local thread_heap own;

struct thread_heap_end {
    bool armed = false;
    ~thread_heap_end() {
        if (armed) own.retire();
    }
};
thread_local thread_heap_end heap_end;

// Registered at the first allocation or release, so that the sums see it.
void thread_heap::enlist() {
    if (listed) return;
    heap_end.armed = true;
    heap_lock lock;
    next = registered;
    registered = this;
    listed = true;
}

void thread_heap::retire() {
    heap_lock lock(false);
    for (thread_heap** at = &registered; *at; at = &(*at)->next)
        if (*at == this) {
            *at = next;
            break;
        }
    listed = false;
    retired_blocks += blocks.load(std::memory_order_relaxed);
    retired_bytes += bytes.load(std::memory_order_relaxed);
    for (size_t c = 0; c < kClasses; ++c)
        while (cached_block* b = kept[c]) {
            kept[c] = b->next;
            b->next = shared[c];
            shared[c] = b;
        }
    kept_bytes = 0;
}


uint32_t check_of(const void* block, uint32_t kind) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(block)) ^ kind;
}

memory_cb* record_of(void* block) { return static_cast<memory_cb*>(block) - 1; }

// The record of a live block, or null for any other address.
memory_cb* live_record(void* block) {
    auto at = static_cast<UCHAR*>(block);
    if (at < malloc_byte_pool + sizeof(memory_cb) || at >= malloc_byte_pool + kPoolBytes) return nullptr;
    if (reinterpret_cast<uintptr_t>(at) % alignof(memory_cb) != 0) return nullptr;
    memory_cb* mcb = record_of(block);
    return mcb->check == check_of(block, kLive) ? mcb : nullptr;
}

size_t class_of(uint32_t size) { return (size + kClassStep - 1) / kClassStep - 1; }

void log_failure(UINT status) { fw::syslog(LOG_ERR, "linux_malloc error, status = %d\n", status); }

// The pool serves threads and the start-up, never an interrupt handler or a timer's expiry
// function (the kernel refuses those a byte pool too, whether or not a cached block could serve).
bool caller_may_allocate() {
    ULONG state = tx_thread_system_state_get();
    return (state == 0 || state == TX_INITIALIZE_IN_PROGRESS) && !tx_thread_in_timer_context();
}

void release_lists(const class_lists& lists, bool& any) {
    for (cached_block* b : lists) {
        while (b) {
            cached_block* next = b->next;
            tx_byte_release(reinterpret_cast<memory_cb*>(b) - 1);
            b = next;
            any = true;
        }
    }
}

// Gives the shared kept blocks and the calling thread's own back to the pool; false when there
// was none. (Other threads' kept blocks stay theirs: at most kThreadKeptBytes each.)
bool cache_flush() {
    class_lists lists;
    {
        heap_lock lock;
        lists = shared;
        shared.fill(nullptr);
    }
    bool any = false;
    release_lists(lists, any);
    release_lists(own.kept, any);
    own.kept.fill(nullptr);
    own.kept_bytes = 0;
    return any;
}

// A block of `bytes` taken from the pool (room for its class when it may be cached); the
// kernel's status when the pool refuses, after the cached blocks were given back.
UINT pool_take(uint32_t bytes, void** block) {
    ULONG capacity = bytes <= kCachedLargest ? (class_of(bytes) + 1) * kClassStep : bytes;
    VOID* area = nullptr;
    UINT status = tx_byte_allocate(&malloc_pool, &area, sizeof(memory_cb) + capacity, TX_NO_WAIT);
    if (status == TX_NO_MEMORY && cache_flush())
        status = tx_byte_allocate(&malloc_pool, &area, sizeof(memory_cb) + capacity, TX_NO_WAIT);
    if (status == TX_SUCCESS) *block = static_cast<memory_cb*>(area) + 1;
    return status;
}

void keep(void* block, size_t c) {
    auto b = static_cast<cached_block*>(block);
    const size_t capacity = (c + 1) * kClassStep;
    if (own.kept_bytes + capacity <= kThreadKeptBytes) {
        b->next = own.kept[c];
        own.kept[c] = b;
        own.kept_bytes += capacity;
        return;
    }
    heap_lock lock;
    b->next = shared[c];
    shared[c] = b;
}

template <typename Figure>
int64_t sum_of(Figure figure, const int64_t& retired) {
    heap_lock lock;
    int64_t sum = retired;
    for (const thread_heap* t = registered; t; t = t->next) sum += (t->*figure).load(std::memory_order_relaxed);
    return sum;
}

}  // namespace

void linux_malloc_init() {
    tx_byte_pool_create(&malloc_pool, const_cast<CHAR*>("malloc_pool"), malloc_byte_pool, kPoolBytes);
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

void linux_malloc_debug_set(bool on) { debug_log = on; }

namespace {

// The rare paths, out of line, so that the common one (a kept block taken or given back) keeps
// few registers.
[[gnu::noinline, gnu::cold]] void refuse_caller() { log_failure(TX_CALLER_ERROR); }

// A block of `bytes` when the thread keeps none of its class: a shared one, else the pool's.
[[gnu::noinline]] void* take_slow(uint32_t bytes) {
    void* block = nullptr;
    if (bytes != 0 && bytes <= kCachedLargest) {
        heap_lock lock;
        const size_t c = class_of(bytes);
        if (cached_block* b = shared[c]) {
            shared[c] = b->next;
            return b;
        }
    }
    // The pool's own refusals first: nothing, or more than the whole pool.
    UINT status = bytes == 0 || bytes > kPoolBytes ? TX_SIZE_ERROR : pool_take(bytes, &block);
    if (status != TX_SUCCESS) {
        log_failure(status);
        return nullptr;
    }
    return block;
}

// A released block of `bytes` (live until now): kept when it is small enough, else given back.
[[gnu::noinline]] void release_slow(void* block, memory_cb* mcb, uint32_t bytes) {
    if (bytes <= kCachedLargest) {
        keep(block, class_of(bytes));
    } else {
        mcb->check = 0;
        tx_byte_release(mcb);
    }
}

[[gnu::noinline, gnu::cold]] void log_release(const char* caller, const char* file, int line, int64_t size) {
    fw::syslog(LOG_DEBUG, "linux_free caller is %s, @%s:%d, size=%ld\n", caller, file, line, static_cast<long>(size));
}

}  // namespace

void* __linux_malloc(int64_t size, const char* caller, const char* file, int line) {
    (void)caller;
    if (!caller_may_allocate()) [[unlikely]] {
        refuse_caller();
        return nullptr;
    }
    own.enlist();
    auto bytes = static_cast<uint32_t>(size);
    void* block = nullptr;
    // The thread's own kept block of the class first (bytes - 1 wraps for 0).
    if (bytes - 1 < kCachedLargest) {
        const size_t c = class_of(bytes);
        if (cached_block* b = own.kept[c]) {
            own.kept[c] = b->next;
            own.kept_bytes -= (c + 1) * kClassStep;
            block = b;
        }
    }
    if (block == nullptr && (block = take_slow(bytes)) == nullptr) return nullptr;
    own.count(1, size);
    memory_cb* mcb = record_of(block);
    mcb->size = size;
    mcb->file = file;
    mcb->line = line;
    mcb->check = check_of(block, kLive);
    return block;
}

void __linux_free(void* block, const char* caller, const char* file, int line) {
    if (block == nullptr) return;
    if (!caller_may_allocate()) [[unlikely]] {
        refuse_caller();
        return;
    }
    own.enlist();
    int64_t size = 0;
    // Only the release of a block changes its record, so this needs no lock.
    if (memory_cb* mcb = live_record(block)) {
        size = mcb->size;
        own.count(-1, size);
        const auto bytes = static_cast<uint32_t>(size);
        mcb->check = check_of(block, kCached);
        // Into the thread's own list while it keeps less than its bound.
        const size_t c = class_of(bytes);
        const size_t capacity = (c + 1) * kClassStep;
        if (bytes <= kCachedLargest && own.kept_bytes + capacity <= kThreadKeptBytes) {
            auto b = static_cast<cached_block*>(block);
            b->next = own.kept[c];
            own.kept[c] = b;
            own.kept_bytes += capacity;
        } else {
            release_slow(block, mcb, bytes);
        }
    }
    if (debug_log) [[unlikely]]
        log_release(caller, file, line, size);
}

void* linux_realloc(void* block, int32_t size) {
    if (block == nullptr) return __linux_malloc(size, "linux_malloc", "malloc.c", 30);
    memory_cb* mcb = live_record(block);
    if (mcb == nullptr) return nullptr;
    const int64_t old_size = mcb->size;
    void* fresh = __linux_malloc(size, "linux_malloc", "malloc.c", 30);
    if (fresh == nullptr) return nullptr;
    int64_t copy = size < old_size ? size : old_size;
    if (copy > 0) std::memcpy(fresh, block, static_cast<size_t>(copy));
    __linux_free(block, "linux_free", "malloc.c", 35);
    return fresh;
}

size_t linux_malloc_block_count() { return static_cast<size_t>(sum_of(&thread_heap::blocks, retired_blocks)); }

int64_t linux_malloc_bytes_in_use() { return sum_of(&thread_heap::bytes, retired_bytes); }
