// A fake of the two MAC devices and of what the V2X hardware service calls of channel
// switching, the WLAN MIB adapter and the WLAN start-up: frames handed to v2x_mac_dev_tx are
// captured, received frames are injected through the started user's handle_buf.
#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "tarvel/wlan/wlan_mac.h"
#include "tarvel/wlan/wlan_mib.h"

namespace fake_mac {

struct Sent {
    int if_index;
    std::vector<uint8_t> body;   // from buf_start to buf_end as handed over
    v2x_mac_tx_t tx;
    bool has_callback;
};

struct Settings {
    std::array<bool, 2> startable{true, true};
    std::array<uint32_t, 2> bandwidth_mhz{10, 10};
    int32_t tx_diversity = 0;
    vltr_rc_t tx_rc = VLTR_OK;   // what v2x_mac_dev_tx answers
    bool hold = false;           // keep sent frames (flush later) instead of completing them
    // Channel switching: active, and the channel number of each TX handle.
    std::array<bool, 2> dot4_active{false, false};
    std::array<uint8_t, 2> dot4_channels{0, 0};
    vltr_rc_t dot4_rc = VLTR_OK;
};

Settings& settings();
void reset();
std::vector<Sent> sent_take();
// Completes every held frame with the status, as a flush does.
void complete_held(v2x_mac_dev_tx_status status);
size_t held();
uint32_t tx_fail_count(int if_index);
std::vector<int> dummy_frames();   // interfaces of send_dummy_frame, in call order
std::vector<int> start_order();    // interfaces started, in order
// The wlanEpdEnabled accessors the service handed to the WLAN MIB file, null before.
std::pair<wlan_mib_epd_get_t, wlan_mib_epd_set_t> epd_file_accessors();
// Channel requests seen: {dev_id, channel number, slot, immediate access}.
std::vector<std::array<int, 4>> dot4_requests();

// A received frame body through handle_buf of the interface's user.
struct Rx {
    std::array<uint8_t, 6> src{2, 0, 0, 0, 0, 1};
    std::array<uint8_t, 6> dest{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    uint8_t channel = 0;
    uint8_t datarate = 12;
    int16_t power = -480;
    int8_t prio = 7;
    uint64_t time_us = 123456;
};
vltr_rc_t inject(int if_index, const std::vector<uint8_t>& body, const Rx& rx = {});
v2x_mac_dev* device(int if_index);

}  // namespace fake_mac
