// RX out-of-band measurements: a collection's end (at once for 0 samples, by its time limit with
// no traffic), the busy refusal, and the statistics of samples handed to the hook.
#include <gtest/gtest.h>

#include <cmath>

#include "tarvel/wlan/wlan_rxoob.h"
#include "tx_api.h"

namespace wlan_rxoob_test {
namespace {

// The status once the collection has ended, waiting at most `ticks`.
rxoob_result ended(ULONG ticks = 20000) {
    rxoob_result r{};
    for (ULONG waited = 0; waited < ticks; waited += 20) {
        EXPECT_EQ(rxoob_poll(0, &r), VLTR_OK);
        if (r.status != RXOOB_STATUS_ACTIVE) return r;
        tx_thread_sleep(20);
    }
    return r;
}

TEST(Rxoob, ZeroSamplesAreReadyAtOnceTenWithoutTrafficTimeOut) {
    EXPECT_EQ(rxoob_start(2, 1, 1), VLTR_ERR_INVALID_ARG);
    EXPECT_EQ(rxoob_start(0, 101, 1), VLTR_ERR_INVALID_ARG);
    EXPECT_EQ(rxoob_poll(0, nullptr), VLTR_ERR_INVALID_ARG);

    ASSERT_EQ(rxoob_start(0, 0, 1), VLTR_OK);
    rxoob_result r = ended();
    EXPECT_EQ(r.status, RXOOB_STATUS_READY);
    EXPECT_EQ(r.rssi.s0, 0.0);
    EXPECT_EQ(r.evm.s0, 0.0);

    const ULONG start = tx_time_get();
    ASSERT_EQ(rxoob_start(1, 10, 1), VLTR_OK);
    EXPECT_EQ(rxoob_start(0, 1, 1), VLTR_ERR_NOT_READY);   // one collection at a time
    EXPECT_TRUE(rxoob_is_evm_enabled());
    r = ended();
    EXPECT_EQ(r.status, RXOOB_STATUS_TIMEOUT);
    EXPECT_GE(tx_time_get() - start, 2000u);   // the 1 s limit, in 500 us ticks
    EXPECT_FALSE(rxoob_is_evm_enabled());
}

TEST(Rxoob, SamplesBecomeMilliwattsAndEvm) {
    ASSERT_EQ(rxoob_start(0, 2, 5), VLTR_OK);
    // -80 dBm; EVM (512 / 256) / (2 x 4) = 0.25.
    const rxoob_info_t sample{1, -640, 512, (2u << 20) | 4u};
    rxoob_cb_handler(&sample, nullptr);
    // A zero bin product gives no EVM point, but its power counts.
    const rxoob_info_t no_bins{1, -640, 512, 0};
    rxoob_cb_handler(&no_bins, nullptr);
    rxoob_cb_handler(&sample, nullptr);   // past the two wanted: ignored
    const rxoob_result r = ended();
    ASSERT_EQ(r.status, RXOOB_STATUS_READY);
    EXPECT_EQ(r.rssi.s0, 2.0);
    EXPECT_NEAR(r.rssi.s1, 2e-8, 1e-15);
    EXPECT_NEAR(r.rssi.min, 1e-8, 1e-15);
    EXPECT_EQ(r.evm.s0, 1.0);
    EXPECT_DOUBLE_EQ(r.evm.s1, 0.25);
    EXPECT_DOUBLE_EQ(r.evm.s2, 0.0625);
}

}  // namespace
}  // namespace wlan_rxoob_test
