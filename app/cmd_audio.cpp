/*
 * Fills one static buffer with a computed tone and another with zeros, then hands them to the I2S
 * DMA in three left and right pairings. The starts share one request structure, and the command
 * paces them by sleeping.
 */
#include "app/cmd_audio.h"

#include <cmath>
#include <cstring>

#include "tarvel/i2s/i2s.h"
#include "tarvel/libc/fw_libc.h"
#include "tarvel/platform/vltr_rc.h"
#include "tx_api.h"

namespace {

constexpr size_t kBufferSize = 65536;
// Microseconds divided by the microseconds of a tick: a 500 us tick would give 10000.
constexpr ULONG kFiveSeconds = 5 * 1000000 / TX_TICK_US;

alignas(32) uint8_t tone[kBufferSize];
alignas(32) uint8_t silence[kBufferSize];
i2s_dma_playback_t playback;
TX_SEMAPHORE sema_audio;

void playback_done(i2s_dma_playback_t*) { tx_semaphore_put(&sema_audio); }

vltr_rc_t play(void* left, void* right) {
    // Clearing the structure first keeps fields of the previous start out of the new one.
    playback = i2s_dma_playback_t{};
    playback.left_sample_buffer_ptr = left;
    playback.right_sample_buffer_ptr = right;
    playback.sample_buffer_size = kBufferSize;
    playback.completion_handler = playback_done;
    return i2s_dma_playback_start(&playback);
}

}  // namespace

uint8_t audio_tone_sample(unsigned i) {
    const double v = 500 * std::sin(i / 20000.0 * 3.14 * 0.5);
    // The step through int matters for negative values: -100 becomes 156.
    return uint8_t(int(127 * std::sin(2 * 3.14 * v)) & 0xFF);
}

int cmd_audio_test(cli_instance_t*, const char*, char**, int) {
    // Must exist before the first start, because playback_done puts to it.
    tx_semaphore_create(&sema_audio, const_cast<CHAR*>("sema_audio"), 0);
    for (unsigned i = 0; i < kBufferSize; ++i) tone[i] = audio_tone_sample(i);
    std::memset(silence, 0, sizeof silence);
    fw::printf("play on the left channel\n");
    const vltr_rc_t first = play(tone, silence);
    if (first != VLTR_OK) {
        fw::printf("i2s_dma_playback_start: %s\n", vltr_rc_to_str(first));
        fw::abort();
    }
    tx_thread_sleep(kFiveSeconds);
    fw::printf("play on the right channel\n");
    play(silence, tone);
    tx_thread_sleep(kFiveSeconds);
    fw::printf("play on both channels\n");
    play(tone, tone);
    tx_semaphore_delete(&sema_audio);
    fw::printf("audio test exit\n");
    return int(first);
}
