// The WAVE bridge's settings, start and stop, and its two threads.

#include "zwb/zorvek_wave_bridge.h"

#include <cstring>

#include "rsvc/v2x_send_channel.h"
#include "tarvel/bootparam/bootparam.h"
#include "tarvel/log/log.h"
#include "tarvel/net/ethernet.h"
#include "tarvel/net/net_ip.h"
#include "tarvel/platform/bug.h"
#include "tx_api.h"

namespace {

// Carries IPv6 frames between an Ethernet VLAN and a V2X radio socket, with one ThreadX thread for
// each direction. g_zwb_mgmt holds the settings, which outlast a stop; g_zwb_control holds what a
// run needs: socket, IP instance, counters and stop flags. Once the bridge is marked ready,
// zwb_start opens the socket, switches raw packets on and creates the threads. zwb_stop raises
// abort_requested, aborts the threads' waits and removes each thread after it has reported its
// end, the upstream one first because it sends on the socket.
constexpr const char* kFile = "zorvek_wave_bridge.c";
#define ZWB_LOG(level, func, fmt, ...) VLTR_LOG_AT(level, kFile, func, fmt, ##__VA_ARGS__)

// Serves as both priority and preemption threshold of the two threads; with equal priorities and
// no time slice, neither preempts the other and each runs until it blocks.
constexpr UINT kPriority = 50;
// The chip's threads have 4 KiB; the host's formatted logging needs more.
constexpr ULONG kStack = 16384;
constexpr ULONG kStopCheckTicks = 2000;   // 1 s
// At 2000 ticks to the second, a failed radio receive is tried again after 1 s.
constexpr ULONG kRetryTicks = 2000;
constexpr uint16_t kTpid = 0x8100;
// The 18 header bytes follow from here, so the payload starts at byte 48 + 18 = 66 of the packet's
// data area.
constexpr UINT kFrameOffset = 48;   // where a downstream frame starts in its packet

// zwb_control_init leaves these values alone, so an interface or VLAN set while the bridge is
// stopped holds for the next start.
struct zwb_mgmt_t {
    uint16_t ready = 0;
    // 1 from the end of a successful zwb_start to the end of zwb_stop; zwb_set_wlan_if and
    // zwb_stats_get use it to tell whether a run is under way.
    int enable = 0;
    uint16_t wlan_if_index = 2;
    int32_t vlan_id = 10;
};

// The counters in here survive a stop and a new start; zwb_stats_get is what zeroes them.
struct zwb_control_t {
    v2x_service_t* v2x_service = nullptr;
    // Keeps the interface the socket was created with, which the upstream thread passes to
    // v2x_send_channel_fill.
    v2x_socket_config_t socket_config{};
    v2x_socket_t* v2x_socket = nullptr;
    v2x_send_params_t send_params{};
    v2x_receive_params_t receive_params{};
    NX_IP* ip = nullptr;
    uint16_t ip_if_id = 0;
    // 6 destination + 6 source + 2 TPID + 2 tag + 2 EtherType = 18 bytes before the IPv6 packet.
    uint16_t ip_data_offset = 18;
    zwb_eth_statistics_t eth_stats{};
    zwb_v2x_statistics_t v2x_stats{};
    ULONG giants_seen = 0;   // the Ethernet driver's count of frames too long, as last counted here
    // Volatile because zwb_stop polls it while another thread sets it; otherwise the compiler
    // could read it once and loop on the old value.
    volatile int tx_thread_ended = 0;
    volatile int rx_thread_ended = 0;
    // Raised before the waits are aborted, so a thread woken by a frame instead of the abort
    // leaves its loop too.
    volatile int abort_requested = 0;
};

zwb_mgmt_t g_zwb_mgmt;
zwb_control_t g_zwb_control;

TX_THREAD zwb_tx_thread_cb;
TX_THREAD zwb_rx_thread_cb;
alignas(16) unsigned char zwb_tx_stack[kStack];
alignas(16) unsigned char zwb_rx_stack[kStack];

// Reads network byte order whatever the CPU's own order: bytes 0x86 0xDD give 0x86DD.
uint16_t be16(const UCHAR* p) { return uint16_t(p[0] << 8 | p[1]); }
void put_be16(UCHAR* p, uint16_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

// Frames longer than Ethernet's that the port's driver drops never reach the upstream thread:
// those it dropped while the bridge took the port's frames count here, received and dropped.
void giants_count() {
    zwb_control_t& c = g_zwb_control;
    const ULONG giants = nx_driver_counters.receive_length_errors;
    // With 5 counted last time and 8 now, received and dropped both grow by 3; giants_seen then
    // becomes 8, so no frame counts twice.
    c.eth_stats.received += giants - c.giants_seen;
    c.eth_stats.dropped += giants - c.giants_seen;
    c.giants_seen = giants;
}

// The socket goes before the service it was created on. The null tests and the reset to null let
// this run after a half-finished zwb_control_init, and more than once.
void socket_release() {
    zwb_control_t& c = g_zwb_control;
    if (c.v2x_socket) v2x_socket_delete(c.v2x_socket);
    c.v2x_socket = nullptr;
    if (c.v2x_service) v2x_service_delete(c.v2x_service);
    c.v2x_service = nullptr;
}

// Each step runs if the one before succeeded, and rc carries the first failure to the common exit.
// Raw packets are switched on last, so no failure in here has to switch them off again.
vltr_rc_t zwb_control_init() {
    const char* f = __func__;
    zwb_control_t& c = g_zwb_control;
    vltr_rc_t rc = v2x_service_get(&c.v2x_service);
    if (rc != VLTR_OK) {
        ZWB_LOG(LOG_ERR, f, "v2x_default_service_get failed, error %d", int(rc));
        // Null tells socket_release that there is nothing to delete.
        c.v2x_service = nullptr;
    } else {
        c.socket_config = {v2x_if_index_t(g_zwb_mgmt.wlan_if_index), {V2X_FRAME_TYPE_DATA, ZWB_PROTOCOL_ID}};
        rc = v2x_socket_create(c.v2x_service, &c.v2x_socket, &c.socket_config);
        if (rc != VLTR_OK) {
            ZWB_LOG(LOG_ERR, f, "v2x_socket_create failed, error %d\n", int(rc));
            c.v2x_socket = nullptr;
        }
    }
    if (rc == VLTR_OK && (rc = net_ip_trusted_instance_get(&c.ip)) != VLTR_OK)
        ZWB_LOG(LOG_ERR, f, "net_ip_trusted_instance_get failed: rc=%d\n", int(rc));
    if (rc == VLTR_OK) {
        if (UINT nx = nx_raw_packet_enable(c.ip); nx != NX_SUCCESS) {
            ZWB_LOG(LOG_ERR, f, "nx_raw_packet_enable failed: rc=%lu\n", static_cast<unsigned long>(nx));
            // NetX status codes are numbered differently from vltr_rc_t, so the caller gets a
            // general error and the log keeps the NetX value.
            rc = VLTR_ERR_UNSPECIFIED;
        }
    }
    if (rc != VLTR_OK) {
        socket_release();
        ZWB_LOG(LOG_ERR, f, "Zorvek WAVE Bridge control init failed, rc=%d\n", int(rc));
        return rc;
    }
    c.send_params = v2x_no_channel_send_params();
    // Baseline for giants_count: frames the driver dropped while the bridge was stopped must not
    // count as the bridge's.
    c.giants_seen = nx_driver_counters.receive_length_errors;
    c.ip_if_id = 0;
    c.ip_data_offset = 18;
    return VLTR_OK;
}

// Ethernet to radio.
void zwb_tx_thread(ULONG) {
    const char* f = __func__;
    zwb_control_t& c = g_zwb_control;
    c.tx_thread_ended = 0;
    for (;;) {
        NX_PACKET* p = nullptr;
        UINT status = nx_raw_packet_receive(c.ip, c.ip_if_id, &p, NX_WAIT_FOREVER);
        if (status != NX_SUCCESS) {
            ZWB_LOG(LOG_ERR, f, "Receiving packet Failed status: %lu", static_cast<unsigned long>(status));
            // zwb_stop's abort makes the wait return NX_WAIT_ABORTED; the flag ends the loop as
            // well if the wait fails for another reason during a stop.
            if (status == NX_WAIT_ABORTED || c.abort_requested) break;
            continue;
        }
        // A frame can arrive just as the stop begins; it is released uncounted and not forwarded.
        if (c.abort_requested) {
            nx_packet_release(p);
            break;
        }
        zwb_eth_statistics_t& eth = c.eth_stats;
        eth.received++;
        const UCHAR* h = p->nx_packet_prepend_ptr;
        const ULONG length = p->nx_packet_length;
        // The first failing test alone picks the error counter: an untagged frame raises
        // tpid_error and not vid_error, and one under 18 bytes raises just dropped. The length
        // test must come first because the others read up to byte 17.
        bool drop = true;
        if (length < c.ip_data_offset) {
            // Too short for a tagged header: nothing to send.
        } else if (be16(h + 12) != kTpid) {
            eth.tpid_error++;
        } else if ((be16(h + 14) & 0x0FFF) != g_zwb_mgmt.vlan_id) {
            // The mask in the test removes the priority bits: a tag of 0x600A gives 0x00A, VLAN
            // 10, which matches the default.
            eth.vid_error++;
        } else if (be16(h + 16) != ZWB_PROTOCOL_ID) {
            eth.protocol_id_error++;
        } else {
            drop = false;
        }
        if (drop) {
            eth.dropped++;
        } else {
            // Counts attempts, with tx_error the failures among them. Each frame of this loop
            // therefore raises either dropped or tx.
            c.v2x_stats.tx++;
            // The radio destination is the Ethernet one. The header itself is not sent: a 118-byte
            // frame gives a 100-byte payload.
            std::memcpy(c.send_params.dest_address.octets, h, 6);
            v2x_send_channel_fill(c.socket_config.if_index, &c.send_params);
            vltr_rc_t rc = v2x_send(c.v2x_socket, h + c.ip_data_offset, length - c.ip_data_offset, &c.send_params,
                                    nullptr);
            if (rc != VLTR_OK) {
                c.v2x_stats.tx_error++;
                ZWB_LOG(LOG_ERR, f, "v2x_send: %s\n", vltr_rc_to_str(rc));
            }
        }
        // Reached by dropped, sent and failed frames alike; without it the packet pool would run
        // empty.
        nx_packet_release(p);
    }
    c.tx_thread_ended = 1;
    ZWB_LOG(LOG_WARNING, f, "WAVE IPv6 Bridge upstream thread has ended");
}

// For VLAN 10, bytes 12 to 17 become 81 00 00 0A 86 DD, with the priority bits 0. The VLAN is read
// for each frame, so zwb_set_vlan_id acts on a running bridge.
void zwb_fill_mac_header(UCHAR* frame, const v2x_receive_params_t& rx) {
    int32_t vlan = 10;
    if (vltr_rc_t rc = zwb_get_vlan_id(&vlan); rc != VLTR_OK)
        ZWB_LOG(LOG_WARNING, __func__, "zwb_get_vlan_id failed, using default value.  error %d", int(rc));
    std::memcpy(frame, rx.dest_address.octets, 6);
    std::memcpy(frame + 6, rx.source_address.octets, 6);
    put_be16(frame + 12, kTpid);
    put_be16(frame + 14, uint16_t(vlan & 0x0FFF));
    put_be16(frame + 16, ZWB_PROTOCOL_ID);
}

// Radio to Ethernet.
void zwb_rx_thread(ULONG) {
    const char* f = __func__;
    zwb_control_t& c = g_zwb_control;
    NX_PACKET_POOL* pool = c.ip->nx_ip_default_packet_pool;
    // Header room and payload share one packet buffer: at the minimum of 2048 bytes, 2048 - 66 =
    // 1982 remain for received data.
    if (pool->nx_packet_pool_payload_size < ZWB_MAX_PACKET_SIZE)
        bug_handler(kFile, __LINE__, "pool->nx_packet_pool_payload_size < ZWB_MAX_PACKET_SIZE");
    c.rx_thread_ended = 0;
    for (bool running = true; running;) {
        NX_PACKET* p = nullptr;
        UINT status = nx_packet_allocate(pool, &p, NX_RECEIVE_PACKET, NX_WAIT_FOREVER);
        if (status != NX_SUCCESS) {
            ZWB_LOG(LOG_ERR, f, "nx_packet_allocate failed, error %d", int(status));
            if (status == NX_WAIT_ABORTED) break;
            bug_handler(kFile, __LINE__, "nx_packet_allocate");
        }
        UCHAR* frame = p->nx_packet_data_start + kFrameOffset;
        // Receiving right behind the room for the header spares a copy; the header is filled in
        // afterwards.
        UCHAR* payload = frame + c.ip_data_offset;
        size_t size = 0;
        for (;;) {
            // Set again for each try, because the call takes size by address: the room goes in and
            // the received length comes out.
            size = size_t(p->nx_packet_data_end - payload);
            vltr_rc_t rc = v2x_receive(c.v2x_socket, payload, &size, &c.receive_params, &vltr_wait_forever);
            // Tested before rc and the counters: a stop deletes the socket under a waiting
            // receive, and that return is neither a frame nor an error.
            if (c.abort_requested) {
                running = false;
                break;
            }
            // Failed receives count too: one failure and then a frame give rx 2 and rx_error 1.
            // The retry reuses the same packet.
            c.v2x_stats.rx++;
            if (rc == VLTR_OK) break;
            ZWB_LOG(LOG_ERR, f, "v2x_receive failed, error %d", int(rc));
            tx_thread_sleep(kRetryTicks);
            c.v2x_stats.rx_error++;
        }
        if (!running) {
            nx_packet_release(p);
            break;
        }
        // Has to follow the receive, which supplies the two addresses.
        zwb_fill_mac_header(frame, c.receive_params);
        p->nx_packet_prepend_ptr = frame;
        p->nx_packet_append_ptr = payload + size;
        // Must equal the distance between the two pointers above: 100 bytes of payload give 118.
        p->nx_packet_length = ULONG(size + c.ip_data_offset);
        c.eth_stats.send++;
        // The driver keeps the packet: sent, or refused and released.
        if (UINT sent = nx_raw_packet_send(c.ip, c.ip_if_id, p); sent != NX_SUCCESS) {
            ZWB_LOG(LOG_ERR, f, "Sending packet Failed status: %d", int(sent));
            c.eth_stats.send_error++;
        }
    }
    c.rx_thread_ended = 1;
    ZWB_LOG(LOG_WARNING, f, "WAVE IPv6 Bridge downstream thread has ended");
}

vltr_rc_t zwb_threads_create() {
    const char* f = __func__;
    // Cleared before the threads exist, so a zwb_stop soon after the start cannot take flags left
    // from an earlier run for the end of this one.
    g_zwb_control.tx_thread_ended = g_zwb_control.rx_thread_ended = 0;
    UINT rc = tx_thread_create(&zwb_tx_thread_cb, const_cast<CHAR*>("WAVE Bridge: Upstream"), zwb_tx_thread, 0,
                               zwb_tx_stack, kStack, kPriority, kPriority, TX_NO_TIME_SLICE, TX_AUTO_START);
    if (rc != TX_SUCCESS) {
        ZWB_LOG(LOG_ERR, f, "zwb_tx_thread create failed: rc = %lu", static_cast<unsigned long>(rc));
        return VLTR_ERR_NOT_READY;
    }
    rc = tx_thread_create(&zwb_rx_thread_cb, const_cast<CHAR*>("WAVE Bridge: Downstream"), zwb_rx_thread, 0,
                          zwb_rx_stack, kStack, kPriority, kPriority, TX_NO_TIME_SLICE, TX_AUTO_START);
    if (rc != TX_SUCCESS) {
        ZWB_LOG(LOG_ERR, f, "zwb_rx_thread create failed: rc = %lu", static_cast<unsigned long>(rc));
        // The upstream thread was started on creation. ThreadX deletes a thread only when it is
        // completed or terminated, and the next start needs this control block and stack again.
        ZWB_LOG(LOG_WARNING, f, "TX thread terminate %lu\n",
                static_cast<unsigned long>(tx_thread_terminate(&zwb_tx_thread_cb)));
        ZWB_LOG(LOG_WARNING, f, "TX thread delete %lu\n",
                static_cast<unsigned long>(tx_thread_delete(&zwb_tx_thread_cb)));
        return VLTR_ERR_NOT_READY;
    }
    return VLTR_OK;
}

// Waits for a thread's ended flag, aborting its wait again every second: an abort that came
// while the thread was between two waits would otherwise be lost.
void thread_end_wait(TX_THREAD* thread, volatile int& ended) {
    for (ULONG waited = 0; !ended; ++waited) {
        if (waited == kStopCheckTicks) {
            tx_thread_wait_abort(thread);
            waited = 0;
        }
        // Gives the thread time to reach its end. The loop has no time limit and returns only once
        // the flag is set.
        tx_thread_sleep(1);
    }
}

void thread_remove(const char* f, TX_THREAD* thread, const char* which) {
    if (UINT rc = tx_thread_terminate(thread); rc != TX_SUCCESS)
        ZWB_LOG(LOG_ERR, f, "%s thread terminate failed (rc=%lu)\n", which, static_cast<unsigned long>(rc));
    if (UINT rc = tx_thread_delete(thread); rc != TX_SUCCESS)
        ZWB_LOG(LOG_ERR, f, "%s thread deleted failed (rc=%lu)\n", which, static_cast<unsigned long>(rc));
}

}  // namespace

// Makes the bridge ready without registering the console commands.
vltr_rc_t zwb_init() {
    g_zwb_mgmt.ready = 1;
    return VLTR_OK;
}

vltr_rc_t sys_init_zorvek_wave_bridge() {
    // Set before the registration, so the bridge can still be started through the MIB accessors if
    // the commands could not be registered.
    g_zwb_mgmt.ready = 1;
    vltr_rc_t rc = zwb_cli_register();
    if (rc != VLTR_OK) ZWB_LOG(LOG_ERR, __func__, "Zorvek WAVE Bridge register failed, rc=%d\n", int(rc));
    return rc;
}

vltr_rc_t zwb_start() {
    const char* f = __func__;
    if (!g_zwb_mgmt.ready) {
        ZWB_LOG(LOG_ERR, f, "Zorvek WAVE Bridge is not ready\n");
        return VLTR_ERR_INVALID_STATE;
    }
    if (g_zwb_mgmt.enable) {
        ZWB_LOG(LOG_WARNING, f, "Zorvek WAVE Bridge already enable\n");
        return VLTR_ERR_INVALID_STATE;
    }
    vltr_rc_t rc = zwb_control_init();
    if (rc != VLTR_OK) return rc;
    // Has to be 0 before the threads run, since they leave their loops as soon as they see it set.
    g_zwb_control.abort_requested = 0;
    if (zwb_threads_create() != VLTR_OK) {
        ZWB_LOG(LOG_ERR, f, "Zorvek WAVE Bridge Threads create failed, rc=%d\n", int(VLTR_ERR_NOT_READY));
        // Undoes zwb_control_init, so a failed start leaves neither socket nor raw mode behind.
        socket_release();
        nx_raw_packet_disable(g_zwb_control.ip);
        return VLTR_ERR_NOT_READY;
    }
    // Set last: after a failed start it is still 0 and zwb_start may be called again.
    g_zwb_mgmt.enable = 1;
    return VLTR_OK;
}

vltr_rc_t zwb_stop() {
    const char* f = __func__;
    zwb_control_t& c = g_zwb_control;
    if (!g_zwb_mgmt.ready) {
        ZWB_LOG(LOG_ERR, f, "Zorvek WAVE Bridge is not ready\n");
        return VLTR_ERR_INVALID_STATE;
    }
    // Stopping a stopped bridge succeeds, whereas starting a running one returns
    // VLTR_ERR_INVALID_STATE.
    if (!g_zwb_mgmt.enable) {
        ZWB_LOG(LOG_WARNING, f, "Zorvek WAVE Bridge already disable\n");
        return VLTR_OK;
    }
    c.abort_requested = 1;
    // The abort fails if the thread is not waiting at this moment; thread_end_wait then repeats
    // it.
    if (UINT rc = tx_thread_wait_abort(&zwb_tx_thread_cb); rc != TX_SUCCESS && !c.tx_thread_ended)
        ZWB_LOG(LOG_ERR, f, "TX thread Aborted failed (rc=%lu)\n", static_cast<unsigned long>(rc));
    thread_end_wait(&zwb_tx_thread_cb, c.tx_thread_ended);
    thread_remove(f, &zwb_tx_thread_cb, "TX");
    ZWB_LOG(LOG_WARNING, f, "ZORVEK WAVE Bridge TX thread has been aborted\n");

    if (UINT rc = tx_thread_wait_abort(&zwb_rx_thread_cb); rc != TX_SUCCESS && !c.rx_thread_ended)
        ZWB_LOG(LOG_WARNING, f, "RX thread Aborted %lu\n", static_cast<unsigned long>(rc));
    // Must not come before the upstream thread's end, as that thread sends on this socket.
    socket_release();   // a receive still waiting on the socket ends
    thread_end_wait(&zwb_rx_thread_cb, c.rx_thread_ended);
    thread_remove(f, &zwb_rx_thread_cb, "RX");
    ZWB_LOG(LOG_WARNING, f, "ZORVEK WAVE Bridge RX thread has been aborted\n");

    if (UINT rc = nx_raw_packet_disable(c.ip); rc != NX_SUCCESS)
        ZWB_LOG(LOG_ERR, f, "nx_raw_packet_disable failed: rc=%lu\n", static_cast<unsigned long>(rc));
    // Takes in the last drops of this run; after the stop, zwb_stats_get no longer asks the
    // driver.
    giants_count();
    c.abort_requested = 0;
    g_zwb_mgmt.enable = 0;
    return VLTR_OK;
}

vltr_rc_t zwb_get_enable(int* enable) {
    if (!enable) {
        ZWB_LOG(LOG_ERR, __func__, "'enable' is null");
        return VLTR_ERR_INVALID_ARG;
    }
    *enable = g_zwb_mgmt.enable;
    return VLTR_OK;
}

vltr_rc_t zwb_get_vlan_id(int32_t* vlan_id) {
    if (!vlan_id) {
        ZWB_LOG(LOG_ERR, __func__, "'vlan_id' is null");
        return VLTR_ERR_INVALID_ARG;
    }
    *vlan_id = g_zwb_mgmt.vlan_id;
    return VLTR_OK;
}

vltr_rc_t zwb_get_wlan_if(uint16_t* wlan_if) {
    if (!wlan_if) {
        ZWB_LOG(LOG_ERR, __func__, "'wlan_if' is null");
        return VLTR_ERR_INVALID_ARG;
    }
    *wlan_if = g_zwb_mgmt.wlan_if_index;
    return VLTR_OK;
}

vltr_rc_t zwb_set_vlan_id(int32_t vlan_id) {
    // 802.1Q reserves the VLAN numbers 0 and 4095.
    if (vlan_id < 1 || vlan_id > 4094) {
        ZWB_LOG(LOG_ERR, __func__, "'vlan_id' value is not valid. should be (1..4094)");
        return VLTR_ERR_INVALID_ARG;
    }
    g_zwb_mgmt.vlan_id = vlan_id;
    return VLTR_OK;
}

vltr_rc_t zwb_set_wlan_if(uint16_t wlan_if) {
    if (wlan_if < 1 || wlan_if > 2) {
        ZWB_LOG(LOG_ERR, __func__, "'wlan_if' value is not valid. should be (1-%d)", 2);
        return VLTR_ERR_INVALID_ARG;
    }
    if (!g_zwb_mgmt.enable) {
        g_zwb_mgmt.wlan_if_index = wlan_if;
        return VLTR_OK;
    }
    // The socket is bound to its interface when created, so a running bridge is restarted. If the
    // new start fails, the bridge stays stopped with the new index stored, and the caller gets the
    // start's error.
    if (vltr_rc_t rc = zwb_stop(); rc != VLTR_OK) return rc;
    g_zwb_mgmt.wlan_if_index = wlan_if;
    return zwb_start();
}

vltr_rc_t zwb_info_get(zwb_bridge_info_t* info) {
    if (!info) {
        ZWB_LOG(LOG_ERR, __func__, "'info' is null");
        return VLTR_ERR_INVALID_ARG;
    }
    *info = {g_zwb_mgmt.enable, g_zwb_mgmt.wlan_if_index, g_zwb_mgmt.vlan_id, ZWB_PROTOCOL_ID};
    return VLTR_OK;
}

vltr_rc_t zwb_stats_get(zwb_bridge_statistics_t* stats) {
    if (!stats) {
        ZWB_LOG(LOG_ERR, __func__, "'stats' is null");
        return VLTR_ERR_INVALID_ARG;
    }
    // Brings the driver's drops up to date before the copy; for a stopped bridge zwb_stop has
    // already done so.
    if (g_zwb_mgmt.enable) giants_count();
    stats->eth_stat = g_zwb_control.eth_stats;
    stats->v2x_stat = g_zwb_control.v2x_stats;
    g_zwb_control.eth_stats = {};
    g_zwb_control.v2x_stats = {};
    return VLTR_OK;
}

bool zwb_test_bootparam_set() {
    char text[8] = {};
    size_t size = sizeof text;
    // The text is compared only after a successful read, and must be exactly "1": "01" gives
    // false.
    return bootparam_get("zwb_test", text, &size) == VLTR_OK && std::strcmp(text, "1") == 0;
}
