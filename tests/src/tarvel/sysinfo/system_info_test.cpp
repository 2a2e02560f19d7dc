// The system-information record and its dumps, from the kernel's object lists as they stand in
// the test process (kernel running, tests in the "test runner" thread).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "records_console.h"
#include "tarvel/libc/fw_malloc.h"
#include "tarvel/libc/heap.h"
#include "tarvel/sysinfo/system_info.h"
#include "tx_api.h"

namespace {

// These objects are created once for the suite and not deleted, so they need static storage: the
// kernel's lists keep pointing at them.
TX_THREAD unnamed;
alignas(16) unsigned char unnamed_stack[4096];
TX_MUTEX mutex;
TX_SEMAPHORE semaphore;
TX_QUEUE queue;
// Eight words at two words a message give the capacity of 4 that the dump test expects.
ULONG queue_area[8];
TX_BYTE_POOL byte_pool;
alignas(16) unsigned char byte_area[4096];

TX_THREAD waiter;
alignas(16) unsigned char waiter_stack[4096];
// Nothing puts this semaphore, so the waiter stays suspended on it and the dump has a known
// address to show.
TX_SEMAPHORE never_put;

void idle_thread(ULONG) { tx_thread_sleep(TX_WAIT_FOREVER); }
void waiting_thread(ULONG) { tx_semaphore_get(&never_put, TX_WAIT_FOREVER); }

class SystemInfo : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        records_test::memory_map();
        // The empty name is deliberate: the dump must print it as NULL.
        ASSERT_EQ(tx_thread_create(&unnamed, "", idle_thread, 0, unnamed_stack, sizeof unnamed_stack, 40, 40, 0,
                                   TX_AUTO_START),
                  TX_SUCCESS);
        ASSERT_EQ(tx_mutex_create(&mutex, "records mutex", TX_INHERIT), TX_SUCCESS);
        ASSERT_EQ(tx_semaphore_create(&semaphore, "records semaphore", 3), TX_SUCCESS);
        ASSERT_EQ(tx_queue_create(&queue, "records queue", 2, queue_area, sizeof queue_area), TX_SUCCESS);
        ASSERT_EQ(tx_byte_pool_create(&byte_pool, "records bytes", byte_area, sizeof byte_area), TX_SUCCESS);
        // Has to exist before the waiter is created, because that thread starts at once and waits
        // on it.
        ASSERT_EQ(tx_semaphore_create(&never_put, "never put", 0), TX_SUCCESS);
        ASSERT_EQ(tx_thread_create(&waiter, "records waiter", waiting_thread, 0, waiter_stack, sizeof waiter_stack, 40,
                                   40, 0, TX_AUTO_START),
                  TX_SUCCESS);
        // Both threads run and wait (their host threads may take a while to start).
        for (int i = 0; i < 2000 && (unnamed.tx_thread_state != TX_SLEEP || waiter.tx_thread_state != TX_SEMAPHORE_SUSP);
             i++)
            tx_thread_sleep(1);
    }
    // Runs before each test, after the suite's objects exist. Console output from setup or an
    // earlier test is dropped, so tests can compare what they print exactly.
    void SetUp() override {
        static system_info_config_t config{};
        ASSERT_EQ(system_info_init(&config), VLTR_OK);
        records_test::console_take();
    }
};

// The heap figures are the firmware heap's: a host allocation (a library's) leaves them, a
// firmware allocation moves them.
TEST_F(SystemInfo, HeapFiguresAreTheFirmwareHeaps) {
    SYSTEM_INFO* r = system_info_get(0);
    ASSERT_NE(r, nullptr);
    // Read without a prepare first, so it relies on the figures that system_info_init left in the
    // record. The pointer stays good throughout, as later prepares refresh the same record.
    const int before = r->malloc_info.uordblks;
    void* host = std::malloc(64 * 1024);
    system_info_prepare(0);
    EXPECT_EQ(r->malloc_info.uordblks, before);
    void* own = fw::malloc(64 * 1024);
    system_info_prepare(0);
    // At least, not exactly, 65536 more bytes: an allocator may add its own header and rounding.
    EXPECT_GE(r->malloc_info.uordblks - before, 64 * 1024);
    // The arena is the part of the sbrk region already handed out, that is, its whole size less
    // the headroom left.
    EXPECT_EQ(size_t(r->malloc_info.arena), sbrk_size_get() - size_t(r->sbrk_headroom));
    fw::free(own);
    std::free(host);
}

TEST_F(SystemInfo, OnlyTheArmCpuHasARecord) {
    EXPECT_EQ(system_info_get(1), nullptr);
    SYSTEM_INFO* r = system_info_get(0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->system_info_lock, SYSTEM_INFO_LOCK_FREE);
    EXPECT_EQ(r->tx_exception_info.total_threads, _tx_thread_created_count);
    EXPECT_EQ(system_info_init(nullptr), VLTR_ERR_INVALID_ARG);
}

TEST_F(SystemInfo, DumpPrintsEachKernelObjectFromTheLists) {
    // The mutex is held only while the snapshot is taken. The dump runs after its release and must
    // still show one ownership and this thread as owner, which proves that it prints the record
    // and not the live mutex.
    ASSERT_EQ(tx_mutex_get(&mutex, TX_NO_WAIT), TX_SUCCESS);
    ASSERT_EQ(system_info_prepare(0), VLTR_OK);
    ASSERT_EQ(tx_mutex_put(&mutex), TX_SUCCESS);
    dump_system_info();
    std::string out = records_test::console_take();
    // Pieces are looked for anywhere in the output, so their order is not checked. They stop short
    // of addresses and figures that change from run to run. State 4 is TX_SLEEP, the unnamed
    // thread's.
    const char* expected[] = {
        "\n******************HEAP Info*****************\nTotal non-mmapped bytes (arena):        ",
        "\n****************ThreadX Info****************\n======================================================\n"
        "ThreadX Exception Info ID: ",
        "ThreadX's Current thread name: test runner\n",
        "System state: 0 (0 indicates thread execution, otherwise ISR or initialization)\n",
        "-------------------------------\nThread Name: test runner\n",
        "Thread Name: NULL\n\nThread Control block pointer: ",
        "Thread Priority: 40\nThread Statue: 4\n",
        "Mutex Name: records mutex\n",
        "Mutex Ownership count: 1\n",
        "Semaphore Name: records semaphore\nSemaphore Control block pointer: ",
        "Semaphore Current semaphore count: 3\nSemaphore Number of threads suspended on semaphore: 0\n",
        "Queue Name: records queue\n",
        "Queue Number of messages that can be queued: 4\nQueue Size of messages in the queue: 16\n",
        "Byte pool Name: records bytes\n",
    };
    for (const char* e : expected) EXPECT_NE(out.find(e), std::string::npos) << e;
    char line[64];
    std::snprintf(line, sizeof line, "Mutex Pointer to owning thread: %p\n", static_cast<void*>(tx_thread_identify()));
    EXPECT_NE(out.find(line), std::string::npos);
    // A suspended thread is shown with the control block it waits on, here that of never_put.
    std::snprintf(line, sizeof line, "Thread Suspended on: %p\n", static_cast<void*>(&never_put));
    EXPECT_NE(out.find("Thread Name: records waiter\n"), std::string::npos);
    EXPECT_NE(out.find(line), std::string::npos) << "the waiter's semaphore";

    // Every thread that ran shows how deep its stack went: within its 4 KiB, never 0.
    size_t at = out.find("Thread Name: records waiter\n");
    ASSERT_NE(at, std::string::npos);
    // Searching on from the waiter's name finds the stack line of that thread and not of one
    // listed earlier.
    at = out.find("Thread Stack max: ", at);
    ASSERT_NE(at, std::string::npos);
    size_t open = out.find(" (", at);
    // The byte count follows the opening parenthesis. Adding 2 skips the space and the
    // parenthesis, and atoi stops at the first character that is not a digit.
    int used = std::atoi(out.c_str() + open + 2);
    EXPECT_GT(used, 0) << out.substr(at, 64);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    EXPECT_LT(used, int(sizeof waiter_stack)) << out.substr(at, 64);   // instrumented frames are larger
#endif
}

TEST_F(SystemInfo, StackDumpPrintsLinesOfEightWords) {
    // Ten words make a row of eight and a row of two. Each is printed as eight lowercase hex
    // digits and a space, so 10 becomes 0000000a, and an empty line closes the dump.
    const uint32_t words[10] = {1, 2, 3, 4, 5, 6, 7, 8, 0xdeadbeef, 10};
    debug_info_stack_dump(words, 10);
    EXPECT_EQ(records_test::console_take(),
              "00000001 00000002 00000003 00000004 00000005 00000006 00000007 00000008 \n"
              "deadbeef 0000000a \n"
              "\n");
    // An exact multiple of eight must not add an empty row: only the closing empty line follows.
    debug_info_stack_dump(words, 8);
    EXPECT_EQ(records_test::console_take(),
              "00000001 00000002 00000003 00000004 00000005 00000006 00000007 00000008 \n\n");
}

TEST_F(SystemInfo, ThreadStateNamesTheCallingThread) {
    debug_thread_state_print();
    std::string out = records_test::console_take();
    // Searching backwards from position 0 can match only at the very start, so this checks that
    // the output begins with the header.
    EXPECT_EQ(out.rfind("\nThread State Info\n=================\n\nThread name: test runner\nThread pointer: ", 0), 0u)
        << out;
    EXPECT_NE(out.find("\n\nLast thread's stack dump follows ...\n"), std::string::npos);
}

// Last: once taken, the record keeps its snapshot for good.
TEST_F(SystemInfo, ATakenRecordIsFrozen) {
    // The argument 1 makes this snapshot final, where 0 leaves the record open to refreshing.
    // Afterwards a prepare is refused and the lock reads 0, so tests that need a fresh snapshot
    // cannot follow this one.
    ASSERT_EQ(system_info_prepare(1), VLTR_OK);
    TX_SEMAPHORE later;
    ASSERT_EQ(tx_semaphore_create(&later, "created after the crash", 0), TX_SUCCESS);
    EXPECT_EQ(system_info_prepare(0), VLTR_ERR_ALREADY_EXISTS);
    EXPECT_EQ(system_info_get(0)->system_info_lock, 0u);
    dump_system_info();
    // The semaphore is on the kernel's live list during the dump, so its absence shows that the
    // frozen record was printed.
    EXPECT_EQ(records_test::console_take().find("created after the crash"), std::string::npos);
    // The control block is on this function's stack and must leave the kernel's list before the
    // function returns.
    tx_semaphore_delete(&later);
}

}  // namespace
