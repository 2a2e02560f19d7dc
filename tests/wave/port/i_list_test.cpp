/*
 * Drives the list through its public calls and also reads its internal mid pointer and spare-node
 * counter. Most cases use the _kern calls on a fixture list that stores the caller's pointers, so
 * results are compared by address and the elements must outlive their stay in the list. The
 * copying case uses the plain calls and watches the tracked heap's counters instead. Lookup,
 * sorting and hashing depend on callbacks that have to be registered on the list first.
 */
#include "wave/port/i_list.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "wave/port/linux_malloc.h"

namespace {

int ints[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};

// Counts the terminator too, so a copy of this size is still a complete string: "abc" gives 4.
size_t meter_string(const void* el) { return std::strlen(static_cast<const char*>(el)) + 1; }

class ListTest : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body, so no test works on a list that failed
    // to initialise.
    void SetUp() override {
        linux_api_init();
        ASSERT_EQ(list_init_kern(&l), 0);
    }
    void TearDown() override { list_destroy_kern(&l); }
    // The middle node stays on element (count - 1) / 2.
    void expect_middle() {
        // Rounds down for even counts: 4 elements put the middle at index 1, 7 at index 3. An
        // empty list must have no middle node.
        if (list_size(&l) == 0)
            EXPECT_EQ(l.mid, nullptr);
        else
            EXPECT_EQ(l.mid->data, list_get_at(&l, (list_size(&l) - 1) / 2));
    }
    list_t l;
};

TEST_F(ListTest, PositionalInsertAndDeleteKeepOrderAndMiddle) {
    EXPECT_EQ(list_insert_at_kern(&l, &ints[0], 1), -1);
    for (int i : {1, 3, 5}) ASSERT_EQ(list_append_kern(&l, &ints[i]), 1), expect_middle();
    ASSERT_EQ(list_prepend_kern(&l, &ints[0]), 1);
    ASSERT_EQ(list_insert_at_kern(&l, &ints[2], 2), 1);
    ASSERT_EQ(list_insert_at_kern(&l, &ints[4], 4), 1);
    // A position equal to the current size is valid and appends; here six elements are present.
    // Position 8 with seven elements, tried below, is past that limit.
    ASSERT_EQ(list_insert_at_kern(&l, &ints[6], 6), 1);
    expect_middle();
    EXPECT_EQ(list_insert_at_kern(&l, &ints[9], 8), -1);
    for (unsigned i = 0; i < 7; ++i) EXPECT_EQ(list_get_at(&l, i), &ints[i]);
    EXPECT_EQ(list_get_at(&l, 7), nullptr);  // the tail sentinel's empty data
    EXPECT_EQ(list_delete_at_kern(&l, 7), -1);
    // Each position refers to the list as already shortened: 0..6 loses 3, then 0, then 5 is kept
    // while 6 goes at position 4, and 2 goes at position 1, leaving 1, 4, 5.
    for (unsigned pos : {3u, 0u, 4u, 1u}) ASSERT_EQ(list_delete_at_kern(&l, pos), 0), expect_middle();
    EXPECT_EQ(list_size(&l), 3u);
    // Both ends of the range are included, so 0 to 2 removes all three elements.
    EXPECT_EQ(list_delete_range_kern(&l, 0, 2), 0);
    EXPECT_TRUE(list_empty(&l));
    expect_middle();
}

TEST_F(ListTest, SpareNodesAreReusedWithoutAllocating) {
    for (int i = 0; i < 6; ++i) list_append_kern(&l, &ints[i]);
    for (int i = 0; i < 6; ++i) list_delete_at_kern(&l, 0);
    // Six nodes were released but only five are held for reuse; the five appends below use them
    // up.
    EXPECT_EQ(l.spareelsnum, 5u);
    for (int i = 0; i < 5; ++i) list_append_kern(&l, &ints[i]);
    EXPECT_EQ(l.spareelsnum, 0u);
}

TEST_F(ListTest, SeekLocateExtremes) {
    for (int i : {4, 9, 1}) list_append_kern(&l, &ints[i]);
    // The seeker returns nonzero on a match and compares values, so a key at another address can
    // find an element.
    list_attributes_seeker(&l, [](const void* el, const void* key) { return int(*static_cast<const int*>(el) == *static_cast<const int*>(key)); });
    int nine = 9;
    EXPECT_EQ(list_seek_kern(&l, &nine), &ints[9]);
    int seven = 7;
    EXPECT_EQ(list_seek_kern(&l, &seven), nullptr);
    EXPECT_EQ(list_locate(&l, &ints[1]), 2);
    EXPECT_EQ(list_get_max(&l), nullptr);  // no comparator
    // Positive means the first argument is the smaller one, the reverse of strcmp. Swapping the
    // operands would swap the results of max and min.
    list_attributes_comparator(&l, [](const void* a, const void* b) {
        return *static_cast<const int*>(b) - *static_cast<const int*>(a);
    });
    EXPECT_EQ(list_get_max(&l), &ints[9]);
    EXPECT_EQ(list_get_min(&l), &ints[1]);
    // The address of nine was not put in the list, so this succeeds only by matching the value.
    EXPECT_EQ(list_delete_kern(&l, &nine), 0);
    EXPECT_EQ(list_size(&l), 2u);
}

TEST(ListCopies, CopyFlagOwnsCopiesInTheTrackedHeap) {
    linux_api_init();
    list_t l;
    ASSERT_EQ(list_init(&l), 0);
    // Taken after list_init, so it already includes the blocks the list itself holds.
    size_t before = linux_malloc_block_count();
    // Copying needs a meter to size each element, so turning it on without one is refused.
    EXPECT_EQ(list_attributes_copy(&l, nullptr, 1), -1);
    ASSERT_EQ(list_attributes_copy(&l, meter_string, 1), 0);
    char text[] = "abc";
    ASSERT_EQ(list_append(&l, text), 1);
    auto copy = static_cast<char*>(list_get_at(&l, 0));
    EXPECT_NE(copy, text);
    EXPECT_STREQ(copy, "abc");
    EXPECT_EQ(linux_malloc_bytes_in_use() >= 4, true);
    ASSERT_EQ(list_append(&l, text), 1);
    char* extracted = static_cast<char*>(list_extract_at(&l, 1));
    EXPECT_STREQ(extracted, "abc");
    // Extraction hands the copy to the caller, who must free it; list_delete_at below disposes of
    // the other element itself.
    linux_free(extracted);
    EXPECT_EQ(list_delete_at(&l, 0), 0);
    list_destroy(&l);
    // Strictly lower, because destroying the list also gives back blocks that were counted in
    // before.
    EXPECT_LT(linux_malloc_block_count(), before);
}

}  // namespace

namespace {

TEST_F(ListTest, RefusesChangesWhileIterating) {
    for (int i = 0; i < 3; ++i) list_append_kern(&l, &ints[i]);
    ASSERT_EQ(list_iterator_start(&l), 1);
    // A second start returns 0 and leaves the running iteration in place; stop likewise returns 0
    // when none is active.
    EXPECT_EQ(list_iterator_start(&l), 0);
    EXPECT_EQ(list_delete_at_kern(&l, 0), -1);
    EXPECT_EQ(list_append_kern(&l, &ints[5]), -1);
    EXPECT_EQ(list_size(&l), 3u);
    int seen = 0;
    while (list_iterator_hasnext(&l)) EXPECT_EQ(list_iterator_next(&l), &ints[seen++]);
    EXPECT_EQ(seen, 3);
    EXPECT_EQ(list_iterator_stop(&l), 1);
    EXPECT_EQ(list_iterator_stop(&l), 0);
    EXPECT_EQ(list_iterator_next(&l), nullptr);
}

TEST_F(ListTest, SortsBothWaysAroundTheSelectionLimit) {
    EXPECT_EQ(list_sort(&l, 1), -1);  // no comparator
    list_attributes_comparator(&l, list_comparator_int32_t);
    for (unsigned n : {24u, 25u, 300u}) {
        list_clear_kern(&l);
        std::vector<int32_t> values(n);
        // The cast comes before the subtraction so that values can go negative, from -50 to 50.
        // With 300 elements there must be duplicates, hence the non-strict comparisons below.
        for (unsigned i = 0; i < n; ++i) values[i] = static_cast<int32_t>((i * 7919) % 101) - 50;
        for (int32_t& v : values) list_append_kern(&l, &v);
        for (int versus : {1, -1}) {
            ASSERT_EQ(list_sort(&l, versus), 0);
            for (unsigned i = 1; i < n; ++i) {
                int32_t a = *static_cast<int32_t*>(list_get_at(&l, i - 1)), b = *static_cast<int32_t*>(list_get_at(&l, i));
                ASSERT_TRUE(versus > 0 ? a <= b : a >= b) << n << " at " << i;
            }
        }
        // The list holds addresses inside values, so it is emptied before the vector is destroyed
        // at the end of the iteration.
        list_clear_kern(&l);
    }
}

TEST_F(ListTest, ConcatenatesIntoAThirdList) {
    list_t other, both;
    ASSERT_EQ(list_init_kern(&other), 0);
    for (int i = 0; i < 3; ++i) list_append_kern(&l, &ints[i]);
    for (int i = 3; i < 8; ++i) list_append_kern(&other, &ints[i]);
    // The destination may not be one of the sources.
    EXPECT_EQ(list_concat_kern(&l, &other, &l), -1);
    // both has had no init call; the concatenation sets it up, and it needs its own destroy
    // afterwards.
    ASSERT_EQ(list_concat_kern(&l, &other, &both), 0);
    ASSERT_EQ(list_size(&both), 8u);
    for (unsigned i = 0; i < 8; ++i) EXPECT_EQ(list_get_at(&both, i), &ints[i]);
    EXPECT_EQ(both.mid->data, list_get_at(&both, 3));
    list_destroy_kern(&both);
    list_destroy_kern(&other);
}

TEST(ListFunctions, HashesAndComparators) {
    EXPECT_EQ(list_hashcomputer_string(""), 123u);
    EXPECT_EQ(list_hashcomputer_string("a"), 123u + ((123u ^ 0u) & 0xFF));
    int16_t neg = -2;
    // The sign is extended to 32 bits before the value becomes unsigned.
    EXPECT_EQ(list_hashcomputer_int16_t(&neg), 0xFFFFFFFEu);
    uint64_t wide = 0x1234567890ULL;
    // Only the low 32 bits survive.
    EXPECT_EQ(list_hashcomputer_uint64_t(&wide), 0x34567890u);
    double d = -3.9;
    // The fraction is cut towards zero, so -3.9 gives -3, not -4.
    EXPECT_EQ(list_hashcomputer_double(&d), static_cast<uint32_t>(-3));
    uint8_t small = 1, big = 200;
    EXPECT_GT(list_comparator_uint8_t(&small, &big), 0);
    EXPECT_LT(list_comparator_string("b", "a"), 0);
    EXPECT_EQ(list_meter_string("abc"), 4u);
    EXPECT_EQ(list_meter_int64_t(&wide), 8u);

    linux_api_init();
    list_t l;
    ASSERT_EQ(list_init_kern(&l), 0);
    uint32_t h = 0;
    EXPECT_EQ(list_hash(&l, &h), 0);
    EXPECT_EQ(h, 100u);
    int32_t values[2] = {5, 9};
    list_append_kern(&l, &values[0]);
    list_append_kern(&l, &values[1]);
    list_attributes_hash_computer(&l, list_hashcomputer_int32_t);
    // list_hash reads this value as well as overwriting it: the 3 adds 3 % 2 = 1 after each
    // element. From 104, the 5 leads to 104 + 109 + 1 = 214, and the 9 to 214 + 223 + 1 = 438.
    h = 3;
    list_hash(&l, &h);
    uint32_t want = 104;
    want += want ^ 5u;
    want += 3 % 2;
    want += want ^ 9u;
    want += 3 % 2;
    EXPECT_EQ(h, want);
    EXPECT_EQ(list_hash(&l, nullptr), 0);
    list_destroy_kern(&l);
}

}  // namespace
