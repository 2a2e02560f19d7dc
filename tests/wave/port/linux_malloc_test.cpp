#include "wave/port/linux_malloc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "tests/support/console_capture.h"
#include "tx_api.h"

namespace {

class TrackedAllocator : public ::testing::Test {
protected:
    void SetUp() override {
        linux_api_init();
        baseline_ = linux_malloc_block_count();
        test_console::clear();
    }
    void TearDown() override { EXPECT_EQ(linux_malloc_block_count(), baseline_); }
    size_t baseline_ = 0;
};

// Releases log nothing on the normal path; the debug setting logs each one with its caller.
TEST_F(TrackedAllocator, TracksEveryBlockUntilReleased) {
    void* a = linux_malloc(100);
    void* b = linux_malloc(1);
    void* c = linux_malloc(50000);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(linux_malloc_block_count(), baseline_ + 3);
    EXPECT_EQ(linux_malloc_bytes_in_use(), 50101);
    linux_free(a);
    linux_free(c);
    EXPECT_TRUE(test_console::syslog_lines().empty());
    linux_malloc_debug_set(true);
    linux_free(b);
    linux_malloc_debug_set(false);
    EXPECT_EQ(linux_malloc_block_count(), baseline_);
    EXPECT_EQ(linux_malloc_bytes_in_use(), 0);
    ASSERT_EQ(test_console::syslog_lines().size(), 1u);
    EXPECT_EQ(test_console::syslog_lines().back(), "7 linux_free caller is linux_free, @linux_malloc_test.cpp:35, size=1\n");
}

TEST_F(TrackedAllocator, RefusedRequestsLogTheKernelStatus) {
    EXPECT_EQ(linux_malloc(0), nullptr);
    EXPECT_EQ(__linux_malloc(5000000, "linux_malloc", "x.c", 1), nullptr);
    ASSERT_EQ(test_console::syslog_lines().size(), 2u);
    EXPECT_EQ(test_console::syslog_lines()[0], "3 linux_malloc error, status = 5\n");
    EXPECT_EQ(test_console::syslog_lines()[1], "3 linux_malloc error, status = 5\n");
}

// A timer's expiry function gets no block, not even one a kept list could serve, and cannot
// release one either: the pool serves threads only.
TEST_F(TrackedAllocator, TimerContextIsRefused) {
    static void* kept;
    static void* in_timer;
    static bool fired;
    kept = linux_malloc(100);
    linux_free(kept);   // now on a kept list
    kept = linux_malloc(100);
    fired = false;
    TX_TIMER timer;
    ASSERT_EQ(tx_timer_create(&timer, const_cast<CHAR*>("heap refusal"),
                              [](ULONG) {
                                  in_timer = linux_malloc(100);
                                  linux_free(kept);
                                  fired = true;
                              },
                              0, 1, 0, TX_AUTO_ACTIVATE),
              TX_SUCCESS);
    for (int i = 0; i < 20000 && !fired; ++i) tx_thread_sleep(1);   // generous: 10 s
    tx_timer_delete(&timer);
    ASSERT_TRUE(fired);
    EXPECT_EQ(in_timer, nullptr);
    EXPECT_EQ(linux_malloc_block_count(), baseline_ + 1) << "the timer's release was refused";
    linux_free(kept);
    ASSERT_GE(test_console::syslog_lines().size(), 2u);
    EXPECT_EQ(test_console::syslog_lines()[0], "3 linux_malloc error, status = 19\n");
    EXPECT_EQ(test_console::syslog_lines()[1], "3 linux_malloc error, status = 19\n");
}

TEST_F(TrackedAllocator, ExhaustedPoolFailsAndRecovers) {
    void* big = linux_malloc(3000000);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(linux_malloc(1500000), nullptr);
    EXPECT_EQ(test_console::syslog_lines().back(), "3 linux_malloc error, status = 16\n");
    linux_free(big);
    void* again = linux_malloc(1500000);
    EXPECT_NE(again, nullptr);
    linux_free(again);
}

// Released small blocks are kept for reuse; when the pool runs out they go back to it, so a pool
// filled with small blocks and emptied again serves one block of nearly all of it.
TEST_F(TrackedAllocator, KeptBlocksGoBackToThePoolWhenItRunsOut) {
    std::vector<void*> blocks;
    for (size_t size = 1; void* p = linux_malloc(static_cast<int64_t>(size)); size = size % 1100 + 7) blocks.push_back(p);
    EXPECT_GT(blocks.size(), 5000u);
    EXPECT_EQ(test_console::syslog_lines().back(), "3 linux_malloc error, status = 16\n");
    for (void* p : blocks) linux_free(p);
    void* big = linux_malloc(3900000);
    EXPECT_NE(big, nullptr);
    linux_free(big);
}

// An address that is no live block (released already, inside a block, outside the pool) releases
// nothing: a second release must not hand the same block to two later callers.
TEST_F(TrackedAllocator, AddressesOfNoLiveBlockReleaseNothing) {
    auto a = static_cast<char*>(linux_malloc(8));
    auto inner = static_cast<char*>(linux_malloc(64));
    linux_free(a);
    int outside;
    linux_malloc_debug_set(true);
    for (void* p : {static_cast<void*>(a), static_cast<void*>(inner + 16), static_cast<void*>(&outside)}) {
        test_console::clear();
        linux_free(p);
        ASSERT_EQ(test_console::syslog_lines().size(), 1u);
        EXPECT_NE(test_console::syslog_lines()[0].find("size=0"), std::string::npos);
        EXPECT_EQ(linux_realloc(p, 10), nullptr);
    }
    linux_malloc_debug_set(false);
    EXPECT_EQ(linux_malloc_block_count(), baseline_ + 1);
    void* first = linux_malloc(8);
    void* second = linux_malloc(8);
    EXPECT_NE(first, second);
    linux_free(first);
    linux_free(second);
    linux_free(inner);
    test_console::clear();
    linux_free(nullptr);
    EXPECT_TRUE(test_console::syslog_lines().empty());
}

TEST_F(TrackedAllocator, ReallocCopiesTheSmallerSize) {
    auto a = static_cast<unsigned char*>(linux_realloc(nullptr, 40));
    ASSERT_NE(a, nullptr);
    linux_free(a);

    struct Case {
        int32_t new_size;
        size_t copied;
    };
    for (Case c : {Case{10, 10}, Case{200, 100}}) {
        auto block = static_cast<unsigned char*>(linux_malloc(100));
        for (int i = 0; i < 100; ++i) block[i] = static_cast<unsigned char>(i);
        auto grown = static_cast<unsigned char*>(linux_realloc(block, c.new_size));
        ASSERT_NE(grown, nullptr);
        for (size_t i = 0; i < c.copied; ++i) ASSERT_EQ(grown[i], i) << "new size " << c.new_size;
        EXPECT_EQ(linux_malloc_bytes_in_use(), c.new_size);
        linux_free(grown);
    }
}

TEST_F(TrackedAllocator, SecondInitKeepsLiveBlocks) {
    void* a = linux_malloc(16);
    linux_api_init();
    EXPECT_EQ(linux_malloc_block_count(), baseline_ + 1);
    linux_free(a);
}

}  // namespace

// Blocks move between threads (taken on one, released on another) and the figures stay right;
// a thread that ends leaves its figures and hands the blocks it kept to the others.
namespace cross_thread {
void* from_main;
std::array<void*, 300> made;
void entry(ULONG) {
    linux_free(from_main);
    for (void*& p : made) p = linux_malloc(100);
    for (size_t i = 0; i < made.size(); i += 2) linux_free(made[i]);
}
}  // namespace cross_thread

TEST_F(TrackedAllocator, BlocksCrossThreadsAndAThreadThatEndsKeepsTheFigures) {
    using namespace cross_thread;
    from_main = linux_malloc(40);
    static TX_THREAD thread;
    static std::array<ULONG, 4096> stack;
    ASSERT_EQ(tx_thread_create(&thread, const_cast<CHAR*>("allocator user"), entry, 0, stack.data(), sizeof stack, 10,
                               10, TX_NO_TIME_SLICE, TX_AUTO_START),
              TX_SUCCESS);
    UINT state = 0;
    while (tx_thread_info_get(&thread, nullptr, &state, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) ==
               TX_SUCCESS &&
           state != TX_COMPLETED)
        tx_thread_sleep(1);
    ASSERT_EQ(tx_thread_delete(&thread), TX_SUCCESS);   // joins the ended host thread
    EXPECT_EQ(linux_malloc_block_count(), baseline_ + made.size() / 2);
    EXPECT_EQ(linux_malloc_bytes_in_use(), static_cast<int64_t>(100 * made.size() / 2));
    // The ended thread's kept blocks serve this one (after any this thread kept itself).
    std::vector<void*> again;
    while (again.size() < made.size() &&
           (again.empty() || std::find(made.begin(), made.end(), again.back()) == made.end()))
        again.push_back(linux_malloc(100));
    EXPECT_NE(std::find(made.begin(), made.end(), again.back()), made.end());
    for (void* p : again) linux_free(p);
    for (size_t i = 1; i < made.size(); i += 2) linux_free(made[i]);
}
