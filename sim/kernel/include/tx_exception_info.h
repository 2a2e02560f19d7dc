// The kernel's exception-information add-on: a snapshot of every created kernel object, taken
// for a fatal report or a debug dump. The snapshot is plain data (names copied, pointers kept as
// values), so it stays readable after the kernel stops.
//
// Firmware code includes this header; it pulls in nothing beyond tx_api.h.
#pragma once

#include "tx_api.h"

#define TX_EXCEPTION_INFO_ID 0x54584549UL   // "TXEI"
#define TX_EXCEPTION_INFO_MAJOR_VERSION 1
#define TX_EXCEPTION_INFO_MINOR_VERSION 0

// Capacities of the snapshot.
#define TX_EXCEPTION_INFO_VERSION_ID_SIZE 64
#define TX_EXCEPTION_INFO_NAME_SIZE 32
#define TX_EXCEPTION_INFO_MAX_THREADS 64
#define TX_EXCEPTION_INFO_MAX_TIMERS 32
#define TX_EXCEPTION_INFO_MAX_QUEUES 64
#define TX_EXCEPTION_INFO_MAX_EVENT_FLAGS 32
#define TX_EXCEPTION_INFO_MAX_SEMAPHORES 200
#define TX_EXCEPTION_INFO_MAX_MUTEXES 128
#define TX_EXCEPTION_INFO_MAX_BLOCK_POOLS 32
#define TX_EXCEPTION_INFO_MAX_BYTE_POOLS 32

struct TX_EXCEPTION_THREAD_INFO {
    CHAR name[TX_EXCEPTION_INFO_NAME_SIZE];
    TX_THREAD* control_block;
    UINT priority;
    UINT state;
    VOID* suspended_on;          // the object whose wait list holds the thread, or null
    ULONG run_count;
    ULONG stack_size;
    VOID* stack_ptr;
    VOID* stack_start;
    VOID* stack_end;
    VOID* stack_highest_ptr;     // deepest stack point seen
};

struct TX_EXCEPTION_TIMER_INFO {
    CHAR name[TX_EXCEPTION_INFO_NAME_SIZE];
    TX_TIMER* control_block;
    ULONG remaining_ticks;
    VOID (*expiration_function)(ULONG);
};

struct TX_EXCEPTION_QUEUE_INFO {
    CHAR name[TX_EXCEPTION_INFO_NAME_SIZE];
    TX_QUEUE* control_block;
    ULONG enqueued;
    ULONG capacity;
    ULONG message_size;          // in bytes
    ULONG suspended_count;
    TX_THREAD* first_suspended;
};

struct TX_EXCEPTION_EVENT_FLAGS_INFO {
    CHAR name[TX_EXCEPTION_INFO_NAME_SIZE];
    TX_EVENT_FLAGS_GROUP* control_block;
    ULONG current_flags;
    ULONG suspended_count;
    TX_THREAD* first_suspended;
};

struct TX_EXCEPTION_SEMAPHORE_INFO {
    CHAR name[TX_EXCEPTION_INFO_NAME_SIZE];
    TX_SEMAPHORE* control_block;
    ULONG count;
    ULONG suspended_count;
    TX_THREAD* first_suspended;
};

struct TX_EXCEPTION_MUTEX_INFO {
    CHAR name[TX_EXCEPTION_INFO_NAME_SIZE];
    TX_MUTEX* control_block;
    TX_THREAD* owner;
    ULONG ownership_count;
    ULONG suspended_count;
    TX_THREAD* first_suspended;
};

struct TX_EXCEPTION_BLOCK_POOL_INFO {
    CHAR name[TX_EXCEPTION_INFO_NAME_SIZE];
    TX_BLOCK_POOL* control_block;
    ULONG blocks_in_use;
    ULONG blocks_free;
    ULONG block_size;
    ULONG pool_size;
    ULONG suspended_count;
    TX_THREAD* first_suspended;
};

struct TX_EXCEPTION_BYTE_POOL_INFO {
    CHAR name[TX_EXCEPTION_INFO_NAME_SIZE];
    TX_BYTE_POOL* control_block;
    ULONG used_bytes;
    ULONG free_bytes;
    ULONG fragments;
    ULONG suspended_count;
    TX_THREAD* first_suspended;
};

struct TX_EXCEPTION_INFO {
    // What this snapshot can hold.
    ULONG id;
    INT major_version;
    INT minor_version;
    INT version_id_size;
    INT name_size;
    INT max_threads;
    INT max_timers;
    INT max_queues;
    INT max_event_flags;
    INT max_semaphores;
    INT max_mutexes;
    INT max_block_pools;
    INT max_byte_pools;
    CHAR version_id[TX_EXCEPTION_INFO_VERSION_ID_SIZE];
    // The kernel's state.
    TX_THREAD* current_thread;
    CHAR current_thread_name[TX_EXCEPTION_INFO_NAME_SIZE];
    ULONG system_state;
    ULONG preempt_disable;
    // Totals in the system (the arrays hold at most their capacity).
    ULONG total_threads;
    ULONG total_timers;
    ULONG total_queues;
    ULONG total_event_flags;
    ULONG total_semaphores;
    ULONG total_mutexes;
    ULONG total_block_pools;
    ULONG total_byte_pools;
    TX_EXCEPTION_THREAD_INFO threads[TX_EXCEPTION_INFO_MAX_THREADS];
    TX_EXCEPTION_TIMER_INFO timers[TX_EXCEPTION_INFO_MAX_TIMERS];
    TX_EXCEPTION_QUEUE_INFO queues[TX_EXCEPTION_INFO_MAX_QUEUES];
    TX_EXCEPTION_EVENT_FLAGS_INFO event_flags[TX_EXCEPTION_INFO_MAX_EVENT_FLAGS];
    TX_EXCEPTION_SEMAPHORE_INFO semaphores[TX_EXCEPTION_INFO_MAX_SEMAPHORES];
    TX_EXCEPTION_MUTEX_INFO mutexes[TX_EXCEPTION_INFO_MAX_MUTEXES];
    TX_EXCEPTION_BLOCK_POOL_INFO block_pools[TX_EXCEPTION_INFO_MAX_BLOCK_POOLS];
    TX_EXCEPTION_BYTE_POOL_INFO byte_pools[TX_EXCEPTION_INFO_MAX_BYTE_POOLS];
};

// Fills the snapshot from the created-object lists. TX_PTR_ERROR for a null record.
UINT _tx_exception_info_system_get(TX_EXCEPTION_INFO* info);

// The thread a fatal report names: the one on the CPU, else (an interrupt taken on an idle CPU,
// as a starved watchdog's) the one that held the CPU last, with the stack pointer and the code
// address where it gave the CPU up in `sp` and `pc` (both 0 for a thread on the CPU, whose
// caller has registers of its own). Null before any thread ran. Callable from any context; takes
// no lock, as a fatal path must not.
TX_THREAD* _tx_exception_info_last_thread(ULONG* sp, ULONG* pc);
