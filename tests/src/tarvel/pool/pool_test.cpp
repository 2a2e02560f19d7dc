// Block pools and object pools over the kernel: exhaustion, argument and state errors, slot
// sizes, constructor failure, first-in first-out reuse and foreign pointers.

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "sim/chip/uart/uart_host.h"
#include "sim_chip.h"
#include "tarvel/pool/bpool.h"
#include "tarvel/pool/objpool.h"

// Runs both kinds of pool on memory the tests own, so addresses and slot distances can be compared
// directly. A pool struct starts zeroed, create turns it into a live pool, and destroy must come
// before the same struct can be created again. The object pool tests that watch construction pass
// a Record as the opaque pointer: ctor numbers the objects through it and dtor logs those numbers,
// which makes the order of building and teardown visible. No pool is shared between tests.
TEST(Bpool, HandsOutItsBlocksThenReportsEmpty) {
    alignas(long) static long area[VLTR_BPOOL_AREA_SIZE(10, 3) / sizeof(long)];
    static vltr_bpool_t pool;
    ASSERT_EQ(vltr_bpool_create(&pool, const_cast<char*>("test"), area, 10, 3), VLTR_OK);
    EXPECT_EQ(vltr_bpool_create(&pool, const_cast<char*>("test"), area, 10, 3), VLTR_ERR_INVALID_STATE);
    std::array<void*, 3> blocks{};
    for (void*& b : blocks) ASSERT_EQ(vltr_bpool_alloc(&pool, &b), VLTR_OK);
    void* more = nullptr;
    EXPECT_EQ(vltr_bpool_alloc(&pool, &more), VLTR_ERR_NO_MEMORY);
    // With one block free, the next allocation can return nothing but blocks[1]; the null free in
    // between must not disturb that.
    vltr_bpool_free(blocks[1]);
    vltr_bpool_free(nullptr);
    ASSERT_EQ(vltr_bpool_alloc(&pool, &more), VLTR_OK);
    EXPECT_EQ(more, blocks[1]);
    EXPECT_EQ(vltr_bpool_alloc(nullptr, &more), VLTR_ERR_INVALID_ARG);
    vltr_bpool_destroy(&pool);
    EXPECT_EQ(pool.created, 0);

    vltr_bpool_t other{};
    EXPECT_EQ(vltr_bpool_create(&other, const_cast<char*>("x"), nullptr, 10, 3), VLTR_ERR_INVALID_ARG);
    // Two bytes past a long-aligned address is never long-aligned, so this pointer is refused for
    // its alignment alone.
    auto* odd = reinterpret_cast<long*>(reinterpret_cast<char*>(area) + 2);
    EXPECT_EQ(vltr_bpool_create(&other, const_cast<char*>("x"), odd, 10, 3), VLTR_ERR_INVALID_ARG);
}

namespace {

struct Record {
    std::vector<int> built, destroyed;
    // Indexes start at 0, so -1 matches none and the constructor succeeds every time.
    int fail_at = -1;
};

// Uses the number of earlier calls as the object's index and stores it in the object, where dtor
// finds it again. The index is logged before the result is decided, so a failing object is in
// `built` too. The 20 must come back unchanged as the result of create.
int ctor(void* object, void* opaque) {
    auto* r = static_cast<Record*>(opaque);
    int index = int(r->built.size());
    *static_cast<int*>(object) = index;
    r->built.push_back(index);
    return index == r->fail_at ? 20 : 0;
}

void dtor(void* object, void* opaque) { static_cast<Record*>(opaque)->destroyed.push_back(*static_cast<int*>(object)); }

}  // namespace

TEST(Objpool, SlotIsOneHeaderLongAndTheObjectInWholeLongs) {
    // One header long plus the object rounded up to whole longs: 1 byte gives 1 + 1 = 2, and
    // sizeof(long) + 1 bytes give 1 + 2 = 3.
    struct {
        size_t object_size, slot_longs;
    } const cases[] = {{1, 2}, {sizeof(long), 2}, {sizeof(long) + 1, 3}};
    for (const auto& c : cases) {
        std::array<long, 16> memory{};
        vltr_objpool_t pool{};
        ASSERT_EQ(vltr_objpool_create(&pool, "slots", memory.data(), c.object_size, 4, nullptr, nullptr, nullptr),
                  VLTR_OK);
        EXPECT_EQ(pool.object_size_long, c.slot_longs);
        void* a = nullptr;
        void* b = nullptr;
        ASSERT_EQ(vltr_objpool_alloc(&pool, &a), VLTR_OK);
        ASSERT_EQ(vltr_objpool_alloc(&pool, &b), VLTR_OK);
        // A fresh pool hands out neighbouring slots in ascending order, so the distance between
        // two objects is the slot size.
        EXPECT_EQ(static_cast<long*>(b) - static_cast<long*>(a), long(c.slot_longs));
        vltr_objpool_destroy(&pool);
    }
}

TEST(Objpool, FailingConstructorUndoesTheObjectsBuiltBefore) {
    std::array<long, 32> memory{};
    vltr_objpool_t pool{};
    Record r;
    r.fail_at = 2;
    EXPECT_EQ(vltr_objpool_create(&pool, "fails", memory.data(), 4, 5, ctor, dtor, &r), 20u);
    // Objects 0 and 1 were complete when index 2 failed. They are undone newest first, and the
    // failed object gets no destructor call.
    EXPECT_EQ(r.destroyed, (std::vector<int>{1, 0}));
    EXPECT_EQ(pool.memory, nullptr);
    // Not created: a second attempt works.
    r = Record{};
    ASSERT_EQ(vltr_objpool_create(&pool, "works", memory.data(), 4, 5, ctor, dtor, &r), VLTR_OK);
    EXPECT_EQ(vltr_objpool_create(&pool, "again", memory.data(), 4, 5, ctor, dtor, &r), VLTR_ERR_INVALID_STATE);
    vltr_objpool_destroy(&pool);
    // An ordinary destroy goes forward from the first slot, the reverse of the undo above.
    EXPECT_EQ(r.destroyed, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(Objpool, ObjectsComeBackInTheOrderTheyWereFreed) {
    std::array<long, 16> memory{};
    vltr_objpool_t pool{};
    ASSERT_EQ(vltr_objpool_create(&pool, "fifo", memory.data(), 4, 3, nullptr, nullptr, nullptr), VLTR_OK);
    std::array<void*, 3> objs{};
    for (void*& o : objs) ASSERT_EQ(vltr_objpool_alloc(&pool, &o), VLTR_OK);
    void* none = nullptr;
    EXPECT_EQ(vltr_objpool_alloc(&pool, &none), VLTR_ERR_NO_MEMORY);
    // Freed as 2, then 0. A last-in first-out list would return objs[0] first.
    vltr_objpool_free(objs[2]);
    vltr_objpool_free(objs[0]);
    void* first = nullptr;
    void* second = nullptr;
    ASSERT_EQ(vltr_objpool_alloc(&pool, &first), VLTR_OK);
    ASSERT_EQ(vltr_objpool_alloc(&pool, &second), VLTR_OK);
    EXPECT_EQ(first, objs[2]);
    EXPECT_EQ(second, objs[0]);
    EXPECT_EQ(vltr_objpool_alloc(&pool, nullptr), VLTR_ERR_INVALID_ARG);
    vltr_objpool_destroy(&pool);
}

TEST(Objpool, ForeignPointerIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    sim::uart::uarts_start(0, 2);   // the fatal report goes out on the console, here standard error
    sim::chip::install_models();
    static long foreign[3];
    static uint32_t not_magic = 1;
    // The long before an object is its header, read as a pointer to the magic word. Here it points
    // to a readable word holding the wrong value.
    foreign[0] = reinterpret_cast<long>(&not_magic);
    EXPECT_DEATH(vltr_objpool_free(&foreign[1]), "\\*magic != VLTR_OBJPOOL_MAGIC");
    // A null header must end in the same assertion, not in a read through the null pointer.
    foreign[0] = 0;
    EXPECT_DEATH(vltr_objpool_free(&foreign[1]), "\\*magic != VLTR_OBJPOOL_MAGIC");
}
