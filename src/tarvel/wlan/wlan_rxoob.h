// RX out-of-band measurements: frames received on one device are consumed, and their power and
// error-vector magnitude summed up (minimum, maximum, count, sum, sum of squares) by a thread of
// their own once N samples are in or the time limit has passed.
#pragma once

#include <cstdint>

#include "tarvel/platform/vltr_rc.h"
#include "tarvel/wlan/wlan_mac.h"

enum rxoob_status { RXOOB_STATUS_INACTIVE = 0, RXOOB_STATUS_ACTIVE = 1, RXOOB_STATUS_READY = 2, RXOOB_STATUS_TIMEOUT = 3 };

#define RXOOB_MAX_SAMPLES 100u

struct rxoob_statistics {
    double min, max, s0, s1, s2;
};

struct rxoob_result {
    rxoob_statistics evm, rssi;
    rxoob_status status;
};

vltr_rc_t rxoob_start(int dev_id, uint32_t samples, uint32_t seconds);
vltr_rc_t rxoob_poll(int dev_id, rxoob_result* result);
int rxoob_is_active();
void rxoob_mode_set(rxoob_status status);
void rxoob_evm_mode_set(int on);
int rxoob_is_evm_enabled();
// The device's sample hook: one received frame's power and EVM registers.
void rxoob_cb_handler(const rxoob_info_t* sample, void* context);
