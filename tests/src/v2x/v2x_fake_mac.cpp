// Fakes of the MAC devices, channel switching, the WLAN MIB adapter's rate conversions and the
// start-up dummy frame, for the V2X hardware service's tests.
#include "tests/src/v2x/v2x_fake_mac.h"

#include <cstring>
#include <deque>
#include <utility>

#include "tarvel/wlan/wlan_dot4.h"
#include "tarvel/wlan/wlan_init.h"
#include "tarvel/wlan/wlan_mib.h"
#include "tx_api.h"

namespace fake_mac {
namespace {

// Stands in for the two MAC devices with file-level state: `current` holds what a test sets, the
// other containers record what the service called. Starting a device stores the service's
// callbacks in it, and inject() then plays a received frame through them. In the other direction
// v2x_mac_dev_tx copies the frame into `sent` and either completes it at once or parks its
// callback for complete_held(). reset() clears the settings and the per-test records, while the
// devices, the start-up records and the held frames outlive it.
struct Held {
    v2x_mac_tx_callback_t callback;
    void* argument;
};

// Indexed by if_index - 1, so interface 1 sits in slot 0. The same number is the device's dev_id.
std::array<v2x_mac_dev, 2> devices{};
Settings current;
std::vector<Sent> sent;
// An entry stands for a buffer the service has not got back yet. It returns when the callback
// runs, so entries must be completed, not just erased.
std::deque<Held> held_frames;
std::array<uint32_t, 2> tx_fails{};
// Filled while the service starts, which happens once per suite. reset() must leave them alone or
// the start-up test would find them empty.
std::vector<int> dummies, starts;
std::pair<wlan_mib_epd_get_t, wlan_mib_epd_set_t> epd_accessors{};
std::vector<std::array<int, 4>> requests;

// Keeps interrupts, and with them thread switches, out for the length of a scope. The destructor
// puts back the earlier posture instead of simply enabling, so a scope entered with interrupts
// already masked leaves them masked.
struct Masked {
    UINT old = tx_interrupt_control(TX_INT_DISABLE);
    ~Masked() { tx_interrupt_control(old); }
};

bool valid_dev(int dev_id) { return dev_id == 0 || dev_id == 1; }

}  // namespace

Settings& settings() { return current; }

void reset() {
    Masked m;
    current = Settings{};
    sent.clear();
    tx_fails = {};
    requests.clear();
}

// Reading and emptying happen under one mask, so a frame sent meanwhile by another thread lands
// either in this batch or in the next, never in both or neither.
std::vector<Sent> sent_take() {
    Masked m;
    return std::exchange(sent, {});
}

void complete_held(v2x_mac_dev_tx_status status) {
    std::deque<Held> frames;
    {
        Masked m;
        // The list is taken out under the mask and walked without it. A callback may therefore
        // send again: a frame held at that point joins the new list and is not completed by this
        // call.
        frames.swap(held_frames);
    }
    for (const Held& h : frames)
        if (h.callback) h.callback(h.argument, status);
}

size_t held() {
    Masked m;
    return held_frames.size();
}

// if_index must be 1 or 2; it is not checked here.
uint32_t tx_fail_count(int if_index) { return tx_fails[size_t(if_index - 1)]; }
std::vector<int> dummy_frames() { return dummies; }
std::vector<int> start_order() { return starts; }
std::pair<wlan_mib_epd_get_t, wlan_mib_epd_set_t> epd_file_accessors() { return epd_accessors; }
std::vector<std::array<int, 4>> dot4_requests() { return requests; }
v2x_mac_dev* device(int if_index) { return &devices[size_t(if_index - 1)]; }

// Returns the service's own code when it gives no buffer, for example 11 from an empty pool. Once
// handle_buf has run the answer is VLTR_OK, even if the service found no socket and dropped the
// frame.
vltr_rc_t inject(int if_index, const std::vector<uint8_t>& body, const Rx& rx) {
    v2x_mac_dev* dev = device(if_index);
    v2x_buf_t buf{};
    if (vltr_rc_t rc = dev->user.alloc_buf(dev->user_context, &buf, WLAN_RX_BUFFER_BYTES + 31); rc != VLTR_OK)
        return rc;
    std::memcpy(buf.buf_start + 40, body.data(), body.size());
    // The frame starts 40 bytes into the buffer, so the service has to cope with a buf_start that
    // is no longer where alloc_buf put it. An 11-byte body then ends at offset 51.
    buf.buf_start += 40;
    buf.buf_end = buf.buf_start + body.size();
    v2x_mac_rx_t r{};
    r.frame_type = V2X_FRAME_TYPE_DATA;
    r.if_index = uint8_t(if_index);
    std::memcpy(r.src_addr, rx.src.data(), 6);
    std::memcpy(r.dest_addr, rx.dest.data(), 6);
    r.rx_time_us = rx.time_us;
    r.datarate = v2x_datarate_t(rx.datarate);
    r.user_prio = rx.prio;
    r.channel_id = rx.channel;
    r.power_dbm8 = rx.power;
    // From here the buffer is the service's to return. `buf` and `r` themselves are locals, so
    // whatever is needed after the call has to be copied during it.
    dev->user.handle_buf(dev->user_context, &buf, &r);
    return VLTR_OK;
}

}  // namespace fake_mac

using fake_mac::current;

v2x_mac_dev* v2x_mac_devtab_get(void*, int if_index) {
    return if_index == 1 || if_index == 2 ? fake_mac::device(if_index) : nullptr;
}

// The context pointer doubles as the started flag, so a test can make a device look unstarted by
// clearing it.
int v2x_mac_dev_started(const v2x_mac_dev* dev) { return dev->user_context != nullptr; }

vltr_rc_t v2x_mac_dev_start(v2x_mac_dev* dev, const v2x_mac_dev_user_t* user, void* context) {
    // The distance from the first device gives the interface: for &devices[1] it is 1, so if_index
    // is 2.
    const int if_index = int(dev - fake_mac::device(1)) + 1;
    if (!current.startable[size_t(if_index - 1)]) return VLTR_ERR_INVALID_STATE;
    if (dev->user_context) return VLTR_ERR_INVALID_STATE;
    // The callback table is copied, so the caller's need not outlive the call; the context is kept
    // as a bare pointer.
    dev->user = *user;
    dev->user_context = context;
    dev->dev.dev_id = unsigned(if_index - 1);
    fake_mac::starts.push_back(if_index);
    return VLTR_OK;
}

vltr_rc_t v2x_mac_dev_tx(v2x_mac_dev* dev, v2x_buf_t* buf, const v2x_mac_tx_t* tx, v2x_mac_tx_callback_t callback,
                         void* argument) {
    // A refusal comes before anything is recorded and without a callback, so the buffer stays with
    // the caller.
    if (current.tx_rc != VLTR_OK) return current.tx_rc;
    const int if_index = int(dev - fake_mac::device(1)) + 1;
    {
        fake_mac::Masked m;
        // The bytes are copied because the buffer may be reused as soon as the callback has run.
        fake_mac::sent.push_back({if_index, std::vector<uint8_t>(buf->buf_start, buf->buf_end), *tx, callback != nullptr});
        if (current.hold) {
            fake_mac::held_frames.push_back({callback, argument});
            return VLTR_OK;
        }
    }
    // Runs after the mask is released and inside the sender's call, so an unheld frame is complete
    // before v2x_mac_dev_tx returns.
    if (callback) callback(argument, V2X_MAC_DEV_TX_OK);
    return VLTR_OK;
}

// Counts by dev_id, which v2x_mac_dev_start sets to if_index - 1; tx_fail_count(1) reads what
// device 0 counted.
void increment_tx_fail_cnt(wlan_device* device) { ++fake_mac::tx_fails[device->dev_id]; }

vltr_rc_t wlan_get_tx_diversity(int32_t* value) {
    *value = current.tx_diversity;
    return VLTR_OK;
}

// The MAC's rate list at 10 MHz, in 500 kb/s units.
int wlan_phy_rate_of(const wlan_device*, uint32_t rate) {
    static constexpr std::array<uint32_t, 8> kRates{6, 9, 12, 18, 24, 36, 48, 54};
    // Gives the position plus 8: 12 is at index 2 and yields 10, 54 yields 15. A value outside the
    // list, such as 13, yields -1.
    for (size_t i = 0; i < kRates.size(); ++i)
        if (kRates[i] == rate) return int(i + 8);
    return -1;
}

// Turns a caller's rate into the MAC's. At 20 MHz 108 becomes 54, which is in the list above; at
// 10 MHz it stays 108, which is not.
vltr_rc_t wlan_correct_input_datarate_for_bandwidth(int32_t if_index, int32_t rate, int32_t* out) {
    if (if_index != 1 && if_index != 2) return VLTR_ERR_NOT_FOUND;
    *out = current.bandwidth_mhz[size_t(if_index - 1)] == 20 ? rate / 2 : rate;
    return VLTR_OK;
}

// The inverse, for received frames: 12 on the MAC's scale is reported as 24 at 20 MHz.
vltr_rc_t wlan_correct_output_datarate_for_bandwidth(int32_t if_index, int32_t rate, int32_t* out) {
    if (if_index != 1 && if_index != 2) return VLTR_ERR_NOT_FOUND;
    *out = current.bandwidth_mhz[size_t(if_index - 1)] == 20 ? rate * 2 : rate;
    return VLTR_OK;
}

void wlan_mib_file_epd_accessors_set(wlan_mib_epd_get_t get, wlan_mib_epd_set_t set) {
    fake_mac::epd_accessors = {get, set};
}

vltr_rc_t send_dummy_frame(v2x_if_index_t if_index) {
    fake_mac::dummies.push_back(if_index);
    return VLTR_OK;
}

// The range test comes first, so an id outside 0 and 1 answers "not active" without indexing the
// array.
int dot4_is_active(int dev_id) { return fake_mac::valid_dev(dev_id) && current.dot4_active[size_t(dev_id)]; }

vltr_rc_t dot4_calc_tx_q_id(int dev_id, const v2x_channel_id_t* channel_id, uint8_t* handle) {
    if (!dot4_is_active(dev_id)) return VLTR_ERR_INVALID_ARG;
    // The handle is the position of the channel in dot4_channels: with {178, 172}, channel 172
    // gets handle 1. A channel in neither place leaves *handle untouched.
    for (uint8_t h = 0; h < 2; ++h)
        if (current.dot4_channels[h] == channel_id->channel_num) {
            *handle = h;
            return VLTR_OK;
        }
    return VLTR_ERR_INVALID_ARG;
}

vltr_rc_t dot4_channel_start_request(int dev_id, const v2x_channel_id_t* channel_id, v2x_time_slot_t slot,
                                     uint8_t immediate_access) {
    // Recorded before the result is chosen, so a request answered with an error is seen too.
    fake_mac::requests.push_back({dev_id, channel_id->channel_num, int(slot), immediate_access});
    return current.dot4_rc;
}

vltr_rc_t dot4_channel_end_request(int dev_id, const v2x_channel_id_t* channel_id) {
    // The two -1 values fill the slot and immediate-access places and tell an end request from a
    // start.
    fake_mac::requests.push_back({dev_id, channel_id->channel_num, -1, -1});
    return current.dot4_rc;
}

// Answers at once and ignores the wait. The channel depends on the device, 172 for device 0 and
// 173 for device 1; on an error the outputs keep their values.
vltr_rc_t dot4_channel_end_indication(int dev_id, v2x_channel_id_t* channel_id, uint8_t* reason, const vltr_wait_t*) {
    if (current.dot4_rc != VLTR_OK) return current.dot4_rc;
    *channel_id = {V2X_OP_CLASS_US_ITS_5GHZ_SPACING_10MHZ, uint8_t(172 + dev_id)};
    *reason = V2X_DOT4_CHANNEL_END_REASON_LOSS_OF_SYNC;
    return VLTR_OK;
}
