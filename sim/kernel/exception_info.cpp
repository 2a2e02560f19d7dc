// The exception-information add-on: copies what the created-object lists hold into a snapshot
// that a fatal report or a debug dump prints later. Taken under the kernel lock, so the lists do
// not change while they are walked; the snapshot itself needs no kernel call to read.

#include "tx_exception_info.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core.h"

namespace sim::kernel {

namespace {

// Copied into the snapshot's version_id by copy_name, so a text longer than that field is cut to
// fit, not rejected.
const char kVersionId[] = "stationfw kernel, one CPU, 500 us tick, version 1.0";

// N is deduced from the destination array, so the size can't be mistaken, and passing a plain
// pointer does not compile. With N = 8, "scheduler" is stored as "schedul" plus a terminator.
template <size_t N>
void copy_name(CHAR (&to)[N], const CHAR* from) {
    // Clearing first gives a null source an empty name, and keeps the last byte zero, which
    // strncpy would not write when the source has N - 1 or more characters.
    std::memset(to, 0, N);
    if (from) std::strncpy(to, from, N - 1);
}

// Walks one created list (circular through `next`) and fills at most `capacity` entries.
template <typename Object, typename Entry, typename Fill>
void walk(Object* head, ULONG count, Object* Object::*next, Entry* entries, size_t capacity,
          Fill fill) {
    Object* o = head;
    // A circular list has no null end, so count is what stops the walk after one lap; the test of
    // o covers an empty list. With 40 objects and a capacity of 32, the 32 from the head on are
    // copied and the rest are left out.
    for (ULONG i = 0; o && i < count && i < capacity; i++, o = o->*next) fill(*o, entries[i]);
}

// The object of one kind whose wait list is `list`, or null.
template <typename Object>
VOID* owner_of(const TX_WAIT_LIST* list, Object* head, ULONG count, Object* Object::*next,
               TX_WAIT_LIST Object::*waiters) {
    Object* o = head;
    // Matches by the address of the wait list embedded in each object, not by its contents. The
    // search covers the full created count with no snapshot capacity, so an owner that did not fit
    // in the snapshot is still found.
    for (ULONG i = 0; o && i < count; i++, o = o->*next)
        if (&(o->*waiters) == list) return o;
    return nullptr;
}

// The object whose wait list a suspended thread sits on.
VOID* waited_object(const TX_WAIT_LIST* list) {
    // A thread that waits on no list gets null here, before any created list is searched.
    if (!list) return nullptr;
    // All six searches run before the results are looked at. A wait list is a member of one
    // object, so at most one entry is non-null and the order of the kinds does not matter.
    const VOID* owners[] = {
        owner_of(list, _tx_mutex_created_ptr, _tx_mutex_created_count, &TX_MUTEX::tx_mutex_created_next,
                 &TX_MUTEX::tx_mutex_waiters),
        owner_of(list, _tx_semaphore_created_ptr, _tx_semaphore_created_count,
                 &TX_SEMAPHORE::tx_semaphore_created_next, &TX_SEMAPHORE::tx_semaphore_waiters),
        owner_of(list, _tx_event_flags_created_ptr, _tx_event_flags_created_count,
                 &TX_EVENT_FLAGS_GROUP::tx_event_flags_group_created_next,
                 &TX_EVENT_FLAGS_GROUP::tx_event_flags_group_waiters),
        owner_of(list, _tx_queue_created_ptr, _tx_queue_created_count, &TX_QUEUE::tx_queue_created_next,
                 &TX_QUEUE::tx_queue_waiters),
        owner_of(list, _tx_block_pool_created_ptr, _tx_block_pool_created_count,
                 &TX_BLOCK_POOL::tx_block_pool_created_next, &TX_BLOCK_POOL::tx_block_pool_waiters),
        owner_of(list, _tx_byte_pool_created_ptr, _tx_byte_pool_created_count,
                 &TX_BYTE_POOL::tx_byte_pool_created_next, &TX_BYTE_POOL::tx_byte_pool_waiters),
    };
    for (const VOID* o : owners)
        if (o) return const_cast<VOID*>(o);
    return const_cast<TX_WAIT_LIST*>(list);   // a wait of another kind: the list itself
}

// Needs a non-null info. Callers should hold the kernel lock whenever they can get it, because the
// created lists and their counts are read directly.
void fill(TX_EXCEPTION_INFO* info) {
    // Must come before everything else: entries that the walks do not reach, and the name when
    // there is no current thread, rely on being zero.
    std::memset(info, 0, sizeof *info);
    info->id = TX_EXCEPTION_INFO_ID;
    info->major_version = TX_EXCEPTION_INFO_MAJOR_VERSION;
    info->minor_version = TX_EXCEPTION_INFO_MINOR_VERSION;
    // The field sizes and array limits travel with the data, so a reader can take the array bounds
    // from the snapshot itself.
    info->version_id_size = TX_EXCEPTION_INFO_VERSION_ID_SIZE;
    info->name_size = TX_EXCEPTION_INFO_NAME_SIZE;
    info->max_threads = TX_EXCEPTION_INFO_MAX_THREADS;
    info->max_timers = TX_EXCEPTION_INFO_MAX_TIMERS;
    info->max_queues = TX_EXCEPTION_INFO_MAX_QUEUES;
    info->max_event_flags = TX_EXCEPTION_INFO_MAX_EVENT_FLAGS;
    info->max_semaphores = TX_EXCEPTION_INFO_MAX_SEMAPHORES;
    info->max_mutexes = TX_EXCEPTION_INFO_MAX_MUTEXES;
    info->max_block_pools = TX_EXCEPTION_INFO_MAX_BLOCK_POOLS;
    info->max_byte_pools = TX_EXCEPTION_INFO_MAX_BYTE_POOLS;
    copy_name(info->version_id, kVersionId);

    // The running thread is consulted only when tl_self is null. Both can be null, and then
    // current_thread is null and its name stays empty.
    TX_THREAD* current = tl_self ? tl_self : k().running.load();
    info->current_thread = current;
    if (current) copy_name(info->current_thread_name, current->tx_thread_name);
    // The interrupt case wins over initialization when both flags are set; plain thread context
    // gives 0.
    info->system_state = tl_in_isr ? 1 : (tl_init ? TX_INITIALIZE_IN_PROGRESS : 0);
    info->preempt_disable = 0;

    // These are the full created counts, not the number of entries copied. A total above the
    // matching max_ value tells the reader that the array was cut short.
    info->total_threads = _tx_thread_created_count;
    info->total_timers = _tx_timer_created_count;
    info->total_queues = _tx_queue_created_count;
    info->total_event_flags = _tx_event_flags_created_count;
    info->total_semaphores = _tx_semaphore_created_count;
    info->total_mutexes = _tx_mutex_created_count;
    info->total_block_pools = _tx_block_pool_created_count;
    info->total_byte_pools = _tx_byte_pool_created_count;

    walk(_tx_thread_created_ptr, _tx_thread_created_count, &TX_THREAD::tx_thread_created_next, info->threads,
         TX_EXCEPTION_INFO_MAX_THREADS, [](TX_THREAD& t, TX_EXCEPTION_THREAD_INFO& e) {
             copy_name(e.name, t.tx_thread_name);
             // The address of the live object, not of a copy: it identifies the thread, but what
             // it points to may change once the lock is released.
             e.control_block = &t;
             e.priority = t.tx_thread_priority;
             e.state = t.tx_thread_state;
             e.suspended_on = waited_object(t.tx_thread_suspend_list);
             e.run_count = t.tx_thread_run_count;
             // Runs before the stack fields are read, so that the entry picks up whatever it
             // updates in the thread.
             stack_analyze(&t);
             e.stack_size = t.tx_thread_stack_size;
             // Taken from the same field as stack_highest_ptr below, so the two values are equal
             // in each entry.
             e.stack_ptr = t.tx_thread_stack_highest_ptr;
             e.stack_start = t.tx_thread_stack_start;
             e.stack_end = t.tx_thread_stack_end;
             e.stack_highest_ptr = t.tx_thread_stack_highest_ptr;
         });
    // Read once, so that the remaining times of all timers are measured from the same tick.
    ULONG now = ULONG(tick_current());
    walk(_tx_timer_created_ptr, _tx_timer_created_count, &TX_TIMER::tx_timer_created_next, info->timers,
         TX_EXCEPTION_INFO_MAX_TIMERS, [now](TX_TIMER& t, TX_EXCEPTION_TIMER_INFO& e) {
             copy_name(e.name, t.tx_timer_name);
             e.control_block = &t;
             // An active timer expiring at tick 1050 shows 50 when now is 1000. The comparison
             // keeps the unsigned subtraction from wrapping; an inactive timer, or one whose
             // expiry is not ahead of now, shows its stored remaining ticks.
             e.remaining_ticks = t.tx_timer_active && t.tx_timer_expiry_tick > now
                                     ? t.tx_timer_expiry_tick - now
                                     : t.tx_timer_remaining_ticks;
             e.expiration_function = t.tx_timer_expiration_function;
         });
    walk(_tx_queue_created_ptr, _tx_queue_created_count, &TX_QUEUE::tx_queue_created_next, info->queues,
         TX_EXCEPTION_INFO_MAX_QUEUES, [](TX_QUEUE& q, TX_EXCEPTION_QUEUE_INFO& e) {
             copy_name(e.name, q.tx_queue_name);
             e.control_block = &q;
             e.enqueued = q.tx_queue_enqueued;
             e.capacity = q.tx_queue_capacity;
             // The queue keeps its message size in ULONG words and the snapshot reports bytes:
             // with a 4-byte ULONG, 4 words become 16.
             e.message_size = q.tx_queue_message_size * sizeof(ULONG);
             e.suspended_count = q.tx_queue_waiters.count;
             e.first_suspended = q.tx_queue_waiters.head;
         });
    walk(_tx_event_flags_created_ptr, _tx_event_flags_created_count,
         &TX_EVENT_FLAGS_GROUP::tx_event_flags_group_created_next, info->event_flags,
         TX_EXCEPTION_INFO_MAX_EVENT_FLAGS, [](TX_EVENT_FLAGS_GROUP& g, TX_EXCEPTION_EVENT_FLAGS_INFO& e) {
             copy_name(e.name, g.tx_event_flags_group_name);
             e.control_block = &g;
             e.current_flags = g.tx_event_flags_group_current;
             e.suspended_count = g.tx_event_flags_group_waiters.count;
             e.first_suspended = g.tx_event_flags_group_waiters.head;
         });
    walk(_tx_semaphore_created_ptr, _tx_semaphore_created_count, &TX_SEMAPHORE::tx_semaphore_created_next,
         info->semaphores, TX_EXCEPTION_INFO_MAX_SEMAPHORES, [](TX_SEMAPHORE& s, TX_EXCEPTION_SEMAPHORE_INFO& e) {
             copy_name(e.name, s.tx_semaphore_name);
             e.control_block = &s;
             e.count = s.tx_semaphore_count;
             e.suspended_count = s.tx_semaphore_waiters.count;
             e.first_suspended = s.tx_semaphore_waiters.head;
         });
    walk(_tx_mutex_created_ptr, _tx_mutex_created_count, &TX_MUTEX::tx_mutex_created_next, info->mutexes,
         TX_EXCEPTION_INFO_MAX_MUTEXES, [](TX_MUTEX& m, TX_EXCEPTION_MUTEX_INFO& e) {
             copy_name(e.name, m.tx_mutex_name);
             e.control_block = &m;
             e.owner = m.tx_mutex_owner;
             e.ownership_count = m.tx_mutex_ownership_count;
             e.suspended_count = m.tx_mutex_waiters.count;
             e.first_suspended = m.tx_mutex_waiters.head;
         });
    walk(_tx_block_pool_created_ptr, _tx_block_pool_created_count, &TX_BLOCK_POOL::tx_block_pool_created_next,
         info->block_pools, TX_EXCEPTION_INFO_MAX_BLOCK_POOLS, [](TX_BLOCK_POOL& p, TX_EXCEPTION_BLOCK_POOL_INFO& e) {
             copy_name(e.name, p.tx_block_pool_name);
             e.control_block = &p;
             // Derived, as the pool stores only the total and the free count: 10 blocks with 3
             // available give 7 in use.
             e.blocks_in_use = p.tx_block_pool_total - p.tx_block_pool_available;
             e.blocks_free = p.tx_block_pool_available;
             e.block_size = p.tx_block_pool_block_size;
             e.pool_size = p.tx_block_pool_size;
             e.suspended_count = p.tx_block_pool_waiters.count;
             e.first_suspended = p.tx_block_pool_waiters.head;
         });
    walk(_tx_byte_pool_created_ptr, _tx_byte_pool_created_count, &TX_BYTE_POOL::tx_byte_pool_created_next,
         info->byte_pools, TX_EXCEPTION_INFO_MAX_BYTE_POOLS, [](TX_BYTE_POOL& p, TX_EXCEPTION_BYTE_POOL_INFO& e) {
             copy_name(e.name, p.tx_byte_pool_name);
             e.control_block = &p;
             e.free_bytes = p.tx_byte_pool_available;
             // A size of 1000 with 400 available gives 600 used. If available ever reaches or
             // exceeds the size, the result is 0 instead of a huge wrapped value.
             e.used_bytes = p.tx_byte_pool_size > p.tx_byte_pool_available ? p.tx_byte_pool_size - p.tx_byte_pool_available : 0;
             e.fragments = p.tx_byte_pool_fragments;
             e.suspended_count = p.tx_byte_pool_waiters.count;
             e.first_suspended = p.tx_byte_pool_waiters.head;
         });
}

}  // namespace

}  // namespace sim::kernel

UINT _tx_exception_info_system_get(TX_EXCEPTION_INFO* info) {
    // Checked before the lock is requested, so a bad call touches no kernel state.
    if (!info) return TX_PTR_ERROR;
    // A fault inside the kernel's own critical section must still get its snapshot: take the
    // lock when it is free, else read the lists as they stand.
    const std::unique_lock<std::mutex> lock = sim::kernel::lock_for_report();
    // Runs whether or not the lock was obtained. The lock object lives until the return, so when
    // it is held it covers the whole copy.
    sim::kernel::fill(info);
    return TX_SUCCESS;
}

// Picks the calling thread first, then the running one, then the last one that ran. Either output
// pointer may be null, and the result is null if none of the three exists.
TX_THREAD* _tx_exception_info_last_thread(ULONG* sp, ULONG* pc) {
    using namespace sim::kernel;
    // Zeroed up front because the early returns below skip the saved registers; only the
    // last-thread path can replace these zeros.
    if (sp) *sp = 0;
    if (pc) *pc = 0;
    if (tl_self) return tl_self;
    if (TX_THREAD* r = k().running.load()) return r;
    TX_THREAD* last = k().last_thread.load(std::memory_order_relaxed);
    // Without host data there are no saved registers to read, so the thread is returned with sp
    // and pc still 0; a null last takes the same exit.
    if (!last || !last->tx_thread_host) return last;
    // Host stacks and the program lie below 4 GiB, where the chip's 32-bit addresses reach.
    if (sp) *sp = ULONG(host(last)->left_sp.load(std::memory_order_relaxed));
    if (pc) *pc = ULONG(host(last)->left_pc.load(std::memory_order_relaxed));
    return last;
}
