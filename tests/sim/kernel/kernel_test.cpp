// The one-CPU kernel: who runs after which call. Tests run in the "test runner" thread
// (priority 32); each scenario creates its threads, records an event trace and checks it.

#include <alloca.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim_clock.h"
#include "sim_cpu.h"
#include "tx_api.h"
#include "tx_exception_info.h"

namespace {

std::mutex trace_mu;
std::vector<std::string> trace;

void note(const std::string& s) {
    std::lock_guard<std::mutex> g(trace_mu);
    trace.push_back(s);
}

std::vector<std::string> take_trace() {
    std::lock_guard<std::mutex> g(trace_mu);
    auto t = trace;
    trace.clear();
    return t;
}

using Trace = std::vector<std::string>;

// Lets every less urgent thread run until it blocks or ends: the runner steps down to the
// lowest priority for a moment. (A sleep would not do: on a busy host a tick can fall due before
// those threads got the CPU.)
void let_less_urgent_threads_run() {
    TX_THREAD* self = tx_thread_identify();
    UINT old = 0, ignored = 0;
    tx_thread_priority_change(self, TX_MAX_PRIORITIES - 1, &old);
    tx_thread_relinquish();
    tx_thread_priority_change(self, old, &ignored);
}

// Sleeps until `done` holds, a tick at a time, for at most `max_ticks`.
template <class Pred>
bool sleep_until(Pred done, ULONG max_ticks = 20000) {
    for (ULONG t = 0; t < max_ticks && !done(); t++) tx_thread_sleep(1);
    return done();
}

// A test thread with its own stack; deleted (terminated first if need be) on destruction.
struct Worker {
    TX_THREAD t{};
    alignas(16) std::array<unsigned char, 8192> stack{};
    bool created = false;

    void start(const char* name, void (*entry)(ULONG), ULONG arg, UINT prio, UINT thresh = 99,
               ULONG slice = TX_NO_TIME_SLICE, UINT auto_start = TX_AUTO_START) {
        ASSERT_EQ(tx_thread_create(&t, name, entry, arg, stack.data(), stack.size(), prio,
                                   thresh == 99 ? prio : thresh, slice, auto_start),
                  TX_SUCCESS);
        created = true;
    }
    ~Worker() {
        if (!created) return;
        tx_thread_terminate(&t);
        tx_thread_delete(&t);
    }
};

ULONG as_arg(const void* p) { return reinterpret_cast<ULONG>(p); }

void note_name(ULONG arg) { note(reinterpret_cast<const char*>(arg)); }

TX_SEMAPHORE sem;
TX_MUTEX mtx;

void sem_waiter(ULONG arg) {
    UINT rc = tx_semaphore_get(&sem, TX_WAIT_FOREVER);
    note(std::string(reinterpret_cast<const char*>(arg)) + (rc == TX_SUCCESS ? " woke" : " failed"));
}

}  // namespace

TEST(KernelScheduling, CreatedThreadsWaitForTheirCreatorAndRunInOrder) {
    Worker a, b, hi;
    a.start("A", note_name, as_arg("A"), 40);
    b.start("B", note_name, as_arg("B"), 40);
    note("runner");
    hi.start("H", note_name, as_arg("H"), 10);  // more urgent: runs inside the create call
    note("after H");
    let_less_urgent_threads_run();
    EXPECT_EQ(take_trace(), (Trace{"runner", "H", "after H", "A", "B"}));
}

TEST(KernelScheduling, SemaphorePutPreemptsForAMoreUrgentWaiter) {
    ASSERT_EQ(tx_semaphore_create(&sem, "s", 0), TX_SUCCESS);
    Worker hi, lo;
    hi.start("hi", sem_waiter, as_arg("hi"), 20);
    lo.start("lo", sem_waiter, as_arg("lo"), 40);
    let_less_urgent_threads_run();  // both block on the semaphore
    note("put 1");
    tx_semaphore_put(&sem);
    note("put 2");
    tx_semaphore_put(&sem);
    note("done");
    let_less_urgent_threads_run();
    EXPECT_EQ(take_trace(), (Trace{"put 1", "hi woke", "put 2", "done", "lo woke"}));
    tx_semaphore_delete(&sem);
}

namespace {

// T (priority 20, threshold 10) wakes w15 (no switch: 15 is not above the threshold), then w5
// (switch). When w5 ends, T goes on before w15: its threshold still keeps w15 out.
void threshold_thread(ULONG) {
    note("T start");
    tx_semaphore_put(&sem);
    note("T after put 15");
    tx_semaphore_put(&sem);
    note("T end");
}

}  // namespace

TEST(KernelScheduling, PreemptionThresholdKeepsLessUrgentThreadsOut) {
    ASSERT_EQ(tx_semaphore_create(&sem, "s", 0), TX_SUCCESS);
    Worker w15, w5, t;
    w15.start("w15", sem_waiter, as_arg("w15"), 15);
    w5.start("w5", sem_waiter, as_arg("w5"), 5);
    t.start("T", threshold_thread, 0, 20, 10);
    let_less_urgent_threads_run();
    EXPECT_EQ(take_trace(), (Trace{"T start", "T after put 15", "w5 woke", "T end", "w15 woke"}));
    tx_semaphore_delete(&sem);
}

namespace {

std::atomic<int> spins[2];
std::atomic<bool> spin_stop;
std::atomic<int> switches;
std::atomic<int> last_spinner{-1};

void spinner(ULONG id) {
    while (!spin_stop.load()) {
        spins[id]++;
        if (last_spinner.exchange(int(id)) != int(id)) switches++;
        sim::cpu::preempt_point();
    }
}

}  // namespace

// A hand-over costs the one wake of the thread that runs next: a thread waiting while another
// holds the CPU sleeps instead of watching for it, so it takes no host time from the one that
// runs. Here the waiter's waits are short (300 us each), the kind it would once have watched
// through on a host CPU of its own.
TEST(KernelCpu, AThreadWaitingWhileAnotherHoldsTheCpuTakesNoHostTime) {
    static TX_SEMAPHORE sem;
    static std::atomic<bool> stop;
    static std::atomic<int> rounds;
    static std::atomic<uint64_t> waiter_cpu_ns, waiter_span_ns;
    constexpr int kRounds = 200;
    ASSERT_EQ(tx_semaphore_create(&sem, "handed", 0), TX_SUCCESS);
    stop = false;
    rounds = 0;
    waiter_span_ns = 0;
    Worker waiter, worker;
    waiter.start("waiter", [](ULONG) {
        timespec cpu0{}, cpu1{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu0);
        const uint64_t start = sim::clock::now_ns();
        for (int i = 0; i < kRounds; ++i) {
            tx_semaphore_get(&sem, TX_WAIT_FOREVER);
            rounds.fetch_add(1);
        }
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu1);
        waiter_cpu_ns = uint64_t(cpu1.tv_sec - cpu0.tv_sec) * 1000000000u + cpu1.tv_nsec - cpu0.tv_nsec;
        waiter_span_ns = sim::clock::now_ns() - start;
        stop = true;
    }, 0, 20);
    worker.start("cpu holder", [](ULONG) {   // holds the CPU 300 us between two puts
        while (!stop.load()) {
            const uint64_t until = sim::clock::now_ns() + 300000;
            while (sim::clock::now_ns() < until) {
            }
            tx_semaphore_put(&sem);
        }
    }, 0, 30);
    EXPECT_TRUE(sleep_until([] { return waiter_span_ns.load() != 0; }, 200000));
    EXPECT_EQ(rounds.load(), kRounds);
    // A watch for the CPU would keep the waiter on a host CPU for most of the span.
    EXPECT_LT(waiter_cpu_ns.load(), waiter_span_ns.load() / 2)
        << waiter_cpu_ns.load() << " ns of host CPU in " << waiter_span_ns.load() << " ns";
    stop = true;
    let_less_urgent_threads_run();
    EXPECT_EQ(tx_semaphore_delete(&sem), TX_SUCCESS);
}

// top -H and perf show a kernel thread's host thread by the firmware thread's name, cut to the
// host's 15 characters.
TEST(KernelThreads, AThreadsHostThreadCarriesItsName) {
    static char seen[32];
    seen[0] = 0;
    Worker named;
    named.start("WLAN: Event processor #1", [](ULONG) { pthread_getname_np(pthread_self(), seen, sizeof seen); },
                0, 20);
    let_less_urgent_threads_run();
    EXPECT_STREQ(seen, "WLAN: Event pro");
}

TEST(KernelScheduling, TimeSlicesRotateEqualPriorities) {
    spin_stop = false;
    switches = 0;
    Worker a, b;
    a.start("spin0", spinner, 0, 45, 99, 2);
    b.start("spin1", spinner, 1, 45, 99, 2);
    EXPECT_TRUE(sleep_until([] { return switches.load() >= 6; }));  // 2-tick slices hand over
    spin_stop = true;
    let_less_urgent_threads_run();
    EXPECT_GT(spins[0].load(), 0);
    EXPECT_GT(spins[1].load(), 0);
}

namespace {

TX_THREAD* middle_thread;

void mutex_holder(ULONG) {
    tx_mutex_get(&mtx, TX_WAIT_FOREVER);
    note("L holds");
    tx_semaphore_get(&sem, TX_WAIT_FOREVER);  // H arrives meanwhile and blocks on the mutex
    UINT prio = 0;
    tx_thread_info_get(tx_thread_identify(), nullptr, nullptr, nullptr, &prio, nullptr, nullptr, nullptr,
                       nullptr);
    note("L at " + std::to_string(prio));
    tx_thread_resume(middle_thread);  // M (priority 20) becomes ready
    note("L releases");
    tx_mutex_put(&mtx);
}

void mutex_wanter(ULONG) {
    tx_mutex_get(&mtx, TX_WAIT_FOREVER);
    note("H got");
    tx_mutex_put(&mtx);
}

void busy_middle(ULONG) { note("M runs"); }

std::vector<std::string> run_inversion(UINT inherit) {
    EXPECT_EQ(tx_mutex_create(&mtx, "m", inherit), TX_SUCCESS);
    EXPECT_EQ(tx_semaphore_create(&sem, "s", 0), TX_SUCCESS);
    Worker l, h, m;
    m.start("M", busy_middle, 0, 20, 20, 0, TX_DONT_START);
    middle_thread = &m.t;
    l.start("L", mutex_holder, 0, 30);  // takes the mutex, waits for the semaphore
    h.start("H", mutex_wanter, 0, 10);  // blocks on the mutex
    tx_semaphore_put(&sem);
    let_less_urgent_threads_run();
    tx_mutex_delete(&mtx);
    tx_semaphore_delete(&sem);
    return take_trace();
}

}  // namespace

TEST(KernelMutex, PriorityInheritanceLetsTheOwnerFinishFirst) {
    EXPECT_EQ(run_inversion(TX_INHERIT), (Trace{"L holds", "L at 10", "L releases", "H got", "M runs"}));
    // Without inheritance M (priority 20) preempts L (30) before it can release the mutex.
    EXPECT_EQ(run_inversion(TX_NO_INHERIT), (Trace{"L holds", "L at 30", "M runs", "L releases", "H got"}));
}

TEST(KernelMutex, OwnershipIsCountedAndOnlyTheOwnerMayPut) {
    ASSERT_EQ(tx_mutex_create(&mtx, "m", TX_NO_INHERIT), TX_SUCCESS);
    EXPECT_EQ(tx_mutex_get(&mtx, TX_NO_WAIT), TX_SUCCESS);
    EXPECT_EQ(tx_mutex_get(&mtx, TX_NO_WAIT), TX_SUCCESS);
    ULONG count = 0;
    tx_mutex_info_get(&mtx, nullptr, &count, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(count, 2u);

    static UINT other_rc;
    Worker w;
    w.start("other", [](ULONG) { other_rc = tx_mutex_put(&mtx); }, 0, 10);
    EXPECT_EQ(other_rc, TX_NOT_OWNED);
    EXPECT_EQ(tx_mutex_put(&mtx), TX_SUCCESS);
    EXPECT_EQ(tx_mutex_put(&mtx), TX_SUCCESS);
    EXPECT_EQ(tx_mutex_put(&mtx), TX_NOT_OWNED);
    EXPECT_EQ(tx_mutex_create(&mtx, "m", TX_NO_INHERIT), TX_MUTEX_ERROR);  // already created
    tx_mutex_delete(&mtx);
}

// Results a waiter sees when its wait ends by time-out, abort or deletion, per object kind.
TEST(KernelWaits, TimeoutAbortAndDeleteResults) {
    static TX_SEMAPHORE s;
    static TX_QUEUE q;
    static ULONG qstore[4];
    static TX_EVENT_FLAGS_GROUP g;
    static TX_BLOCK_POOL bp;
    static unsigned char bstore[64];
    static TX_BYTE_POOL yp;
    static unsigned char ystore[256];
    tx_semaphore_create(&s, "s", 0);
    tx_queue_create(&q, "q", 1, qstore, sizeof qstore);
    tx_event_flags_create(&g, "g");
    tx_block_pool_create(&bp, "bp", 16, bstore, sizeof bstore);
    tx_byte_pool_create(&yp, "yp", ystore, sizeof ystore);
    void* blocks[8];
    int nblocks = 0;
    while (tx_block_allocate(&bp, &blocks[nblocks], TX_NO_WAIT) == TX_SUCCESS) nblocks++;
    void* big = nullptr;
    ASSERT_EQ(tx_byte_allocate(&yp, &big, 160, TX_NO_WAIT), TX_SUCCESS);

    struct Case {
        const char* name;
        UINT (*wait)(ULONG);
        UINT timeout_result;
    };
    static const Case cases[] = {
        {"semaphore", [](ULONG w) { return tx_semaphore_get(&s, w); }, TX_NO_INSTANCE},
        {"queue", [](ULONG w) { ULONG m; return tx_queue_receive(&q, &m, w); }, TX_QUEUE_EMPTY},
        {"flags", [](ULONG w) { ULONG a; return tx_event_flags_get(&g, 1, TX_OR, &a, w); }, TX_NO_EVENTS},
        {"block", [](ULONG w) { void* b; return tx_block_allocate(&bp, &b, w); }, TX_NO_MEMORY},
        {"bytes", [](ULONG w) { void* b; return tx_byte_allocate(&yp, &b, 200, w); }, TX_NO_MEMORY},
        {"sleep", [](ULONG w) { return tx_thread_sleep(w); }, TX_SUCCESS},
    };
    static UINT result;
    static const Case* current;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        current = &c;
        EXPECT_EQ(c.wait(TX_NO_WAIT), c.name == std::string("sleep") ? TX_SUCCESS : c.timeout_result);
        {
            Worker w;  // time-out
            result = 0xEE;
            w.start("waiter", [](ULONG) { result = current->wait(3); }, 0, 10);
            tx_thread_sleep(6);
            EXPECT_EQ(result, c.timeout_result);
        }
        {
            Worker w;  // abort
            result = 0xEE;
            w.start("waiter", [](ULONG) { result = current->wait(TX_WAIT_FOREVER); }, 0, 10);
            EXPECT_EQ(tx_thread_wait_abort(&w.t), TX_SUCCESS);
            EXPECT_EQ(result, TX_WAIT_ABORTED);
            EXPECT_EQ(tx_thread_wait_abort(&w.t), TX_WAIT_ABORT_ERROR);
        }
    }
    Worker w;  // deletion wakes a semaphore waiter with TX_DELETED
    result = 0xEE;
    w.start("waiter", [](ULONG) { result = tx_semaphore_get(&s, TX_WAIT_FOREVER); }, 0, 10);
    tx_semaphore_delete(&s);
    EXPECT_EQ(result, TX_DELETED);
    tx_queue_delete(&q);
    tx_event_flags_delete(&g);
    for (int i = 0; i < nblocks; i++) tx_block_release(blocks[i]);
    tx_block_pool_delete(&bp);
    tx_byte_release(big);
    tx_byte_pool_delete(&yp);
}

TEST(KernelObjects, EventFlagOptions) {
    static TX_EVENT_FLAGS_GROUP g;
    ASSERT_EQ(tx_event_flags_create(&g, "g"), TX_SUCCESS);
    ULONG actual = 0;
    tx_event_flags_set(&g, 0x5, TX_OR);
    EXPECT_EQ(tx_event_flags_get(&g, 0x7, TX_AND, &actual, TX_NO_WAIT), TX_NO_EVENTS);
    EXPECT_EQ(tx_event_flags_get(&g, 0x6, TX_OR, &actual, TX_NO_WAIT), TX_SUCCESS);
    EXPECT_EQ(actual, 0x5u);
    EXPECT_EQ(tx_event_flags_get(&g, 0x5, TX_AND_CLEAR, &actual, TX_NO_WAIT), TX_SUCCESS);
    EXPECT_EQ(tx_event_flags_get(&g, 0x5, TX_OR, &actual, TX_NO_WAIT), TX_NO_EVENTS);
    tx_event_flags_set(&g, 0xF0, TX_OR);
    tx_event_flags_set(&g, 0x30, TX_AND);  // AND clears the others
    EXPECT_EQ(tx_event_flags_get(&g, 0xFF, TX_OR_CLEAR, &actual, TX_NO_WAIT), TX_SUCCESS);
    EXPECT_EQ(actual, 0x30u);
    tx_event_flags_delete(&g);
}

TEST(KernelObjects, QueueBlocksSendersWhenFullAndKeepsOrder) {
    static TX_QUEUE q;
    static ULONG store[2];
    ASSERT_EQ(tx_queue_create(&q, "q", 1, store, sizeof store), TX_SUCCESS);
    ULONG m = 1;
    tx_queue_send(&q, &m, TX_NO_WAIT);
    m = 2;
    tx_queue_send(&q, &m, TX_NO_WAIT);
    m = 9;
    EXPECT_EQ(tx_queue_send(&q, &m, TX_NO_WAIT), TX_QUEUE_FULL);
    Worker w;
    w.start("sender", [](ULONG) {
        ULONG v = 3;
        note(tx_queue_send(&q, &v, TX_WAIT_FOREVER) == TX_SUCCESS ? "sent 3" : "send failed");
    }, 0, 10);
    ULONG got[3] = {};
    for (ULONG& g : got) tx_queue_receive(&q, &g, TX_NO_WAIT);
    EXPECT_EQ(got[0], 1u);
    EXPECT_EQ(got[1], 2u);
    EXPECT_EQ(got[2], 3u);
    EXPECT_EQ(take_trace(), (Trace{"sent 3"}));
    m = 7;
    tx_queue_send(&q, &m, TX_NO_WAIT);
    m = 6;
    tx_queue_front_send(&q, &m, TX_NO_WAIT);
    tx_queue_receive(&q, &m, TX_NO_WAIT);
    EXPECT_EQ(m, 6u);
    tx_queue_delete(&q);
}

TEST(KernelObjects, BytePoolReusesReleasedMemory) {
    static TX_BYTE_POOL p;
    static unsigned char area[4096];
    ASSERT_EQ(tx_byte_pool_create(&p, "p", area, sizeof area), TX_SUCCESS);
    ULONG avail0 = 0;
    tx_byte_pool_info_get(&p, nullptr, &avail0, nullptr, nullptr, nullptr, nullptr);
    std::vector<void*> blocks;
    void* b;
    while (tx_byte_allocate(&p, &b, 100, TX_NO_WAIT) == TX_SUCCESS) {
        std::memset(b, 0xAB, 100);
        blocks.push_back(b);
    }
    EXPECT_GE(blocks.size(), 30u);
    for (void* x : blocks) EXPECT_EQ(tx_byte_release(x), TX_SUCCESS);
    EXPECT_EQ(tx_byte_allocate(&p, &b, 3000, TX_NO_WAIT), TX_SUCCESS);  // neighbours merge again
    tx_byte_release(b);
    EXPECT_EQ(tx_byte_release(area + 100), TX_PTR_ERROR);
    tx_byte_pool_delete(&p);
}

// Callers hand pools byte arrays of any alignment; the pools' headers are words, so blocks start
// aligned, and a pointer into a block (whose word before it may look like a header) is refused.
TEST(KernelObjects, PoolsOverAnyAreaHandOutAlignedBlocks) {
    alignas(16) static unsigned char area[4096 + 3];
    const auto aligned = [](void* m) { return reinterpret_cast<uintptr_t>(m) % sizeof(ALIGN_TYPE) == 0; };
    static TX_BLOCK_POOL blocks;
    ASSERT_EQ(tx_block_pool_create(&blocks, "b", 24, area + 3, 4096), TX_SUCCESS);
    void* first;
    void* second;
    ASSERT_EQ(tx_block_allocate(&blocks, &first, TX_NO_WAIT), TX_SUCCESS);
    ASSERT_EQ(tx_block_allocate(&blocks, &second, TX_NO_WAIT), TX_SUCCESS);
    EXPECT_TRUE(aligned(first));
    EXPECT_TRUE(aligned(second));
    static_cast<TX_BLOCK_POOL**>(first)[0] = &blocks;   // looks like a header to the word after it
    EXPECT_EQ(tx_block_release(static_cast<ALIGN_TYPE*>(first) + 1), TX_PTR_ERROR);
    EXPECT_EQ(tx_block_release(first), TX_SUCCESS);
    EXPECT_EQ(tx_block_release(second), TX_SUCCESS);
    ULONG available = 0;
    tx_block_pool_info_get(&blocks, nullptr, &available, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(available, blocks.tx_block_pool_total);
    tx_block_pool_delete(&blocks);

    static TX_BYTE_POOL bytes;
    ASSERT_EQ(tx_byte_pool_create(&bytes, "p", area + 1, 4096), TX_SUCCESS);
    for (ULONG size : {1ul, 7ul, 100ul}) {
        void* b;
        ASSERT_EQ(tx_byte_allocate(&bytes, &b, size, TX_NO_WAIT), TX_SUCCESS);
        EXPECT_TRUE(aligned(b)) << size;
    }
    EXPECT_EQ(tx_byte_release(area + 101), TX_PTR_ERROR);
    tx_byte_pool_delete(&bytes);
}

// A block pool touches its memory only as its blocks are first handed out, in address order, and
// still hands out every block once.
TEST(KernelObjects, BlockPoolTouchesOnlyTheBlocksItHandedOut) {
    constexpr size_t kArea = 64 * 4096;
    void* m = mmap(nullptr, kArea, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(m, MAP_FAILED);
    const auto resident = [m] {
        std::array<unsigned char, kArea / 4096> pages{};
        mincore(m, kArea, pages.data());
        size_t n = 0;
        for (unsigned char p : pages) n += p & 1;
        return n;
    };
    static TX_BLOCK_POOL blocks;
    ASSERT_EQ(tx_block_pool_create(&blocks, "lazy", 1000, m, kArea), TX_SUCCESS);
    EXPECT_EQ(resident(), 0u);
    void* first;
    ASSERT_EQ(tx_block_allocate(&blocks, &first, TX_NO_WAIT), TX_SUCCESS);
    EXPECT_EQ(resident(), 1u);
    std::vector<void*> taken{first};
    for (void* b; tx_block_allocate(&blocks, &b, TX_NO_WAIT) == TX_SUCCESS;) {
        EXPECT_GT(b, taken.back());
        taken.push_back(b);
    }
    EXPECT_EQ(taken.size(), blocks.tx_block_pool_total);
    ASSERT_EQ(tx_block_release(taken[5]), TX_SUCCESS);
    void* again;
    ASSERT_EQ(tx_block_allocate(&blocks, &again, TX_NO_WAIT), TX_SUCCESS);
    EXPECT_EQ(again, taken[5]);
    for (void* b : taken) EXPECT_EQ(tx_block_release(b), TX_SUCCESS);
    ULONG available = 0;
    tx_block_pool_info_get(&blocks, nullptr, &available, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(available, blocks.tx_block_pool_total);
    tx_block_pool_delete(&blocks);
    munmap(m, kArea);
}

namespace {

std::atomic<int> timer_runs;
std::atomic<UINT> timer_mutex_rc;
std::atomic<bool> timer_in_thread;

std::vector<ULONG> timer_times;

void timer_fn(ULONG) {
    timer_runs++;
    timer_times.push_back(tx_time_get());
    timer_mutex_rc = tx_mutex_get(&mtx, TX_NO_WAIT);
    timer_in_thread = tx_thread_system_state_get() == 0 && tx_thread_in_timer_context();
}

}  // namespace

TEST(KernelTimers, OneShotAndPeriodicRunInTheTimerThread) {
    static TX_TIMER once, periodic;
    tx_mutex_create(&mtx, "m", TX_NO_INHERIT);
    timer_runs = 0;
    timer_times.clear();
    ASSERT_EQ(tx_timer_create(&once, "once", timer_fn, 0, 2, 0, TX_AUTO_ACTIVATE), TX_SUCCESS);
    tx_thread_sleep(10);
    EXPECT_EQ(timer_runs.load(), 1);
    EXPECT_EQ(timer_mutex_rc.load(), TX_CALLER_ERROR);  // mutexes are refused in timer context
    EXPECT_TRUE(timer_in_thread.load());

    // Periodic: it keeps firing, never more often than its period.
    timer_runs = 0;
    timer_times.clear();
    ULONG t0 = tx_time_get();
    ASSERT_EQ(tx_timer_create(&periodic, "periodic", timer_fn, 0, 4, 4, TX_AUTO_ACTIVATE), TX_SUCCESS);
    EXPECT_TRUE(sleep_until([] { return timer_runs.load() >= 6; }));
    tx_timer_deactivate(&periodic);
    ASSERT_GE(timer_times.size(), 6u);
    EXPECT_GE(timer_times.front() - t0, 4u);
    EXPECT_LE(timer_times.size(), (timer_times.back() - t0) / 4 + 1);
    int n = timer_runs.load();
    tx_thread_sleep(10);
    EXPECT_EQ(timer_runs.load(), n);  // deactivated: no more runs
    tx_timer_delete(&once);
    tx_timer_delete(&periodic);
    tx_mutex_delete(&mtx);
}

namespace {

std::array<std::atomic<ULONG>, 4> expired_at;   // tx_time_get at each timer's last expiry (0: none yet)

TX_SEMAPHORE expiries;

void note_expiry(ULONG i) {
    expired_at[i] = tx_time_get();
    tx_semaphore_put(&expiries);
}

// Waits (without a tick of its own on the way) until timer `i` has expired, up to `max_ticks`.
bool expiry_seen(size_t i, ULONG max_ticks) {
    const ULONG from = tx_time_get();
    while (!expired_at[i] && tx_time_get() - from < max_ticks) tx_semaphore_get(&expiries, max_ticks);
    return expired_at[i] != 0;
}

}  // namespace

// The idle timer thread waits for the earliest expiry itself: a timer set to expire before that
// meanwhile still expires at its own tick, and one set after it in its turn.
TEST(KernelTimers, ATimerSetWhileTheTimerThreadWaitsExpiresAtItsTick) {
    enum { kFarOne, kNearOne, kPeriodic, kAfterPeriodic };
    static std::array<TX_TIMER, 4> t;
    constexpr ULONG kFar = 20000;   // ten seconds: far past what a busy host delays a tick
    for (auto& e : expired_at) e = 0;
    ASSERT_EQ(tx_semaphore_create(&expiries, "expiries", 0), TX_SUCCESS);
    const std::array<ULONG, 4> initial{kFar, 40, 20, 50};
    for (ULONG i = 0; i < t.size(); i++)
        ASSERT_EQ(tx_timer_create(&t[i], "t", note_expiry, i, initial[i], i == kPeriodic ? 20 : 0, TX_NO_ACTIVATE),
                  TX_SUCCESS);

    const ULONG start = tx_time_get();
    ASSERT_EQ(tx_timer_activate(&t[kFarOne]), TX_SUCCESS);
    tx_thread_sleep(4);   // the timer thread now waits for the far expiry, and so does the tick source
    const ULONG near_from = tx_time_get();
    ASSERT_EQ(tx_timer_activate(&t[kNearOne]), TX_SUCCESS);
    EXPECT_TRUE(expiry_seen(kNearOne, kFar / 2));
    EXPECT_GE(expired_at[kNearOne] - near_from, 40u);
    EXPECT_LT(expired_at[kNearOne] - start, kFar / 4);   // not at a wait's own end

    ASSERT_EQ(tx_timer_activate(&t[kPeriodic]), TX_SUCCESS);
    EXPECT_TRUE(expiry_seen(kPeriodic, kFar / 2));
    // The timer thread now waits for the periodic timer's next expiry; this one falls after it.
    const ULONG after_from = tx_time_get();
    ASSERT_EQ(tx_timer_activate(&t[kAfterPeriodic]), TX_SUCCESS);
    EXPECT_TRUE(expiry_seen(kAfterPeriodic, kFar / 2));
    EXPECT_GE(expired_at[kAfterPeriodic] - after_from, 50u);
    EXPECT_EQ(expired_at[kFarOne].load(), 0u);
    for (auto& e : t) tx_timer_delete(&e);
    tx_semaphore_delete(&expiries);
}

namespace {

// Objects that a blocking call finds unavailable, so that it would have to wait.
struct Unavailable {
    TX_SEMAPHORE sem{};
    TX_MUTEX mutex{};   // owned by the test runner
    TX_QUEUE empty{}, full{};
    ULONG empty_store[2]{}, full_store[1]{};
    TX_EVENT_FLAGS_GROUP flags{};
    TX_BLOCK_POOL blocks{};
    unsigned char block_store[64]{};
    std::vector<void*> taken;
    TX_BYTE_POOL bytes{};
    unsigned char byte_store[256]{};
    void* big = nullptr;

    void create() {
        tx_semaphore_create(&sem, "u.sem", 0);
        tx_mutex_create(&mutex, "u.mutex", TX_NO_INHERIT);
        tx_mutex_get(&mutex, TX_NO_WAIT);
        tx_queue_create(&empty, "u.empty", 1, empty_store, sizeof empty_store);
        tx_queue_create(&full, "u.full", 1, full_store, sizeof full_store);
        ULONG m = 1;
        tx_queue_send(&full, &m, TX_NO_WAIT);
        tx_event_flags_create(&flags, "u.flags");
        tx_block_pool_create(&blocks, "u.blocks", 16, block_store, sizeof block_store);
        for (void* b; tx_block_allocate(&blocks, &b, TX_NO_WAIT) == TX_SUCCESS;) taken.push_back(b);
        tx_byte_pool_create(&bytes, "u.bytes", byte_store, sizeof byte_store);
        tx_byte_allocate(&bytes, &big, 160, TX_NO_WAIT);
    }
    void destroy() {
        tx_mutex_put(&mutex);
        tx_mutex_delete(&mutex);
        tx_semaphore_delete(&sem);
        tx_queue_delete(&empty);
        tx_queue_delete(&full);
        tx_event_flags_delete(&flags);
        for (void* b : taken) tx_block_release(b);
        taken.clear();
        tx_block_pool_delete(&blocks);
        tx_byte_release(big);
        tx_byte_pool_delete(&bytes);
    }
};

Unavailable unavailable;

// Every service that can block, with what it answers without a wait from a timer expiry
// function and from an interrupt handler. With a wait both answer the wait error at once.
struct BlockingCall {
    const char* name;
    UINT (*call)(ULONG wait);
    UINT wait_error;
    UINT no_wait_in_timer;
    UINT no_wait_in_isr;
};

const BlockingCall blocking_calls[] = {
    {"semaphore get", [](ULONG w) { return tx_semaphore_get(&unavailable.sem, w); }, TX_WAIT_ERROR,
     TX_NO_INSTANCE, TX_NO_INSTANCE},
    {"mutex get", [](ULONG w) { return tx_mutex_get(&unavailable.mutex, w); }, TX_WAIT_ERROR, TX_CALLER_ERROR,
     TX_CALLER_ERROR},
    {"queue receive", [](ULONG w) { ULONG m; return tx_queue_receive(&unavailable.empty, &m, w); }, TX_WAIT_ERROR,
     TX_QUEUE_EMPTY, TX_QUEUE_EMPTY},
    {"queue send", [](ULONG w) { ULONG m = 2; return tx_queue_send(&unavailable.full, &m, w); }, TX_WAIT_ERROR,
     TX_QUEUE_FULL, TX_QUEUE_FULL},
    {"queue front send", [](ULONG w) { ULONG m = 2; return tx_queue_front_send(&unavailable.full, &m, w); },
     TX_WAIT_ERROR, TX_QUEUE_FULL, TX_QUEUE_FULL},
    {"event flags get",
     [](ULONG w) { ULONG a; return tx_event_flags_get(&unavailable.flags, 1, TX_OR, &a, w); }, TX_WAIT_ERROR,
     TX_NO_EVENTS, TX_NO_EVENTS},
    {"block allocate", [](ULONG w) { void* b; return tx_block_allocate(&unavailable.blocks, &b, w); },
     TX_WAIT_ERROR, TX_NO_MEMORY, TX_NO_MEMORY},
    {"byte allocate", [](ULONG w) { void* b; return tx_byte_allocate(&unavailable.bytes, &b, 200, w); },
     TX_WAIT_ERROR, TX_NO_MEMORY, TX_CALLER_ERROR},   // byte pools never serve handlers
    {"thread sleep", [](ULONG w) { return tx_thread_sleep(w); }, TX_CALLER_ERROR, TX_CALLER_ERROR,
     TX_CALLER_ERROR},
};
constexpr size_t kBlockingCalls = std::size(blocking_calls);

struct CallResults {
    std::array<UINT, kBlockingCalls> with_wait{}, without_wait{};
    std::atomic<bool> done{false};
};
CallResults in_timer, in_isr;

void run_blocking_calls(CallResults& r) {
    for (size_t i = 0; i < kBlockingCalls; i++) {
        r.with_wait[i] = blocking_calls[i].call(40);   // a wait long enough to see if it blocks
        r.without_wait[i] = blocking_calls[i].call(TX_NO_WAIT);
    }
    r.done = true;
}

constexpr unsigned kBlockingSource = 6;

void blocking_calls_irq_entry() {
    sim::cpu::irq_lower(kBlockingSource);
    run_blocking_calls(in_isr);
}

}  // namespace

// A wait asked for where no thread can wait (a timer expiry function runs on the timer thread,
// a handler on whatever the CPU interrupted) is refused at once; without a wait the call works.
TEST(KernelWaits, TimerCallbacksAndHandlersNeverBlock) {
    unavailable.create();
    static TX_TIMER timer;
    in_timer.done = false;
    ASSERT_EQ(tx_timer_create(&timer, "blocking", [](ULONG) { run_blocking_calls(in_timer); }, 0, 1, 0,
                              TX_AUTO_ACTIVATE),
              TX_SUCCESS);
    ASSERT_TRUE(sleep_until([] { return in_timer.done.load(); }));

    in_isr.done = false;
    sim::cpu::irq_bind(kBlockingSource, blocking_calls_irq_entry);
    sim::cpu::irq_raise(kBlockingSource);
    sim::cpu::preempt_point();   // the runner holds the CPU: the handler runs here
    ASSERT_TRUE(in_isr.done.load());
    sim::cpu::irq_bind(kBlockingSource, nullptr);

    for (size_t i = 0; i < kBlockingCalls; i++) {
        const BlockingCall& c = blocking_calls[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(in_timer.with_wait[i], c.wait_error);
        EXPECT_EQ(in_timer.without_wait[i], c.no_wait_in_timer);
        EXPECT_EQ(in_isr.with_wait[i], c.wait_error);
        EXPECT_EQ(in_isr.without_wait[i], c.no_wait_in_isr);
    }
    tx_timer_delete(&timer);
    unavailable.destroy();
}

namespace {

TX_SEMAPHORE irq_sem;
std::atomic<ULONG> irq_state;
std::atomic<UINT> irq_mutex_rc;
std::atomic<UINT> irq_wait_rc;
constexpr unsigned kTestSource = 5;

void test_irq_entry() {
    sim::cpu::irq_lower(kTestSource);
    irq_state = tx_thread_system_state_get();
    irq_mutex_rc = tx_mutex_get(&mtx, TX_NO_WAIT);
    irq_wait_rc = tx_semaphore_get(&irq_sem, 5);
    tx_semaphore_put(&irq_sem);
}

}  // namespace

TEST(KernelInterrupts, AModelsInterruptRunsInInterruptContextAndWakesAThread) {
    tx_mutex_create(&mtx, "m", TX_NO_INHERIT);
    tx_semaphore_create(&irq_sem, "irq", 0);
    sim::cpu::irq_bind(kTestSource, test_irq_entry);
    std::thread model([] {
        usleep(20000);
        sim::cpu::irq_raise(kTestSource);
    });
    EXPECT_EQ(tx_semaphore_get(&irq_sem, 400), TX_SUCCESS);  // CPU idle: the model's thread runs it
    model.join();
    EXPECT_NE(irq_state.load(), 0u);
    EXPECT_EQ(irq_mutex_rc.load(), TX_CALLER_ERROR);
    EXPECT_EQ(irq_wait_rc.load(), TX_WAIT_ERROR);

    // With interrupts disabled the handler waits for the posture to be restored.
    irq_state = 0;
    UINT old = tx_interrupt_control(TX_INT_DISABLE);
    sim::cpu::irq_raise(kTestSource);
    sim::cpu::preempt_point();
    EXPECT_EQ(irq_state.load(), 0u);
    tx_interrupt_control(old);
    EXPECT_NE(irq_state.load(), 0u);
    EXPECT_EQ(tx_semaphore_get(&irq_sem, TX_NO_WAIT), TX_SUCCESS);
    sim::cpu::irq_bind(kTestSource, nullptr);
    tx_semaphore_delete(&irq_sem);
    tx_mutex_delete(&mtx);
}

// A fatal report taken in an interrupt on an idle CPU (a watchdog's) names the thread that held
// the CPU last and where it gave the CPU up; one taken on the CPU names the thread on it.
TEST(KernelInterrupts, AReportOnAnIdleCpuNamesTheThreadThatHeldItLast) {
    static std::atomic<TX_THREAD*> named{nullptr};
    static std::atomic<ULONG> sp{1}, pc{1};
    static TX_SEMAPHORE reported;
    tx_semaphore_create(&reported, "reported", 0);
    sim::cpu::irq_bind(kTestSource, [] {
        sim::cpu::irq_lower(kTestSource);
        ULONG s = 1, p = 1;
        named = _tx_exception_info_last_thread(&s, &p);
        sp = s;
        pc = p;
        tx_semaphore_put(&reported);
    });
    std::thread model([] {
        usleep(20000);
        sim::cpu::irq_raise(kTestSource);   // the runner waits meanwhile: the CPU is idle
    });
    EXPECT_EQ(tx_semaphore_get(&reported, 400), TX_SUCCESS);
    model.join();
    EXPECT_EQ(named.load(), tx_thread_identify());
    EXPECT_NE(sp.load(), 0u);   // in its host stack, below 4 GiB
    EXPECT_NE(pc.load(), 0u);
    ULONG s = 1, p = 1;
    EXPECT_EQ(_tx_exception_info_last_thread(&s, &p), tx_thread_identify());   // on the CPU
    EXPECT_EQ(s, 0u);
    EXPECT_EQ(p, 0u);
    sim::cpu::irq_bind(kTestSource, nullptr);
    tx_semaphore_delete(&reported);
}

// A device model's pending work holds the unit's time: a wait whose time-out passes in host
// time while the model's thread is held back still ends with the model's answer, and the ticks
// held back are counted once the work is done. Work never done holds the time only for the
// limit, so a model that never acts cannot freeze the unit.
TEST(KernelTime, AModelsPendingWorkHoldsTheTickForAtMostTheLimit) {
    static TX_SEMAPHORE answer;
    ASSERT_EQ(tx_semaphore_create(&answer, "answer", 0), TX_SUCCESS);
    sim::clock::PendingWork work;
    const uint64_t asked = sim::clock::now_ns();
    work.due_at(asked + 20000);
    std::thread model([&] {
        usleep(200000);   // held back for 400 ticks
        tx_semaphore_put(&answer);
        work.done();
    });
    ULONG t0 = tx_time_get();
    EXPECT_EQ(tx_semaphore_get(&answer, 20), TX_SUCCESS) << "the 10 ms time-out passed before the answer";
    model.join();
    tx_thread_sleep(1);
    EXPECT_GE(tx_time_get() - t0, 390u) << "the ticks held back were lost";

    work.due_at(sim::clock::now_ns());
    const uint64_t start = sim::clock::now_ns();
    EXPECT_EQ(tx_thread_sleep(2), TX_SUCCESS);
    EXPECT_GE(sim::clock::now_ns() - start, sim::clock::kWorkWaitLimitNs);
    work.done();
    tx_semaphore_delete(&answer);
}

// Once the work is done the held-back ticks are counted late, at once when the CPU goes idle. A
// sleep or a timer started while the count still trails the clock lasts its ticks on the clock
// all the same: the catch-up never ends it early (a host-timed model, such as the radio's MAC,
// would otherwise miss a firmware time-out it meets on the chip).
TEST(KernelTime, AWaitStartedWhileTheCountTrailsTheClockLastsItsTicksOnTheClock) {
    static TX_SEMAPHORE answer;
    static TX_TIMER timer;
    static std::atomic<uint64_t> fired_ns;
    ASSERT_EQ(tx_semaphore_create(&answer, "answer", 0), TX_SUCCESS);
    constexpr ULONG kTicks = 200;   // 100 ms
    const struct {
        const char* what;
        bool timer;
    } cases[] = {{"a sleep", false}, {"a one-shot timer", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The count falls 1,000 ticks behind the clock: a model's work holds it for 500 ms, and
        // this thread, made ready by the model's answer, keeps the CPU busy afterwards.
        sim::clock::PendingWork work;
        work.due_at(sim::clock::now_ns());
        std::thread model([&] {
            usleep(500000);
            tx_semaphore_put(&answer);
            work.done();
        });
        ASSERT_EQ(tx_semaphore_get(&answer, TX_WAIT_FOREVER), TX_SUCCESS);
        model.join();
        const uint64_t start = sim::clock::now_ns();
        fired_ns = 0;
        if (c.timer) {
            ASSERT_EQ(tx_timer_create(&timer, "late", [](ULONG) { fired_ns = sim::clock::now_ns(); }, 0, kTicks, 0,
                                      TX_AUTO_ACTIVATE),
                      TX_SUCCESS);
            EXPECT_TRUE(sleep_until([] { return fired_ns != 0; }));
            tx_timer_delete(&timer);
        } else {
            EXPECT_EQ(tx_thread_sleep(kTicks), TX_SUCCESS);
            fired_ns = sim::clock::now_ns();
        }
        // The catch-up would end it at once. Both count from the clock's tick (the one they
        // start in is partly gone).
        EXPECT_GE(fired_ns - start, uint64_t(kTicks - 1) * TX_TICK_US * 1000) << "ended early by the catch-up";
    }
    tx_semaphore_delete(&answer);
}

// A thread that holds the CPU for a while without a kernel call leaves the ticks uncounted (a
// busy host does the same to the tick source): a timer started then still lasts its ticks on the
// clock, not counted from the last tick counted.
TEST(KernelTime, ATimerStartedAfterALongRunOnTheCpuLastsItsTicks) {
    static TX_TIMER timer;
    static std::atomic<uint64_t> fired_ns;
    constexpr ULONG kTicks = 100;   // 50 ms
    fired_ns = 0;
    tx_thread_sleep(1);
    for (const uint64_t from = sim::clock::now_ns(); sim::clock::now_ns() - from < 40'000'000;) {
    }
    const uint64_t start = sim::clock::now_ns();
    ASSERT_EQ(tx_timer_create(&timer, "after a run", [](ULONG) { fired_ns = sim::clock::now_ns(); }, 0, kTicks, 0,
                              TX_AUTO_ACTIVATE),
              TX_SUCCESS);
    EXPECT_TRUE(sleep_until([] { return fired_ns != 0; }));
    EXPECT_GE(fired_ns - start, uint64_t(kTicks - 1) * TX_TICK_US * 1000);
    tx_timer_delete(&timer);
}

// The same thread then reads the tick the clock is at: a deadline it stamps from tx_time_get
// (the ECC driver's for a core's answer) must not lie in the past of ticks counted a moment
// later, or the deadline's watcher, woken by them, would find it already passed.
TEST(KernelTime, TheTimeReadAfterALongRunOnTheCpuIsTheClocksTick) {
    tx_thread_sleep(1);
    const ULONG before = tx_time_get();
    for (const uint64_t from = sim::clock::now_ns(); sim::clock::now_ns() - from < 40'000'000;) {
    }
    EXPECT_GE(tx_time_get() - before, 80u - 1) << "40 ms on the CPU";
}

TEST(KernelThreads, SuspendResumeAndTerminate) {
    static std::atomic<int> runs;
    runs = 0;
    Worker w;
    w.start("looper", [](ULONG) {
        for (;;) {
            runs++;
            tx_thread_sleep(1);
        }
    }, 0, 10);
    tx_thread_sleep(5);
    EXPECT_EQ(tx_thread_suspend(&w.t), TX_SUCCESS);
    tx_thread_sleep(3);  // the pending sleep ends in suspension
    int frozen = runs.load();
    tx_thread_sleep(5);
    EXPECT_EQ(runs.load(), frozen);
    EXPECT_EQ(tx_thread_resume(&w.t), TX_SUCCESS);
    tx_thread_sleep(5);
    EXPECT_GT(runs.load(), frozen);
    EXPECT_EQ(tx_thread_terminate(&w.t), TX_SUCCESS);
    int at_end = runs.load();
    tx_thread_sleep(5);
    EXPECT_EQ(runs.load(), at_end);  // never runs again
    UINT state = 0;
    tx_thread_info_get(&w.t, nullptr, &state, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(state, TX_TERMINATED);
    EXPECT_EQ(tx_thread_delete(&w.t), TX_SUCCESS);
    w.created = false;
}

TEST(KernelThreads, CreationChecks) {
    static TX_THREAD t;
    static unsigned char stack[1024];
    auto entry = [](ULONG) {};
    EXPECT_EQ(tx_thread_create(&t, "t", entry, 0, stack, 100, 10, 10, 0, TX_AUTO_START), TX_SIZE_ERROR);
    EXPECT_EQ(tx_thread_create(&t, "t", entry, 0, stack, sizeof stack, 64, 64, 0, TX_AUTO_START),
              TX_PRIORITY_ERROR);
    EXPECT_EQ(tx_thread_create(&t, "t", entry, 0, stack, sizeof stack, 10, 11, 0, TX_AUTO_START),
              TX_THRESH_ERROR);
    EXPECT_EQ(tx_thread_create(&t, "t", nullptr, 0, stack, sizeof stack, 10, 10, 0, TX_AUTO_START), TX_PTR_ERROR);
    ASSERT_EQ(tx_thread_create(&t, "t", entry, 0, stack, sizeof stack, 10, 10, 0, TX_AUTO_START), TX_SUCCESS);
    EXPECT_EQ(tx_thread_create(&t, "t", entry, 0, stack, sizeof stack, 10, 10, 0, TX_AUTO_START), TX_THREAD_ERROR);
    UINT state = 0;
    tx_thread_info_get(&t, nullptr, &state, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(state, TX_COMPLETED);
    EXPECT_EQ(tx_thread_delete(&t), TX_SUCCESS);
}

TEST(KernelCpu, AThreadBlockedInHostCodeLeavesTheCpuToOthers) {
    static std::atomic<bool> low_ran;
    low_ran = false;
    Worker blocker, low;
    blocker.start("blocker", [](ULONG) {
        sim::cpu::OffCpu off;
        usleep(30000);  // host call: the CPU goes to others meanwhile
        note(low_ran ? "blocker back after low" : "blocker back first");
    }, 0, 10);
    low.start("low", [](ULONG) {
        low_ran = true;
        note("low ran");
    }, 0, 50);
    EXPECT_TRUE(sleep_until([] {
        std::lock_guard<std::mutex> g(trace_mu);
        return trace.size() >= 2;
    }));
    EXPECT_EQ(take_trace(), (Trace{"low ran", "blocker back after low"}));
}

// A thread terminated while in host code, whose control block is deleted and made into a new
// thread, never runs again when its host call returns: only the new thread runs on that block.
TEST(KernelThreads, AThreadDeletedInHostCodeStaysOutOfItsBlocksNextThread) {
    static TX_THREAD t;
    alignas(16) static unsigned char stack[16 * 1024];
    static std::atomic<bool> release{false};
    static std::atomic<int> old_ran_on{0}, new_ran{0};
    ASSERT_EQ(tx_thread_create(&t, "old", [](ULONG) {
        {
            sim::cpu::OffCpu off;
            while (!release) usleep(1000);   // host code until the test lets it return
        }
        old_ran_on++;   // firmware code again: must never happen once the block is another's
        tx_thread_sleep(1);
    }, 0, stack, sizeof stack, 10, 10, 0, TX_AUTO_START), TX_SUCCESS);
    tx_thread_sleep(20);   // it is in host code now
    ASSERT_EQ(tx_thread_terminate(&t), TX_SUCCESS);
    ASSERT_EQ(tx_thread_delete(&t), TX_SUCCESS);
    ASSERT_EQ(tx_thread_create(&t, "new", [](ULONG) {
        for (;;) {
            new_ran++;
            tx_thread_sleep(2);
        }
    }, 0, stack, sizeof stack, 10, 10, 0, TX_AUTO_START), TX_SUCCESS);
    release = true;
    EXPECT_TRUE(sleep_until([] { return new_ran.load() >= 20; }));
    EXPECT_EQ(old_ran_on.load(), 0);
    ASSERT_EQ(tx_thread_terminate(&t), TX_SUCCESS);
    ASSERT_EQ(tx_thread_delete(&t), TX_SUCCESS);
}

// A thread that gave the CPU up watches for it for a short while before it sleeps on the host:
// a quick exchange with a host thread (as a core's model answers a driver) reaches it every
// time, and a long wait costs its host thread next to no CPU time.
TEST(KernelCpu, AWaitingThreadWatchesForTheCpuOnlyBriefly) {
    static TX_SEMAPHORE sem;
    static std::atomic<int> asked, answered;
    static std::atomic<uint64_t> long_wait_cpu_ns;
    constexpr int kRounds = 300;
    ASSERT_EQ(tx_semaphore_create(&sem, "watched", 0), TX_SUCCESS);
    asked = 0;
    answered = 0;
    long_wait_cpu_ns = UINT64_MAX;
    std::thread peer([] {
        for (int i = 0; i < kRounds; ++i) {
            while (asked.load() <= i) std::this_thread::yield();
            tx_semaphore_put(&sem);
        }
    });
    Worker watcher;
    watcher.start("watcher", [](ULONG) {
        for (int i = 0; i < kRounds; ++i) {
            asked.fetch_add(1);
            if (tx_semaphore_get(&sem, 20000) == TX_SUCCESS) answered.fetch_add(1);
        }
        timespec before{}, after{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &before);
        EXPECT_EQ(tx_semaphore_get(&sem, 600), TX_NO_INSTANCE);   // 300 ms, nobody puts
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &after);
        long_wait_cpu_ns = uint64_t(after.tv_sec - before.tv_sec) * 1000000000u + after.tv_nsec - before.tv_nsec;
    }, 0, 20);
    EXPECT_TRUE(sleep_until([] { return long_wait_cpu_ns.load() != UINT64_MAX; }, 200000));
    peer.join();
    EXPECT_EQ(answered.load(), kRounds);
    // A watch that never gave up would spend the whole 300 ms on the host's CPU.
    EXPECT_LT(long_wait_cpu_ns.load(), 100000000u);
    EXPECT_EQ(tx_semaphore_delete(&sem), TX_SUCCESS);
}

TEST(KernelTime, SleepAdvancesTheTickCount) {
    ULONG t0 = tx_time_get();
    tx_thread_sleep(20);
    ULONG dt = tx_time_get() - t0;
    EXPECT_GE(dt, 20u);
    EXPECT_LT(dt, 4000u);  // a loose bound: the host may be busy
}

TEST(KernelProfile, ThreadIdleAndInterruptTimesAddUp) {
    static std::atomic<bool> stop;
    stop = false;
    Worker busy;
    busy.start("busy", [](ULONG) {
        while (!stop) sim::cpu::preempt_point();
    }, 0, 50);
    TX_THREAD* self = tx_thread_identify();
    tx_execution_thread_time_reset(&busy.t);
    tx_execution_thread_time_reset(self);
    tx_execution_idle_time_reset();
    tx_execution_isr_time_reset();
    uint64_t t0 = sim::clock::now_ns();
    tx_thread_sleep(40);  // busy runs the whole time
    const ULONG64 busy_cycles = tx_execution_thread_time_get(&busy.t);
    // This thread's wake-up: from the hand-over of the CPU until its host thread runs, which
    // on a busy host can take long.
    const ULONG64 own_cycles = tx_execution_thread_time_get(self);
    const ULONG64 idle_cycles = tx_execution_idle_time_get();
    const ULONG64 isr_cycles = tx_execution_isr_time_get();
    const uint64_t wall = sim::cpu::cpu_cycles(sim::clock::now_ns() - t0);   // in cycles of the CPU's clock
    stop = true;
    tx_thread_sleep(2);
    // The times add up to the wall time; a busy host moves time between them (a tick handler
    // or a hand-over it stops), so busy's share is checked only against the rest.
    const ULONG64 sum = busy_cycles + own_cycles + idle_cycles + isr_cycles;
    EXPECT_GT(sum, wall * 9 / 10);
    EXPECT_LE(sum, wall + wall / 100);   // the resets come just before the start is taken
    EXPECT_GT(busy_cycles, idle_cycles + isr_cycles);
    EXPECT_LT(idle_cycles, wall / 4);   // busy was always ready to run
    EXPECT_GT(isr_cycles, 0u);          // the ticks
}

TEST(KernelProfile, HostTimeBecomesCyclesOfThe360MHzClockWithoutOverflow) {
    const struct {
        uint64_t ns, cycles;
    } cases[] = {
        {0, 0},
        {2, 0},                                           // 0.72 of a cycle
        {3, 1},
        {1000000000ull, 360000000ull},                    // one second
        {315576000000000000ull, 113607360000000000ull},   // ten years: ns x 360 passes 2^64
        {UINT64_MAX, 6640827866535438581ull},
    };
    for (const auto& c : cases) EXPECT_EQ(sim::cpu::cpu_cycles(c.ns), c.cycles) << c.ns;
}

TEST(KernelObjects, BytePoolBlocksNeverOverlapUnderChurn) {
    static TX_BYTE_POOL p;
    static unsigned char area[64 * 1024];
    ASSERT_EQ(tx_byte_pool_create(&p, "churn", area, sizeof area), TX_SUCCESS);
    ULONG avail0 = 0;
    tx_byte_pool_info_get(&p, nullptr, &avail0, nullptr, nullptr, nullptr, nullptr);
    struct Live {
        unsigned char* mem;
        size_t size;
        unsigned char tag;
    };
    std::vector<Live> live;
    uint32_t seed = 12345;
    auto rnd = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 8) & 0xFFFF; };
    for (int i = 0; i < 4000; i++) {
        if (live.empty() || rnd() % 3) {
            size_t size = 1 + rnd() % 700;
            void* m = nullptr;
            if (tx_byte_allocate(&p, &m, ULONG(size), TX_NO_WAIT) == TX_SUCCESS) {
                auto tag = static_cast<unsigned char>(i);
                std::memset(m, tag, size);
                live.push_back({static_cast<unsigned char*>(m), size, tag});
            }
        } else {
            size_t k = rnd() % live.size();
            for (size_t j = 0; j < live[k].size; j++) ASSERT_EQ(live[k].mem[j], live[k].tag) << "block overwritten";
            ASSERT_EQ(tx_byte_release(live[k].mem), TX_SUCCESS);
            live.erase(live.begin() + long(k));
        }
    }
    for (auto& l : live) {
        for (size_t j = 0; j < l.size; j++) ASSERT_EQ(l.mem[j], l.tag) << "block overwritten";
        tx_byte_release(l.mem);
    }
    void* whole = nullptr;
    EXPECT_EQ(tx_byte_allocate(&p, &whole, ULONG(sizeof area - 256), TX_NO_WAIT), TX_SUCCESS);  // all merged again
    tx_byte_release(whole);
    tx_byte_pool_delete(&p);
}

namespace {

std::atomic<int> stack_errors;
std::atomic<TX_THREAD*> stack_error_thread;
TX_SEMAPHORE stack_go;

void count_stack_error(TX_THREAD* t) {
    stack_errors++;
    stack_error_thread = t;
}

__attribute__((noinline)) void use_stack(size_t bytes) {
    auto* area = static_cast<unsigned char*>(alloca(bytes));
    std::memset(area, 1, bytes);
    asm volatile("" : : "r"(area) : "memory");
}

// Uses `bytes` of stack below its own frame, each time the semaphore lets it go.
void stack_user(ULONG bytes) {
    do use_stack(bytes);
    while (tx_semaphore_get(&stack_go, TX_WAIT_FOREVER) == TX_SUCCESS);
}

size_t snapshot_stack_use(const TX_THREAD* t) {
    static TX_EXCEPTION_INFO info;
    _tx_exception_info_system_get(&info);
    for (ULONG i = 0; i < info.total_threads && i < TX_EXCEPTION_INFO_MAX_THREADS; i++)
        if (info.threads[i].control_block == t)
            return size_t(static_cast<const char*>(info.threads[i].stack_end) -
                          static_cast<const char*>(info.threads[i].stack_highest_ptr));
    return 0;
}

}  // namespace

// The snapshot shows how deep each thread's stack went, within its declared size or past it.
TEST(KernelStack, TheSnapshotShowsEachThreadsHighWaterMark) {
    tx_semaphore_create(&stack_go, "go", 0);
    Worker modest, deep;   // 8 KiB stacks each
    modest.start("modest", stack_user, 2048, 10);
    deep.start("deep", stack_user, 12 * 1024, 10);
    size_t modest_use = snapshot_stack_use(&modest.t);
    EXPECT_GE(modest_use, 2048u);
    EXPECT_LT(modest_use, modest.stack.size());
    EXPECT_GE(snapshot_stack_use(&deep.t), 12u * 1024);
    tx_semaphore_delete(&stack_go);
}

// A thread that uses more stack than it declared is reported once, through the firmware's
// handler when one is installed, else on standard error.
TEST(KernelStack, UseBeyondTheDeclaredSizeIsReportedOnce) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "instrumented frames: sanitizer builds report no overflow";
#endif
    tx_semaphore_create(&stack_go, "go", 0);
    stack_errors = 0;
    ASSERT_EQ(tx_thread_stack_error_notify(count_stack_error), TX_SUCCESS);
    Worker modest, deep;   // 8 KiB stacks each
    modest.start("modest", stack_user, 2048, 10);
    deep.start("deep", stack_user, 12 * 1024, 10);   // the hand-over's check sees it
    EXPECT_TRUE(sleep_until([] { return stack_errors.load() > 0; }));
    EXPECT_EQ(stack_error_thread.load(), &deep.t);
    for (int i = 0; i < 3; i++) {   // deep again, and again measured: still one report
        tx_semaphore_put(&stack_go);
        tx_semaphore_put(&stack_go);
        snapshot_stack_use(&deep.t);
    }
    tx_thread_sleep(2);
    EXPECT_EQ(stack_errors.load(), 1);

    tx_thread_stack_error_notify(nullptr);
    testing::internal::CaptureStderr();
    Worker unwatched;
    unwatched.start("unwatched", stack_user, 12 * 1024, 10);
    tx_semaphore_put(&stack_go);
    snapshot_stack_use(&unwatched.t);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("sim: kernel: thread \"unwatched\" used "), std::string::npos) << err;
    EXPECT_NE(err.find(" bytes of stack, more than its 8192\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("unwatched", err.find("unwatched") + 9), std::string::npos) << err;   // once
    EXPECT_EQ(stack_errors.load(), 1);
    tx_semaphore_delete(&stack_go);
}
