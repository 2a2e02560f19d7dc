// The real-time kernel's programming interface as the firmware sees it.
//
// One CPU, 64 priorities (0 most urgent), preemption thresholds, time slices, and the usual
// kernel objects. The firmware owns every control block (usually static); the kernel links
// created objects into per-kind lists that debug dumps walk. A kernel tick is 500 us.
//
// This header pulls in no host header beyond <cstddef>/<cstdint>: firmware code includes it.
#pragma once

#include <cstddef>
#include <cstdint>

typedef void VOID;
typedef char CHAR;
typedef unsigned char UCHAR;
typedef int INT;
typedef unsigned int UINT;
typedef long LONG;
typedef unsigned long ULONG;
typedef unsigned long long ULONG64;
typedef short SHORT;
typedef unsigned short USHORT;
typedef uintptr_t ALIGN_TYPE;

// Wait options.
#define TX_NO_WAIT 0UL
#define TX_WAIT_FOREVER 0xFFFFFFFFUL

// Event-flag options.
#define TX_OR 0u
#define TX_OR_CLEAR 1u
#define TX_AND 2u
#define TX_AND_CLEAR 3u

// Creation options.
#define TX_DONT_START 0u
#define TX_AUTO_START 1u
#define TX_NO_TIME_SLICE 0UL
#define TX_NO_INHERIT 0u
#define TX_INHERIT 1u
#define TX_NO_ACTIVATE 0u
#define TX_AUTO_ACTIVATE 1u
#define TX_MAX_PRIORITIES 64u
#define TX_1_ULONG 1u
#define TX_2_ULONG 2u
#define TX_4_ULONG 4u
#define TX_8_ULONG 8u
#define TX_16_ULONG 16u

// Entry/exit notification kinds.
#define TX_THREAD_ENTRY 0u
#define TX_THREAD_EXIT 1u

// Interrupt postures for tx_interrupt_control (the CPSR I and F bits on the chip).
#define TX_INT_ENABLE 0x00u
#define TX_INT_DISABLE 0xC0u

// Thread states.
#define TX_READY 0u
#define TX_COMPLETED 1u
#define TX_TERMINATED 2u
#define TX_SUSPENDED 3u
#define TX_SLEEP 4u
#define TX_QUEUE_SUSP 5u
#define TX_SEMAPHORE_SUSP 6u
#define TX_EVENT_FLAG 7u
#define TX_BLOCK_MEMORY 8u
#define TX_BYTE_MEMORY 9u
#define TX_IO_DRIVER 10u
#define TX_FILE 11u
#define TX_TCP_IP 12u
#define TX_MUTEX_SUSP 13u
#define TX_PRIORITY_CHANGE 14u

// Service results.
#define TX_SUCCESS 0x00u
#define TX_DELETED 0x01u
#define TX_POOL_ERROR 0x02u
#define TX_PTR_ERROR 0x03u
#define TX_WAIT_ERROR 0x04u
#define TX_SIZE_ERROR 0x05u
#define TX_GROUP_ERROR 0x06u
#define TX_NO_EVENTS 0x07u
#define TX_OPTION_ERROR 0x08u
#define TX_QUEUE_ERROR 0x09u
#define TX_QUEUE_EMPTY 0x0Au
#define TX_QUEUE_FULL 0x0Bu
#define TX_SEMAPHORE_ERROR 0x0Cu
#define TX_NO_INSTANCE 0x0Du
#define TX_THREAD_ERROR 0x0Eu
#define TX_PRIORITY_ERROR 0x0Fu
#define TX_NO_MEMORY 0x10u
#define TX_START_ERROR 0x10u
#define TX_DELETE_ERROR 0x11u
#define TX_RESUME_ERROR 0x12u
#define TX_CALLER_ERROR 0x13u
#define TX_SUSPEND_ERROR 0x14u
#define TX_TIMER_ERROR 0x15u
#define TX_TICK_ERROR 0x16u
#define TX_ACTIVATE_ERROR 0x17u
#define TX_THRESH_ERROR 0x18u
#define TX_SUSPEND_LIFTED 0x19u
#define TX_WAIT_ABORTED 0x1Au
#define TX_WAIT_ABORT_ERROR 0x1Bu
#define TX_MUTEX_ERROR 0x1Cu
#define TX_NOT_AVAILABLE 0x1Du
#define TX_NOT_OWNED 0x1Eu
#define TX_INHERIT_ERROR 0x1Fu
#define TX_NOT_DONE 0x20u
#define TX_CEILING_EXCEEDED 0x21u
#define TX_INVALID_CEILING 0x22u
#define TX_FEATURE_NOT_ENABLED 0xFFu

// System states reported by tx_thread_system_state_get (0 = a thread runs).
#define TX_INITIALIZE_IN_PROGRESS 0xF0F0F0F0UL
#define TX_INITIALIZE_ALMOST_DONE 0xF0F0F0F1UL

// One kernel tick in microseconds.
#define TX_TICK_US 500u

struct TX_THREAD;
struct tx_wait_node;

// Where a suspended thread waits; shared by every object a thread can wait on.
struct TX_WAIT_LIST {
    TX_THREAD* head;
    TX_THREAD* tail;
    ULONG count;
};

struct TX_THREAD {
    ULONG tx_thread_id;
    CHAR* tx_thread_name;
    UINT tx_thread_priority;             // current (possibly inherited) priority
    UINT tx_thread_user_priority;        // priority as set by the user
    UINT tx_thread_preempt_threshold;    // current threshold
    UINT tx_thread_user_preempt_threshold;
    ULONG tx_thread_time_slice;          // ticks left of the current slice
    ULONG tx_thread_new_time_slice;      // slice length, 0 = none
    UINT tx_thread_state;
    UINT tx_thread_suspending;           // the thread suspended itself (tx_thread_suspend)
    VOID* tx_thread_stack_start;
    VOID* tx_thread_stack_end;
    ULONG tx_thread_stack_size;
    VOID* tx_thread_stack_highest_ptr;
    VOID (*tx_thread_entry)(ULONG);
    ULONG tx_thread_entry_parameter;
    ULONG tx_thread_run_count;
    ULONG64 tx_thread_execution_time_total;  // CPU time in host nanoseconds (reported as cycles)
    VOID (*tx_thread_entry_exit_notify)(TX_THREAD*, UINT);
    // Created list.
    TX_THREAD* tx_thread_created_next;
    TX_THREAD* tx_thread_created_previous;
    // Ready list / wait list links.
    TX_THREAD* tx_thread_ready_next;
    TX_THREAD* tx_thread_ready_previous;
    TX_THREAD* tx_thread_suspended_next;
    TX_THREAD* tx_thread_suspended_previous;
    TX_WAIT_LIST* tx_thread_suspend_list;    // the list it waits on, or null
    VOID* tx_thread_suspend_info;            // per-object wait details
    UINT tx_thread_suspend_status;           // result handed to the waiter
    ULONG tx_thread_timeout_tick;            // absolute tick of the time-out, 0 = none
    struct TX_MUTEX* tx_thread_owned_mutex_list;
    ULONG tx_thread_owned_mutex_count;
    VOID* tx_thread_host;                    // host-side state (opaque)
};

struct TX_MUTEX {
    ULONG tx_mutex_id;
    CHAR* tx_mutex_name;
    ULONG tx_mutex_ownership_count;
    TX_THREAD* tx_mutex_owner;
    UINT tx_mutex_inherit;
    UINT tx_mutex_original_priority;
    TX_WAIT_LIST tx_mutex_waiters;
    TX_MUTEX* tx_mutex_owned_next;
    TX_MUTEX* tx_mutex_owned_previous;
    TX_MUTEX* tx_mutex_created_next;
    TX_MUTEX* tx_mutex_created_previous;
};

struct TX_SEMAPHORE {
    ULONG tx_semaphore_id;
    CHAR* tx_semaphore_name;
    ULONG tx_semaphore_count;
    TX_WAIT_LIST tx_semaphore_waiters;
    VOID (*tx_semaphore_put_notify)(TX_SEMAPHORE*);
    TX_SEMAPHORE* tx_semaphore_created_next;
    TX_SEMAPHORE* tx_semaphore_created_previous;
};

struct TX_EVENT_FLAGS_GROUP {
    ULONG tx_event_flags_group_id;
    CHAR* tx_event_flags_group_name;
    ULONG tx_event_flags_group_current;
    TX_WAIT_LIST tx_event_flags_group_waiters;
    VOID (*tx_event_flags_group_set_notify)(TX_EVENT_FLAGS_GROUP*);
    TX_EVENT_FLAGS_GROUP* tx_event_flags_group_created_next;
    TX_EVENT_FLAGS_GROUP* tx_event_flags_group_created_previous;
};

struct TX_QUEUE {
    ULONG tx_queue_id;
    CHAR* tx_queue_name;
    UINT tx_queue_message_size;   // in ULONG words
    ULONG tx_queue_capacity;      // messages
    ULONG tx_queue_enqueued;
    ULONG tx_queue_available_storage;
    ULONG* tx_queue_start;
    ULONG* tx_queue_end;
    ULONG* tx_queue_read;
    ULONG* tx_queue_write;
    TX_WAIT_LIST tx_queue_waiters;  // senders when full, receivers when empty
    VOID (*tx_queue_send_notify)(TX_QUEUE*);
    TX_QUEUE* tx_queue_created_next;
    TX_QUEUE* tx_queue_created_previous;
};

struct TX_BLOCK_POOL {
    ULONG tx_block_pool_id;
    CHAR* tx_block_pool_name;
    ULONG tx_block_pool_available;
    ULONG tx_block_pool_total;
    UCHAR* tx_block_pool_available_list;   // blocks released since
    UCHAR* tx_block_pool_untouched;        // the first block never handed out (null: none left)
    UCHAR* tx_block_pool_start;
    ULONG tx_block_pool_size;
    ULONG tx_block_pool_block_size;
    TX_WAIT_LIST tx_block_pool_waiters;
    TX_BLOCK_POOL* tx_block_pool_created_next;
    TX_BLOCK_POOL* tx_block_pool_created_previous;
};

struct TX_BYTE_POOL {
    ULONG tx_byte_pool_id;
    CHAR* tx_byte_pool_name;
    ULONG tx_byte_pool_available;
    ULONG tx_byte_pool_fragments;
    UCHAR* tx_byte_pool_list;
    UCHAR* tx_byte_pool_search;   // where the next first-fit search starts
    UCHAR* tx_byte_pool_start;
    ULONG tx_byte_pool_size;
    TX_WAIT_LIST tx_byte_pool_waiters;
    TX_BYTE_POOL* tx_byte_pool_created_next;
    TX_BYTE_POOL* tx_byte_pool_created_previous;
};

struct TX_TIMER {
    ULONG tx_timer_id;
    CHAR* tx_timer_name;
    ULONG tx_timer_remaining_ticks;   // ticks to the next expiry while active
    ULONG tx_timer_reschedule_ticks;
    VOID (*tx_timer_expiration_function)(ULONG);
    ULONG tx_timer_expiration_input;
    UINT tx_timer_active;
    ULONG tx_timer_expiry_tick;       // absolute tick of the next expiry
    ULONG tx_timer_pending;           // expiries waiting for the timer thread
    TX_TIMER* tx_timer_created_next;
    TX_TIMER* tx_timer_created_previous;
};

// Kernel entry and the application hook it calls.
VOID tx_kernel_enter(VOID);
VOID tx_application_define(VOID* first_unused_memory);

// Threads.
UINT tx_thread_create(TX_THREAD* thread_ptr, const CHAR* name_ptr, VOID (*entry_function)(ULONG),
                      ULONG entry_input, VOID* stack_start, ULONG stack_size, UINT priority,
                      UINT preempt_threshold, ULONG time_slice, UINT auto_start);
UINT tx_thread_delete(TX_THREAD* thread_ptr);
UINT tx_thread_entry_exit_notify(TX_THREAD* thread_ptr,
                                 VOID (*thread_entry_exit_notify)(TX_THREAD*, UINT));
TX_THREAD* tx_thread_identify(VOID);
UINT tx_thread_info_get(TX_THREAD* thread_ptr, CHAR** name, UINT* state, ULONG* run_count,
                        UINT* priority, UINT* preemption_threshold, ULONG* time_slice,
                        TX_THREAD** next_thread, TX_THREAD** next_suspended_thread);
UINT tx_thread_preemption_change(TX_THREAD* thread_ptr, UINT new_threshold, UINT* old_threshold);
UINT tx_thread_priority_change(TX_THREAD* thread_ptr, UINT new_priority, UINT* old_priority);
VOID tx_thread_relinquish(VOID);
UINT tx_thread_resume(TX_THREAD* thread_ptr);
UINT tx_thread_sleep(ULONG timer_ticks);
UINT tx_thread_stack_error_notify(VOID (*stack_error_handler)(TX_THREAD*));
// Measures how deep the thread's stack has been used and sets tx_thread_stack_highest_ptr
// (tx_thread_stack_end less the bytes used; below tx_thread_stack_start once it overflowed).
// An overflow reaches the stack-error handler once.
VOID _tx_thread_stack_analyze(TX_THREAD* thread_ptr);
UINT tx_thread_suspend(TX_THREAD* thread_ptr);
UINT tx_thread_terminate(TX_THREAD* thread_ptr);
UINT tx_thread_time_slice_change(TX_THREAD* thread_ptr, ULONG new_time_slice, ULONG* old_time_slice);
UINT tx_thread_wait_abort(TX_THREAD* thread_ptr);
ULONG tx_thread_system_state_get(VOID);   // 0 in a thread, non-zero in interrupts and start-up
UINT tx_thread_in_timer_context(VOID);    // 1 inside an application timer's expiry function

// Mutexes.
UINT tx_mutex_create(TX_MUTEX* mutex_ptr, const CHAR* name_ptr, UINT inherit);
UINT tx_mutex_delete(TX_MUTEX* mutex_ptr);
UINT tx_mutex_get(TX_MUTEX* mutex_ptr, ULONG wait_option);
UINT tx_mutex_put(TX_MUTEX* mutex_ptr);
UINT tx_mutex_prioritize(TX_MUTEX* mutex_ptr);
UINT tx_mutex_info_get(TX_MUTEX* mutex_ptr, CHAR** name, ULONG* count, TX_THREAD** owner,
                       TX_THREAD** first_suspended, ULONG* suspended_count, TX_MUTEX** next_mutex);

// Counting semaphores.
UINT tx_semaphore_create(TX_SEMAPHORE* semaphore_ptr, const CHAR* name_ptr, ULONG initial_count);
UINT tx_semaphore_delete(TX_SEMAPHORE* semaphore_ptr);
UINT tx_semaphore_get(TX_SEMAPHORE* semaphore_ptr, ULONG wait_option);
UINT tx_semaphore_put(TX_SEMAPHORE* semaphore_ptr);
UINT tx_semaphore_ceiling_put(TX_SEMAPHORE* semaphore_ptr, ULONG ceiling);
UINT tx_semaphore_prioritize(TX_SEMAPHORE* semaphore_ptr);
UINT tx_semaphore_put_notify(TX_SEMAPHORE* semaphore_ptr, VOID (*notify)(TX_SEMAPHORE*));
UINT tx_semaphore_info_get(TX_SEMAPHORE* semaphore_ptr, CHAR** name, ULONG* current_value,
                           TX_THREAD** first_suspended, ULONG* suspended_count,
                           TX_SEMAPHORE** next_semaphore);

// Event flags.
UINT tx_event_flags_create(TX_EVENT_FLAGS_GROUP* group_ptr, const CHAR* name_ptr);
UINT tx_event_flags_delete(TX_EVENT_FLAGS_GROUP* group_ptr);
UINT tx_event_flags_get(TX_EVENT_FLAGS_GROUP* group_ptr, ULONG requested_flags, UINT get_option,
                        ULONG* actual_flags_ptr, ULONG wait_option);
UINT tx_event_flags_set(TX_EVENT_FLAGS_GROUP* group_ptr, ULONG flags_to_set, UINT set_option);
UINT tx_event_flags_set_notify(TX_EVENT_FLAGS_GROUP* group_ptr,
                               VOID (*notify)(TX_EVENT_FLAGS_GROUP*));
UINT tx_event_flags_info_get(TX_EVENT_FLAGS_GROUP* group_ptr, CHAR** name, ULONG* current_flags,
                             TX_THREAD** first_suspended, ULONG* suspended_count,
                             TX_EVENT_FLAGS_GROUP** next_group);

// Message queues (messages of 1 to 16 ULONG words).
UINT tx_queue_create(TX_QUEUE* queue_ptr, const CHAR* name_ptr, UINT message_size,
                     VOID* queue_start, ULONG queue_size);
UINT tx_queue_delete(TX_QUEUE* queue_ptr);
UINT tx_queue_flush(TX_QUEUE* queue_ptr);
UINT tx_queue_send(TX_QUEUE* queue_ptr, VOID* source_ptr, ULONG wait_option);
UINT tx_queue_front_send(TX_QUEUE* queue_ptr, VOID* source_ptr, ULONG wait_option);
UINT tx_queue_receive(TX_QUEUE* queue_ptr, VOID* destination_ptr, ULONG wait_option);
UINT tx_queue_prioritize(TX_QUEUE* queue_ptr);
UINT tx_queue_send_notify(TX_QUEUE* queue_ptr, VOID (*notify)(TX_QUEUE*));
UINT tx_queue_info_get(TX_QUEUE* queue_ptr, CHAR** name, ULONG* enqueued, ULONG* available_storage,
                       TX_THREAD** first_suspended, ULONG* suspended_count, TX_QUEUE** next_queue);

// Block pools.
UINT tx_block_pool_create(TX_BLOCK_POOL* pool_ptr, const CHAR* name_ptr, ULONG block_size,
                          VOID* pool_start, ULONG pool_size);
UINT tx_block_pool_delete(TX_BLOCK_POOL* pool_ptr);
UINT tx_block_allocate(TX_BLOCK_POOL* pool_ptr, VOID** block_ptr, ULONG wait_option);
UINT tx_block_release(VOID* block_ptr);
UINT tx_block_pool_prioritize(TX_BLOCK_POOL* pool_ptr);
UINT tx_block_pool_info_get(TX_BLOCK_POOL* pool_ptr, CHAR** name, ULONG* available_blocks,
                            ULONG* total_blocks, TX_THREAD** first_suspended,
                            ULONG* suspended_count, TX_BLOCK_POOL** next_pool);

// Byte pools.
UINT tx_byte_pool_create(TX_BYTE_POOL* pool_ptr, const CHAR* name_ptr, VOID* pool_start,
                         ULONG pool_size);
UINT tx_byte_pool_delete(TX_BYTE_POOL* pool_ptr);
UINT tx_byte_allocate(TX_BYTE_POOL* pool_ptr, VOID** memory_ptr, ULONG memory_size,
                      ULONG wait_option);
UINT tx_byte_release(VOID* memory_ptr);
UINT tx_byte_pool_prioritize(TX_BYTE_POOL* pool_ptr);
UINT tx_byte_pool_info_get(TX_BYTE_POOL* pool_ptr, CHAR** name, ULONG* available_bytes,
                           ULONG* fragments, TX_THREAD** first_suspended, ULONG* suspended_count,
                           TX_BYTE_POOL** next_pool);

// Application timers; expiry functions run in the kernel's timer thread.
UINT tx_timer_create(TX_TIMER* timer_ptr, const CHAR* name_ptr, VOID (*expiration_function)(ULONG),
                     ULONG expiration_input, ULONG initial_ticks, ULONG reschedule_ticks,
                     UINT auto_activate);
UINT tx_timer_delete(TX_TIMER* timer_ptr);
UINT tx_timer_activate(TX_TIMER* timer_ptr);
UINT tx_timer_deactivate(TX_TIMER* timer_ptr);
UINT tx_timer_change(TX_TIMER* timer_ptr, ULONG initial_ticks, ULONG reschedule_ticks);
UINT tx_timer_info_get(TX_TIMER* timer_ptr, CHAR** name, UINT* active, ULONG* remaining_ticks,
                       ULONG* reschedule_ticks, TX_TIMER** next_timer);

// Time in ticks since the kernel started (or since tx_time_set).
ULONG tx_time_get(VOID);
VOID tx_time_set(ULONG new_time);

// Interrupt posture of the calling thread; returns the previous posture.
UINT tx_interrupt_control(UINT new_posture);

// The tick handler; called in interrupt context by whatever drives the tick.
VOID _tx_timer_interrupt(VOID);

// Created-object lists, walked by the system-information dump.
extern TX_THREAD* _tx_thread_created_ptr;
extern ULONG _tx_thread_created_count;
extern TX_MUTEX* _tx_mutex_created_ptr;
extern ULONG _tx_mutex_created_count;
extern TX_SEMAPHORE* _tx_semaphore_created_ptr;
extern ULONG _tx_semaphore_created_count;
extern TX_EVENT_FLAGS_GROUP* _tx_event_flags_created_ptr;
extern ULONG _tx_event_flags_created_count;
extern TX_QUEUE* _tx_queue_created_ptr;
extern ULONG _tx_queue_created_count;
extern TX_BLOCK_POOL* _tx_block_pool_created_ptr;
extern ULONG _tx_block_pool_created_count;
extern TX_BYTE_POOL* _tx_byte_pool_created_ptr;
extern ULONG _tx_byte_pool_created_count;
extern TX_TIMER* _tx_timer_created_ptr;
extern ULONG _tx_timer_created_count;

// Execution profile: CPU time in cycles of the CPU's 360 MHz clock (measured on the host's
// monotonic clock) per thread, in interrupt handlers and idle; each can be reset.
ULONG64 tx_execution_thread_time_get(TX_THREAD* thread_ptr);  // includes the running slice
ULONG64 tx_execution_isr_time_get(VOID);
ULONG64 tx_execution_idle_time_get(VOID);
VOID tx_execution_thread_time_reset(TX_THREAD* thread_ptr);
VOID tx_execution_isr_time_reset(VOID);
VOID tx_execution_idle_time_reset(VOID);
