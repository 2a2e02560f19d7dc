// The radio glue over the V2X radio service.
#include "wave/dot4_wave.h"

#include <array>
#include <cstring>

#include "mibconf/mib_service.h"
#include "navigation/nav_mib.h"
#include "tx_api.h"
#include "v2x/v2x_api.h"
#include "v2x/v2x_mib.h"
#include "wave/dot3_hal.h"
#include "wave/dot3_print.h"

namespace {

constexpr size_t kSkStackSize = 65536;
// Three request kinds on each of two radios: entries 0 to 2 belong to interface 1, entries 3 to 5
// to interface 2.
constexpr int kEntries = 6;

v2x_service_t* v2x_serv = nullptr;
std::array<v2x_socket_t*, 2> v2x_sk = {nullptr, nullptr};   // v2x_sk_0 (interface 1), v2x_sk_1 (interface 2)
wave_rx_hook wave_cb_func = nullptr;
// Holds the channel per entry, which wave_device_set needs again to end it. wave_init fills it
// with kNoChannel, since the static zeros would read as channel 0.
std::array<uint8_t, kEntries> wave_ch_table;

std::array<TX_THREAD, 2> sk_threads;
// The stacks are static because the two receive threads loop without end.
alignas(8) std::array<std::array<uint8_t, kSkStackSize>, 2> sk_stacks;

// The 1609.4 request of each entry: continuous, time slot 0, time slot 1, per radio.
struct entry_request {
    v2x_time_slot_t time_slot;
    uint8_t immediate_access;
};
// Indexed by entry % 3, so the order of the rows is part of the entry numbering.
constexpr std::array<entry_request, 3> entry_requests = {{
    {V2X_TIME_SLOT_EITHER, 0xFF},
    {V2X_TIME_SLOT_0, 0},
    {V2X_TIME_SLOT_1, 0},
}};

v2x_if_index_t entry_interface(int entry) { return entry < 3 ? WLAN_IF_1 : WLAN_IF_2; }

// Both threads run this handler; `which` is the index given at thread creation and selects the
// socket.
VOID thread_sk_handler(ULONG which) {
    v2x_socket_t* socket = v2x_sk[which];
    for (;;) {
        // The frame lives for one pass of the loop, so a hook must copy whatever it wants to keep.
        wave_frame frame{};
        // Passes the buffer's capacity in and is used as the received length after the call.
        size_t size = sizeof frame.data;
        v2x_receive_params_t params{};
        vltr_rc_t rc = v2x_receive(socket, frame.data, &size, &params, &vltr_wait_forever);
        if (rc != VLTR_OK) {
            dot3_printf("v2x_receive: %s\n", vltr_rc_to_str(rc));
            tx_thread_sleep(1);   // a socket that keeps failing does not hold the CPU
            continue;
        }
        // The hook is read once into a local, so wave_unreg_rx cannot turn it null between the
        // test and the call. A call already under way may still finish after the hook is removed.
        wave_rx_hook hook = wave_cb_func;
        if (!hook) continue;
        frame.channel_number = params.channel_id.channel_num;
        frame.data_rate = params.datarate;
        std::memcpy(frame.peer_mac, params.source_address.octets, sizeof frame.peer_mac);
        // The radio counts in eighths of a dBm: -600 becomes -75. The division drops the fraction
        // towards zero, so -604 also gives -75.
        frame.rx_power = static_cast<int8_t>(params.power_dbm8 / 8);
        frame.length = static_cast<uint16_t>(size);
        hook(&frame);
    }
}

// Prints the step's failure with the code's text and the start's FAIL line.
vltr_rc_t fail(const char* what, vltr_rc_t rc) {
    dot3_printf("%s: %s\n", what, vltr_rc_to_str(rc));
    dot3_printf("Initializing DOT4 ... FAIL\n");
    return rc;
}

}  // namespace

vltr_rc_t wave_init() {
    dot3_print_init();
    mib_service_t* mib = nullptr;
    if (vltr_rc_t rc = mib_default_service_get(&mib); rc != VLTR_OK) return fail("mib_default_service_get", rc);
    if (vltr_rc_t rc = v2x_default_service_get(&v2x_serv); rc != VLTR_OK) return fail("v2x_default_service_get", rc);
    // With milliSec1 the radio accepts alternating channel access until navigation writes an
    // accuracy from a fix.
    if (vltr_rc_t rc = mib_set_navSysTimeAccuracy(mib, MIB_navSysTimeAccuracy_milliSec1); rc != VLTR_OK)
        return fail("mib_set_navSysTimeAccuracy", rc);
    if (vltr_rc_t rc = mib_set_wlanEpdEnabled(mib, 1); rc != VLTR_OK) return fail("mib_set_wlanEpdEnabled", rc);
    // Filled before the threads start, so no entry appears to hold a channel.
    wave_ch_table.fill(kNoChannel);
    for (size_t i = 0; i < v2x_sk.size(); ++i) {
        // Socket index 0 binds interface 1 and index 1 binds interface 2, the mapping that
        // wave_frame_xmit relies on.
        const v2x_socket_config_t config{static_cast<v2x_if_index_t>(i + 1), {V2X_FRAME_TYPE_DATA, kWsmpEtherType}};
        if (vltr_rc_t rc = v2x_socket_create(v2x_serv, &v2x_sk[i], &config); rc != VLTR_OK)
            return fail("v2x_socket_create", rc);
    }
    constexpr std::array<const char*, 2> names = {"thread_sk_0", "thread_sk_1"};
    // The threads start at once and read their socket pointer a single time, so both sockets must
    // exist before this loop.
    for (size_t i = 0; i < sk_threads.size(); ++i) {
        UINT rc = tx_thread_create(&sk_threads[i], names[i], thread_sk_handler, i, sk_stacks[i].data(),
                                   sk_stacks[i].size(), 30, 30, TX_NO_TIME_SLICE, TX_AUTO_START);
        if (rc != TX_SUCCESS) {
            dot3_printf("Initializing DOT4 ... FAIL\n");
            return rc;
        }
    }
    dot3_printf("Initializing DOT4 ... OK\n");
    return VLTR_OK;
}

int wave_reg_rx(wave_rx_hook hook) {
    if (wave_cb_func) return -1;
    wave_cb_func = hook;
    return 0;
}

// The stack's stop takes its hook away, so that a new start can register again.
void wave_unreg_rx() { wave_cb_func = nullptr; }

vltr_rc_t wave_frame_xmit(wave_frame* frame) {
    v2x_send_params_t params{};
    std::memcpy(params.dest_address.octets, frame->peer_mac, sizeof frame->peer_mac);
    params.user_priority = static_cast<v2x_user_priority_t>(0x80);
    params.channel_id = {V2X_OP_CLASS_US_ITS_5GHZ_SPACING_10MHZ, frame->channel_number};
    params.datarate = static_cast<v2x_datarate_t>(frame->data_rate);
    // Converts dBm to eighths of a dBm: 20 becomes 160.
    params.power_dbm8 = static_cast<v2x_power_dbm8_t>(frame->tx_power * 8);
    params.expiry_time_ms = 0;
    // Every radio number other than 1 goes out on interface 2.
    v2x_socket_t* socket = frame->radio_number == 1 ? v2x_sk[0] : v2x_sk[1];
    vltr_rc_t rc = v2x_send(socket, frame->data, frame->length, &params, nullptr);
    if (rc != VLTR_OK) dot3_printf("v2x_send: %s\n", vltr_rc_to_str(rc));
    // Freed after v2x_send has returned, because that call is given a pointer into the frame. The
    // caller must not use the frame again, even on an error.
    hal_free(frame);
    return rc;
}

vltr_rc_t wave_device_set(int entry, uint8_t channel) {
    if (entry < 0 || entry >= kEntries) return VLTR_ERR_INVALID_ARG;
    vltr_rc_t rc;
    if (channel == kNoChannel) {
        const v2x_dot4_channel_end_request_t request{
            entry_interface(entry), {V2X_OP_CLASS_US_ITS_5GHZ_SPACING_10MHZ, wave_ch_table[entry]}};
        // Ending needs the number of the channel that was started, so it comes from the table
        // rather than from the argument, which is kNoChannel here.
        rc = v2x_dot4_channel_end(v2x_serv, &request, &vltr_wait_forever);
    } else {
        // Entry 4, for example, gives 4 % 3 = 1, time slot 0, on interface 2.
        const entry_request& kind = entry_requests[entry % 3];
        const v2x_dot4_channel_start_request_t request{
            entry_interface(entry), {V2X_OP_CLASS_US_ITS_5GHZ_SPACING_10MHZ, channel}, kind.time_slot,
            kind.immediate_access};
        rc = v2x_dot4_channel_start(v2x_serv, &request, &vltr_wait_forever);
    }
    // Updated on success alone: after a failed end the channel number is still there for another
    // attempt.
    if (rc == VLTR_OK) wave_ch_table[entry] = channel;
    return rc;
}

// An entry out of range reads the same as an idle one.
uint8_t wave_ch_table_get(int entry) { return entry >= 0 && entry < kEntries ? wave_ch_table[entry] : kNoChannel; }
