// The firmware's allocator over its own arena: where blocks lie, what the figures say, that
// freed space is merged and used again, and the fatal checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "sim/chip/uart/uart_host.h"
#include "sim_chip.h"
#include "tarvel/libc/fw_malloc.h"
#include "tarvel/libc/heap.h"
#include "tx_api.h"

namespace {

struct Block {
    unsigned char* p;
    size_t size;
    unsigned char fill;
};

TEST(FirmwareHeap, BlocksLieInTheArenaAndFreedSpaceIsMergedForReuse) {
    const fw::heap_figures before = fw::mallinfo();
    std::vector<Block> blocks;
    size_t total = 0;
    unsigned char fill = 1;
    for (size_t size : {1, 15, 16, 17, 31, 100, 4096, 70000, 1 << 20, 3, 250000}) {
        auto* p = static_cast<unsigned char*>(fw::malloc(size));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u) << size;
        EXPECT_LE(reinterpret_cast<uintptr_t>(p) + size, reinterpret_cast<uintptr_t>(fw::_sbrk_r(0))) << size;
        EXPECT_LT(reinterpret_cast<uintptr_t>(p), uintptr_t{1} << 32) << size;
        std::memset(p, fill, size);
        blocks.push_back({p, size, fill++});
        total += size;
    }
    for (const Block& b : blocks)   // no block overlaps another
        EXPECT_TRUE(std::all_of(b.p, b.p + b.size, [&](unsigned char c) { return c == b.fill; })) << b.size;

    const fw::heap_figures full = fw::mallinfo();
    EXPECT_GE(size_t(full.uordblks - before.uordblks), total);
    EXPECT_GE(full.usmblks, full.uordblks);
    EXPECT_EQ(full.uordblks + full.fordblks, full.arena);
    EXPECT_EQ(size_t(full.arena), sbrk_size_get() - sbrk_headroom_get());

    // A host allocation is the host's: the figures do not move.
    void* host = std::malloc(64 * 1024);
    EXPECT_EQ(fw::mallinfo().uordblks, full.uordblks);
    std::free(host);

    std::shuffle(blocks.begin(), blocks.end(), std::mt19937(7));
    for (const Block& b : blocks) fw::free(b.p);
    const fw::heap_figures empty = fw::mallinfo();
    EXPECT_EQ(empty.uordblks, before.uordblks);
    EXPECT_EQ(empty.arena, full.arena);
    EXPECT_EQ(empty.usmblks, full.usmblks);   // the peak stays

    // Neighbours merged on free: one block of everything freed fits without moving the break.
    void* whole = fw::malloc(total);
    EXPECT_EQ(fw::mallinfo().arena, full.arena);
    fw::free(whole);
}

TEST(FirmwareHeap, ReallocKeepsTheBytesAndCallocClears) {
    auto* p = static_cast<unsigned char*>(fw::malloc(40));
    for (int i = 0; i < 40; ++i) p[i] = static_cast<unsigned char>(i);
    auto* blocker = fw::malloc(16);   // the block cannot grow where it is
    auto* q = static_cast<unsigned char*>(fw::realloc(p, 5000));
    ASSERT_NE(q, nullptr);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(q[i], i);
    EXPECT_EQ(fw::realloc(q, 20), q);   // shrinking stays in place
    EXPECT_EQ(fw::realloc(q, 0), nullptr);
    fw::free(blocker);

    auto* dirty = static_cast<unsigned char*>(fw::malloc(256));
    std::memset(dirty, 0xA5, 256);
    fw::free(dirty);
    auto* z = static_cast<unsigned char*>(fw::calloc(64, 4));
    EXPECT_TRUE(std::all_of(z, z + 256, [](unsigned char c) { return c == 0; }));
    fw::free(z);
    errno = 0;
    EXPECT_EQ(fw::calloc(SIZE_MAX / 2, 4), nullptr);
    EXPECT_EQ(errno, ENOMEM);

    auto obj = fw::make_unique<std::array<int, 3>>(std::array<int, 3>{1, 2, 3});
    auto text = fw::make_unique<char[]>(10);
    EXPECT_EQ((*obj)[2], 3);
    EXPECT_EQ(text[9], '\0');
}

class FirmwareHeapFatal : public ::testing::Test {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        sim::uart::uarts_start(0, 2);   // the report goes out on the console, here standard error
        sim::chip::install_models();
    }
};

TEST_F(FirmwareHeapFatal, FreeOfAnythingButABlockInUse) {
    void* host = std::malloc(32);
    EXPECT_DEATH(fw::free(host), "not a block of the heap in use");
    std::free(host);
    void* p = fw::malloc(32);
    fw::free(p);
    EXPECT_DEATH(fw::free(p), "not a block of the heap in use");
}

TEST_F(FirmwareHeapFatal, AllocationFromATimerIsFatal) {
    EXPECT_DEATH(
        {
            malloc_lock_init();
            static TX_TIMER timer;
            tx_timer_create(&timer, const_cast<char*>("malloc"), [](ULONG) { fw::free(fw::malloc(8)); }, 0, 1, 0,
                            TX_AUTO_ACTIVATE);
            tx_thread_sleep(1000);
        },
        "CPU0: malloc/free called from timer/ISR");
}

#if defined(__SANITIZE_ADDRESS__)
// Under AddressSanitizer the arena's blocks are checked as the host's are: the bytes past a
// block and a freed block are off limits.
TEST(FirmwareHeapSanitized, OverflowAndUseAfterFreeAreReported) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto* p = static_cast<volatile unsigned char*>(fw::malloc(20));
    p[19] = 1;
    EXPECT_DEATH(p[20] = 1, "use-after-poison");
    fw::free(const_cast<unsigned char*>(p));
    EXPECT_DEATH(p[0] = 1, "use-after-poison");
}
#endif

}  // namespace
