// Debug dumps: the system-information record, a stack as words, the calling thread's state.

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "chip_bus.h"
#include "tarvel/libc/fw_libc.h"
#include "tarvel/platform/bug.h"
#include "tarvel/sysinfo/system_info.h"

namespace {

using fw::debug_printf;

// Prints diagnostic state as text. A system-information record goes line by line through a
// caller-supplied sink: heap figures and kernel header first, then, for a full dump, kernel state
// and one section per object type. The other two functions write straight to the debug console,
// one printing a stack area as hexadecimal words, the other describing the calling thread and
// passing its stack to the first. The record is only read, so printing does not alter a snapshot.
const char kRule[] = "======================================================";
const char kObjectRule[] = "-------------------------------";

// The dump's line sink, and the text an empty object name prints.
struct dump_out {
    // Receives the context and one formatted line. The text lives on the stack of line(), so a
    // sink that needs it later must copy it.
    system_info_line_t sink;
    void* context;
    const char* null_name;

    // The format attribute counts the hidden object pointer as argument 1, so the format string is
    // 2 and the values begin at 3. A line longer than 255 characters is cut.
    void line(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        char text[256];
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        sink(context, text);
    }
    // Tests for an empty string, not for a null pointer, so the argument must point to text.
    const char* name(const char* text) const { return text[0] ? text : null_name; }
};

// One section: each entry behind its own rule, the section closed by the main rule.
template <typename Entry, typename Print>
void section(dump_out& out, const Entry* entries, ULONG total, int capacity, Print print) {
    // The total counts the objects in the system, while the array holds at most capacity entries.
    // With 40 threads and room for 32, only the first 32 are printed, and the smaller number keeps
    // the loop inside the array.
    ULONG n = total < ULONG(capacity) ? total : ULONG(capacity);
    for (ULONG i = 0; i < n; i++) {
        out.line("%s", kObjectRule);
        print(entries[i]);
    }
    // Printed for an empty section too, so each object type still leaves its closing rule in the
    // dump.
    out.line("%s", kRule);
}

// The figures come from the record, not from a new heap query, so a crash snapshot shows the heap
// as it was when captured.
void heap_info(dump_out& out, const SYSTEM_INFO& r) {
    const system_info_mallinfo_t& m = r.malloc_info;
    out.line("\n******************HEAP Info*****************");
    out.line("Total non-mmapped bytes (arena):        %d", m.arena);
    out.line("Number of free chunks (ordblks):        %d", m.ordblks);
    out.line("Number of free fastbin blocks (smblks): %d", m.smblks);
    out.line("Number of mapped regions (hblks):       %d", m.hblks);
    out.line("Bytes in mapped regions (hblkhd):       %d", m.hblkhd);
    out.line("Max. total allocated space (usmblks):   %d", m.usmblks);
    out.line("Free bytes held in fastbins (fsmblks):  %d", m.fsmblks);
    out.line("Total allocated space (uordblks):       %d", m.uordblks);
    out.line("Total free space (fordblks):            %d", m.fordblks);
    out.line("Topmost releasable block (keepcost):    %d", m.keepcost);
    out.line("sbrk headroom in bytes:                 %d", int(r.sbrk_headroom));
}

// The maximum values here are the limits of the capture, not current counts. They are the same
// limits that section() applies to each object list, and they appear even in a short dump.
void kernel_header(dump_out& out, const TX_EXCEPTION_INFO& x) {
    out.line("\n****************ThreadX Info****************");
    out.line("%s", kRule);
    out.line("ThreadX Exception Info ID: %lu", x.id);
    out.line("Major version of the exception info utility: %d", x.major_version);
    out.line("Minor version of the exception info utility: %d", x.minor_version);
    out.line("Maximum size of _tx_version_id that can be captured: %d", x.version_id_size);
    out.line("Maximum size of object name that can be captured: %d", x.name_size);
    out.line("Maximum threads that can be captured: %d", x.max_threads);
    out.line("Maximum timers that can be captured: %d", x.max_timers);
    out.line("Maximum queues that can be captured: %d", x.max_queues);
    out.line("Maximum event flags that can be captured: %d", x.max_event_flags);
    out.line("Maximum semaphores that can be captured: %d", x.max_semaphores);
    out.line("Maximum mutexes that can be captured: %d", x.max_mutexes);
    out.line("Maximum block pools that can be captured: %d", x.max_block_pools);
    out.line("Maximum byte pools that can be captured: %d", x.max_byte_pools);
    out.line("ThreadX Version ID: %s", x.version_id);
}

// The totals can be larger than the maximum values in the header. Where that is so, the matching
// section below lists only part of the objects.
void kernel_state(dump_out& out, const TX_EXCEPTION_INFO& x) {
    out.line("%s", kRule);
    out.line("ThreadX's Current thread pointer: %p", static_cast<void*>(x.current_thread));
    out.line("ThreadX's Current thread name: %s", x.current_thread_name);
    out.line("System state: %lu (0 indicates thread execution, otherwise ISR or initialization)",
                 x.system_state);
    out.line("Preempt disable %lu (0 indicates no internal ThreadXpreemption disable)", x.preempt_disable);
    out.line("Total threads in system: %lu", x.total_threads);
    out.line("Total timers in system: %lu", x.total_timers);
    out.line("Total queues in system: %lu", x.total_queues);
    out.line("Total event flags in system: %lu", x.total_event_flags);
    out.line("Total semaphores in system: %lu", x.total_semaphores);
    out.line("Total mutexes in system: %lu", x.total_mutexes);
    out.line("Total block pools in system: %lu", x.total_block_pools);
    out.line("Total byte pools in system: %lu", x.total_byte_pools);
    out.line("%s", kRule);
}

// Each object type has its own function for printing an entry, while section() handles the limit
// and the rules. The functions hold the output by reference, which is sound because section()
// calls them before it returns.
void kernel_objects(dump_out& out, const TX_EXCEPTION_INFO& x) {
    section(out, x.threads, x.total_threads, x.max_threads, [&out](const TX_EXCEPTION_THREAD_INFO& t) {
        out.line("Thread Name: %s", out.name(t.name));
        out.line("Thread Control block pointer: %p", static_cast<void*>(t.control_block));
        out.line("Thread Priority: %u", t.priority);
        out.line("Thread Statue: %u", t.state);
        out.line("Thread Suspended on: %p", t.suspended_on);
        out.line("Thread Run count: %lu", t.run_count);
        out.line("Thread Stack size: %lu", t.stack_size);
        out.line("Thread Stack ptr: %p", t.stack_ptr);
        out.line("Thread Stack start: %p", t.stack_start);
        out.line("Thread Stack end: %p", t.stack_end);
        // Stacks grow downwards, so the distance from the deepest point reached to the end is the
        // most the thread has used. An end of 0x2000 and a deepest point of 0x1C00 give 1024
        // bytes.
        out.line("Thread Stack max: %p (%d bytes)", t.stack_highest_ptr,
                     int(static_cast<const char*>(t.stack_end) - static_cast<const char*>(t.stack_highest_ptr)));
    });
    section(out, x.timers, x.total_timers, x.max_timers, [&out](const TX_EXCEPTION_TIMER_INFO& t) {
        out.line("Timer Name: %s", out.name(t.name));
        out.line("Timer Control block pointer: %p", static_cast<void*>(t.control_block));
        out.line("Timer Remaining ticks: %lu", t.remaining_ticks);
        // The %p format expects an object pointer, so the function pointer has to be converted
        // first.
        out.line("Timer Expiration function: %p", reinterpret_cast<void*>(t.expiration_function));
    });
    section(out, x.queues, x.total_queues, x.max_queues, [&out](const TX_EXCEPTION_QUEUE_INFO& q) {
        out.line("Queue Name: %s", out.name(q.name));
        out.line("Queue Control block pointer: %p", static_cast<void*>(q.control_block));
        out.line("Queue Number of messages queued: %lu", q.enqueued);
        out.line("Queue Number of messages that can be queued: %lu", q.capacity);
        out.line("Queue Size of messages in the queue: %lu", q.message_size);
        out.line("Queue Number of threads suspended on queue: %lu", q.suspended_count);
        out.line("Queue First suspended thread: %p", static_cast<void*>(q.first_suspended));
    });
    section(out, x.event_flags, x.total_event_flags, x.max_event_flags, [&out](const TX_EXCEPTION_EVENT_FLAGS_INFO& e) {
        out.line("Event Name: %s", out.name(e.name));
        out.line("Event Control block pointer: %p", static_cast<void*>(e.control_block));
        // The flag bits are printed as a decimal number: bits 1 and 4 set, 0x12, appear as 18.
        out.line("Event Current event flags: %lu", e.current_flags);
        out.line("Event Number of threads suspended on event flags: %lu", e.suspended_count);
        out.line("Event First suspended thread: %p", static_cast<void*>(e.first_suspended));
    });
    section(out, x.semaphores, x.total_semaphores, x.max_semaphores, [&out](const TX_EXCEPTION_SEMAPHORE_INFO& s) {
        out.line("Semaphore Name: %s", out.name(s.name));
        out.line("Semaphore Control block pointer: %p", static_cast<void*>(s.control_block));
        out.line("Semaphore Current semaphore count: %lu", s.count);
        out.line("Semaphore Number of threads suspended on semaphore: %lu", s.suspended_count);
        out.line("Semaphore First suspended thread: %p", static_cast<void*>(s.first_suspended));
    });
    section(out, x.mutexes, x.total_mutexes, x.max_mutexes, [&out](const TX_EXCEPTION_MUTEX_INFO& m) {
        out.line("Mutex Name: %s", out.name(m.name));
        out.line("Mutex Control block pointer: %p", static_cast<void*>(m.control_block));
        out.line("Mutex Pointer to owning thread: %p", static_cast<void*>(m.owner));
        // A ThreadX mutex can be taken again by the thread that owns it, so this count may be
        // above 1; 0 means it is free.
        out.line("Mutex Ownership count: %lu", m.ownership_count);
        out.line("Mutex Number of threads suspended on mutex: %lu", m.suspended_count);
        out.line("Mutex First suspended thread: %p", static_cast<void*>(m.first_suspended));
    });
    section(out, x.block_pools, x.total_block_pools, x.max_block_pools, [&out](const TX_EXCEPTION_BLOCK_POOL_INFO& p) {
        out.line("Block pool Name: %s", out.name(p.name));
        out.line("Block pool Control block pointer: %p", static_cast<void*>(p.control_block));
        out.line("Block pool Number of blocks in use: %lu", p.blocks_in_use);
        out.line("Block pool Number of blocks free: %lu", p.blocks_free);
        out.line("Block pool Size of each block in pool: %lu", p.block_size);
        out.line("Block pool Size of block pool: %lu", p.pool_size);
        out.line("Block pool Number of threads suspended on block pool: %lu", p.suspended_count);
        out.line("Block pool First suspended thread: %p", static_cast<void*>(p.first_suspended));
    });
    section(out, x.byte_pools, x.total_byte_pools, x.max_byte_pools, [&out](const TX_EXCEPTION_BYTE_POOL_INFO& p) {
        out.line("Byte pool Name: %s", out.name(p.name));
        out.line("Byte pool Control block pointer: %p", static_cast<void*>(p.control_block));
        out.line("Byte pool Number of used bytes: %lu", p.used_bytes);
        out.line("Byte pool Number of free bytes: %lu", p.free_bytes);
        // Many fragments beside a fair number of free bytes suggest why a large request can fail
        // although the total seems sufficient.
        out.line("Byte pool Number of fragments: %lu", p.fragments);
        out.line("Byte pool Number of threads suspended on byte pool: %lu", p.suspended_count);
        out.line("Byte pool First suspended thread: %p", static_cast<void*>(p.first_suspended));
    });
}

}  // namespace

// The context is handed to the sink unchanged, and null_name is printed for objects whose recorded
// name is empty. Lines reach the sink in order during the call, so the record, the context and
// null_name need to last only until it returns.
void system_info_print(const SYSTEM_INFO& record, bool full, system_info_line_t sink, void* context,
                       const char* null_name) {
    dump_out out{sink, context, null_name};
    heap_info(out, record);
    kernel_header(out, record.tx_exception_info);
    // A short dump ends after the heap figures and the kernel header, without the current state
    // and the object lists.
    if (!full) return;
    kernel_state(out, record.tx_exception_info);
    kernel_objects(out, record.tx_exception_info);
}

void dump_system_info() {
    // The record as it stands: a frozen one keeps the crash-time snapshot.
    const SYSTEM_INFO& r = *static_cast<const SYSTEM_INFO*>(bus_ptr(SYSTEM_INFO_ADDR));
    // The sink adds the newline that line() leaves out. It needs no context, hence the null
    // pointer. The text for unnamed objects carries a newline of its own, so a blank line follows
    // it.
    system_info_print(r, true, [](void*, const char* line) { debug_printf("%s\n", line); }, nullptr, "NULL\n");
}

// The count is in 32-bit words, not bytes, and the pointer must be aligned for them. The caller
// must make sure that the whole range is readable, since only a null pointer is checked.
void debug_info_stack_dump(const uint32_t* stack_pointer, size_t count) {
    BUG_ON(!stack_pointer);
    const uint32_t* words = stack_pointer;
    for (size_t i = 0; i < count; i++) {
        debug_printf("%08lx ", static_cast<unsigned long>(words[i]));
        // Eight words go on a line, so the break comes after index 7, 15 and so on.
        if (i % 8 == 7) debug_printf("\n");
    }
    // Ends a line that is not full. Ten words print as a line of 8 and a line of 2; with exactly 8
    // the loop has already ended the line. The blank line after this is printed even for a count
    // of 0.
    if (count % 8) debug_printf("\n");
    debug_printf("\n");
}

// Describes the thread that calls it, so there must be a current thread; without one the BUG_ON
// below is hit.
void debug_thread_state_print() {
    TX_THREAD* thread = tx_thread_identify();
    BUG_ON(!thread);
    // This is the frame address of this very function, so the stack shown starts here and includes
    // the callers' frames above it. The LR value is the address this function returns to.
    auto sp = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    auto lr = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
    // ThreadX reports the interrupt state only as the result of changing it. Interrupts are
    // therefore masked and at once restored, just to learn the state.
    UINT posture = tx_interrupt_control(TX_INT_DISABLE);
    tx_interrupt_control(posture);
    // The value is composed, not read from the processor, so condition flags do not appear in it.
    // With interrupts enabled it prints as 0000001F.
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
    // If the stack pointer lies within the thread's stack, the dump covers only the part in use,
    // from there to the end. Otherwise it keeps the start computed from the stack's base and shows
    // nearly the whole area.
    if (sp > start && sp < end) start = sp;
    // Rounds up to a word boundary, as the dump reads whole words: 0x1002 becomes 0x1004.
    start = (start + 3) & ~uintptr_t(3);
    // The comparison keeps end - start from wrapping when nothing is left. The division drops an
    // incomplete last word, so the dump does not read past the end: 0x1004 to 0x1010 is 3 words.
    if (start < end) debug_info_stack_dump(reinterpret_cast<const uint32_t*>(start), (end - start) / 4);
}
