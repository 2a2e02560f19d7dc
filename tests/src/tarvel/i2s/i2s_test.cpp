// I2S playback over the I2S and DMA models: a playback to its end with the mute line, a
// playback interrupted by the next, a failed DMA channel, the refusals.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "chip_bus.h"
#include "sim_chip.h"
#include "sim_dma.h"
#include "sim_i2s.h"
#include "tarvel/base/cpu.h"
#include "tarvel/cpu/reset.h"
#include "tarvel/i2s/i2s.h"
#include "tx_api.h"

namespace {

// Plays buffers through the I2S driver and compares what the model received with what was put in
// memory. DMA and driver are set up once for the suite, DMA first. A test fills a pair of buffers,
// starts a playback and waits in ends(); the completion handler notes the final status and puts
// the semaphore that ends the wait. Holding the I2S model keeps a playback in progress, so its
// state can be read or a second one started on top of it.
constexpr gpio_num_t kMutePin = 20;
constexpr hdmac_channel_id_t kLeft = 6, kRight = 7;

TX_SEMAPHORE ended;
std::vector<i2s_playback_status_t> endings;  // status seen by each completion, in order

// The status is noted before the put, so a test woken by the semaphore finds it in `endings`.
void on_end(i2s_dma_playback_t* p) {
    endings.push_back(i2s_playback_status_t(p->playback_status));
    tx_semaphore_put(&ended);
}

struct Pair {
    uint8_t* left;
    uint8_t* right;
};

// Fills 32 bytes beyond `size` with the same pattern, so an overrun would show as extra samples.
// Left steps by 1 and right by 2 (seed 0x10 gives 10, 11, 12 and 11, 13, 15 in hex), so swapped
// channels show too.
Pair buffers(size_t size, uint8_t seed) {
    Pair p{static_cast<uint8_t*>(bus_arena_alloc(size + 32, 32)),
           static_cast<uint8_t*>(bus_arena_alloc(size + 32, 32))};
    for (size_t i = 0; i < size + 32; ++i) {
        p.left[i] = uint8_t(seed + i);
        p.right[i] = uint8_t(seed + 2 * i + 1);
    }
    return p;
}

// The driver works on the caller's structure and reports in its playback_status, so the result
// must stay in place until the playback has ended.
i2s_dma_playback_t playback(const Pair& b, size_t size) {
    i2s_dma_playback_t p{};
    p.left_sample_buffer_ptr = b.left;
    p.right_sample_buffer_ptr = b.right;
    p.sample_buffer_size = size;
    p.completion_handler = on_end;
    return p;
}

struct I2sTest : ::testing::Test {
    static void SetUpTestSuite() {
        sim::chip::install_models();
        tarvel_vic_init();
        arm_low_level_init();
        ASSERT_EQ(tx_semaphore_create(&ended, "i2s ended", 0), TX_SUCCESS);
        ASSERT_EQ(hdmac_init(), VLTR_OK);
        ASSERT_EQ(hdmac_sw_init(), VLTR_OK);
        // Each of these has one channel number out of range, 8, next to a valid one. They are
        // tried before the good configuration, which must still be accepted after the refusals.
        i2s_driver_config_t bad_right{kLeft, 8, GPIO_NUM_NONE}, bad_left{8, kRight, GPIO_NUM_NONE};
        ASSERT_EQ(i2s_driver_init(nullptr), VLTR_ERR_INVALID_ARG);
        ASSERT_EQ(i2s_driver_init(&bad_right), VLTR_ERR_INVALID_ARG);
        ASSERT_EQ(i2s_driver_init(&bad_left), VLTR_ERR_INVALID_ARG);
        i2s_driver_config_t config{kLeft, kRight, kMutePin};
        ASSERT_EQ(i2s_driver_init(&config), VLTR_OK);
    }
    void SetUp() override {
        endings.clear();
        // The results are dropped: this empties the left, then the right channel of samples from
        // an earlier test.
        sim::chip::i2s_take_samples(true);
        sim::chip::i2s_take_samples(false);
    }
    // Each success uses up one completion, so two playbacks need two calls. The limit of 2000
    // ticks turns a lost completion into a failure instead of a hang.
    static bool ends() { return tx_semaphore_get(&ended, 2000) == TX_SUCCESS; }
};

}  // namespace

TEST_F(I2sTest, InitSetsUpTheTransmitterAndMutes) {
    EXPECT_EQ(chip_read32(0x41038000), 0x0007DC09u);
    EXPECT_EQ(chip_read32(0x41038008), 0x0000FC1Du);
    EXPECT_TRUE(sim::chip::gpio_level(kMutePin));
}

TEST_F(I2sTest, PlaybackMovesBothWholeBuffersAndNoByteBeyond) {
    Pair b = buffers(64, 0x10);
    i2s_dma_playback_t p = playback(b, 64);
    // Held before the start, or the playback could be over before the checks below look at it.
    sim::chip::i2s_hold(true);
    ASSERT_EQ(i2s_dma_playback_start(&p), VLTR_OK);
    EXPECT_EQ(p.playback_status, I2S_PLAYBACK_IN_PROGRESS);
    // 64 bytes make 16 transfers, and the low 16 bits read one less.
    EXPECT_EQ(chip_read32(0x4100A010 + 0x10 * kLeft) & 0xFFFF, 15u) << "16 transfers of four bytes";
    EXPECT_FALSE(sim::chip::gpio_level(kMutePin)) << "unmuted while playing";
    sim::chip::i2s_hold(false);
    ASSERT_TRUE(ends());
    tx_thread_sleep(2);  // the right channel may end just after the left
    // One entry only: the two channels together give a single completion.
    EXPECT_EQ(endings, std::vector<i2s_playback_status_t>{I2S_PLAYBACK_COMPLETE});
    EXPECT_TRUE(sim::chip::gpio_level(kMutePin)) << "muted after the playback";
    EXPECT_EQ(sim::chip::i2s_take_samples(true), std::vector<uint8_t>(b.left, b.left + 64));
    EXPECT_EQ(sim::chip::i2s_take_samples(false), std::vector<uint8_t>(b.right, b.right + 64));
}

TEST_F(I2sTest, NewPlaybackInterruptsTheOneInProgressFirst) {
    // With the model held, the first playback cannot finish by itself, so only the second start
    // can end it.
    Pair a = buffers(4096, 1), b = buffers(64, 2);
    i2s_dma_playback_t first = playback(a, 4096), second = playback(b, 64);
    sim::chip::i2s_hold(true);
    ASSERT_EQ(i2s_dma_playback_start(&first), VLTR_OK);
    ASSERT_EQ(i2s_dma_playback_start(&second), VLTR_OK);
    EXPECT_EQ(first.playback_status, I2S_PLAYBACK_INTERRUPTED);
    // No wait comes before this check: the first playback's completion has run by the time the
    // second start returns.
    ASSERT_EQ(endings.size(), 1u) << "the first ended before the second started";
    sim::chip::i2s_hold(false);
    // Takes the put left by the interrupted playback; the next call waits for the second one.
    ASSERT_TRUE(ends());
    ASSERT_TRUE(ends());
    EXPECT_EQ(second.playback_status, I2S_PLAYBACK_COMPLETE);
    EXPECT_EQ(sim::chip::i2s_take_samples(true), std::vector<uint8_t>(b.left, b.left + 64));
}

TEST_F(I2sTest, FailedLeftChannelFailsThePlayback) {
    Pair b = buffers(64, 3);
    i2s_dma_playback_t p = playback(b, 64);
    // The fault is set before the start and on the left channel alone. The start still succeeds,
    // and the error arrives through the completion handler.
    sim::chip::hdmac_fail_next(kLeft, HDMAC_SS_SA_ERROR);
    ASSERT_EQ(i2s_dma_playback_start(&p), VLTR_OK);
    ASSERT_TRUE(ends());
    EXPECT_EQ(p.playback_status, I2S_PLAYBACK_FAILED);
    EXPECT_TRUE(sim::chip::gpio_level(kMutePin));
}

TEST_F(I2sTest, RequestsAreChecked) {
    Pair b = buffers(64, 4);
    struct {
        const char* what;
        i2s_dma_playback_t p;
        vltr_rc_t rc;
    } cases[] = {
        {"65,536 transfers", playback(b, 262144), VLTR_ERR_INVALID_ARG},
        {"size 48", playback(b, 48), VLTR_ERR_NOT_ALIGNED},
        {"size 0", playback(b, 0), VLTR_ERR_INVALID_ARG},
        {"left misaligned", playback(Pair{b.left + 16, b.right}, 32), VLTR_ERR_NOT_ALIGNED},
        {"right missing", playback(Pair{b.left, nullptr}, 32), VLTR_ERR_INVALID_ARG},
    };
    // 262144 / 4 is 65,536 transfers, one too many; 48 is no multiple of 32, and left + 16 breaks
    // the 32-byte alignment. Size 0 counts as a bad argument, not as an alignment fault.
    for (auto& c : cases) EXPECT_EQ(i2s_dma_playback_start(&c.p), c.rc) << c.what;
    EXPECT_EQ(i2s_dma_playback_start(nullptr), VLTR_ERR_INVALID_ARG);
    // A refused request is reported by its return code alone, without a call of the completion
    // handler.
    EXPECT_TRUE(endings.empty());
}
