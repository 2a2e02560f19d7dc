// Block and object pools on the kernel: slot sizes, constructor failure, first-in first-out
// reuse and the check of what is given back.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "tarvel/platform/vltr_pool.h"

namespace {

// A type of its own lets EXPECT_THROW tell a failed pool check from other exceptions.
struct bug_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

TEST(VltrBpool, BlocksUntilEmptyWithoutWaiting) {
    constexpr size_t kBlocks = 3;
    // The area is an array of long because the pool needs that alignment. The block size of 20 is
    // not a multiple of an 8-byte long, so rounding up is covered as well.
    alignas(long) long area[vltr_bpool_area_size(20, kBlocks) / sizeof(long)];
    vltr_bpool_t pool{};
    ASSERT_EQ(vltr_bpool_create(&pool, const_cast<char*>("test pool"), area, 20, kBlocks), 0u);
    // Creating a live pool again gives 4 and must leave it usable, as the allocations below show.
    EXPECT_EQ(vltr_bpool_create(&pool, const_cast<char*>("test pool"), area, 20, kBlocks), 4u);
    EXPECT_EQ(vltr_bpool_create(nullptr, nullptr, area, 20, kBlocks), 2u);
    vltr_bpool_t other{};
    // Two bytes into the area is no longer aligned for long, so this is refused with 2, as a null
    // pool is.
    EXPECT_EQ(vltr_bpool_create(&other, nullptr, reinterpret_cast<long*>(reinterpret_cast<char*>(area) + 2), 20, 1), 2u);
    std::vector<void*> blocks(kBlocks);
    for (void*& b : blocks) ASSERT_EQ(vltr_bpool_alloc(&pool, &b), 0u);
    void* none = nullptr;
    EXPECT_EQ(vltr_bpool_alloc(&pool, &none), 11u);
    // Freeing takes just the block, with no pool argument. The following allocation shows that it
    // went back to the pool it came from.
    vltr_bpool_free(blocks[1]);
    vltr_bpool_free(nullptr);
    ASSERT_EQ(vltr_bpool_alloc(&pool, &none), 0u);
    EXPECT_EQ(none, blocks[1]);
    vltr_bpool_destroy(&pool);
}

struct counted {
    int id;
};
std::vector<int> destroyed;
int constructed = 0;
int fail_at = -1;

vltr_rc_t construct(void* object, void* opaque) {
    EXPECT_EQ(opaque, &destroyed);
    // The test comes before the increment, so fail_at is the number of objects built before the
    // failure. With 2, objects 1 and 2 are built and the third fails; -1 never matches.
    if (constructed == fail_at) return 9;
    static_cast<counted*>(object)->id = ++constructed;
    return VLTR_OK;
}
void destruct(void* object, void*) { destroyed.push_back(static_cast<counted*>(object)->id); }

TEST(VltrObjpool, SlotSizes) {
    // A slot is the object rounded up to whole longs plus one long of header. One byte gives 1 + 1
    // = 2, and a long plus one byte gives 2 + 1 = 3.
    EXPECT_EQ(vltr_objpool_slot_longs(1), 2u);
    EXPECT_EQ(vltr_objpool_slot_longs(sizeof(long)), 2u);
    EXPECT_EQ(vltr_objpool_slot_longs(sizeof(long) + 1), 3u);
}

TEST(VltrObjpool, FailingConstructorUndoesTheEarlierOnesBackwards) {
    alignas(long) long memory[vltr_objpool_area_size(sizeof(counted), 4) / sizeof(long)];
    vltr_objpool_t pool{};
    constructed = 0;
    fail_at = 2;   // the third object
    destroyed.clear();
    EXPECT_EQ(vltr_objpool_create(&pool, "p", memory, sizeof(counted), 4, construct, destruct, &destroyed), 9u);
    // The third object was never built, so it must not be destroyed. The constructor's own code 9
    // is passed on to the caller.
    EXPECT_EQ(destroyed, (std::vector<int>{2, 1}));
    EXPECT_EQ(pool.memory, nullptr);   // not created
}

TEST(VltrObjpool, ObjectsAreReusedInTheOrderFreed) {
    alignas(long) long memory[vltr_objpool_area_size(sizeof(counted), 2) / sizeof(long)];
    vltr_objpool_t pool{};
    constructed = 0;
    fail_at = -1;
    destroyed.clear();
    ASSERT_EQ(vltr_objpool_create(&pool, "p", memory, sizeof(counted), 2, construct, destruct, &destroyed), 0u);
    EXPECT_EQ(vltr_objpool_create(&pool, "p", memory, sizeof(counted), 2, construct, destruct, &destroyed), 4u);
    void *a = nullptr, *b = nullptr, *c = nullptr;
    ASSERT_EQ(vltr_objpool_alloc(&pool, &a), 0u);
    ASSERT_EQ(vltr_objpool_alloc(&pool, &b), 0u);
    EXPECT_EQ(vltr_objpool_alloc(&pool, &c), 11u);
    EXPECT_EQ(static_cast<counted*>(a)->id, 1);   // built once, kept
    // b is freed before a, so b must come back first; a last-in first-out list would return a.
    vltr_objpool_free(b);
    vltr_objpool_free(a);
    ASSERT_EQ(vltr_objpool_alloc(&pool, &c), 0u);
    EXPECT_EQ(c, b);
    ASSERT_EQ(vltr_objpool_alloc(&pool, &c), 0u);
    EXPECT_EQ(c, a);

    // A pointer that no pool handed out fails the magic check.
    long foreign[4] = {};
    long* stray = foreign;
    // The long before an object is its header. Here it points at the array itself, so the check
    // follows it to readable memory that does not hold the magic.
    foreign[0] = reinterpret_cast<long>(stray);
    EXPECT_THROW(vltr_objpool_free(&foreign[1]), bug_error);

    vltr_objpool_destroy(&pool);
    // Both objects are still handed out at this point, and both are destroyed. The list was empty
    // until now, so freeing an object does not run its destructor.
    EXPECT_EQ(destroyed, (std::vector<int>{1, 2}));
    EXPECT_EQ(pool.memory, nullptr);
    vltr_objpool_destroy(&pool);   // a no-op now
}

}  // namespace

// Throwing keeps control from returning to the code behind the failed check, and lets a test go on
// after it.
void bug_handler(const char* file, int line, const char* condition) {
    throw bug_error(std::string(condition) + " @ " + file + ":" + std::to_string(line));
}
