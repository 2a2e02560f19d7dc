// The start-up dummy frame: one short frame per started interface with the transmitter silenced,
// so that the MAC's first transmission path runs before any user frame and nothing is radiated.
#include <cstring>

#include "tarvel/log/log.h"
#include "tarvel/rf/rf_ops.h"
#include "tarvel/wlan/wlan_init.h"
#include "tarvel/wlan/wlan_init_device.h"
#include "tx_api.h"
#include "v2x/v2x_hw_service.h"

namespace {
constexpr uint32_t kTxSignalsOff = 0x80000000u;
constexpr uint64_t kDummyProtocol = 0x0102;
constexpr int kSilencedTicks = 200;
}  // namespace

vltr_rc_t send_dummy_frame(v2x_if_index_t if_index) {
    const int dev_id = int(if_index) - 1;
    if (wlan_init_device_rf_disabled(dev_id)) return VLTR_OK;
    v2x_send_params_t params{};
    std::memset(params.dest_address.octets, 0xFF, sizeof params.dest_address.octets);
    params.user_priority = -128;
    params.channel_id = {V2X_OP_CLASS_NA, 0};
    params.datarate = V2X_DATARATE_NA;
    params.power_dbm8 = -80;
    params.expiry_time_ms = 0;
    const v2x_socket_config_t config{if_index, {V2X_FRAME_TYPE_DATA, kDummyProtocol}};

    v2x_service_t* service = nullptr;
    vltr_rc_t rc = v2x_hw_service_get(&service);
    if (rc != VLTR_OK) {
        VLTR_LOG(LOG_ERR, "v2x_hw_service_get: %s", vltr_rc_to_str(rc));
        return rc;
    }
    v2x_socket_t* socket = nullptr;
    rc = v2x_socket_create(service, &socket, &config);
    if (rc != VLTR_OK) {
        VLTR_LOG(LOG_ERR, "v2x_link_sk_open: %s", vltr_rc_to_str(rc));
        return rc;
    }
    uint32_t saved = 0;
    int grc = rf_get_grfi_tx_signals(dev_id, &saved);
    if (grc != 0) VLTR_LOG(LOG_ERR, "Could not get GRFI TX signals: %s", vltr_rc_to_str(vltr_rc_t(grc)));
    grc = rf_set_grfi_tx_signals(dev_id, kTxSignalsOff);
    if (grc != 0) VLTR_LOG(LOG_ERR, "Could not Disable GRFI TX signals: %s", vltr_rc_to_str(vltr_rc_t(grc)));
    static const char kBody[] = "123456789";
    rc = v2x_send(socket, kBody, sizeof kBody, &params, nullptr);
    if (rc != VLTR_OK) VLTR_LOG(LOG_ERR, "v2x_send: %s", vltr_rc_to_str(rc));
    // The transmitter stays silenced until the frame has left the queue (a 500 us tick at least,
    // 100 ms at most), so the frame is never radiated however long the MAC takes to send it.
    tx_thread_sleep(1);
    for (int ticks = 1; rc == VLTR_OK && wlan_init_device_tx_pending(dev_id) > 0 && ticks < kSilencedTicks; ++ticks)
        tx_thread_sleep(1);
    grc = rf_set_grfi_tx_signals(dev_id, saved);
    if (grc != 0) VLTR_LOG(LOG_ERR, "Could not restore GRFI TX signals: %s", vltr_rc_to_str(vltr_rc_t(grc)));
    v2x_socket_delete(socket);
    return rc;
}
