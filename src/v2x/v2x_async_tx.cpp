// The calibration broadcast: while the RX IQ calibration runs, one interface sends a zeroed
// 100-byte broadcast every 10 ms straight to its MAC device (no socket, no completion).
#include <array>

#include "tarvel/alarm/periodic_alarm.h"
#include "tarvel/log/log.h"
#include "tarvel/platform/bug.h"
#include "tarvel/wlan/wlan_mac.h"
#include "v2x/v2x_hw_service.h"

namespace {

// Runs a periodic alarm whose thread hands one static frame straight to a MAC device.
// async_transmit_start records the interface in g_async and starts the alarm; at each period the
// handler looks the device up again, builds a fresh buffer descriptor and transmit settings, and
// transmits. The running flag ties a start to its stop, so a second start is refused in between.
// The frame and its block are static, so they take no slot from the hardware service's pools.
constexpr uint64_t kPeriodUs = 10000;
// The body fills bytes 64 to 163 and leaves 8 behind it; the 64 in front exceed the 44 that the
// hardware service reserves for the MAC.
constexpr size_t kBufferBytes = 172, kBodyOffset = 64, kBodyBytes = 100;

struct async_transmit_t {
    bool running;
    v2x_if_index_t if_index;
    periodic_alarm_t alarm;
    alignas(16) std::array<uint8_t, 8192> stack;
};

async_transmit_t g_async{};
alignas(8) uint8_t g_frame[kBufferBytes]{};
v2x_block g_frame_block{g_frame, kBufferBytes};

void async_transmit_periodic_handler(periodic_alarm_t*) {
    v2x_mac_dev* dev = v2x_mac_devtab_get(nullptr, g_async.if_index);
    if (!dev) {
        VLTR_LOG(LOG_ERR, "Bad if index: %d", int(g_async.if_index));
        return;
    }
    v2x_buf_t buf{g_frame + kBodyOffset, g_frame + kBodyOffset + kBodyBytes, &g_frame_block};
    // Value-initialised, so the source address stays zero, the mark for the interface's own
    // address.
    v2x_mac_tx_t tx{};
    tx.frame_type = V2X_FRAME_TYPE_DATA;
    for (uint8_t& b : tx.dest_addr) b = 0xFF;
    tx.datarate = V2X_DATARATE_6MBPS;
    tx.user_prio = -128;
    tx.power_dbm8 = -32768;
    if (vltr_rc_t rc = v2x_mac_dev_tx(dev, &buf, &tx, nullptr, nullptr); rc != VLTR_OK)
        VLTR_LOG(LOG_ERR, "Failed to transmit the frame: %d", int(rc));
}

}  // namespace

vltr_rc_t async_transmit_start(v2x_if_index_t if_index) {
    if (g_async.running) return VLTR_ERR_NOT_READY;
    g_async.running = true;
    BUG_ON_TEXT(__FILE__, if_index < WLAN_IF_1, "if_index < IF_INDEX_MIN");
    BUG_ON_TEXT(__FILE__, if_index > WLAN_IF_2, "if_index > IF_INDEX_MAX");
    // Set before the alarm starts, because the handler reads it from the alarm's thread.
    g_async.if_index = if_index;
    static const vltr_thread_attr_t thread_attr = {.name = "async transmit periodic handler",
                                                   .stack = g_async.stack.data(),
                                                   .stack_size = g_async.stack.size(),
                                                   .priority = 24,
                                                   .time_slice_us = 0};
    static const periodic_alarm_attr_t alarm_attr = {.thread_attr = &thread_attr, .alarm_period_us = kPeriodUs};
    if (vltr_rc_t rc = periodic_alarm_start(&g_async.alarm, &alarm_attr, async_transmit_periodic_handler);
        rc != VLTR_OK) {
        VLTR_LOG(LOG_ERR, "periodic_alarm_start failed: %d", int(rc));
        return rc;
    }
    return VLTR_OK;
}

vltr_rc_t async_transmit_stop() {
    if (!g_async.running) return VLTR_ERR_INVALID_STATE;
    g_async.running = false;
    periodic_alarm_stop(&g_async.alarm);
    return VLTR_OK;
}
