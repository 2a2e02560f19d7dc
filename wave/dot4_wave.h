// The radio glue: the two WSMP sockets over the V2X radio service, their receive threads, the
// send path and the IEEE 1609.4 channel start and end per MAC adapter entry.
#pragma once

#include <cstdint>

#include "tarvel/platform/vltr_rc.h"
#include "wave/dot3_api.h"

constexpr uint8_t kNoChannel = 170;
constexpr uint16_t kWsmpEtherType = 0x88DC;

// One frame between the stack and the radio (from the stack pool when sending, on the receive
// thread's stack when receiving).
struct wave_frame {
    uint8_t radio_number;   // send only
    uint8_t channel_number;
    uint8_t data_rate;      // 500 kb/s units
    int8_t tx_power;        // dBm, send only
    uint8_t peer_mac[6];    // destination when sending, sender when receiving
    int8_t rx_power;        // dBm, receive only
    uint8_t data[kWsmDataSize];
    uint16_t length;
};

typedef void (*wave_rx_hook)(wave_frame* frame);

// 0, or the code of the first call that failed ("Initializing DOT4 ... OK" or "... FAIL").
vltr_rc_t wave_init();
// -1 when a hook is already set.
int wave_reg_rx(wave_rx_hook hook);
void wave_unreg_rx();
// Sends on interface 1 (radio 1) or 2 and gives the frame back to the pool in every case.
vltr_rc_t wave_frame_xmit(wave_frame* frame);
// Entry 0..5; 170 ends the entry's channel, any other value starts it.
vltr_rc_t wave_device_set(int entry, uint8_t channel);
// The channel last started on an entry, 170 for none.
uint8_t wave_ch_table_get(int entry);
