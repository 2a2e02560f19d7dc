// Debug dumps: the system-information record, a stack as words, the calling thread's state.

#include <cstdint>

#include "chip_bus.h"
#include "tarvel/libc/fw_libc.h"
#include "tarvel/platform/bug.h"
#include "tarvel/sysinfo/system_info.h"

namespace {

using fw::debug_printf;

const char kRule[] = "======================================================\n";
const char kObjectRule[] = "-------------------------------\n";

const char* name_or_null(const char* name) { return name[0] ? name : "NULL\n"; }

// One section: each entry behind its own rule, the section closed by the main rule.
template <typename Entry, typename Print>
void section(const Entry* entries, ULONG total, int capacity, Print print) {
    ULONG n = total < ULONG(capacity) ? total : ULONG(capacity);
    for (ULONG i = 0; i < n; i++) {
        debug_printf("%s", kObjectRule);
        print(entries[i]);
    }
    debug_printf("%s", kRule);
}

void heap_info(const SYSTEM_INFO& r) {
    const system_info_mallinfo_t& m = r.malloc_info;
    debug_printf("\n******************HEAP Info*****************\n");
    debug_printf("Total non-mmapped bytes (arena):        %d\n", m.arena);
    debug_printf("Number of free chunks (ordblks):        %d\n", m.ordblks);
    debug_printf("Number of free fastbin blocks (smblks): %d\n", m.smblks);
    debug_printf("Number of mapped regions (hblks):       %d\n", m.hblks);
    debug_printf("Bytes in mapped regions (hblkhd):       %d\n", m.hblkhd);
    debug_printf("Max. total allocated space (usmblks):   %d\n", m.usmblks);
    debug_printf("Free bytes held in fastbins (fsmblks):  %d\n", m.fsmblks);
    debug_printf("Total allocated space (uordblks):       %d\n", m.uordblks);
    debug_printf("Total free space (fordblks):            %d\n", m.fordblks);
    debug_printf("Topmost releasable block (keepcost):    %d\n", m.keepcost);
    debug_printf("sbrk headroom in bytes:                 %d\n", int(r.sbrk_headroom));
}

void kernel_header(const TX_EXCEPTION_INFO& x) {
    debug_printf("\n****************ThreadX Info****************\n");
    debug_printf("%s", kRule);
    debug_printf("ThreadX Exception Info ID: %lu\n", x.id);
    debug_printf("Major version of the exception info utility: %d\n", x.major_version);
    debug_printf("Minor version of the exception info utility: %d\n", x.minor_version);
    debug_printf("Maximum size of _tx_version_id that can be captured: %d\n", x.version_id_size);
    debug_printf("Maximum size of object name that can be captured: %d\n", x.name_size);
    debug_printf("Maximum threads that can be captured: %d\n", x.max_threads);
    debug_printf("Maximum timers that can be captured: %d\n", x.max_timers);
    debug_printf("Maximum queues that can be captured: %d\n", x.max_queues);
    debug_printf("Maximum event flags that can be captured: %d\n", x.max_event_flags);
    debug_printf("Maximum semaphores that can be captured: %d\n", x.max_semaphores);
    debug_printf("Maximum mutexes that can be captured: %d\n", x.max_mutexes);
    debug_printf("Maximum block pools that can be captured: %d\n", x.max_block_pools);
    debug_printf("Maximum byte pools that can be captured: %d\n", x.max_byte_pools);
    debug_printf("ThreadX Version ID: %s\n", x.version_id);
    debug_printf("%s", kRule);
    debug_printf("ThreadX's Current thread pointer: %p\n", static_cast<void*>(x.current_thread));
    debug_printf("ThreadX's Current thread name: %s\n", x.current_thread_name);
    debug_printf("System state: %lu (0 indicates thread execution, otherwise ISR or initialization)\n",
                 x.system_state);
    debug_printf("Preempt disable %lu (0 indicates no internal ThreadXpreemption disable)\n", x.preempt_disable);
    debug_printf("Total threads in system: %lu\n", x.total_threads);
    debug_printf("Total timers in system: %lu\n", x.total_timers);
    debug_printf("Total queues in system: %lu\n", x.total_queues);
    debug_printf("Total event flags in system: %lu\n", x.total_event_flags);
    debug_printf("Total semaphores in system: %lu\n", x.total_semaphores);
    debug_printf("Total mutexes in system: %lu\n", x.total_mutexes);
    debug_printf("Total block pools in system: %lu\n", x.total_block_pools);
    debug_printf("Total byte pools in system: %lu\n", x.total_byte_pools);
    debug_printf("%s", kRule);
}

void kernel_objects(const TX_EXCEPTION_INFO& x) {
    section(x.threads, x.total_threads, x.max_threads, [](const TX_EXCEPTION_THREAD_INFO& t) {
        debug_printf("Thread Name: %s\n", name_or_null(t.name));
        debug_printf("Thread Control block pointer: %p\n", static_cast<void*>(t.control_block));
        debug_printf("Thread Priority: %u\n", t.priority);
        debug_printf("Thread Statue: %u\n", t.state);
        debug_printf("Thread Suspended on: %p\n", t.suspended_on);
        debug_printf("Thread Run count: %lu\n", t.run_count);
        debug_printf("Thread Stack size: %lu\n", t.stack_size);
        debug_printf("Thread Stack ptr: %p\n", t.stack_ptr);
        debug_printf("Thread Stack start: %p\n", t.stack_start);
        debug_printf("Thread Stack end: %p\n", t.stack_end);
        debug_printf("Thread Stack max: %p (%d bytes)\n", t.stack_highest_ptr,
                     int(static_cast<const char*>(t.stack_end) - static_cast<const char*>(t.stack_highest_ptr)));
    });
    section(x.timers, x.total_timers, x.max_timers, [](const TX_EXCEPTION_TIMER_INFO& t) {
        debug_printf("Timer Name: %s\n", name_or_null(t.name));
        debug_printf("Timer Control block pointer: %p\n", static_cast<void*>(t.control_block));
        debug_printf("Timer Remaining ticks: %lu\n", t.remaining_ticks);
        debug_printf("Timer Expiration function: %p\n", reinterpret_cast<void*>(t.expiration_function));
    });
    section(x.queues, x.total_queues, x.max_queues, [](const TX_EXCEPTION_QUEUE_INFO& q) {
        debug_printf("Queue Name: %s\n", name_or_null(q.name));
        debug_printf("Queue Control block pointer: %p\n", static_cast<void*>(q.control_block));
        debug_printf("Queue Number of messages queued: %lu\n", q.enqueued);
        debug_printf("Queue Number of messages that can be queued: %lu\n", q.capacity);
        debug_printf("Queue Size of messages in the queue: %lu\n", q.message_size);
        debug_printf("Queue Number of threads suspended on queue: %lu\n", q.suspended_count);
        debug_printf("Queue First suspended thread: %p\n", static_cast<void*>(q.first_suspended));
    });
    section(x.event_flags, x.total_event_flags, x.max_event_flags, [](const TX_EXCEPTION_EVENT_FLAGS_INFO& e) {
        debug_printf("Event Name: %s\n", name_or_null(e.name));
        debug_printf("Event Control block pointer: %p\n", static_cast<void*>(e.control_block));
        debug_printf("Event Current event flags: %lu\n", e.current_flags);
        debug_printf("Event Number of threads suspended on event flags: %lu\n", e.suspended_count);
        debug_printf("Event First suspended thread: %p\n", static_cast<void*>(e.first_suspended));
    });
    section(x.semaphores, x.total_semaphores, x.max_semaphores, [](const TX_EXCEPTION_SEMAPHORE_INFO& s) {
        debug_printf("Semaphore Name: %s\n", name_or_null(s.name));
        debug_printf("Semaphore Control block pointer: %p\n", static_cast<void*>(s.control_block));
        debug_printf("Semaphore Current semaphore count: %lu\n", s.count);
        debug_printf("Semaphore Number of threads suspended on semaphore: %lu\n", s.suspended_count);
        debug_printf("Semaphore First suspended thread: %p\n", static_cast<void*>(s.first_suspended));
    });
    section(x.mutexes, x.total_mutexes, x.max_mutexes, [](const TX_EXCEPTION_MUTEX_INFO& m) {
        debug_printf("Mutex Name: %s\n", name_or_null(m.name));
        debug_printf("Mutex Control block pointer: %p\n", static_cast<void*>(m.control_block));
        debug_printf("Mutex Pointer to owning thread: %p\n", static_cast<void*>(m.owner));
        debug_printf("Mutex Ownership count: %lu\n", m.ownership_count);
        debug_printf("Mutex Number of threads suspended on mutex: %lu\n", m.suspended_count);
        debug_printf("Mutex First suspended thread: %p\n", static_cast<void*>(m.first_suspended));
    });
    section(x.block_pools, x.total_block_pools, x.max_block_pools, [](const TX_EXCEPTION_BLOCK_POOL_INFO& p) {
        debug_printf("Block pool Name: %s\n", name_or_null(p.name));
        debug_printf("Block pool Control block pointer: %p\n", static_cast<void*>(p.control_block));
        debug_printf("Block pool Number of blocks in use: %lu\n", p.blocks_in_use);
        debug_printf("Block pool Number of blocks free: %lu\n", p.blocks_free);
        debug_printf("Block pool Size of each block in pool: %lu\n", p.block_size);
        debug_printf("Block pool Size of block pool: %lu\n", p.pool_size);
        debug_printf("Block pool Number of threads suspended on block pool: %lu\n", p.suspended_count);
        debug_printf("Block pool First suspended thread: %p\n", static_cast<void*>(p.first_suspended));
    });
    section(x.byte_pools, x.total_byte_pools, x.max_byte_pools, [](const TX_EXCEPTION_BYTE_POOL_INFO& p) {
        debug_printf("Byte pool Name: %s\n", name_or_null(p.name));
        debug_printf("Byte pool Control block pointer: %p\n", static_cast<void*>(p.control_block));
        debug_printf("Byte pool Number of used bytes: %lu\n", p.used_bytes);
        debug_printf("Byte pool Number of free bytes: %lu\n", p.free_bytes);
        debug_printf("Byte pool Number of fragments: %lu\n", p.fragments);
        debug_printf("Byte pool Number of threads suspended on byte pool: %lu\n", p.suspended_count);
        debug_printf("Byte pool First suspended thread: %p\n", static_cast<void*>(p.first_suspended));
    });
}

}  // namespace

void dump_system_info() {
    // The record as it stands: a frozen one keeps the crash-time snapshot.
    const SYSTEM_INFO& r = *static_cast<const SYSTEM_INFO*>(bus_ptr(SYSTEM_INFO_ADDR));
    heap_info(r);
    kernel_header(r.tx_exception_info);
    kernel_objects(r.tx_exception_info);
}

void debug_info_stack_dump(const uint32_t* stack_pointer, size_t count) {
    BUG_ON(!stack_pointer);
    const uint32_t* words = stack_pointer;
    for (size_t i = 0; i < count; i++) {
        debug_printf("%08lx ", static_cast<unsigned long>(words[i]));
        if (i % 8 == 7) debug_printf("\n");
    }
    if (count % 8) debug_printf("\n");
    debug_printf("\n");
}

void debug_thread_state_print() {
    TX_THREAD* thread = tx_thread_identify();
    BUG_ON(!thread);
    auto sp = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    auto lr = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
    UINT posture = tx_interrupt_control(TX_INT_DISABLE);
    tx_interrupt_control(posture);
    unsigned cpsr = 0x1F | (posture & TX_INT_DISABLE);   // system mode with the thread's I and F bits
    debug_printf("\nThread State Info");
    debug_printf("\n=================");
    debug_printf("\n\nThread name: %s", thread->tx_thread_name ? thread->tx_thread_name : "");
    debug_printf("\nThread pointer: %X", unsigned(reinterpret_cast<uintptr_t>(thread)));
    debug_printf("\nSP     : %08X\tLR : %08X", unsigned(sp), unsigned(lr));
    debug_printf("\nCPSR   : %08X", cpsr);
    debug_printf("\n\nLast thread's stack dump follows ...\n");
    auto start = reinterpret_cast<uintptr_t>(thread->tx_thread_stack_start) + 68;
    auto end = reinterpret_cast<uintptr_t>(thread->tx_thread_stack_end);
    if (sp > start && sp < end) start = sp;
    start = (start + 3) & ~uintptr_t(3);
    if (start < end) debug_info_stack_dump(reinterpret_cast<const uint32_t*>(start), (end - start) / 4);
}
