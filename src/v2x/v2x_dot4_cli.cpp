// Channel-switching test traffic. One run at a time: its settings, its socket and two threads.
// The sender fills byte 0 of a counting payload with the send channel and byte 1 with the cycle
// number; the receiver compares byte 0 with the channel the frame came in on. A receive blocks
// until a frame or an error, so the stop deletes the socket to end the receiver.
#include "v2x/v2x_dot4_cli.h"

#include <array>
#include <atomic>

#include "tarvel/libc/fw_libc.h"
#include "tarvel/log/log.h"
#include "tarvel/platform/bug.h"
#include "tx_api.h"

namespace {

// Generates broadcast test frames on up to two channels of one interface and counts them per
// channel in both directions. dot4_cli_send_start fills cfg, opens one socket and starts a sender
// and a receiver thread that share it; cfg.enable is set last and marks a complete run. The
// threads are steered through atomic flags: terminate_request asks them to end, and the two end
// signals report that they have. run_end tears a run down and serves both the stop and a start
// that failed half way. The channel requests at the end are independent of a run.
constexpr const char* FILE_NAME = vltr_basename(__FILE__);
constexpr size_t kPayloadSize = 1000;
constexpr uint64_t kProtocolId = 102;
constexpr UINT kPriority = 30;
constexpr ULONG kStackSize = 4096;

struct cli_send_rq_t {
    v2x_channel_id_t chan_id;
};

struct dot4_thread_cfg_t {
    int enable;
    v2x_if_index_t if_index;
    v2x_service_t* v2x_service;
    v2x_socket_t* v2x_socket;
    cli_send_rq_t send_request_1;
    cli_send_rq_t send_request_2;
    uint8_t packet_hz;   // the pause between cycles, in ms
    uint32_t packet_amount;
    uint16_t packet_size;
    // Written by the controlling thread and read by both workers; the two end signals below go the
    // other way. run_end waits on them, so a worker must set its signal on the way out.
    std::atomic<int> terminate_request;
    std::atomic<int> end_signal_tx;
    std::atomic<int> end_signal_rx;
};

struct dot4_thread_cnt_t {
    std::atomic<uint32_t> ch_1_tx, ch_2_tx, ch_1_rx, ch_2_rx;
};

struct dot4_thread_t {
    bool created;
    TX_THREAD thread;
    alignas(16) std::array<uint8_t, kStackSize> stack;
};

struct dot4_thread_mng_t {
    dot4_thread_t tx, rx;
};

dot4_thread_cfg_t cfg;
dot4_thread_cnt_t cnt;
dot4_thread_mng_t mng;

void dot4_cli_send_thread(ULONG) {
    // Static, like the receiver's buffer, to keep 1000 bytes off a 4096-byte thread stack. It is
    // refilled at each start, as the previous run changed bytes 0 and 1.
    static std::array<uint8_t, kPayloadSize> payload;
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = uint8_t(i);
    const cli_send_rq_t* requests[2] = {&cfg.send_request_1, &cfg.send_request_2};
    std::atomic<uint32_t>* counts[2] = {&cnt.ch_1_tx, &cnt.ch_2_tx};
    // Milliseconds to ticks of 500 us, rounded up: 10 gives 10499 / 500 = 20 ticks. A value of 0
    // gives 0 ticks, for which tx_thread_sleep returns at once.
    const ULONG pause = (ULONG(cfg.packet_hz) * 1000 + 499) / 500;
    // The remaining count is decremented before it is tested: 0 cycles means until stopped.
    for (uint32_t left = cfg.packet_amount; !cfg.terminate_request;) {
        for (int k = 0; k < 2; ++k) {
            const v2x_channel_id_t& chan = requests[k]->chan_id;
            // Channel number 0 switches its half of the cycle off; this holds for the first
            // channel as well as the second.
            if (chan.channel_num == 0) continue;
            v2x_send_params_t params{};
            params.dest_address = {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff}};
            params.user_priority = -128;
            params.power_dbm8 = -32768;
            params.channel_id = chan;
            // Written anew for each frame, since both channels share the one payload buffer.
            payload[0] = chan.channel_num;
            const vltr_rc_t rc = v2x_send(cfg.v2x_socket, payload.data(), cfg.packet_size, &params, nullptr);
            if (rc != VLTR_OK) {
                VLTR_LOG(LOG_ERR, "Failed to send frame on v2x_send (channel= %d, rc = %d)\n", int(chan.channel_num),
                         int(rc));
                // A refused frame is logged and left out of the Tx count, and the run goes on with
                // the next channel.
                continue;
            }
            ++*counts[k];
        }
        // The fill left 1 here, so the first cycle carries 1, the second 2, and after 255 the
        // number wraps to 0. Both channels of a cycle carry the same number.
        ++payload[1];
        tx_thread_sleep(pause);
        if (--left == 0) break;
    }
    // Reached after the last cycle as well as on a stop. A sender that ran out of cycles leaves
    // the run enabled, and the receiver goes on counting until the stop.
    cfg.end_signal_tx = 1;
}

void dot4_cli_receive_thread(ULONG) {
    static std::array<uint8_t, kPayloadSize> frame;
    cfg.end_signal_rx = 0;
    do {
        // Capacity going in, received length coming out, so it has to be set again before each
        // receive.
        size_t size = frame.size();
        v2x_receive_params_t params{};
        const vltr_rc_t rc = v2x_receive(cfg.v2x_socket, frame.data(), &size, &params, &vltr_wait_forever);
        if (rc != VLTR_OK) {
            VLTR_LOG(LOG_ERR, "Failed to receive frame from v2x_receive (rc = %d)\n", int(rc));
            // In a do-while loop this jumps to the terminate test. That is how the receiver ends:
            // run_end sets the flag, then deletes the socket, the blocked receive fails and the
            // test lets the thread out. While the flag is clear, an error just leads to another
            // receive.
            continue;
        }
        const int receive_channel = params.channel_id.channel_num;
        const int send_channel = size > 0 ? frame[0] : 0;
        if (send_channel != receive_channel)
            VLTR_LOG(LOG_ERR, "Received error: Receive Channel %d, Send Channel: %d\n", receive_channel, send_channel);
        // Any channel other than the first request's counts as the second, including channel 0,
        // which stands for a frame that came without a channel number.
        ++(receive_channel == cfg.send_request_1.chan_id.channel_num ? cnt.ch_1_rx : cnt.ch_2_rx);
    } while (!cfg.terminate_request);
    cfg.end_signal_rx = 1;
}

bool thread_start(dot4_thread_t& t, const char* name, void (*entry)(ULONG), const char* failure) {
    const UINT trv = tx_thread_create(&t.thread, const_cast<CHAR*>(name), entry, 0, t.stack.data(), t.stack.size(),
                                      kPriority, kPriority, TX_NO_TIME_SLICE, TX_AUTO_START);
    t.created = trv == TX_SUCCESS;
    if (!t.created) VLTR_LOG_AT(LOG_ERR, FILE_NAME, "dot4_cli_send_start", "%s (trv = %d)", failure, int(trv));
    return t.created;
}

// A thread that has signalled its end is let return first, so that its host thread is released.
void thread_end(dot4_thread_t& t) {
    if (!t.created) return;
    // Waits for the state and not just the end signal, because the worker sets its signal before
    // its entry function has returned. The wait is bounded to 100 sleeps of one tick; after that
    // the thread is terminated in whatever state it is.
    for (int tries = 0; tries < 100; ++tries) {
        UINT state = TX_READY;
        if (tx_thread_info_get(&t.thread, nullptr, &state, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) !=
                TX_SUCCESS ||
            state == TX_COMPLETED)
            break;
        tx_thread_sleep(1);
    }
    UINT trv = tx_thread_terminate(&t.thread);
    if (trv != TX_SUCCESS) {
        VLTR_LOG_AT(LOG_ERR, FILE_NAME, "dot4_cli_send_stop", "Failed to terminate dot4 cli thread (trv = %d)",
                    int(trv));
        BUG();
    }
    // ThreadX deletes only a completed or terminated thread, hence the terminate first. The
    // control block and stack are reused by the next run, so a failure here stops the system
    // rather than leaving them in use.
    trv = tx_thread_delete(&t.thread);
    if (trv != TX_SUCCESS) {
        VLTR_LOG_AT(LOG_ERR, FILE_NAME, "dot4_cli_send_stop", "Failed to delete dot4 cli thread (trv = %d)",
                    int(trv));
        BUG();
    }
    t.created = false;
}

void wait_for(const std::atomic<int>& signal) {
    while (!signal) tx_thread_sleep(2);
}

// Ends whatever of a run exists, in the order that lets each thread finish: the sender, then the
// socket (which wakes the receiver), then the receiver.
void run_end() {
    // Must come before the socket goes: a receiver woken with the flag still clear would call
    // receive again.
    cfg.terminate_request = 1;
    // The created test matters after a failed start: a thread that never ran never sets its
    // signal, and this wait has no limit.
    if (mng.tx.created) wait_for(cfg.end_signal_tx);
    thread_end(mng.tx);
    if (cfg.v2x_socket) {
        const vltr_rc_t rc = v2x_socket_delete(cfg.v2x_socket);
        BUG_ON(rc != VLTR_OK);
        // The next start passes this pointer to v2x_socket_create, and the hardware service
        // refuses one that is not null.
        cfg.v2x_socket = nullptr;
    }
    if (mng.rx.created) wait_for(cfg.end_signal_rx);
    thread_end(mng.rx);
    if (cfg.v2x_service) {
        const vltr_rc_t rc = v2x_service_delete(cfg.v2x_service);
        BUG_ON(rc != VLTR_OK);
        cfg.v2x_service = nullptr;
    }
}

vltr_rc_t service_get(v2x_service_t** service, const char* func) {
    const vltr_rc_t rc = v2x_default_service_get(service);
    if (rc != VLTR_OK) VLTR_LOG_AT(LOG_ERR, FILE_NAME, func, "Failed to get V2X service (rc = %d)", int(rc));
    return rc;
}

// A channel request on the default service: its result, or the lookup's failure.
template <typename Request>
vltr_rc_t on_default_service(const char* func,
                             vltr_rc_t (*call)(v2x_service_t*, const Request*, const vltr_wait_t*),
                             const Request& request) {
    v2x_service_t* service = nullptr;
    const vltr_rc_t rc = service_get(&service, func);
    // Both requests go out with a null wait.
    return rc != VLTR_OK ? rc : call(service, &request, nullptr);
}

}  // namespace

vltr_rc_t dot4_cli_start() { return VLTR_OK; }
vltr_rc_t dot4_cli_stop() { return VLTR_OK; }

vltr_rc_t dot4_cli_send_start(v2x_if_index_t if_index, v2x_channel_num_t ch1, v2x_op_class_t class1,
                              v2x_channel_num_t ch2, v2x_op_class_t class2, uint16_t packet_size,
                              uint32_t packet_amount, uint8_t packet_hz) {
    if (cfg.enable) {
        VLTR_LOG(LOG_ERR, "dot4 CLI already operational");
        dot4_cli_send_stop();
    }
    // Cleared only after the old run has been stopped, because the stop prints these counts.
    cnt.ch_1_tx = cnt.ch_2_tx = cnt.ch_1_rx = cnt.ch_2_rx = 0;
    // Reset before the threads exist: a terminate_request left at 1 would end the sender before
    // its first frame, and a stale end signal would let run_end pass its wait early.
    cfg.terminate_request = cfg.end_signal_tx = cfg.end_signal_rx = 0;
    vltr_rc_t rc = service_get(&cfg.v2x_service, __func__);
    if (rc != VLTR_OK) {
        cfg.v2x_service = nullptr;
        return rc;
    }
    fw::printf("Dot4 start: <%d> <%d> <%d>\n", int(packet_size), int(packet_amount), int(packet_hz));
    cfg.if_index = if_index;
    cfg.send_request_1.chan_id = {class1, ch1};
    cfg.send_request_2.chan_id = {class2, ch2};
    // Clamped to the payload buffer, which the sender passes without a further check: 1500 becomes
    // 1000. A size of 0 passes here, but the hardware service refuses each such send.
    cfg.packet_size = packet_size < kPayloadSize ? packet_size : uint16_t(kPayloadSize);
    cfg.packet_amount = packet_amount;
    cfg.packet_hz = packet_hz;
    const v2x_socket_config_t config{if_index, {V2X_FRAME_TYPE_DATA, kProtocolId}};
    rc = v2x_socket_create(cfg.v2x_service, &cfg.v2x_socket, &config);
    if (rc != VLTR_OK) {
        VLTR_LOG(LOG_ERR, "Failed to get V2X socket (rc = %d)", int(rc));
        cfg.v2x_socket = nullptr;
        // Called directly, since dot4_cli_send_stop does nothing while cfg.enable is 0. The same
        // goes for a failed thread start below, where the sender may already be running.
        run_end();
        return rc;
    }
    if (!thread_start(mng.tx, "dot4_cli_TX_thread", dot4_cli_send_thread, "Failed to create dot4 cli TX thread") ||
        !thread_start(mng.rx, "dot4_cli_RX_thread", dot4_cli_receive_thread, "Failed to create dot4 cli RX thread")) {
        run_end();
        return VLTR_ERR_UNSPECIFIED;
    }
    tx_thread_sleep(2);
    cfg.enable = 1;
    return VLTR_OK;
}

vltr_rc_t dot4_cli_send_stop() {
    if (!cfg.enable) {
        VLTR_LOG(LOG_ERR, "dot4 CLI already in-active");
        return VLTR_OK;
    }
    // Both threads have ended when this returns, so the counts printed next are final.
    run_end();
    fw::printf("-------------------------------------------------\n");
    fw::printf(" Run result: \n");
    fw::printf(" Channel 1:  Tx: %lu, Rx: %lu\n", (unsigned long)cnt.ch_1_tx, (unsigned long)cnt.ch_1_rx);
    fw::printf(" Channel 2:  Tx: %lu, Rx: %lu\n", (unsigned long)cnt.ch_2_tx, (unsigned long)cnt.ch_2_rx);
    fw::printf("-------------------------------------------------\n");
    cfg.enable = 0;
    return VLTR_OK;
}

vltr_rc_t dot4_cli_channel_start_request(v2x_if_index_t if_index, v2x_channel_num_t channel,
                                         v2x_op_class_t op_class, v2x_time_slot_t slot, uint8_t immediate_access) {
    const v2x_dot4_channel_start_request_t request{if_index, {op_class, channel}, slot, immediate_access};
    return on_default_service(__func__, v2x_dot4_channel_start, request);
}

vltr_rc_t dot4_cli_channel_end_request(v2x_if_index_t if_index, v2x_channel_num_t channel,
                                       v2x_op_class_t op_class) {
    const v2x_dot4_channel_end_request_t request{if_index, {op_class, channel}};
    return on_default_service(__func__, v2x_dot4_channel_end, request);
}
