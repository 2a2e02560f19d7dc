// The memory hooks' arena of an encoding or decoding: its parts cleared, kept across a
// reallocation, released for nothing, and all of it given back to the tracked heap at the end.
#include <cstring>

#include "j2735/j2735_codec.h"
#include "tests/j2735/j2735_test_support.h"

using J2735MemTest = J2735Test;

TEST_F(J2735MemTest, EncodingPartsLiveInChunksGivenBackAtTheEnd) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "under AddressSanitizer every part comes from the heap";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "under AddressSanitizer every part comes from the heap";
#endif
#endif
    {
        j2735::transient_parts scope;
        auto* a = static_cast<unsigned char*>(tx_alloc(3, 8));
        ASSERT_NE(a, nullptr);
        for (int i = 0; i < 24; ++i) EXPECT_EQ(a[i], 0) << i;
        std::memset(a, 0x5A, 24);
        // Growing a part keeps what it held.
        auto* b = static_cast<unsigned char*>(tx_realloc(a, 200));
        ASSERT_NE(b, nullptr);
        for (int i = 0; i < 24; ++i) EXPECT_EQ(b[i], 0x5A) << i;
        tx_freemem(b);
        tx_freemem(a);   // already replaced: a release of an arena part changes nothing
        // Chunks of 8 KiB hold the small parts: 200 of 40 bytes (64 with their size) take two.
        for (int i = 0; i < 200; ++i) ASSERT_NE(tx_alloc(1, 40), nullptr);
        const size_t chunks = linux_malloc_block_count() - baseline_;
        EXPECT_EQ(chunks, 2u);
        // A large part comes from the heap and goes back there.
        void* big = tx_alloc_M(4096);
        ASSERT_NE(big, nullptr);
        EXPECT_EQ(linux_malloc_block_count() - baseline_, chunks + 1);
        tx_freemem(big);
        {
            j2735::transient_parts nested;   // an inner encoding keeps the outer arena
            ASSERT_NE(tx_alloc(1, 16), nullptr);
        }
        EXPECT_EQ(linux_malloc_block_count() - baseline_, chunks);
        {
            // Lasting parts come from the heap; a scope opened among them takes from the arena
            // again and, ending, leaves the outer scope's chunks alone.
            j2735::lasting_parts record;
            void* kept = tx_alloc(1, 16);
            EXPECT_EQ(linux_malloc_block_count() - baseline_, chunks + 1);
            {
                j2735::transient_parts inner;
                for (int i = 0; i < 200; ++i) ASSERT_NE(tx_alloc(1, 40), nullptr);
                EXPECT_EQ(linux_malloc_block_count() - baseline_, chunks + 3);
            }
            EXPECT_EQ(linux_malloc_block_count() - baseline_, chunks + 1);
            tx_freemem(kept);
        }
        EXPECT_EQ(linux_malloc_block_count() - baseline_, chunks);
    }
    EXPECT_EQ(linux_malloc_block_count(), baseline_);
    // Outside an encoding every part is the heap's own.
    void* p = tx_alloc(1, 16);
    EXPECT_EQ(linux_malloc_block_count(), baseline_ + 1);
    tx_freemem(p);
}
