// The flash translation layer over a NOR flash in memory that is cut at every step of a run of
// writes (a word programmed, a piece of an erase): started again on what the cut left, the
// layer shows every sector as it was before its write or after it, the writes in the order
// given, every acknowledged write whole, also when the start that finishes a pending write is
// cut in its turn; and it goes on writing from there. The host's reader of the flash volume
// (scripts/flash-volume) makes the same volume of what a cut left, and its settle leaves the
// flash with nothing pending.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fat_test_support.h"
#include "sim/fs/flash_layer.h"

namespace {

using sim::fs::FlashLayer;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kBlock = 4096, kBlocks = 8, kSector = 512;
constexpr uint32_t kSpb = kBlock / kSector;
constexpr long kToolEvery = 601;     // cut points that the host's reader judges too
constexpr long kRecoveryEvery = 13;  // cut points whose recovery is cut too, every kRecoveryStep
constexpr long kRecoveryStep = 97;

// Memory that behaves as NOR flash, cut after `budget` steps: from then on nothing more
// changes and every call fails, as when the power goes.
class CutFlash final : public sim::fs::NorMedium {
public:
    CutFlash(Bytes& mem, long budget) : mem_(mem), budget_(budget) {}
    uint32_t block_size() const override { return kBlock; }
    uint32_t blocks() const override { return kBlocks; }
    int read(uint32_t addr, uint32_t len, uint8_t* buf) override {
        if (cut_) return -EIO;
        std::memcpy(buf, mem_.data() + addr, len);
        return 0;
    }
    int program(uint32_t addr, uint32_t len, const uint8_t* data) override {
        for (uint32_t i = 0; i < len; i += 2) {
            if (!step()) return -EIO;
            for (uint32_t k = i; k < std::min(len, i + 2); ++k) mem_[addr + k] &= data[k];
        }
        return 0;
    }
    int erase(uint32_t block) override {
        for (uint32_t at = 0; at < kBlock; at += kSector) {
            if (!step()) return -EIO;
            std::memset(mem_.data() + block * kBlock + at, 0xFF, kSector);
        }
        return 0;
    }
    long steps() const { return steps_; }

private:
    bool step() {
        if (budget_ >= 0 && steps_ >= budget_) cut_ = true;
        if (cut_) return false;
        ++steps_;
        return true;
    }
    Bytes& mem_;
    long budget_;
    long steps_ = 0;
    bool cut_ = false;
};

struct Write {
    uint32_t lba, count;
    uint8_t fill;
};

Bytes sector_data(uint32_t lba, uint8_t fill) {
    Bytes d(kSector);
    for (uint32_t i = 0; i < kSector; ++i) d[i] = uint8_t(fill ^ (i * 7 + lba));
    return d;
}

// The volume the host's reader makes of the flash, and the flash once the reader has finished
// what was pending in place (settle).
struct ToolView {
    Bytes image, settled;
};
ToolView tool_view_of(const Bytes& mem) {
    fat_test::StateDir dir;
    const std::string flash = dir.path() + "/nor.bin";
    fat_test::write_host_file(flash, std::string(mem.begin(), mem.end()));
    const std::string layout = " --offset 0 --block-size " + std::to_string(kBlock) + " --blocks " + std::to_string(kBlocks);
    for (const std::string& args : {" image " + flash + " " + dir.path() + "/b.img", " settle " + flash}) {
        const fat_test::Shell r = fat_test::run(std::string(FLASH_VOLUME_TOOL) + layout + args);
        EXPECT_EQ(r.code, 0) << args << ": " << r.out;
    }
    const std::string img = fat_test::read_host_file(dir.path() + "/b.img"), settled = fat_test::read_host_file(flash);
    return {Bytes(img.begin(), img.end()), Bytes(settled.begin(), settled.end())};
}

// The volume's sectors as a fresh layer over the memory shows them.
Bytes image_of(Bytes& mem) {
    CutFlash flash(mem, -1);
    FlashLayer layer(flash);
    EXPECT_TRUE(layer.start());
    Bytes img(layer.sectors() * kSector);
    EXPECT_EQ(layer.read(0, uint32_t(layer.sectors()), img.data()), 0);
    return img;
}

class FlashLayerCuts : public ::testing::Test {
protected:
    // Runs the writes on a copy of `start` cut after `budget` steps; the writes it finished.
    size_t run(Bytes& mem, long budget, const std::vector<Write>& writes, long* steps = nullptr) {
        CutFlash flash(mem, budget);
        FlashLayer layer(flash);
        size_t done = 0;
        if (layer.start()) {
            for (const Write& w : writes) {
                Bytes buf;
                for (uint32_t s = 0; s < w.count; ++s) {
                    Bytes d = sector_data(w.lba + s, w.fill);
                    buf.insert(buf.end(), d.begin(), d.end());
                }
                if (layer.write(w.lba, w.count, buf.data()) != 0) break;
                ++done;
            }
        }
        if (steps) *steps = flash.steps();
        return done;
    }

    // Every cut point of the writes over `start`: the volume after the cut is the one that the
    // first m sector writes make, for an m that covers every write acknowledged.
    void every_cut(const Bytes& start, const std::vector<Write>& writes) {
        Bytes base = start;
        const Bytes before = image_of(base);
        std::vector<Bytes> states{before};   // after each sector write
        std::vector<size_t> acked_at{0};     // sector writes within the first k writes
        for (const Write& w : writes) {
            for (uint32_t s = 0; s < w.count; ++s) {
                Bytes next = states.back();
                Bytes d = sector_data(w.lba + s, w.fill);
                std::copy(d.begin(), d.end(), next.begin() + (w.lba + s) * kSector);
                states.push_back(next);
            }
            acked_at.push_back(states.size() - 1);
        }
        Bytes mem = start;
        long total = 0;
        ASSERT_EQ(run(mem, -1, writes, &total), writes.size());
        ASSERT_EQ(image_of(mem), states.back());
        for (long budget = 0; budget <= total; ++budget) {
            SCOPED_TRACE("cut after step " + std::to_string(budget) + " of " + std::to_string(total));
            mem = start;
            const size_t acked = run(mem, budget, writes);
            const Bytes cut = mem;
            const Bytes got = image_of(mem);
            if (budget % kToolEvery == 0) {
                ToolView host = tool_view_of(cut);
                ASSERT_EQ(host.image, got) << "the host reads another volume";
                ASSERT_TRUE(std::equal(got.begin(), got.end(), host.settled.begin())) << "settle leaves it in place";
                CutFlash settled(host.settled, -1);
                FlashLayer layer(settled);
                ASSERT_TRUE(layer.start());
                ASSERT_EQ(settled.steps(), 0) << "settle leaves nothing pending for the unit's start";
            }
            auto whole = [&](const Bytes& image) {
                ASSERT_NE(std::find(states.begin(), states.end(), image), states.end())
                    << "a sector neither old nor new, or writes out of order";
                ASSERT_NE(std::find(states.begin() + long(acked_at[acked]), states.end(), image), states.end())
                    << "an acknowledged write lost";
            };
            whole(got);
            for (long again = 0; budget % kRecoveryEvery == 0; again += kRecoveryStep) {
                Bytes twice = cut;
                CutFlash flash(twice, again);
                FlashLayer(flash).start();
                if (flash.steps() < again) break;   // the start ran to its end
                SCOPED_TRACE("its start cut after step " + std::to_string(again));
                whole(image_of(twice));
            }
            // The journal goes on from where the cut left it.
            const Write more{0, 1, 0x3C};
            ASSERT_EQ(run(mem, -1, {more}), 1u);
            Bytes expect = got;
            Bytes d = sector_data(0, more.fill);
            std::copy(d.begin(), d.end(), expect.begin());
            ASSERT_EQ(image_of(mem), expect);
        }
    }
};

// Erased sectors programmed in place, a block rewritten through the spare, a write across two
// blocks, a write that changes nothing.
TEST_F(FlashLayerCuts, WritesInPlaceAndRewrites) {
    Bytes erased(kBlock * kBlocks, 0xFF);
    every_cut(erased, {{0, 3, 0x11}, {1, 1, 0x22}, {6, 4, 0x33}, {1, 1, 0x22}, {2, 7, 0x44}});
}

// A journal block fills up during the writes and the other one takes over.
TEST_F(FlashLayerCuts, TheJournalHandsOver) {
    Bytes mem(kBlock * kBlocks, 0xFF);
    std::vector<Write> fill;
    for (uint32_t i = 0; i < kBlock / 32 - 2; ++i) fill.push_back({(i % 30) + 8, 1, uint8_t(i)});
    ASSERT_EQ(run(mem, -1, fill), fill.size());
    every_cut(mem, {{0, 1, 0x55}, {0, 1, 0x66}, {20, 2, 0x77}, {0, 1, 0x88}});
}

// What the host's tools see: the volume's sectors stand in order at the flash's start.
TEST(FlashLayer, SectorsStandInOrderAtTheStart) {
    Bytes mem(kBlock * kBlocks, 0xFF);
    CutFlash flash(mem, -1);
    FlashLayer layer(flash);
    ASSERT_TRUE(layer.start());
    EXPECT_EQ(layer.sectors(), uint64_t(kBlocks - FlashLayer::kOwnBlocks) * kSpb);
    Bytes d = sector_data(13, 9);
    ASSERT_EQ(layer.write(13, 1, d.data()), 0);
    d = sector_data(13, 10);
    ASSERT_EQ(layer.write(13, 1, d.data()), 0);   // a rewrite
    EXPECT_TRUE(std::equal(d.begin(), d.end(), mem.begin() + 13 * kSector));
    EXPECT_EQ(layer.write(uint32_t(layer.sectors()), 1, d.data()), -EIO);
}

}  // namespace
