// Stack watch. Every thread runs on a host stack far larger than the stack the firmware declared
// for it, so an overflow would go unnoticed. The area below the thread's first frame is painted
// as the thread starts (the declared size and a margin); the deepest word no longer holding the pattern gives the thread's real high-water mark, which
// is measured against the declared size: where it passes, the chip would have overflowed. The
// cheap check (a few guard words just past the declared size) runs at hand-overs and ticks; the
// full scan only when a dump or a report asks.

#include <cstdio>
#include <cstring>

#include "core.h"

namespace sim::kernel {

namespace {

constexpr unsigned char kPaint = 0xEF;
constexpr uint64_t kPaintWord = 0xEFEFEFEFEFEFEFEFull;
constexpr size_t kGuardWords = 4;
// Painted beyond the declared size, so that an overflow's depth is measured too. Only the
// painted pages are resident: a unit's memory holds its threads' use and this much more.
constexpr size_t kPaintMargin = 8 * 1024;

// Sanitizer builds run instrumented code, whose frames are far larger than the firmware's on the
// chip: the high-water mark is still measured, but passing the declared size means nothing there.
// Their runtimes keep large thread-local state at the top of the host stack, so the whole stack
// is painted.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kReportOverflows = false;
constexpr bool kPaintWhole = true;
#else
constexpr bool kReportOverflows = true;
constexpr bool kPaintWhole = false;
#endif

unsigned char* host_top(const Host* h) { return static_cast<unsigned char*>(h->stack) + h->stack_size; }

// The stacks read here belong to other threads, which may be writing them: a debugger's read,
// kept out of the sanitizers' view.
__attribute__((no_sanitize("address", "thread"))) bool guard_intact(const uint64_t* guard) {
    for (size_t i = 0; i < kGuardWords; i++)
        if (guard[i] != kPaintWord) return false;
    return true;
}

__attribute__((no_sanitize("address", "thread"))) size_t deepest_use(const Host* h) {
    auto* word = reinterpret_cast<const uint64_t*>(host_top(h) - h->stack_painted);
    auto* base = reinterpret_cast<const uint64_t*>(h->stack_base);
    if (word >= base) return 0;   // nothing painted below the first frame
    while (word < base && *word == kPaintWord) ++word;
    return size_t(h->stack_base - reinterpret_cast<const unsigned char*>(word));
}

// Once only: a thread past its size is not scanned again at each hand-over (a sanitizer build's
// threads pass theirs, and a scan of a whole host stack at every switch held the CPU for longer
// than a serial line's ring lasts).
void overflowed(TX_THREAD* t, size_t used) {
    Host* h = host(t);
    if (h->stack_reported) return;
    h->stack_reported = true;
    if (!kReportOverflows) return;
    Kernel& kk = k();
    if (kk.stack_error_handler) {
        h->stack_error_pending = true;
        kk.stack_errors_pending++;
        return;
    }
    std::fprintf(stderr, "sim: kernel: thread \"%s\" used %zu bytes of stack, more than its %lu\n",
                 t->tx_thread_name ? t->tx_thread_name : "", used, t->tx_thread_stack_size);
}

}  // namespace

void stack_paint(Host* h, ULONG) {
    h->stack_painted = kPaintWhole ? h->stack_size : 0;
    if (kPaintWhole) std::memset(host_top(h) - h->stack_painted, kPaint, h->stack_painted);
    h->stack_base = nullptr;
    h->stack_guard = nullptr;
    h->stack_reported = false;
}

// Below the frame of the caller, which has just started on the host stack: the area the thread's
// own frames will use. Only that is painted (what lies above, the host's thread start and
// thread-local storage, needs no watch), so a unit's memory holds only the pages its threads use
// and their watch, not all their host stacks' tops.
unsigned char* stack_paint_below(Host* h, ULONG declared, unsigned char* base) {
    if (kPaintWhole) return host_top(h) - h->stack_painted;
    // Room for this frame and memset's below it, left unpainted (it is in use).
    unsigned char* here = static_cast<unsigned char*>(__builtin_frame_address(0)) - 1024;
    const size_t want = size_t(declared) + kPaintMargin;
    auto* low = static_cast<unsigned char*>(h->stack);
    unsigned char* bottom = size_t(base - low) > want ? base - want : low;
    if (bottom < here) std::memset(bottom, kPaint, size_t(here - bottom));
    return bottom;
}

void stack_started(TX_THREAD* t, unsigned char* base, unsigned char* painted_bottom) {
    Host* h = host(t);
    h->stack_painted = size_t(host_top(h) - painted_bottom);
    h->stack_base = reinterpret_cast<unsigned char*>(reinterpret_cast<uintptr_t>(base) & ~uintptr_t(7));
    unsigned char* guard = h->stack_base - t->tx_thread_stack_size - kGuardWords * sizeof(uint64_t);
    guard = reinterpret_cast<unsigned char*>(reinterpret_cast<uintptr_t>(guard) & ~uintptr_t(7));
    if (guard >= host_top(h) - h->stack_painted) h->stack_guard = reinterpret_cast<const uint64_t*>(guard);
}

void stack_check(TX_THREAD* t) {
    Host* h = host(t);
    if (!h || h->stack_reported || !h->stack_guard || guard_intact(h->stack_guard)) return;
    stack_analyze(t);
}

size_t stack_analyze(TX_THREAD* t) {
    Host* h = host(t);
    if (!h || !h->stack_base) return 0;
    size_t used = deepest_use(h);
    auto end = reinterpret_cast<uintptr_t>(t->tx_thread_stack_end);
    t->tx_thread_stack_highest_ptr = reinterpret_cast<VOID*>(end - used);
    if (used > t->tx_thread_stack_size) overflowed(t, used);
    return used;
}

// The handler is firmware code: it runs without the lock, on a thread that holds the CPU with
// interrupts enabled, outside timer context and owning no mutex, so that what it calls (a
// print) can take the locks it needs.
void stack_errors_deliver(Lock& lk) {
    Kernel& kk = k();
    if (!kk.stack_errors_pending || kk.stack_errors_delivering) return;
    TX_THREAD* self = tl_self;
    Host* h = host(self);
    if (tl_in_timer || h->posture != TX_INT_ENABLE || h->exiting || self->tx_thread_owned_mutex_count) return;
    kk.stack_errors_delivering = true;
    // The list may change while the handler runs: each round walks it afresh.
    while (kk.stack_errors_pending) {
        TX_THREAD* t = _tx_thread_created_ptr;
        ULONG n = _tx_thread_created_count;
        while (t && n && !host(t)->stack_error_pending) {
            t = t->tx_thread_created_next;
            n--;
        }
        if (!t || !n) break;
        host(t)->stack_error_pending = false;
        kk.stack_errors_pending--;
        if (auto handler = kk.stack_error_handler) {
            lk.unlock();
            handler(t);
            lk.lock();
        }
    }
    kk.stack_errors_delivering = false;
}

void stack_forget(TX_THREAD* t) {
    Host* h = host(t);
    if (h && h->stack_error_pending) {
        h->stack_error_pending = false;
        k().stack_errors_pending--;
    }
}

}  // namespace sim::kernel

using namespace sim::kernel;

VOID _tx_thread_stack_analyze(TX_THREAD* t) {
    if (!t) return;
    Lock lk(k().m);
    stack_analyze(t);
}
