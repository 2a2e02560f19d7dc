// The radios' MAC block models: the TSF counters (microseconds on the unit's clock, paired
// reads that never tear in either order, loads at once or at the PPS edge), the version, the
// computed status, the frame counts and the common range's statistics unit and millisecond
// counter, and the interrupt line that follows the status.

#include <atomic>
#include <cstring>
#include <thread>

#include "sim_clock.h"
#include "sim_intc.h"
#include "sim_mac.h"
#include "tests/sim/chip/model_test.h"

namespace {

using sim_chip_test::ModelTest;

constexpr uint32_t kIf[2] = {0x41000000, 0x41180000};
constexpr uint32_t kHigh = 0x204, kLow = 0x208, kConfig = 0x87C, kPps = 1u << 12;

uint64_t tsf(unsigned i) {
    uint64_t high = chip_read32(kIf[i] + kHigh);
    return high << 32 | chip_read32(kIf[i] + kLow);
}
void tsf_write(unsigned i, uint64_t v) {
    chip_write32(kIf[i] + kHigh, uint32_t(v >> 32));
    chip_write32(kIf[i] + kLow, uint32_t(v));
}

struct MacTest : ModelTest {
    ~MacTest() override {
        for (uint32_t base : kIf) chip_write32(base + kConfig, 0);
        sim::chip::mac_version_set(0x04020000);
    }
};

TEST_F(MacTest, TsfLoadsAtOnceOrAtThePpsEdge) {
    struct {
        const char* what;
        uint32_t config;      // of interface 0
        uint64_t value;
        bool at_once;
    } const cases[] = {
        {"normal mode", 0, 0x0000000100000000ull - 5, true},
        {"PPS mode waits for the edge", kPps, 0x123456789ull, false},
        {"other configuration bits", 0x0FFF, 5000000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tsf_write(0, 1000);
        tsf_write(1, 7000000000ull);
        chip_write32(kIf[0] + kConfig, c.config);
        EXPECT_EQ(chip_read32(kIf[0] + kConfig), c.config);
        tsf_write(0, c.value);
        uint64_t v = tsf(0);
        if (c.at_once) {
            EXPECT_GE(v, c.value);
        } else {
            EXPECT_LT(v, c.value) << "not yet";
            sim::chip::tsf_pps_edge();
            EXPECT_GE(tsf(0), c.value);
        }
        EXPECT_LT(tsf(0), c.value + 10000000) << "within seconds of the value";
        EXPECT_GE(tsf(1), 7000000000ull) << "interface 2 kept its own";
        EXPECT_LT(tsf(1), 7000000000ull + 10000000);
    }
}

TEST_F(MacTest, TsfCountsMicrosecondsWhateverItsControlHolds) {
    for (uint32_t control : {0u, 3u, 0xFFFFFFFEu}) {
        chip_write32(kIf[0] + 0x200, control);
        uint64_t a = tsf(0);
        uint64_t n0 = sim::clock::now_ns();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        uint64_t n1 = sim::clock::now_ns();
        uint64_t b = tsf(0);
        EXPECT_GE(b - a, (n1 - n0) / 1000 - 1) << "one count per microsecond, control " << control;
        EXPECT_EQ(chip_read32(kIf[0] + 0x200), control);
    }
}

// The carry of the low word falls between the two reads of a pair, in either order: the second
// word still belongs to the value the first read latched.
TEST_F(MacTest, TsfPairedReadsNeverTearAcrossTheLowWordsCarry) {
    constexpr uint64_t kLoad = 0x00000001FFFFFFF0ull;
    for (bool high_first : {true, false}) {
        SCOPED_TRACE(high_first ? "upper word first" : "lower word first");
        tsf_write(0, kLoad);
        uint32_t first = chip_read32(kIf[0] + (high_first ? kHigh : kLow));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));   // well past the carry
        uint32_t second = chip_read32(kIf[0] + (high_first ? kLow : kHigh));
        uint64_t v = high_first ? (uint64_t(first) << 32 | second) : (uint64_t(second) << 32 | first);
        EXPECT_GE(v, kLoad);
        EXPECT_LT(v, kLoad + 16) << std::hex << v << ": the value of the first read";
        EXPECT_GT(tsf(0), 0x200000000ull) << "the next pair reads past the carry";
    }
}

TEST_F(MacTest, TsfPairBelongsToTheThreadThatOpenedIt) {
    tsf_write(0, 0x00000001FFFFFFF0ull);
    uint32_t high = chip_read32(kIf[0] + kHigh);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    uint64_t other = 0;
    std::thread([&] { other = tsf(0); }).join();   // another thread's whole pair in between
    uint64_t mine = uint64_t(high) << 32 | chip_read32(kIf[0] + kLow);
    EXPECT_GE(mine, 0x00000001FFFFFFF0ull) << std::hex << mine;
    EXPECT_LT(mine, 0x0000000200000000ull) << std::hex << mine << ": the value this thread latched";
    EXPECT_GT(other, 0x200000000ull) << std::hex << other;
}

TEST_F(MacTest, VersionStatusAndFrameCounts) {
    for (uint32_t base : kIf) EXPECT_EQ(chip_read32(base), 0x04020000u);
    sim::chip::mac_version_set(0x04010000);
    EXPECT_EQ(chip_read32(kIf[1]), 0x04010000u);
    chip_write32(kIf[1], 0x05000000);
    EXPECT_EQ(chip_read32(kIf[1]), 0x04010000u) << "read-only";

    // Status: bit 6 follows control bit 12, the queue lock bits read 0, the rest is storage.
    chip_write32(kIf[0] + 0x008, 0xFFFFFFFF);
    chip_write32(kIf[0] + 0x004, 1u << 12);
    EXPECT_EQ(chip_read32(kIf[0] + 0x008), 0xFFFFF07Fu);
    chip_write32(kIf[0] + 0x004, 0);
    EXPECT_EQ(chip_read32(kIf[0] + 0x008), 0xFFFFF03Fu);

    // 16-bit counts wrap on their own; 0x870 and 0x08C count on.
    chip_write32(kIf[1] + 0x024, 0xFFFF0000u | 0xFFFE);
    sim::chip::mac_count(1, sim::chip::MacCount::sent, 5);
    sim::chip::mac_count(1, sim::chip::MacCount::received, 2);
    EXPECT_EQ(chip_read32(kIf[1] + 0x024), 0x00010003u);
    chip_write32(kIf[1] + 0x870, 7);
    sim::chip::mac_count(1, sim::chip::MacCount::crc_ok);
    sim::chip::mac_count(1, sim::chip::MacCount::fcs_fail, 3);
    EXPECT_EQ(chip_read32(kIf[1] + 0x870), 8u);
    EXPECT_EQ(chip_read32(kIf[1] + 0x08C), 3u);
    EXPECT_EQ(chip_read32(kIf[0] + 0x08C), 0u) << "the other MAC counts apart";
}

// Slots mapped as the driver maps them read the MACs' totals for the ids the models keep.
TEST_F(MacTest, StatisticsUnitSlotsReadTheMacsCounts) {
    constexpr uint32_t kCommand = 0x41015014, kSelection = 0x41015018, kData = 0x4101501C;
    const uint8_t map[8] = {2, 3, 0, 9, 10, 7, 66, 67};
    auto slot_bits = [&](unsigned i) { return (i | uint32_t(map[i] >> 6) << 4) << 21; };
    for (unsigned i = 0; i < 8; ++i) {
        chip_write32(kSelection, map[i] & 0x3F);
        chip_write32(kCommand, 0x80000000u | slot_bits(i));
    }
    chip_write32(kCommand, 0x08000000);
    using sim::chip::MacCount;
    uint32_t base[8];
    auto read_all = [&](uint32_t* out) {
        for (unsigned i = 0; i < 8; ++i) {
            chip_write32(kCommand, 0x69000000u | slot_bits(i));
            chip_write32(kCommand, 0x69000000u | slot_bits(i));
            out[i] = chip_read32(kData);
        }
    };
    read_all(base);
    sim::chip::mac_count(0, MacCount::ttl_discard, 4);
    sim::chip::mac_count(0, MacCount::sent, 3);
    sim::chip::mac_count(1, MacCount::ttl_discard, 2);
    sim::chip::mac_count(1, MacCount::sent, 1);
    uint32_t now[8];
    read_all(now);
    const uint32_t moved[8] = {4, 0, 3, 2, 0, 1, 0, 0};
    for (unsigned i = 0; i < 8; ++i) EXPECT_EQ(now[i] - base[i], moved[i]) << "slot " << i;
}

TEST_F(MacTest, MillisecondCounterRunsOnTheClockInFifteenBits) {
    uint32_t a = chip_read32(0x41015138);
    uint64_t n0 = sim::clock::now_ns();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    uint32_t b = chip_read32(0x41015138);
    uint64_t n1 = sim::clock::now_ns();
    EXPECT_EQ(a & ~0x7FFFu, 0u);
    EXPECT_GE((b - a) & 0x7FFF, 29u);
    EXPECT_LE((b - a) & 0x7FFF, (n1 - n0) / 1000000 + 2);
}


// A cause raised on one thread while a handler clears it on another leaves the line where the
// status stands: up exactly while an unmasked cause is pending (a stale level left up would make
// the handler run again and again with nothing to clear). Each round starts the raise and the
// clear together, then compares.
TEST_F(MacTest, InterruptLineFollowsTheStatusUnderConcurrentRaiseAndClear) {
    constexpr uint32_t kStatus = 0x580, kMask = 0x584, kError = 1u << 6;
    constexpr unsigned kLine = 30;   // MAC 0's VIC line
    constexpr int kRounds = 50000;
    chip_write32(kIf[0] + kMask, ~kError);
    std::atomic<int> go{-1}, done{-1};
    std::thread raiser([&] {
        for (int r = 0; r < kRounds; ++r) {
            while (go.load(std::memory_order_acquire) < r) std::this_thread::yield();
            sim::mac::inject_error(0, 1);
            done.store(r, std::memory_order_release);
        }
    });
    int stale = 0;
    for (int r = 0; r < kRounds; ++r) {
        go.store(r, std::memory_order_release);
        chip_write32(kIf[0] + kStatus, kError);
        while (done.load(std::memory_order_acquire) < r) std::this_thread::yield();
        const bool pending = (chip_read32(kIf[0] + kStatus) & ~chip_read32(kIf[0] + kMask)) != 0;
        const bool up = (sim::chip::intc_pending(sim::chip::Intc::Vic) >> kLine) & 1;
        if (up != pending) ++stale;
    }
    raiser.join();
    EXPECT_EQ(stale, 0) << "rounds whose line did not follow the status, of " << kRounds;
    chip_write32(kIf[0] + kStatus, 0xFFFFFFFF);
    chip_write32(kIf[0] + kMask, 0xFFFFFFFF);
}

}  // namespace

// A suspend asked for while a frame is on the air is reported once that frame is complete (its
// status written): the driver then moves the queues to the next channel's, and a frame still
// pending there would go out a second time in that channel's next slot.
TEST_F(MacTest, ASuspendIsReportedOnceTheFrameOnTheAirIsComplete) {
    constexpr uint32_t kControl = 0x004, kStatus = 0x008, kQueue0 = 0x13C, kIntStatus = 0x580;
    constexpr uint32_t kEnable = 1, kSuspend = 1u << 12, kSuspended = 1u << 6, kSent = 2;
    constexpr uint32_t kHeader = 24, kBody = 1400;   // about 3.8 ms on the air at the lowest rate
    auto* w = static_cast<uint32_t*>(bus_arena_alloc(4096, 64));
    auto* frame = reinterpret_cast<uint8_t*>(w + 64);
    std::memset(w, 0, 4096);
    frame[0] = 0x08;                      // a data frame
    std::memset(frame + 4, 0xFF, 6);      // to everyone
    w[0] = 1u << 29 | (kHeader + kBody + 4);   // pending, rate code 0
    w[4] = kHeader << 20 | kBody << 8;         // the body follows the header
    w[24] = bus_addr(frame);
    w[25] = kHeader << 16 | 2u << 8;
    std::atomic<bool> radiated{false};
    sim::mac::radiated_watch([&](unsigned, const sim::mac::Frame&) { radiated = true; });
    chip_write32(kIf[0] + kControl, kEnable);
    chip_write32(kIf[0] + kQueue0, bus_addr(w));
    ASSERT_TRUE(sim_chip_test::wait_until([&] { return radiated.load(); }));
    chip_write32(kIf[0] + kControl, kEnable | kSuspend);
    EXPECT_TRUE(sim_chip_test::wait_until([&] { return (chip_read32(kIf[0] + kStatus) & kSuspended) != 0; }));
    EXPECT_EQ(std::atomic_ref<uint32_t>(w[0]).load() >> 29, kSent) << "suspended with the frame still pending";
    sim::mac::radiated_watch(nullptr);
    chip_write32(kIf[0] + kControl, 0);
    chip_write32(kIf[0] + kQueue0, 0);
    chip_write32(kIf[0] + kIntStatus, 0xFFFFFFFF);
}
