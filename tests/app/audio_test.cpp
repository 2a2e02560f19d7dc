// The audio test tone through the I2S and DMA models: three phases (left, right, both) and the
// first start's code.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "app/cmd_audio.h"
#include "sim_chip.h"
#include "sim_i2s.h"
#include "tarvel/cpu/reset.h"
#include "tarvel/dma/hdmac.h"
#include "tarvel/i2s/i2s.h"
#include "tarvel/irq/irq.h"
#include "tx_api.h"

namespace {

// Starts the audio test command on the simulated I2S and DMA, then collects both channels' samples
// and compares them with the expected tone. Each channel must deliver exactly three blocks of
// 65536 samples: tone or silence for the first two, alternating between the channels, and the tone
// on both for the third.
TEST(AudioTest, PlaysTheToneLeftThenRightThenOnBoth) {
    sim::chip::install_models();
    tarvel_vic_init();
    arm_low_level_init();
    ASSERT_EQ(hdmac_init(), VLTR_OK);
    ASSERT_EQ(hdmac_sw_init(), VLTR_OK);
    i2s_driver_config_t config{6, 7, GPIO_NUM_NONE};
    ASSERT_EQ(i2s_driver_init(&config), VLTR_OK);
    EXPECT_EQ(cmd_audio_test(nullptr, "audio", nullptr, 0), 0);

    std::vector<uint8_t> tone(65536), silence(65536, 0);
    for (unsigned i = 0; i < tone.size(); ++i) tone[i] = audio_tone_sample(i);
    EXPECT_EQ(tone[0], 0);
    EXPECT_NE(std::count(tone.begin(), tone.end(), 0), long(tone.size()));   // not silent
    std::vector<uint8_t> left, right;
    // Stops when both channels are complete, or after 20000 rounds so that a stalled transfer
    // fails the size checks instead of hanging.
    for (int i = 0; i < 20000 && (left.size() < 3 * tone.size() || right.size() < 3 * tone.size()); ++i) {
        auto l = sim::chip::i2s_take_samples(true), r = sim::chip::i2s_take_samples(false);
        left.insert(left.end(), l.begin(), l.end());
        right.insert(right.end(), r.begin(), r.end());
        tx_thread_sleep(2);
    }
    ASSERT_EQ(left.size(), 3 * tone.size());
    ASSERT_EQ(right.size(), 3 * tone.size());
    auto phase = [](const std::vector<uint8_t>& v, int n) {
        // Phase 1, for example, covers samples 65536 to 131071.
        return std::vector<uint8_t>(v.begin() + n * 65536, v.begin() + (n + 1) * 65536);
    };
    EXPECT_TRUE(phase(left, 0) == tone && phase(right, 0) == silence);
    EXPECT_TRUE(phase(left, 1) == silence && phase(right, 1) == tone);
    EXPECT_TRUE(phase(left, 2) == tone && phase(right, 2) == tone);
}

}  // namespace
