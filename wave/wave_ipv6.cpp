// IPv6 over WAVE's link: the profile, enabling and disabling, the network driver and the
// receive thread.
#include <array>
#include <atomic>
#include <cstring>

#include "tarvel/libc/fw_libc.h"
#include "tarvel/log/log.h"
#include "tarvel/platform/bug.h"
#include "wave/wave_ipv6_state.h"

namespace {

constexpr uint64_t kIpv6EtherType = 0x86DD;
constexpr ULONG kRxHeadroom = 48;
constexpr UINT kRxPriority = 3;
constexpr ULONG kExitWaitTicks = 200;     // 100 ms
constexpr ULONG kStatusWaitTicks = 10;    // 5 ms

TX_THREAD wave_ipv6_rx_thread;
// The host's formatted printing needs more than the chip's 4 KiB.
alignas(16) std::array<UCHAR, 16384> wave_ipv6_rx_stack;
// Created with count 0 by driver_enable, put by exit_notify when the receive thread ends, and
// awaited by driver_disable.
TX_SEMAPHORE thread_exit_sem;
// True from the thread's creation until driver_disable has deleted it; without a thread there is
// no exit to wait for and no semaphore to delete.
bool rx_thread_made = false;
// Counts only frames handed to the IP instance, not those dropped for their channel. No disable
// resets it.
std::atomic<uint32_t> rx_count{0};

// ThreadX calls this at the thread's start as well as at its end; a put at the start would let
// driver_disable go on while the thread still runs.
void exit_notify(TX_THREAD*, UINT id) {
    if (id != TX_THREAD_EXIT) return;
    if (tx_semaphore_put(&thread_exit_sem) != TX_SUCCESS)
        WAVE_IPV6_LOG(LOG_ERR, "wave_ipv6_rx_thread_entry", "release WAVE IPv6 thread semaphore failed");
}

// A frame whose operating class is V2X_OP_CLASS_NA passes, whatever its channel number. Otherwise
// both class and number must equal those of the profile used for sending.
bool wrong_channel(const v2x_channel_id_t& got) {
    const v2x_channel_id_t& want = wave_ipv6.send_params.channel_id;
    return got.op_class != V2X_OP_CLASS_NA && (got.op_class != want.op_class || got.channel_num != want.channel_num);
}

// Turns each frame from the socket into a NetX packet on interface 0. The thread has no stop flag:
// it blocks in v2x_receive, and driver_disable ends it by deleting the socket under it.
// wave_ipv6.ip must be set before it runs.
VOID wave_ipv6_rx_thread_entry(ULONG) {
    NX_IP* ip = wave_ipv6.ip;
    NX_PACKET_POOL* pool = ip->nx_ip_default_packet_pool;
    if (pool->nx_packet_pool_payload_size < WAVE_IPV6_MAX_PACKET_SIZE)
        bug_handler(__FILE__, __LINE__, "pool->nx_packet_pool_payload_size < WAVE_IPV6_MAX_PACKET_SIZE");
    for (;;) {
        NX_PACKET* packet = nullptr;
        // With an endless wait an empty pool only delays the thread, so an error here is no
        // shortage and goes to the bug handler.
        if (UINT rc = nx_packet_allocate(pool, &packet, NX_RECEIVE_PACKET, TX_WAIT_FOREVER); rc != NX_SUCCESS) {
            WAVE_IPV6_LOG(LOG_ERR, __func__, "nx_packet_allocate failed, error %d", static_cast<int>(rc));
            bug_handler(__FILE__, __LINE__, "nx_packet_allocate");
        }
        packet->nx_packet_prepend_ptr = packet->nx_packet_data_start + kRxHeadroom;
        // `size` goes in as the room behind the headroom and comes out as the received length: a
        // data area of 1600 bytes offers 1600 - 48 = 1552.
        size_t size = static_cast<size_t>(packet->nx_packet_data_end - packet->nx_packet_prepend_ptr);
        const vltr_rc_t rc =
            v2x_receive(wave_ipv6.v2x_socket, packet->nx_packet_prepend_ptr, &size, &wave_ipv6.receive_params,
                        &vltr_wait_forever);
        if (rc != VLTR_OK) {
            // The socket is gone (a disable): the thread ends and its exit is told.
            WAVE_IPV6_LOG(LOG_ERR, __func__, "v2x_receive failed, error %d", static_cast<int>(rc));
            // The packet still belongs to this thread here; each way out of the loop body that
            // does not hand it to the stack has to release it.
            nx_packet_release(packet);
            return;
        }
        const v2x_channel_id_t got = wave_ipv6.receive_params.channel_id;
        if (wrong_channel(got)) {
            WAVE_IPV6_LOG(LOG_ERR, __func__,
                          "v2x_receive packet with wrong channel id params,      op_class = %d,channel_num = %d",
                          static_cast<int>(got.op_class), static_cast<int>(got.channel_num));
            nx_packet_release(packet);
            continue;
        }
        // NetX expects length, prepend and append pointers to agree, and it takes the incoming
        // interface from the packet, so all are set before the hand-over.
        packet->nx_packet_length = static_cast<ULONG>(size);
        packet->nx_packet_append_ptr = packet->nx_packet_prepend_ptr + size;
        packet->nx_packet_ip_interface = &ip->nx_ip_interface[0];
        rx_count.fetch_add(1, std::memory_order_relaxed);
        // The stack owns the packet from here on, which is why the next round allocates a new one.
        _nx_ip_packet_receive(ip, packet);
    }
}

// Sends one packet under the mutex that v2x_netif_profile_set also holds, so a frame does not go
// out with a half-changed channel, data rate and power. A packet in one piece is sent from its own
// payload; only a chain is copied.
void driver_send(NX_IP_DRIVER* request) {
    NX_PACKET* packet = request->nx_ip_driver_packet;
    BUG_ON_TEXT(__FILE__, tx_mutex_get(&wave_ipv6.mutex, TX_WAIT_FOREVER) != TX_SUCCESS, "trv != TX_SUCCESS");
    // A chain is gathered into one frame.
    std::array<UCHAR, WAVE_IPV6_MAX_PACKET_SIZE> frame;
    const UCHAR* data = packet->nx_packet_prepend_ptr;
    ULONG length = packet->nx_packet_length;
    if (packet->nx_packet_next) {
        ULONG copied = 0;
        // The length covers the whole chain. Setting it to 0 skips the send below, so a chain that
        // is too long or can't be gathered is reported through the starting value of rc, like a
        // missing socket.
        if (length > frame.size() || nx_packet_data_retrieve(packet, frame.data(), &copied) != NX_SUCCESS) length = 0;
        data = frame.data();
    }
    vltr_rc_t rc = VLTR_ERR_INVALID_STATE;
    if (wave_ipv6.v2x_socket && length)
        rc = v2x_send(wave_ipv6.v2x_socket, data, length, &wave_ipv6.send_params, nullptr);
    if (rc != VLTR_OK) {
        WAVE_IPV6_LOG(LOG_ERR, "wave_ipv6_driver_send", "v2x_send failed, error %d", static_cast<int>(rc));
        request->nx_ip_driver_status = NX_NOT_SUCCESSFUL;
    }
    BUG_ON_TEXT(__FILE__, tx_mutex_put(&wave_ipv6.mutex) != TX_SUCCESS, "trv != TX_SUCCESS");
    // The driver owns the packet, so it is released after a failed send too; otherwise the pool
    // would shrink with every failure.
    nx_packet_transmit_release(packet);
}

// The socket and the receive thread; a failure leaves neither, and no interface recorded.
void driver_enable(NX_IP_DRIVER* request) {
    NX_INTERFACE* iface = request->nx_ip_driver_interface;
    // Clearing the recorded interface is part of failing: enable() refuses another interface as
    // long as one is recorded.
    auto fail = [&] {
        request->nx_ip_driver_status = NX_NOT_SUCCESSFUL;
        wave_ipv6.if_index = 0;
    };
    if (vltr_rc_t rc = v2x_default_service_get(&wave_ipv6.v2x_service); rc != VLTR_OK) {
        WAVE_IPV6_LOG(LOG_ERR, "wave_ipv6_driver_enable", "v2x_default_service_get failed, error %d",
                      static_cast<int>(rc));
        return fail();
    }
    // The interface comes from wave_ipv6.if_index, so enable() has to record it before the driver
    // gets the command. The socket takes only data frames with the IPv6 EtherType.
    wave_ipv6.socket_config = {wave_ipv6.if_index, {V2X_FRAME_TYPE_DATA, kIpv6EtherType}};
    if (vltr_rc_t rc = v2x_socket_create(wave_ipv6.v2x_service, &wave_ipv6.v2x_socket, &wave_ipv6.socket_config);
        rc != VLTR_OK) {
        fw::printf("v2x_socket_create failed, error %d\n", static_cast<int>(rc));
        wave_ipv6.v2x_socket = nullptr;
        v2x_service_delete(wave_ipv6.v2x_service);
        return fail();
    }
    // Set before the thread is resumed, since the thread reads it as its first step.
    wave_ipv6.ip = request->nx_ip_driver_ptr;
    tx_semaphore_create(&thread_exit_sem, const_cast<CHAR*>("thread exit semaphore"), 0);
    // Created without starting, so that the exit notification is registered before the thread can
    // run. A thread that ended earlier would leave the semaphore at 0 and driver_disable waiting
    // its full time.
    UINT rc = tx_thread_create(&wave_ipv6_rx_thread, const_cast<CHAR*>("NetX: WAVE IPv6 RX"), wave_ipv6_rx_thread_entry,
                               0, wave_ipv6_rx_stack.data(), wave_ipv6_rx_stack.size(), kRxPriority, kRxPriority,
                               TX_NO_TIME_SLICE, TX_DONT_START);
    if (rc != TX_SUCCESS) {
        fw::printf("tx_thread_create failed, error %d\n", static_cast<int>(rc));
        // Undoes the steps above in reverse order; the null socket makes driver_send refuse
        // packets.
        tx_semaphore_delete(&thread_exit_sem);
        v2x_socket_delete(wave_ipv6.v2x_socket);
        wave_ipv6.v2x_socket = nullptr;
        v2x_service_delete(wave_ipv6.v2x_service);
        return fail();
    }
    rx_thread_made = true;
    tx_thread_entry_exit_notify(&wave_ipv6_rx_thread, exit_notify);
    tx_thread_resume(&wave_ipv6_rx_thread);
    // This flag is what link_enabled later reads back through the NetX status check.
    if (iface) iface->nx_interface_link_up = 1;
}

// The order matters: deleting the socket makes the blocked v2x_receive fail, the thread returns,
// and exit_notify puts the semaphore awaited here. If the socket can't be deleted, thread,
// semaphore and recorded interface stay as they are.
void driver_disable(NX_IP_DRIVER* request) {
    if (vltr_rc_t rc = v2x_socket_delete(wave_ipv6.v2x_socket); rc != VLTR_OK) {
        WAVE_IPV6_LOG(LOG_ERR, "wave_ipv6_driver_disable", "v2x_socket_delete failed, error %d", static_cast<int>(rc));
        request->nx_ip_driver_status = NX_UNHANDLED_COMMAND;
        return;
    }
    wave_ipv6.v2x_socket = nullptr;
    if (rx_thread_made) {
        // A thread that ended before this call has already put the semaphore, so the wait returns
        // at once. One that has not ended within the 200 ticks is terminated.
        if (tx_semaphore_get(&thread_exit_sem, kExitWaitTicks) != TX_SUCCESS) {
            WAVE_IPV6_LOG(LOG_ERR, "wave_ipv6_driver_disable", "get WAVE IPv6 thread semaphore failed");
            if (UINT rc = tx_thread_terminate(&wave_ipv6_rx_thread); rc != TX_SUCCESS)
                WAVE_IPV6_LOG(LOG_ERR, "wave_ipv6_driver_disable", "tx_thread_terminate failed, error %d",
                              static_cast<int>(rc));
        }
        // ThreadX deletes only a completed or terminated thread, hence after the wait.
        if (UINT rc = tx_thread_delete(&wave_ipv6_rx_thread); rc != TX_SUCCESS)
            WAVE_IPV6_LOG(LOG_ERR, "wave_ipv6_driver_disable", "tx_thread_delete failed, error %d", static_cast<int>(rc));
        tx_semaphore_delete(&thread_exit_sem);
        rx_thread_made = false;
    }
    wave_ipv6.if_index = 0;
    if (request->nx_ip_driver_interface) request->nx_ip_driver_interface->nx_interface_link_up = 0;
}

// The untrusted instance's link state: 0 with it, or the code of the log line.
vltr_rc_t link_enabled(NX_IP* ip, bool* enabled);

// The untrusted instance and its link state: 0, or the code of the log line.
vltr_rc_t untrusted_link(NX_IP** ip, bool* up) {
    if (vltr_rc_t rc = net_ip_untrusted_instance_get(ip); rc != VLTR_OK) {
        WAVE_IPV6_LOG(LOG_ERR, "wave_ipv6_enabled_set", "get untrusted instance failed, ip_instance_status=%d",
                      static_cast<int>(rc));
        // Callers get this one code whatever the lookup returned; the lookup's own code is only in
        // the log.
        return VLTR_ERR_INVALID_ARG;
    }
    return link_enabled(*ip, up);
}

vltr_rc_t link_enabled(NX_IP* ip, bool* enabled) {
    ULONG status = 0;
    const UINT rc = nx_ip_interface_status_check(ip, 0, NX_IP_LINK_ENABLED, &status, kStatusWaitTicks);
    // NX_NOT_SUCCESSFUL means that the link did not come up within the wait. That is an answer, a
    // link that is down, and not an error.
    if (rc != NX_SUCCESS && rc != NX_NOT_SUCCESSFUL) {
        WAVE_IPV6_LOG(LOG_ERR, "wave_ipv6_enabled_set", "Cannot get NX interface status, nrc = %d",
                      static_cast<int>(rc));
        return VLTR_ERR_INVALID_STATE;
    }
    *enabled = (status & NX_IP_LINK_ENABLED) != 0;
    return VLTR_OK;
}

// One interface at a time: the recorded one again is a success without any work, another one is
// refused until the first is disabled. The first enable creates the IP instance, later ones send
// the existing instance a link command.
vltr_rc_t enable(v2x_if_index_t if_index) {
    if (if_index == wave_ipv6.if_index) return VLTR_OK;
    if (wave_ipv6.if_index != 0) {
        WAVE_IPV6_LOG(LOG_ERR, "wave_ipv6_enabled_set", "Already enabled on other interface");
        return VLTR_ERR_ALREADY_EXISTS;
    }
    if (!is_untrusted_ip_ready()) {
        // The instance's thread enables the driver on the recorded interface.
        wave_ipv6.if_index = if_index;
        if (vltr_rc_t rc = wave_ipv6_init_untrusted_ip(); rc != VLTR_OK) {
            WAVE_IPV6_LOG(LOG_ERR, "wave_ipv6_enabled_set", "sys_init_untrusted_ip failed, rc=%d", static_cast<int>(rc));
            wave_ipv6.if_index = 0;   // a retry makes the instance again
            return VLTR_ERR_INVALID_ARG;
        }
        return VLTR_OK;
    }
    NX_IP* ip = nullptr;
    bool up = false;
    if (vltr_rc_t rc = untrusted_link(&ip, &up); rc != VLTR_OK) return rc;
    if (up) return VLTR_OK;
    // Recorded before the command, because driver_enable builds the socket's configuration from
    // it. When driver_enable fails it clears the record itself, so the error return below has
    // nothing to undo.
    wave_ipv6.if_index = if_index;
    ULONG answer = 0;
    if (nx_ip_driver_direct_command(ip, NX_LINK_ENABLE, &answer) != NX_SUCCESS) return VLTR_ERR_INVALID_STATE;
    return VLTR_OK;
}

// With nothing recorded, any index succeeds; otherwise the index must be the recorded one.
vltr_rc_t disable(v2x_if_index_t if_index) {
    if (wave_ipv6.if_index == 0) {
        WAVE_IPV6_LOG(LOG_INFO, "wave_ipv6_enabled_set", "All interfaces are already disabled");
        return VLTR_OK;
    }
    if (if_index != wave_ipv6.if_index) {
        WAVE_IPV6_LOG(LOG_ERR, "wave_ipv6_enabled_set", "invalid interface if_index =%lu",
                      static_cast<unsigned long>(if_index));
        return VLTR_ERR_INVALID_ARG;
    }
    NX_IP* ip = nullptr;
    bool up = false;
    if (vltr_rc_t rc = untrusted_link(&ip, &up); rc != VLTR_OK) return rc;
    // A link that is down needs no driver command; clearing the record is enough to let another
    // interface be enabled.
    if (!up) {
        wave_ipv6.if_index = 0;
        return VLTR_OK;
    }
    ULONG answer = 0;
    nx_ip_driver_direct_command(ip, NX_LINK_DISABLE, &answer);
    return VLTR_OK;
}

}  // namespace

uint32_t wave_ipv6_rx_count() { return rx_count.load(std::memory_order_relaxed); }

// NetX calls this for every driver request and reads the outcome from the request's status. It
// starts as success, and the handlers write it only when they fail.
VOID wave_ipv6_driver_entry(NX_IP_DRIVER* request) {
    request->nx_ip_driver_status = NX_SUCCESS;
    switch (request->nx_ip_driver_command) {
    case NX_LINK_PACKET_SEND:
        driver_send(request);
        break;
    case NX_LINK_INITIALIZE:
    case NX_LINK_DEFERRED_PROCESSING:
    case NX_INTERFACE_ATTACH:
        break;
    case NX_LINK_ENABLE:
        driver_enable(request);
        break;
    case NX_LINK_DISABLE:
        driver_disable(request);
        break;
    // IPv6 resolves neighbours without ARP, so these are refused. A refused request may still
    // carry a packet, which is the driver's to release.
    case NX_LINK_ARP_SEND:
    case NX_LINK_ARP_RESPONSE_SEND:
    case NX_LINK_RARP_SEND:
        WAVE_IPV6_LOG(LOG_WARNING, "wave_ipv6_driver_entry", "Unsupported command %d, dropping ARP/RARP packet",
                      static_cast<int>(request->nx_ip_driver_command));
        request->nx_ip_driver_status = NX_NOT_SUCCESSFUL;
        if (request->nx_ip_driver_packet) nx_packet_transmit_release(request->nx_ip_driver_packet);
        break;
    default:
        WAVE_IPV6_LOG(LOG_WARNING, "wave_ipv6_driver_entry", "Unhandled command %d",
                      static_cast<int>(request->nx_ip_driver_command));
        request->nx_ip_driver_status = NX_UNHANDLED_COMMAND;
        if (request->nx_ip_driver_packet) nx_packet_transmit_release(request->nx_ip_driver_packet);
        break;
    }
}

// Takes no lock of its own; v2x_netif_profile_set calls it with the mutex held.
vltr_rc_t wave_ipv6_enabled_set(int32_t if_index, int enabled) {
    return enabled ? enable(static_cast<v2x_if_index_t>(if_index)) : disable(static_cast<v2x_if_index_t>(if_index));
}

vltr_rc_t wave_ipv6_enabled_get(int32_t if_index, int* enabled) {
    if (!enabled) return VLTR_ERR_INVALID_ARG;
    // Answered from the record alone, without asking NetX. Index 0 stands for no interface and so
    // is never enabled. For the recorded interface the link state decides, as a recorded interface
    // may have its link down.
    if (if_index != wave_ipv6.if_index || if_index == 0) {
        *enabled = 0;
        return VLTR_OK;
    }
    NX_IP* ip = nullptr;
    if (net_ip_untrusted_instance_get(&ip) != VLTR_OK) return VLTR_ERR_NOT_FOUND;
    bool up = false;
    if (vltr_rc_t rc = link_enabled(ip, &up); rc != VLTR_OK) return rc;
    *enabled = up ? 1 : 0;
    return VLTR_OK;
}

// Switches the interface when the profile names another one, then takes over the sending
// parameters. With interface 1 active, a profile for 2 disables 1 and enables 2, one for 0 only
// disables 1, and one for 1 changes just the parameters.
vltr_rc_t v2x_netif_profile_set(v2x_service_t*, int netif_index, const v2x_netif_profile_t* profile) {
    if (netif_index != 0) {
        WAVE_IPV6_LOG(LOG_ERR, __func__, "Invalid network interface index. Currently supported value is 0");
        return VLTR_ERR_NOT_FOUND;
    }
    if (!profile) return VLTR_ERR_INVALID_ARG;
    if (tx_mutex_get(&wave_ipv6.mutex, TX_WAIT_FOREVER) != TX_SUCCESS)
        WAVE_IPV6_LOG(LOG_ERR, __func__, "get wave ipv6 mutex failed");
    vltr_rc_t rc = VLTR_OK;
    const v2x_if_index_t current = wave_ipv6.if_index;
    if (profile->if_index != current) {
        // The disable comes first because enable() refuses while another interface is recorded.
        // Its result is stored inside the condition, so a failed disable ends the chain and the
        // enable is not tried.
        if (current != 0 && (rc = wave_ipv6_enabled_set(current, 0)) != VLTR_OK) {
            WAVE_IPV6_LOG(LOG_ERR, __func__, "Failed to disable current active interface index %d", current);
        } else if (profile->if_index != 0 && (rc = wave_ipv6_enabled_set(profile->if_index, 1)) != VLTR_OK) {
            WAVE_IPV6_LOG(LOG_ERR, __func__, "Failed to enable new interface index %d", profile->if_index);
        }
    }
    // The interface is recorded by the enable and cleared by the disable (a failed enable
    // records none).
    if (rc == VLTR_OK) {
        // Copied only after success, so a failed switch keeps the former parameters. The channel
        // is also the one wrong_channel compares received frames with.
        wave_ipv6.send_params.channel_id = profile->channel_id;
        wave_ipv6.send_params.datarate = profile->datarate;
        wave_ipv6.send_params.power_dbm8 = profile->power_dbm8;
    }
    if (tx_mutex_put(&wave_ipv6.mutex) != TX_SUCCESS) WAVE_IPV6_LOG(LOG_ERR, __func__, "put wave ipv6 mutex failed");
    return rc;
}
