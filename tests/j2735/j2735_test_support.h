// Shared set-up of the J2735 tests: the tracked allocator started, console captured, and every
// test checked to leave no tracked block behind.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "j2735/bsm.h"
#include "tests/support/console_capture.h"
#include "wave/port/linux_malloc.h"

class J2735Test : public ::testing::Test {
protected:
    void SetUp() override {
        linux_api_init();
        baseline_ = linux_malloc_block_count();
        test_console::clear();
    }
    void TearDown() override { EXPECT_EQ(linux_malloc_block_count(), baseline_) << "tracked blocks left behind"; }

    static const std::string& console() { return test_console::output(); }

    // Encodes a BSM; the frame, or empty with *rc set on failure.
    static std::vector<uint8_t> encode(bsm_standard_item* item, int* rc = nullptr, size_t capacity = 2000) {
        std::vector<uint8_t> buf(capacity);
        size_t out = 0;
        int r = j2735r63_bsm_encode(item, buf.data(), buf.size(), &out, 0);
        if (rc) *rc = r;
        if (r != 0) return {};
        buf.resize(out);
        return buf;
    }

    // A decoded record from the tracked heap (release it with j2735r63_bsm_free_struct).
    static bsm_standard_item* decode(std::vector<uint8_t> frame, int* rc) {
        auto item = static_cast<bsm_standard_item*>(tx_alloc(1, sizeof(bsm_standard_item)));
        *rc = j2735r63_bsm_decode(item, frame.data(), frame.size(), 0);
        return item;
    }

    size_t baseline_ = 0;
};

// Runs attempt with the tracked pool nearly full, giving room back one block at a time until
// it succeeds: every attempt must leave the pool's block count as it found it. Returns the
// number of failed attempts.
inline int failures_until_success(const std::function<int()>& attempt) {
    std::vector<void*> big, small;
    while (void* p = tx_alloc_M(1024)) big.push_back(p);
    while (void* p = tx_alloc_M(16)) small.push_back(p);
    int failures = 0;
    for (;;) {
        if (small.empty() && big.empty()) {
            ADD_FAILURE() << "never succeeded";
            break;
        }
        std::vector<void*>& from = small.empty() ? big : small;
        tx_freemem(from.back());
        from.pop_back();
        size_t before = linux_malloc_block_count();
        int rc = attempt();
        size_t after = linux_malloc_block_count();
        EXPECT_EQ(after, before) << "attempt " << failures << " leaked (rc " << rc << ")";
        if (rc == 0 || after != before) break;
        ++failures;
    }
    for (void* p : big) tx_freemem(p);
    for (void* p : small) tx_freemem(p);
    return failures;
}
