// DMA controller: reservation, one transfer to its stop interrupt, address errors, a stopped
// controller, argument checks.

#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "chip_bus.h"
#include "sim_chip.h"
#include "tarvel/cpu/reset.h"
#include "tarvel/irq/irq.h"
#include "sim_dma.h"
#include "tarvel/dma/hdmac.h"
#include "tx_api.h"

namespace {

// Carries one count for each stop callback. The tests take that count before they read last_status
// or last_channel.
TX_SEMAPHORE done;
volatile hdmac_stop_status last_status;
volatile int last_channel;

// Stores the results before the semaphore is put, so a test woken by it sees the values of this
// stop.
void on_stop(hdmac_channel_id_t channel, hdmac_stop_status status) {
    last_channel = channel;
    last_status = status;
    tx_semaphore_put(&done);
}

// A software-triggered memory-to-memory copy of `items` 32-bit words.
channel_config copy_config(const void* src, void* dst, uint32_t items) {
    channel_config c{};
    c.hdmac_enable_mode = HDMAC_MODE_ENABLE;
    c.hdmac_software_trigger = HDMAC_MODE_ENABLE;
    c.hdmac_beat_type = HDMAC_BEAT_NORMAL;
    // The count field holds one less than the number of items, so 15 items are written as 14. Pass
    // at least 1, since 0 would wrap around.
    c.hdmac_transfer_count = items - 1;
    c.hdmac_transfer_width = HDMAC_TRANSFER_WIDTH_32_BITS;
    c.hdmac_transfer_mode = HDMAC_TRANSFER_MODE_BLOCK;
    c.hdmac_completion_interrupt = HDMAC_MODE_ENABLE;
    c.hdmac_error_interrupt = HDMAC_MODE_ENABLE;
    // A null source becomes bus address 0, which the address error test uses to provoke a source
    // error.
    c.hdmac_src_address = src ? bus_addr(src) : 0;
    c.hdmac_dst_address = bus_addr(dst);
    return c;
}

struct HdmacTest : ::testing::Test {
    // Runs once for the whole suite, so the tests share the controller and the semaphore. The chip
    // models go in before any driver call. Channels 0 to 2 are reserved here for the transfer
    // tests; channel 3 is left out because the reservation test expects to find it free.
    static void SetUpTestSuite() {
        sim::chip::install_models();
        tarvel_vic_init();
        arm_low_level_init();
        ASSERT_EQ(tx_semaphore_create(&done, "dma done", 0), TX_SUCCESS);
        ASSERT_EQ(hdmac_init(), VLTR_OK);
        ASSERT_EQ(hdmac_sw_init(), VLTR_OK);
        for (hdmac_channel_id_t c : {0, 1, 2}) ASSERT_EQ(hdmac_get_channel(c), HDMAC_CHANNEL_FREE);
    }

    // Waits for the stop callback; false when none came within `ticks`.
    static bool stopped(ULONG ticks = 2000) { return tx_semaphore_get(&done, ticks) == TX_SUCCESS; }

    static uint32_t* buffer(size_t words) {
        return static_cast<uint32_t*>(bus_arena_alloc(words * 4, 32));
    }
};

}  // namespace

TEST_F(HdmacTest, ReservingAChannelTwiceReportsItInUse) {
    EXPECT_EQ(hdmac_get_channel(3), HDMAC_CHANNEL_FREE);
    EXPECT_EQ(hdmac_get_channel(3), HDMAC_CHANNEL_IN_USE);
}

TEST_F(HdmacTest, TransferMovesCountPlusOneItemsAndStopsNormally) {
    uint32_t* src = buffer(16);
    uint32_t* dst = buffer(16);
    // Every source word is nonzero and different, so a missing, misplaced or surplus item shows
    // against the zeroed destination.
    for (uint32_t i = 0; i < 16; ++i) src[i] = 0xA5000000u | i;
    std::memset(dst, 0, 64);
    // One item fewer than the buffers hold: words 0 to 14 must arrive, and dst[15] must keep its
    // zero.
    channel_config c = copy_config(src, dst, 15);
    ASSERT_EQ(hdmac_set_channel_configuration(&c, 1, on_stop), VLTR_OK);
    ASSERT_TRUE(stopped());
    EXPECT_EQ(last_channel, 1);
    EXPECT_EQ(last_status, HDMAC_SS_STOP);
    EXPECT_EQ(hdmac_get_errno(), HDMAC_SS_STOP);
    EXPECT_EQ(std::memcmp(src, dst, 15 * 4), 0);
    EXPECT_EQ(dst[15], 0u) << "one item beyond the count";
}

TEST_F(HdmacTest, AddressErrorsStopTheChannelWithTheirStatus) {
    uint32_t* dst = buffer(8);
    channel_config c = copy_config(nullptr, dst, 8);
    ASSERT_EQ(hdmac_set_channel_configuration(&c, 2, on_stop), VLTR_OK);
    ASSERT_TRUE(stopped());
    EXPECT_EQ(last_status, HDMAC_SS_SA_ERROR);
    EXPECT_EQ(hdmac_get_errno(), HDMAC_SS_SA_ERROR);

    // With the error interrupt off the channel stops silently.
    c.hdmac_error_interrupt = HDMAC_MODE_DISABLE;
    ASSERT_EQ(hdmac_set_channel_configuration(&c, 2, on_stop), VLTR_OK);
    // The wait above took the only count, so a callback from this second run would be the one
    // thing to end this wait early.
    EXPECT_FALSE(stopped(100));

    // Set before the channel is configured, because the software trigger starts the transfer with
    // the configuration.
    sim::chip::hdmac_fail_next(2, HDMAC_SS_DA_ERROR);
    // Rebuilding the configuration turns the error interrupt on again and gives a real source
    // address, so the status comes from the injected destination error.
    c = copy_config(dst, dst, 8);
    ASSERT_EQ(hdmac_set_channel_configuration(&c, 2, on_stop), VLTR_OK);
    ASSERT_TRUE(stopped());
    EXPECT_EQ(last_status, HDMAC_SS_DA_ERROR);
}

TEST_F(HdmacTest, DisabledControllerHoldsTransfersUntilEnabled) {
    uint32_t* src = buffer(4);
    uint32_t* dst = buffer(4);
    src[0] = 0x12345678;
    // The controller is turned off before the channel is configured; otherwise the transfer could
    // finish before the test sees it held.
    ASSERT_EQ(hdmac_set_mode(HDMAC_MODE_DISABLE), VLTR_OK);
    channel_config c = copy_config(src, dst, 4);
    ASSERT_EQ(hdmac_set_channel_configuration(&c, 0, on_stop), VLTR_OK);
    EXPECT_FALSE(stopped(100));
    // Enabling alone must release the waiting transfer, with no second configuration. It also
    // leaves the controller running for the tests that follow.
    ASSERT_EQ(hdmac_set_mode(HDMAC_MODE_ENABLE), VLTR_OK);
    ASSERT_TRUE(stopped());
    EXPECT_EQ(last_status, HDMAC_SS_STOP);
    EXPECT_EQ(dst[0], 0x12345678u);
}

TEST_F(HdmacTest, ArgumentFaultsAreRefused) {
    channel_config c{};
    EXPECT_EQ(hdmac_set_mode(2), VLTR_ERR_INVALID_ARG);
    // Channels run from 0 to 7, so 8 is the first number out of range. Here it is refused with an
    // error code, while reserving it is fatal.
    EXPECT_EQ(hdmac_set_channel_configuration(&c, 8, on_stop), VLTR_ERR_INVALID_ARG);
    EXPECT_EQ(hdmac_set_channel_configuration(nullptr, 0, on_stop), VLTR_ERR_INVALID_ARG);
    EXPECT_EQ(hdmac_set_channel_configuration(&c, 0, nullptr), VLTR_ERR_INVALID_ARG);
    EXPECT_EQ(hdmac_spi_tx(8, &c, 0, on_stop), VLTR_ERR_INVALID_ARG);
    EXPECT_EQ(hdmac_spi_rx(0, nullptr, 0, on_stop), VLTR_ERR_INVALID_ARG);
    EXPECT_EQ(hdmac_configure_spi_channel(0, 0, 4, HDMAC_TRANSFER_WIDTH_8_BITS, 0x41019008, 0x60000000, 2,
                                          on_stop),
              VLTR_ERR_INVALID_ARG);
}

TEST_F(HdmacTest, ReservingAChannelAboveSevenIsFatal) {
    // The threadsafe style runs the test binary again for the child instead of only forking, which
    // suits a process that may have other threads. The parentheses in the pattern are escaped
    // because it is a regular expression.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(hdmac_get_channel(8), "BUG_ON\\(channel >= HDMAC_CHANNEL_COUNT\\)");
}
