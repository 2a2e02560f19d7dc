// The heap's break over the firmware's own arena in low memory.
#include <gtest/gtest.h>

#include <cstdint>

#include "chip_bus.h"
#include "sim_chip.h"
#include "tarvel/libc/heap.h"

namespace {

TEST(Heap, BreakMovesWithinTheArenaAndKeepsThePeak) {
    auto* start = static_cast<unsigned char*>(fw::_sbrk_r(0));
    EXPECT_LT(reinterpret_cast<uintptr_t>(start), uintptr_t{1} << 32);
    EXPECT_EQ(bus_ptr(bus_addr(start)), start);
    const size_t size = sbrk_size_get();
    EXPECT_EQ(size, 92935152u);
    EXPECT_EQ(sbrk_headroom_get(), size);
    sbrk_peak_init();
    EXPECT_EQ(fw::_sbrk_r(4096), start);
    EXPECT_EQ(fw::_sbrk_r(-1024), start + 4096);
    EXPECT_EQ(fw::_sbrk_r(0), start + 3072);
    EXPECT_EQ(sbrk_headroom_get(), size - 3072);
    EXPECT_EQ(sbrk_peak_get(), size - 4096);   // the lowest headroom seen, then reset
    EXPECT_EQ(sbrk_peak_get(), size - 3072);
    fw::_sbrk_r(-3072);
}

TEST(Heap, ExhaustionIsFatal) {
    // The kernel's threads run: a forked child could inherit a lock one of them holds and hang.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    sim::chip::install_models();   // the console UART, writing to standard error
    EXPECT_DEATH(fw::_sbrk_r(static_cast<ptrdiff_t>(sbrk_size_get()) + 1),
                 "CPU0: sbrk failed: 92935153 bytes requested, 0 bytes allocated");
}

}  // namespace
