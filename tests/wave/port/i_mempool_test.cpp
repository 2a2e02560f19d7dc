/*
 * Checks the fixed pool through its allocate, free, resize and usage calls. Each test calls
 * imempool_init first, then works on blocks it takes itself.
 */
#include "wave/port/i_mempool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

TEST(FixedPool, FirstCallGrowsSixteenUnitsAndHandsOutTheTail) {
    imempool_init();
    auto p = static_cast<unsigned char*>(i_alloc(1));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(i_mempool_used(), 128u);
    auto q = static_cast<unsigned char*>(i_alloc(1));
    // A unit is 8 bytes, since 16 units make 128. One byte takes two units, and each block is cut
    // below the last.
    EXPECT_EQ(p - q, 16);  // the next two units below
    i_free(p);
    i_free(q);
    // 100 bytes need 13 units plus one. Unmerged, the free pieces would be 12, 2 and 2 units, and
    // the pool would have to grow.
    void* again = i_alloc(100);  // the merged 16 units serve 14 of them
    EXPECT_EQ(i_mempool_used(), 128u);
    i_free(again);
}

TEST(FixedPool, ExhaustionKeepsEarlierBlocksValid) {
    imempool_init();
    std::vector<unsigned char*> blocks;
    while (auto p = static_cast<unsigned char*>(i_alloc(1000))) {
        std::memset(p, static_cast<int>(blocks.size() & 0xFF), 1000);
        blocks.push_back(p);
    }
    EXPECT_GT(blocks.size(), 500u);
    EXPECT_LE(i_mempool_used(), 524288u);
    // The last byte of each block shows that no later block overlapped it.
    for (size_t i = 0; i < blocks.size(); ++i) ASSERT_EQ(blocks[i][999], i & 0xFF);
    for (auto p : blocks) i_free(p);
    EXPECT_NE(i_alloc(1000), nullptr);
}

TEST(FixedPool, ReallocAndCalloc) {
    imempool_init();
    auto z = static_cast<unsigned char*>(i_calloc(10, 10));
    ASSERT_NE(z, nullptr);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(z[i], 0);
    std::memset(z, 7, 100);
    auto r = static_cast<unsigned char*>(i_realloc(z, 20));
    ASSERT_NE(r, nullptr);
    for (int i = 0; i < 20; ++i) ASSERT_EQ(r[i], 7);
    int outside;
    EXPECT_EQ(i_realloc(&outside, 8), nullptr);
    EXPECT_EQ(i_realloc(r + 8, 8), nullptr);  // inside a block, not a block
    i_free(r);
}

}  // namespace
