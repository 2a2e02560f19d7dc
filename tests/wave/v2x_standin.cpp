/*
 * Plays the radio service in memory, so that the stack can run without a radio. The v2x_ calls go
 * through the function tables to the serv_ and sock_ functions. Frames come in through deliver,
 * deliver_ip or, with air on, a socket's own send; they wait in that socket's queue until
 * sock_receive takes them. A send needs a started channel. The v2x_standin functions let a test
 * force return codes and read back what the stack did, while one mutex guards the queues, socket
 * slots and call records.
 */
#include "tests/wave/v2x_standin.h"

#include "tests/wave/dot2_standin.h"

#include <array>
#include <cstdarg>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <set>

#include "mibconf/mib_service.h"
#include "navigation/nav_mib.h"
#include "tarvel/wlan/wlan_mib.h"
#include "tarvel/libc/fw_libc.h"
#include "tx_api.h"
#include "v2x/v2x_mib.h"

namespace {

// The semaphore gets one count for each queued frame and one more when the socket is deleted. The
// queue, and closed once the socket is in use, are touched only under guard.
struct socket_state {
    v2x_socket_t socket;
    int if_index;
    TX_SEMAPHORE frames;
    std::deque<std::pair<std::vector<uint8_t>, v2x_receive_params_t>> queue;
    uint64_t protocol = 0;
    bool closed = false;
};

std::mutex guard;   // host lock: held only for a few instructions, never across a kernel wait
// The index is the interface number itself. Creation accepts only 1 and 2, so entry 0 stays null.
std::array<socket_state*, 3> sockets{};      // other sockets (WSMP, ...), one per interface
std::array<socket_state*, 3> ip_sockets{};   // IPv6 (0x86DD) sockets, deleted and made again
std::vector<std::unique_ptr<socket_state>> all_sockets;   // deleted ones stay: a receiver may still hold one
constexpr uint64_t kIpv6Protocol = 0x86DD;
vltr_rc_t ip_socket_rc = VLTR_OK;

// The interface's socket for frames fed from outside: the non-IPv6 one, else the IPv6 one.
socket_state* any_socket(int if_index) { return sockets[if_index] ? sockets[if_index] : ip_sockets[if_index]; }
int ip_sockets_deleted = 0;
std::vector<v2x_standin::sent_frame> sent_frames;
std::vector<v2x_standin::dot4_call> dot4_calls;
std::array<std::set<int>, 3> running;   // channels started per interface
int created = 0;
int accuracy = -1;
vltr_rc_t epd_rc = VLTR_OK;
vltr_rc_t send_rc = VLTR_OK;
vltr_rc_t receive_rc = VLTR_OK;
vltr_rc_t create_rc = VLTR_OK;
int deleted = 0;
// -1 matches no channel, so nothing is refused until start_fail names one.
int refused_channel = -1;
vltr_rc_t start_rc = VLTR_OK;
bool air_on = false;
mib_service_t mib;

// The frame must be in the queue before the semaphore is raised: a receiver woken earlier would
// find the queue empty and report an invalid state. Callers must not hold guard, which is taken
// here and is not recursive.
void push(socket_state* s, const std::vector<uint8_t>& data, const v2x_receive_params_t& params) {
    {
        std::lock_guard lock(guard);
        s->queue.emplace_back(data, params);
    }
    tx_semaphore_put(&s->frames);
}

vltr_rc_t sock_send(void* context, const void* data, size_t size, const v2x_send_params_t* params,
                    const vltr_wait_t* wait) {
    auto* s = static_cast<socket_state*>(context);
    if (!data || !params) return VLTR_ERR_INVALID_ARG;
    // Only sends without a wait argument are supported.
    if (wait) return VLTR_ERR_NOT_SUPPORTED;
    std::vector<uint8_t> bytes(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    bool loop;
    {
        std::lock_guard lock(guard);
        // A forced failure comes before the channel check and the record, so sent() lists accepted
        // frames only.
        if (send_rc != VLTR_OK) return send_rc;
        // No channel (0) sends on whatever channel the interface runs.
        const uint8_t channel = params->channel_id.channel_num;
        if (channel ? !running[s->if_index].count(channel) : running[s->if_index].empty()) return VLTR_ERR_INVALID_ARG;
        sent_frames.push_back({s->if_index, bytes, *params, s->protocol});
        // Copied under the lock because push takes the same lock and has to run after it is
        // released.
        loop = air_on;
    }
    if (loop) {
        v2x_receive_params_t rx{};
        rx.source_address = {{0x02, 0, 0, 0, 0, static_cast<uint8_t>(s->if_index)}};
        rx.dest_address = params->dest_address;
        rx.channel_id = params->channel_id;
        rx.datarate = params->datarate;
        rx.power_dbm8 = -480;
        // The frame returns to the socket that sent it, so a sender hears itself and the other
        // interface hears nothing.
        push(s, bytes, rx);
    }
    return VLTR_OK;
}

// Blocks until a frame or a deletion arrives; the wait argument is ignored. On entry size is the
// room in data, on return the bytes copied.
vltr_rc_t sock_receive(void* context, void* data, size_t* size, v2x_receive_params_t* params, const vltr_wait_t*) {
    auto* s = static_cast<socket_state*>(context);
    if (tx_semaphore_get(&s->frames, TX_WAIT_FOREVER) != TX_SUCCESS) return VLTR_ERR_INVALID_STATE;
    std::lock_guard lock(guard);
    // Frames still queued when the socket is deleted are not handed out.
    if (s->closed || s->queue.empty()) return VLTR_ERR_INVALID_STATE;   // deleted under the receive
    if (receive_rc != VLTR_OK) {
        // The forced failure uses up the frame, which keeps the queue in step with the semaphore
        // count already taken.
        s->queue.pop_front();
        return receive_rc;
    }
    // This copies the entry, so bytes and rx outlive the pop.
    auto [bytes, rx] = s->queue.front();
    s->queue.pop_front();
    *size = std::min(*size, bytes.size());
    // A frame longer than the buffer is cut and its rest is lost: 100 bytes into room for 64 give
    // 64.
    if (*size) std::memcpy(data, bytes.data(), *size);
    *params = rx;
    return VLTR_OK;
}

// The socket leaves its interface; a receive blocked on it ends with 4.
vltr_rc_t sock_delete(void* context) {
    auto* s = static_cast<socket_state*>(context);
    {
        std::lock_guard lock(guard);
        // A second delete changes neither the slots nor the counters.
        if (s->closed) return VLTR_ERR_INVALID_STATE;
        s->closed = true;
        auto& slot = s->protocol == kIpv6Protocol ? ip_sockets[s->if_index] : sockets[s->if_index];
        // Emptying the slot lets a new socket of the same kind be created on this interface.
        if (slot == s) slot = nullptr;
        ++deleted;
        if (s->protocol == kIpv6Protocol) ++ip_sockets_deleted;
    }
    // Wakes a receiver blocked in sock_receive, which then sees closed. It comes after the flag is
    // set and the lock is released.
    tx_semaphore_put(&s->frames);
    return VLTR_OK;
}

vltr_rc_t serv_delete(void*) { return VLTR_OK; }

vltr_rc_t serv_start(void*, const v2x_dot4_channel_start_request_t* r, const vltr_wait_t*) {
    std::lock_guard lock(guard);
    // Recorded before the refusal check, so calls() shows refused starts too.
    dot4_calls.push_back({true, r->if_index, r->channel_id.channel_num, r->channel_id.op_class, r->time_slot,
                          r->immediate_access});
    if (r->channel_id.channel_num == refused_channel) return start_rc;
    // A set holds each channel once, so one end undoes repeated starts of the same channel.
    running[r->if_index].insert(r->channel_id.channel_num);
    return VLTR_OK;
}

vltr_rc_t serv_end(void*, const v2x_dot4_channel_end_request_t* r, const vltr_wait_t*) {
    std::lock_guard lock(guard);
    dot4_calls.push_back({false, r->if_index, r->channel_id.channel_num, r->channel_id.op_class, 0, 0});
    // Ending a channel that is not running is an invalid argument, though the call is recorded all
    // the same.
    return running[r->if_index].erase(r->channel_id.channel_num) ? VLTR_OK : VLTR_ERR_INVALID_ARG;
}

vltr_rc_t serv_end_ind(void*, v2x_dot4_channel_end_indication_t*, const vltr_wait_t*) { return VLTR_ERR_NOT_SUPPORTED; }

vltr_rc_t serv_socket_create(void*, v2x_socket_t** socket, const v2x_socket_config_t* config) {
    if (config->if_index < 1 || config->if_index > 2) return VLTR_ERR_INVALID_ARG;
    const bool ip = config->protocol.protocol_id == kIpv6Protocol;
    std::lock_guard lock(guard);
    // create_rc fails both kinds of socket, ip_socket_rc only IPv6 ones. Both are checked before
    // the slot, so a forced code wins over the address-in-use answer.
    if (create_rc != VLTR_OK) return create_rc;
    if (ip && ip_socket_rc != VLTR_OK) return ip_socket_rc;
    auto& slot = ip ? ip_sockets[config->if_index] : sockets[config->if_index];
    if (slot) return VLTR_ERR_ADDR_IN_USE;
    // Each state has its own allocation, so the socket pointer given to the caller stays valid
    // when the vector grows.
    all_sockets.push_back(std::make_unique<socket_state>());
    socket_state* s = all_sockets.back().get();
    s->socket = {sock_delete, sock_send, sock_receive, nullptr};
    s->if_index = config->if_index;
    // The context leads back to this state; the sock_ functions cast it to find their queue and
    // interface.
    s->socket.context = s;
    s->protocol = config->protocol.protocol_id;
    tx_semaphore_create(&s->frames, "standin frames", 0);
    slot = s;
    ++created;
    *socket = &s->socket;
    return VLTR_OK;
}

v2x_service_t service = {serv_delete, serv_start, serv_end, serv_end_ind, serv_socket_create, nullptr};

}  // namespace

namespace v2x_standin {

// Clears records and forced codes only. Open sockets, running channels, queued frames, the socket
// counters and the accuracy value carry over, so a test should compare counters with a reading
// taken at its start.
void reset() {
    dot2_standin::reset();
    std::lock_guard lock(guard);
    sent_frames.clear();
    dot4_calls.clear();
    epd_rc = send_rc = start_rc = receive_rc = create_rc = ip_socket_rc = VLTR_OK;
    refused_channel = -1;
    air_on = false;
}

// Returns a copy made under the lock, so a test can walk it while other threads go on sending.
std::vector<sent_frame> sent() {
    std::lock_guard lock(guard);
    return sent_frames;
}

std::vector<dot4_call> calls() {
    std::lock_guard lock(guard);
    return dot4_calls;
}

int sockets_created() { return created; }
int sockets_deleted() { return deleted; }
bool socket_open(int if_index) {
    std::lock_guard lock(guard);
    return sockets[if_index] != nullptr || ip_sockets[if_index] != nullptr;
}
// Takes effect when a frame or a deletion next wakes a receiver; setting it does not end a receive
// that is already blocked.
void receive_fail(vltr_rc_t rc) {
    std::lock_guard lock(guard);
    receive_rc = rc;
}
void create_fail(vltr_rc_t rc) {
    std::lock_guard lock(guard);
    create_rc = rc;
}
int accuracy_set() { return accuracy; }
void epd_fail(vltr_rc_t rc) { epd_rc = rc; }
void send_fail(vltr_rc_t rc) {
    std::lock_guard lock(guard);
    send_rc = rc;
}
// Holds one channel at a time: a later call replaces the earlier refusal.
void start_fail(int channel, vltr_rc_t rc) {
    std::lock_guard lock(guard);
    refused_channel = channel;
    start_rc = rc;
}
void air(bool on) {
    std::lock_guard lock(guard);
    air_on = on;
}

// Counts the IPv6 socket's frames only when the interface has no other socket.
size_t pending(int if_index) {
    std::lock_guard lock(guard);
    socket_state* s = any_socket(if_index);
    return s ? s->queue.size() : 0;
}

void deliver(int if_index, const std::vector<uint8_t>& data, uint8_t channel, uint8_t rate, int16_t power_dbm8,
             const uint8_t* src) {
    v2x_receive_params_t rx{};
    // Without src the source address stays all zeros.
    if (src) std::memcpy(rx.source_address.octets, src, 6);
    rx.channel_id = {V2X_OP_CLASS_US_ITS_5GHZ_SPACING_10MHZ, channel};
    rx.datarate = static_cast<v2x_datarate_t>(rate);
    rx.power_dbm8 = power_dbm8;
    std::unique_lock lock(guard);
    socket_state* s = any_socket(if_index);
    // Released before push, which locks again. The pointer stays usable even if the socket is
    // deleted in between, because states are never freed while the program runs.
    lock.unlock();
    if (s) push(s, data, rx);
}

void ip_socket_fail(vltr_rc_t rc) {
    std::lock_guard lock(guard);
    ip_socket_rc = rc;
}

bool ip_socket_open(int if_index) {
    std::lock_guard lock(guard);
    return ip_sockets[if_index] != nullptr;
}

int ip_socket_deletes() {
    std::lock_guard lock(guard);
    return ip_sockets_deleted;
}

// Reaches the IPv6 socket alone and returns false if there is none, whereas deliver prefers the
// other socket and drops the frame silently when it finds neither.
bool deliver_ip(int if_index, const std::vector<uint8_t>& data, v2x_channel_id_t channel, const uint8_t* src) {
    socket_state* s = nullptr;
    {
        std::lock_guard lock(guard);
        s = ip_sockets[if_index];
    }
    if (!s) return false;
    v2x_receive_params_t rx{};
    if (src) std::memcpy(rx.source_address.octets, src, 6);
    rx.channel_id = channel;
    rx.datarate = V2X_DATARATE_6MBPS;
    rx.power_dbm8 = -400;
    push(s, data, rx);
    return true;
}

}  // namespace v2x_standin

// The service's front end as the stack calls it.
vltr_rc_t v2x_default_service_get(v2x_service_t** out) {
    if (!out) return VLTR_ERR_INVALID_ARG;
    *out = &service;
    return VLTR_OK;
}
vltr_rc_t v2x_service_delete(v2x_service_t*) { return VLTR_OK; }
vltr_rc_t v2x_dot4_channel_start(v2x_service_t* s, const v2x_dot4_channel_start_request_t* r, const vltr_wait_t* w) {
    return s->dot4_channel_start_req(s->context, r, w);
}
vltr_rc_t v2x_dot4_channel_end(v2x_service_t* s, const v2x_dot4_channel_end_request_t* r, const vltr_wait_t* w) {
    return s->dot4_channel_end_req(s->context, r, w);
}
vltr_rc_t v2x_dot4_channel_end_receive(v2x_service_t* s, v2x_dot4_channel_end_indication_t* i, const vltr_wait_t* w) {
    return s->dot4_channel_end_ind(s->context, i, w);
}
vltr_rc_t v2x_socket_create(v2x_service_t* s, v2x_socket_t** socket, const v2x_socket_config_t* config) {
    return s->socket_create(s->context, socket, config);
}
vltr_rc_t v2x_socket_delete(v2x_socket_t* socket) { return socket->socket_delete(socket->context); }
vltr_rc_t v2x_send(v2x_socket_t* socket, const void* data, size_t size, const v2x_send_params_t* params,
                   const vltr_wait_t* wait) {
    if (!socket) return VLTR_ERR_INVALID_ARG;
    return socket->send(socket->context, data, size, params, wait);
}
vltr_rc_t v2x_receive(v2x_socket_t* socket, void* data, size_t* size, v2x_receive_params_t* params,
                      const vltr_wait_t* wait) {
    if (!socket) return VLTR_ERR_INVALID_ARG;
    return socket->receive(socket->context, data, size, params, wait);
}

// The object serves only as a handle: the mib_ functions below ignore it and answer from globals
// or from the interface number.
vltr_rc_t mib_default_service_get(mib_service_t** out) {
    *out = &mib;
    return VLTR_OK;
}
vltr_rc_t mib_set_wlanEpdEnabled(mib_service_t*, int) { return epd_rc; }
// Interface n's address: 02:5A:00:00:00:0n.
vltr_rc_t mib_get_wlanMacAddress(mib_service_t*, int32_t if_index, eui48_t* value) {
    if (if_index < 1 || if_index > 2 || !value) return VLTR_ERR_INVALID_ARG;
    *value = eui48_t{{0x02, 0x5A, 0, 0, 0, static_cast<uint8_t>(if_index)}};
    return VLTR_OK;
}
vltr_rc_t mib_set_navSysTimeAccuracy(mib_service_t*, mib_navSysTimeAccuracy_t value) {
    // Kept for accuracy_set, which returns -1 until the first call here.
    accuracy = value;
    return VLTR_OK;
}

// The stack's failure lines land in the captured console.
int fw::debug_printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // A variadic function cannot hand its arguments straight on, so the list form is called.
    int n = fw::vprintf(format, args);
    va_end(args);
    return n;
}
