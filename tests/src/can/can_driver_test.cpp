// The CAN driver on the controller model, both controllers on the model's bus and no service:
// frames between the controllers, identifier rules, transmit-buffer choice, and a receive
// queue that is full.

#include <gtest/gtest.h>

#include <cstring>

#include "can/can_driver.h"
#include "chip_bus.h"
#include "sim_chip.h"
#include "tarvel/cpu/reset.h"
#include "tarvel/irq/irq.h"
#include "tx_api.h"

namespace {

// Both controllers get this same configuration, so they start at one bit rate, and the speed test
// ends by putting controller 0 back to it.
constexpr can_driver_config_t kConfig = {CAN_SPEED_500_KBPS, 255, 1, 255, 1, 255, 0};
// Code in the low bits of a message buffer's first word. Writing it hands the buffer to the
// controller for sending, and the driver treats a buffer still holding it as busy.
constexpr uint32_t kCodeTx = 12;

// The drivers are initialised once for the whole suite, so counters, receive queues, bus mode and
// speed carry over from test to test. That is why tests compare counters with values read earlier,
// and why each has to drain its queues and restore the mode or speed it changed.
struct CanDriver : ::testing::Test {
    static void SetUpTestSuite() {
        sim::chip::install_models();
        tarvel_vic_init();
        arm_low_level_init();
        ASSERT_EQ(can_driver_init(0, &kConfig, &d0), VLTR_OK);
        ASSERT_EQ(can_driver_init(1, &kConfig, &d1), VLTR_OK);
    }
    static mibstat_canDevEntry_t stats(can_driver_t* d) {
        mibstat_canDevEntry_t s{};
        EXPECT_EQ(can_driver_get_statistics(d, &s), VLTR_OK);
        return s;
    }
    // Reads the ThreadX count of messages now waiting, without consuming one.
    static ULONG queued(can_driver_t* d) { return d->can_rx_queue.tx_queue_enqueued; }
    // Overwrites a buffer's whole first word, so its length field becomes zero too. Controllers
    // lie 0x1000 apart and buffers 32 bytes apart: device 1, buffer 12 is 0x41036000 + 0x1000 +
    // 0x180 = 0x41037180.
    static void buffer_code_set(unsigned device, unsigned buffer, uint32_t code) {
        chip_write32(0x41036000 + device * 0x1000 + 32 * buffer, code);
    }
    static can_driver_t* d0;
    static can_driver_t* d1;
};
can_driver_t* CanDriver::d0;
can_driver_t* CanDriver::d1;

}  // namespace

TEST_F(CanDriver, FramesCrossTheBusWithTheirIdentifierAndFlags) {
    struct {
        // The identifier as the sender passes it: bit 31 marks an extended frame and bit 30 a
        // remote request.
        uint32_t can_id;
        uint32_t size;
        // The identifier as received, without the flag bits: 0x9ABCDEF1 loses bit 31 and arrives
        // as 0x1ABCDEF1, while the frame type is reported in tx_type and msg_type.
        uint32_t id;
        uint8_t tx_type, msg_type;
    } const cases[] = {
        {0x123, 3, 0x123, CAN_DRIVER_SEND_DATA, CAN_DRIVER_STD},
        {0x7FF, 8, 0x7FF, CAN_DRIVER_SEND_DATA, CAN_DRIVER_STD},
        {0x80000800, 8, 0x800, CAN_DRIVER_SEND_DATA, CAN_DRIVER_EXT},
        {0x9ABCDEF1, 5, 0x1ABCDEF1, CAN_DRIVER_SEND_DATA, CAN_DRIVER_EXT},
        {0x40000055, 0, 0x55, CAN_DRIVER_REMOTE_REQ, CAN_DRIVER_STD},
        {0xC0012345, 0, 0x12345, CAN_DRIVER_REMOTE_REQ, CAN_DRIVER_EXT},
    };
    const uint8_t data[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    for (const auto& c : cases) {
        for (auto [from, to] : {std::pair{d0, d1}, std::pair{d1, d0}}) {
            uint64_t sent = stats(from).canTxFrameCnt;
            ASSERT_EQ(can_driver_send(from, data, c.size, c.can_id, &vltr_wait_forever), VLTR_OK) << std::hex << c.can_id;
            EXPECT_EQ(stats(from).canTxFrameCnt, sent + 1);
            ASSERT_EQ(queued(to), 1u) << std::hex << c.can_id;
            EXPECT_EQ(queued(from), 0u) << "a controller does not hear itself";
            can_driver_frame_t frame{};
            ASSERT_EQ(can_driver_receive(to, &frame, nullptr), VLTR_OK);
            EXPECT_EQ(frame.can_id, c.id);
            EXPECT_EQ(frame.can_data_length, c.size);
            EXPECT_EQ(frame.tx_type, c.tx_type);
            EXPECT_EQ(frame.msg_type, c.msg_type);
            // For the remote requests the size is 0, so this compares nothing and passes.
            EXPECT_EQ(std::memcmp(frame.data, data, c.size), 0);
        }
    }
}

TEST_F(CanDriver, StandardIdentifiersHaveElevenBits) {
    uint64_t sent = stats(d0).canTxFrameCnt;
    // 0x800 needs twelve bits and lacks the extended flag. It is refused before anything is sent,
    // as the unchanged counter shows.
    EXPECT_EQ(can_driver_send(d0, "x", 1, 0x800, nullptr), VLTR_ERR_NOT_SUPPORTED);
    EXPECT_EQ(stats(d0).canTxFrameCnt, sent);
    EXPECT_EQ(can_driver_send(d0, "x", 9, 0x100, nullptr), VLTR_ERR_INVALID_ARG);
    vltr_wait_t interval{VLTR_WAIT_INTERVAL, 1000};
    EXPECT_EQ(can_driver_send(d0, "x", 1, 0x100, &interval), VLTR_ERR_NOT_SUPPORTED);   // sent, not awaited
    can_driver_frame_t frame{};
    // Only the send with the interval put a frame on the bus despite its error code; the two
    // refused before it left nothing. Reading it leaves the queue empty for the next test.
    ASSERT_EQ(queued(d1), 1u);
    EXPECT_EQ(can_driver_receive(d1, &frame, nullptr), VLTR_OK);
}

TEST_F(CanDriver, SendingTakesTheLowestFreeBufferBelowTheHighest) {
    // Listen-only: a loaded buffer stays pending, so the test can make buffers busy.
    ASSERT_EQ(can_driver_set_loopback(d0, CAN_DRIVER_DIAG_LISTEN_ONLY), VLTR_OK);
    // The driver did not load this buffer itself, so skipping it shows that the choice rests on
    // the code found in the buffer.
    buffer_code_set(0, 12, kCodeTx);
    // Sent without a wait, because in listen-only mode the buffer stays pending and a wait for
    // completion would not end.
    ASSERT_EQ(can_driver_send(d0, "a", 1, 0x10, nullptr), VLTR_OK);
    EXPECT_EQ(d0->buf_idx, 13u);
    uint32_t errors = stats(d0).canTxErrorCnt;
    ASSERT_EQ(can_driver_send(d0, "b", 1, 0x11, nullptr), VLTR_OK);
    EXPECT_EQ(d0->buf_idx, 14u);
    // Buffers 12, 13 and 14 are now all pending, so the third send finds none free and adds one
    // transmit error.
    EXPECT_EQ(can_driver_send(d0, "c", 1, 0x12, nullptr), VLTR_ERR_NO_MEMORY);
    EXPECT_EQ(stats(d0).canTxErrorCnt, errors + 1);
    // Back on the bus, the pending buffers go out.
    ASSERT_EQ(can_driver_set_loopback(d0, CAN_DRIVER_DIAG_OFF), VLTR_OK);
    // Three frames arrive from two successful sends: buffer 12, loaded by hand, goes out along
    // with 13 and 14.
    EXPECT_EQ(queued(d1), 3u);
    can_driver_frame_t frame{};
    while (queued(d1)) ASSERT_EQ(can_driver_receive(d1, &frame, nullptr), VLTR_OK);
}

TEST_F(CanDriver, InternalLoopHearsItselfOnly) {
    ASSERT_EQ(can_driver_set_loopback(d0, CAN_DRIVER_DIAG_INTERNAL_LOOP_ON), VLTR_OK);
    ASSERT_EQ(can_driver_send(d0, "z", 1, 0x321, &vltr_wait_forever), VLTR_OK);
    // Loopback ends before the queues are checked, so a failed assertion below cannot leave
    // controller 0 cut off from the bus for later tests.
    ASSERT_EQ(can_driver_set_loopback(d0, CAN_DRIVER_DIAG_OFF), VLTR_OK);
    EXPECT_EQ(queued(d1), 0u);
    ASSERT_EQ(queued(d0), 1u);
    can_driver_frame_t frame{};
    ASSERT_EQ(can_driver_receive(d0, &frame, nullptr), VLTR_OK);
    EXPECT_EQ(frame.can_id, 0x321u);
}

TEST_F(CanDriver, AFullReceiveQueueCountsAReceiveOverflow) {
    // Fill controller 1's queue as a reader that fell behind would leave it.
    ULONG filler = 0;
    while (tx_queue_send(&d1->can_rx_queue, &filler, TX_NO_WAIT) == TX_SUCCESS) {
    }
    ASSERT_EQ(queued(d1), ULONG(CAN_RX_QUEUE_ENTRIES));
    mibstat_canDevEntry_t before = stats(d1);
    ASSERT_EQ(can_driver_send(d0, "q", 1, 0x42, &vltr_wait_forever), VLTR_OK);
    mibstat_canDevEntry_t after = stats(d1);
    // The frame counts as received although it found no room in the queue; the loss shows only in
    // the overflow counter, not in the queue, transmit or block-allocation error counters.
    EXPECT_EQ(after.canRxFrameCnt, before.canRxFrameCnt + 1);
    EXPECT_EQ(after.canRxOverflowCnt, before.canRxOverflowCnt + 1);
    EXPECT_EQ(after.canTxQueueErrorCnt, before.canTxQueueErrorCnt);
    EXPECT_EQ(after.canTxErrorCnt, before.canTxErrorCnt);
    EXPECT_EQ(after.canBlockAllocErrorCnt, before.canBlockAllocErrorCnt);
    // The entries are zero fillers rather than received frames, so they are flushed instead of
    // being read through can_driver_receive.
    ASSERT_EQ(tx_queue_flush(&d1->can_rx_queue), TX_SUCCESS);
    // The lost frame's block went back to the pool and the buffer was re-armed: the next frame arrives.
    ASSERT_EQ(can_driver_send(d0, "r", 1, 0x43, &vltr_wait_forever), VLTR_OK);
    can_driver_frame_t frame{};
    ASSERT_EQ(queued(d1), 1u);
    ASSERT_EQ(can_driver_receive(d1, &frame, nullptr), VLTR_OK);
    EXPECT_EQ(frame.can_id, 0x43u);
}

TEST_F(CanDriver, SpeedsOutsideTheTableAreRefused) {
    EXPECT_EQ(can_hw_speed_set(0, 5), VLTR_ERR_INVALID_ARG);
    EXPECT_EQ(can_hw_speed_set(0, CAN_SPEED_1_MBPS), VLTR_OK);
    // Reads controller 0's register directly, to show that the setting reached the hardware model
    // and not just the driver's own record.
    EXPECT_EQ(chip_read32(0x41036204), 0x05A3u);
    uint8_t speed = 0;
    EXPECT_EQ(can_hw_speed_get(0, &speed), VLTR_OK);
    EXPECT_EQ(speed, CAN_SPEED_1_MBPS);
    // Controller 1 stayed at 500 kbps, so controller 0 must return to it before the following
    // tests exchange frames.
    EXPECT_EQ(can_hw_speed_set(0, CAN_SPEED_500_KBPS), VLTR_OK);
    EXPECT_EQ(can_driver_get_device(2, nullptr), VLTR_ERR_INVALID_ARG);
}

TEST_F(CanDriver, AnExhaustedFramePoolDropsFramesAndKeepsTheBuffersArmed) {
    // Nobody reads controller 1: its frames hold the shared pool's blocks until it runs out.
    mibstat_canDevEntry_t before = stats(d1);
    unsigned sent = 0;
    // Stops at the first failed allocation; the limit of 2000 ends the loop if none ever comes.
    // The pool must run out before the queue fills, since a queue overflow gives its block back.
    while (stats(d1).canBlockAllocErrorCnt == before.canBlockAllocErrorCnt && sent < 2000) {
        ASSERT_EQ(can_driver_send(d0, &sent, 4, 0x200, &vltr_wait_forever), VLTR_OK);
        ++sent;
    }
    mibstat_canDevEntry_t after = stats(d1);
    EXPECT_EQ(after.canBlockAllocErrorCnt, before.canBlockAllocErrorCnt + 1);
    EXPECT_EQ(after.canRxFrameCnt, before.canRxFrameCnt + sent);
    // Only the last frame is lost. If the tenth found no block, sent would be 10, with ten frames
    // counted as received, one allocation error and nine queued.
    EXPECT_EQ(queued(d1), ULONG(sent - 1));
    can_driver_frame_t frame{};
    while (queued(d1)) ASSERT_EQ(can_driver_receive(d1, &frame, nullptr), VLTR_OK);
    // The blocks are back and the buffers armed: frames arrive again.
    ASSERT_EQ(can_driver_send(d0, "ok", 2, 0x201, &vltr_wait_forever), VLTR_OK);
    ASSERT_EQ(queued(d1), 1u);
    ASSERT_EQ(can_driver_receive(d1, &frame, nullptr), VLTR_OK);
    EXPECT_EQ(frame.can_id, 0x201u);
}

TEST_F(CanDriver, ALengthCodeAboveEightCarriesEightBytes) {
    // A transmit buffer loaded by hand with length code 12 (the controller sends 8 bytes).
    constexpr uint32_t kBuffer = 0x41036000 + 32 * 9;
    chip_write32(kBuffer + 28, 0x7A << 5);                  // id1: standard identifier 0x7A
    // Four words, at offsets 8, 12, 16 and 20, carry two bytes each, which makes the eight data
    // bytes.
    for (uint32_t word = 8; word <= 20; word += 4) chip_write32(kBuffer + word, 0xA5A5);
    // Written last, because the code starts the transmission and the identifier and data must
    // already be in place. Length 12 and code 12 give 0xC00C.
    chip_write32(kBuffer, 12u << 12 | kCodeTx);
    ASSERT_EQ(queued(d1), 1u);
    can_driver_frame_t frame{};
    ASSERT_EQ(can_driver_receive(d1, &frame, nullptr), VLTR_OK);
    EXPECT_EQ(frame.can_id, 0x7Au);
    // The driver passes on the raw length code, so can_data_length can be larger than the eight
    // bytes the frame carried.
    EXPECT_EQ(frame.can_data_length, 12u);
    for (uint8_t b : frame.data) EXPECT_EQ(b, 0xA5);
}
