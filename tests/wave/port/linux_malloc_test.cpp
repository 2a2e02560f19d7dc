#include "wave/port/linux_malloc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/support/console_capture.h"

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

TEST_F(TrackedAllocator, TracksEveryBlockUntilReleased) {
    void* a = linux_malloc(100);
    void* b = linux_malloc(1);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(linux_malloc_block_count(), baseline_ + 2);
    EXPECT_EQ(linux_malloc_bytes_in_use(), 101);
    linux_free(a);
    linux_free(b);
    EXPECT_EQ(linux_malloc_block_count(), baseline_);
    ASSERT_FALSE(test_console::syslog_lines().empty());
    EXPECT_EQ(test_console::syslog_lines().back(), "7 linux_free caller is linux_free, @linux_malloc_test.cpp:35, size=1\n");
}

TEST_F(TrackedAllocator, RefusedRequestsLogTheKernelStatus) {
    EXPECT_EQ(linux_malloc(0), nullptr);
    EXPECT_EQ(__linux_malloc(5000000, "linux_malloc", "x.c", 1), nullptr);
    ASSERT_EQ(test_console::syslog_lines().size(), 2u);
    EXPECT_EQ(test_console::syslog_lines()[0], "3 linux_malloc error, status = 5\n");
    EXPECT_EQ(test_console::syslog_lines()[1], "3 linux_malloc error, status = 5\n");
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

// The bookkeeping nodes come from the fixed pool; when it is used up an allocation fails and
// gives back both pool requests.
TEST_F(TrackedAllocator, FullBookkeepingRefusesWithoutLosingPoolMemory) {
    std::vector<void*> blocks;
    while (void* p = linux_malloc(1)) blocks.push_back(p);
    EXPECT_GT(blocks.size(), 10000u);
    EXPECT_EQ(test_console::syslog_lines().back(), "3 linux_malloc error, status = 16\n");
    for (void* p : blocks) linux_free(p);
    void* big = linux_malloc(3900000);
    EXPECT_NE(big, nullptr);
    linux_free(big);
}

TEST_F(TrackedAllocator, SecondReleaseFindsNoRecord) {
    void* a = linux_malloc(8);
    linux_free(a);
    test_console::clear();
    linux_free(a);
    ASSERT_EQ(test_console::syslog_lines().size(), 1u);
    EXPECT_NE(test_console::syslog_lines()[0].find("size=0"), std::string::npos);
    linux_free(nullptr);
    EXPECT_EQ(test_console::syslog_lines().size(), 1u);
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
    int unknown;
    EXPECT_EQ(linux_realloc(&unknown, 10), nullptr);
}

TEST_F(TrackedAllocator, SecondInitKeepsLiveBlocks) {
    void* a = linux_malloc(16);
    linux_api_init();
    EXPECT_EQ(linux_malloc_block_count(), baseline_ + 1);
    linux_free(a);
}

}  // namespace
