// The V2X hardware service: frame buffers shared with the MAC in both directions, the link
// header, sockets bound to an interface and a protocol identifier, and their receive queues.
#include "v2x/v2x_hw_service.h"

#include <cstring>

#include "tarvel/libc/fw_malloc.h"
#include "tarvel/log/log.h"
#include "tarvel/platform/bug.h"
#include "tarvel/platform/vltr_os.h"
#include "tarvel/pool/bpool.h"
#include "tarvel/pool/objpool.h"
#include "tarvel/wlan/wlan_dot4.h"
#include "tarvel/wlan/wlan_init.h"
#include "tarvel/wlan/wlan_mac.h"
#include "tarvel/wlan/wlan_mib.h"
#include "v2x/v2x_mib.h"

// Moves link frames between sockets and the two MAC devices. v2x_hw_service_init builds the one
// service with its pools and registers it as the user of both devices. A send copies the caller's
// bytes into a pooled slot behind head room, adds the link header and hands the packet to the MAC,
// whose completion frees it. A received frame is matched to a socket by interface and identifier
// and queued there until a receive copies it out. Where both locks are needed, the service's list
// lock is taken before the socket's.
__attribute__((weak)) extern const v2x_config_t tarvel_user_v2x_config = {32, 256};

namespace {

constexpr const char* FILE_NAME = vltr_basename(__FILE__);
// The fixed slot behind each block. It bounds head room, link header and data together, so with
// LLC/SNAP at most 3072 - 44 - 8 = 3020 data bytes fit.
constexpr size_t V2X_SLOT_BYTES = 3072;
constexpr size_t V2X_MAC_HEAD_ROOM = 44;      // the MAC's 802.11 header and alignment
constexpr size_t LLC_SNAP_BYTES = 8;
constexpr size_t EPD_BYTES = 2;
// What the receive path accepts, less the QoS data header (26) and the FCS (4).
constexpr size_t MAX_FRAME_BODY = WLAN_RX_MAX_FRAME - 26 - 4;

enum v2x_socket_state : uint8_t { V2X_SOCKET_STATE_CLOSED = 0, V2X_SOCKET_STATE_OPENED = 1 };

}  // namespace

struct v2x_hw_service_t;

// One frame on its way through this layer. On send it is the completion argument and keeps the
// buffer until the MAC is done; on receive it also carries the frame's parameters and links into a
// socket's queue. It owns its buffer, and pkt_free releases both.
struct v2x_pkt {
    v2x_buf_t buf;
    v2x_receive_params_t socket_receive;
    v2x_hw_service_t* service;
    v2x_pkt* list;   // next in a socket's receive queue
};

// A pooled socket record. The lock guards the state, the queue and the drop count; the event
// signals a new frame or the closing. Event and lock stay in place when the record goes back to
// the pool, as socket_fields_reset leaves them alone.
struct v2x_hw_socket_t {
    v2x_socket_t v2x_socket;
    v2x_socket_config_t config;
    v2x_socket_state state;
    // First in, first out. Head and tail are both null when the queue is empty, and count equals
    // the length of the chain.
    struct {
        v2x_pkt* head;
        v2x_pkt* tail;
        size_t count;
    } packet_queue;
    vltr_cond_t event;
    vltr_mutex_t lock;
    // One reference for the open socket and one for each receive under way. With one receiver
    // blocked the count is 2; the deletion lowers it to 1, and the receiver's exit to 0, which
    // frees the record.
    vltr_atomic_t ref_count;
    v2x_hw_socket_t* list;   // next in the service's socket list
    v2x_mac_dev* dev;
    v2x_hw_service_t* service;
    uint32_t dropped;   // frames dropped at the queue's bound
};

// Each pool stands beside the memory it was given, because destroying the pool and freeing its
// memory are separate steps. The block and packet pools have the same number of entries; a queued
// or transmitting packet uses one of each.
struct v2x_hw_service_t {
    uint8_t* buffer_memory;
    void* buffer_memory_free_address;
    vltr_bpool_t block_pool;
    long* block_pool_memory;
    vltr_bpool_t packet_pool;
    long* packet_pool_memory;
    vltr_objpool_t socket_pool;
    long* socket_pool_memory;
    v2x_hw_socket_t* socket_list;
    vltr_mutex_t socket_list_lock;
    void* devtab_context;
    size_t packet_pool_size;
};

namespace {

v2x_hw_service_t* v2x_hw_service = nullptr;
int epd_enabled = 0;
// Frames one socket may hold unread. It keeps a socket nobody reads from using up the packet pool
// that all sockets share.
size_t socket_queue_limit = 64;

// Can change while frames are in flight, so senders and receivers read it once per frame and use
// that copy throughout.
bool epd_on() { return __atomic_load_n(&epd_enabled, __ATOMIC_RELAXED) != 0; }

// ---- frame buffers ----

vltr_rc_t buf_alloc(v2x_hw_service_t* service, v2x_buf_t* buf, size_t size) {
    // The size covers head room as well as data. A failure leaves the caller's descriptor
    // untouched.
    if (size > V2X_SLOT_BYTES) return VLTR_ERR_NOT_SUPPORTED;
    void* p = nullptr;
    if (vltr_bpool_alloc(&service->block_pool, &p) != VLTR_OK) return VLTR_ERR_NO_MEMORY;
    auto* block = static_cast<v2x_block*>(p);
    block->size = size;
    buf->block = block;
    // The base was tied to this block when the service was created and survives each trip through
    // the pool; only the size changes per use.
    buf->buf_start = block->base;
    buf->buf_end = block->base + size;
    return VLTR_OK;
}

void buf_free(v2x_buf_t* buf) {
    // The descriptor is cleared afterwards, so a second call on the same descriptor gives nothing
    // back to the pool. Other copies of it still hold the block pointer and must not be freed as
    // well.
    if (buf->block) vltr_bpool_free(buf->block);
    *buf = {};
}

// The two non-zero values are the marks for no priority and default power, as 0 would be a real
// value in both fields.
void pkt_reset(v2x_pkt* pkt) {
    std::memset(pkt, 0, sizeof *pkt);
    pkt->socket_receive.user_priority = -128;
    pkt->socket_receive.power_dbm8 = -32768;
}

v2x_pkt* pkt_alloc(v2x_hw_service_t* service) {
    void* p = nullptr;
    if (vltr_bpool_alloc(&service->packet_pool, &p) != VLTR_OK) return nullptr;
    auto* pkt = static_cast<v2x_pkt*>(p);
    pkt_reset(pkt);
    pkt->service = service;
    return pkt;
}

// The packet and its buffer back to their pools; also from the MAC's interrupt handler.
void pkt_free(v2x_pkt* pkt) {
    // The buffer goes first, because the reset wipes the pointer to its block. The packet is wiped
    // before it returns to the pool, since another thread may take it straight after.
    buf_free(&pkt->buf);
    pkt_reset(pkt);
    vltr_bpool_free(pkt);
}

vltr_rc_t dev_alloc_buf(void* context, v2x_buf_t* buf, size_t size) {
    return buf_alloc(static_cast<v2x_hw_service_t*>(context), buf, size);
}

void dev_free_buf(void*, const v2x_buf_t* buf) {
    // The descriptor is const and buf_free clears what it is given, so a copy is freed.
    v2x_buf_t copy = *buf;
    buf_free(&copy);
}

void v2x_hw_dev_handle(void* context, const v2x_buf_t* buf, const v2x_mac_rx_t* mac_rx);

// The callbacks each device gets at its start, with the service as their context: take a buffer,
// give one back, and deliver a received frame.
const v2x_mac_dev_user_t v2x_dev_user = {dev_alloc_buf, dev_free_buf, v2x_hw_dev_handle};

// ---- sockets ----

vltr_rc_t v2x_hw_socket_delete(void* context);
vltr_rc_t v2x_hw_send(void* context, const void* data_ptr, size_t data_size, const v2x_send_params_t* params,
                      const vltr_wait_t* wait);
vltr_rc_t v2x_hw_receive(void* context, void* data_ptr, size_t* data_size_ptr, v2x_receive_params_t* params,
                         const vltr_wait_t* wait);

void socket_fields_reset(v2x_hw_socket_t* socket, v2x_hw_service_t* service) {
    socket->v2x_socket = {v2x_hw_socket_delete, v2x_hw_send, v2x_hw_receive, socket};
    // A binding that matches nothing: interface 0 is not a valid one, and the all-ones identifier
    // is wider than the 40 bits a socket may ask for.
    socket->config = {0, {V2X_FRAME_TYPE_DATA, ~uint64_t(0)}};
    socket->state = V2X_SOCKET_STATE_CLOSED;
    socket->packet_queue = {};
    socket->ref_count.counter = 0;
    socket->list = nullptr;
    socket->dev = nullptr;
    socket->service = service;
    socket->dropped = 0;
}

int socket_construct(void* object, void* opaque) {
    auto* socket = static_cast<v2x_hw_socket_t*>(object);
    std::memset(socket, 0, sizeof *socket);
    socket_fields_reset(socket, static_cast<v2x_hw_service_t*>(opaque));
    vltr_rc_t rc = vltr_cond_create(&socket->event, "service_sk_event");
    if (rc == VLTR_OK) rc = vltr_mutex_create(&socket->lock, "service_sk_lock");
    if (rc != VLTR_OK) {
        vltr_cond_destroy(&socket->event);
        vltr_mutex_destroy(&socket->lock);
        socket_fields_reset(socket, nullptr);
    }
    return int(rc);
}

void socket_destruct(void* object, void*) {
    auto* socket = static_cast<v2x_hw_socket_t*>(object);
    vltr_cond_destroy(&socket->event);
    vltr_mutex_destroy(&socket->lock);
    socket_fields_reset(socket, nullptr);
}

void v2x_hw_socket_free(v2x_hw_socket_t* socket) {
    // A record with a reference left may still have a receiver asleep on its event, so it must not
    // reach the pool.
    BUG_ON_TEXT(FILE_NAME, __atomic_load_n(&socket->ref_count.counter, __ATOMIC_SEQ_CST) != 0, "vltr_atomic_read(&socket->ref_count) != 0");
    socket_fields_reset(socket, socket->service);
    vltr_objpool_free(socket);
}

// Drops one reference; the last one returns the record to the pool.
void socket_put(v2x_hw_socket_t* socket) {
    // Relies on vltr_atomic_add giving the new value: only the caller that brings the count to 0
    // frees. The socket must not be touched after this.
    if (vltr_atomic_add(&socket->ref_count, -1) == 0) v2x_hw_socket_free(socket);
}

// Identifier 0 on either side matches any identifier of the same interface and frame type. A
// wildcard socket therefore excludes every other socket on its interface, and an existing socket
// excludes a wildcard.
bool binding_overlaps(const v2x_socket_config_t& a, v2x_if_index_t if_index, v2x_frame_type_t type, uint64_t id) {
    return a.if_index == if_index && a.protocol.frame_type == type &&
           (a.protocol.protocol_id == id || a.protocol.protocol_id == 0 || id == 0);
}

// With the socket-list lock held: the newest open socket matching the binding.
v2x_hw_socket_t* v2x_hw_socket_find(v2x_hw_service_t* service, v2x_if_index_t if_index, v2x_frame_type_t type,
                                    uint64_t id) {
    for (v2x_hw_socket_t* s = service->socket_list; s; s = s->list)
        if (binding_overlaps(s->config, if_index, type, id)) return s;
    return nullptr;
}

void socket_unlink(v2x_hw_service_t* service, v2x_hw_socket_t* socket) {
    // Walks the links rather than the records, so removing the first socket needs no special case.
    // The caller holds the list lock.
    for (v2x_hw_socket_t** p = &service->socket_list; *p; p = &(*p)->list)
        if (*p == socket) {
            *p = socket->list;
            socket->list = nullptr;
            return;
        }
}

// Checks the arguments and the device first, then takes a record and publishes it under the list
// lock. Nothing has been allocated on the paths that fail before the pool, and the caller's
// pointer is written only on success.
vltr_rc_t v2x_hw_socket_create(void* context, v2x_socket_t** socket_ptr, const v2x_socket_config_t* config) {
    auto* service = static_cast<v2x_hw_service_t*>(context);
    if (!service || !socket_ptr || !config) {
        VLTR_LOG_AT(LOG_ERR, FILE_NAME, __func__, "Mandatory function argument is not specified");
        return VLTR_ERR_INVALID_ARG;
    }
    if (config->if_index < WLAN_IF_1 || config->if_index > WLAN_IF_2) {
        VLTR_LOG_AT(LOG_ERR, FILE_NAME, __func__, "Invalid if_index %d", int(config->if_index));
        return VLTR_ERR_INVALID_ARG;
    }
    v2x_mac_dev* dev = v2x_mac_devtab_get(service->devtab_context, config->if_index);
    if (dev && dev->dev.rf_disable) {
        VLTR_LOG_AT(LOG_ERR, FILE_NAME, __func__, "RF channel for if_index %d is disabled", int(config->if_index));
        return VLTR_ERR_INVALID_ARG;
    }
    // A non-null pointer is taken for a socket still open, which the caller would lose by
    // overwriting it.
    if (*socket_ptr) {
        VLTR_LOG_AT(LOG_ERR, FILE_NAME, __func__, "Socket reference must be initialized to NULL");
        return VLTR_ERR_INVALID_STATE;
    }
    if (config->protocol.frame_type != V2X_FRAME_TYPE_DATA) {
        VLTR_LOG_AT(LOG_ERR, FILE_NAME, __func__, "Invalid MAC frame type %u", unsigned(config->protocol.frame_type));
        return VLTR_ERR_INVALID_ARG;
    }
    const uint64_t id = config->protocol.protocol_id;
    // Any bit above the identifier's width is an error: with EPD on, 0x10000 >> 16 is 1 and is
    // refused, while 0xFFFF passes.
    if (id >> (epd_on() ? 16 : 40)) {
        VLTR_LOG_AT(LOG_ERR, FILE_NAME, __func__, "Invalid service protocol identifier %llx", (unsigned long long)id);
        return VLTR_ERR_INVALID_ARG;
    }
    if (!dev) {
        VLTR_LOG_AT(LOG_ERR, FILE_NAME, __func__, "Failed to find device with index %u", unsigned(config->if_index));
        return VLTR_ERR_NOT_FOUND;
    }
    if (!v2x_mac_dev_started(dev)) {
        VLTR_LOG_AT(LOG_ERR, FILE_NAME, __func__, "Device with index %u was not started", unsigned(config->if_index));
        return VLTR_ERR_INVALID_STATE;
    }
    void* object = nullptr;
    if (vltr_rc_t rc = vltr_objpool_alloc(&service->socket_pool, &object); rc != VLTR_OK) {
        VLTR_LOG_AT(LOG_ERR, FILE_NAME, "v2x_hw_socket_alloc", "Failed to allocate HW socket");
        return rc;
    }
    auto* socket = static_cast<v2x_hw_socket_t*>(object);
    // Search and insertion share one hold of the list lock; otherwise two callers could both find
    // the binding free and both take it.
    vltr_mutex_lock(&service->socket_list_lock);
    vltr_mutex_lock(&socket->lock);
    const bool taken = v2x_hw_socket_find(service, config->if_index, config->protocol.frame_type, id) != nullptr;
    if (!taken) {
        socket->config = *config;
        socket->dev = dev;
        socket->state = V2X_SOCKET_STATE_OPENED;
        // The open socket's own reference, dropped at the end of v2x_hw_socket_delete.
        vltr_atomic_add(&socket->ref_count, 1);
        socket->list = service->socket_list;
        service->socket_list = socket;
    }
    vltr_mutex_unlock(&socket->lock);
    vltr_mutex_unlock(&service->socket_list_lock);
    if (taken) {
        // The record never entered the list and its count is still 0, so it goes straight back
        // without socket_put.
        v2x_hw_socket_free(socket);
        return VLTR_ERR_ADDR_IN_USE;
    }
    *socket_ptr = &socket->v2x_socket;
    return VLTR_OK;
}

void queue_drop_all(v2x_hw_socket_t* socket) {
    for (v2x_pkt* p = socket->packet_queue.head; p;) {
        // Read before the free, which clears the packet and its link. The caller holds the socket
        // lock.
        v2x_pkt* next = p->list;
        pkt_free(p);
        p = next;
    }
    socket->packet_queue = {};
}

vltr_rc_t v2x_hw_socket_delete(void* context) {
    auto* socket = static_cast<v2x_hw_socket_t*>(context);
    if (!socket) {
        VLTR_LOG_AT(LOG_ERR, FILE_NAME, __func__, "Link socket is not specified");
        return VLTR_ERR_INVALID_ARG;
    }
    v2x_hw_service_t* service = socket->service;
    vltr_mutex_lock(&service->socket_list_lock);
    vltr_mutex_lock(&socket->lock);
    // Makes the deletion happen once: a second caller finds the state closed and does not drop the
    // open reference again.
    if (socket->state != V2X_SOCKET_STATE_OPENED) {
        vltr_mutex_unlock(&socket->lock);
        vltr_mutex_unlock(&service->socket_list_lock);
        VLTR_LOG_AT(LOG_ERR, FILE_NAME, __func__, "Link socket is closed");
        return VLTR_ERR_INVALID_STATE;
    }
    socket->state = V2X_SOCKET_STATE_CLOSED;
    // Once unlinked, no received frame can find the socket, and its binding is free for a new one
    // even while old receivers are still leaving.
    socket_unlink(service, socket);
    queue_drop_all(socket);
    // Wakes all receivers, not just one. Each must take the socket lock to go on, so it sees the
    // closed state and leaves with an error.
    vltr_cond_broadcast(&socket->event);
    vltr_mutex_unlock(&socket->lock);
    vltr_mutex_unlock(&service->socket_list_lock);
    // Receivers woken above hold references of their own; the last one out frees the record.
    socket_put(socket);
    return VLTR_OK;
}

// ---- send ----

void v2x_hw_dev_tx_handler(void* argument, v2x_mac_dev_tx_status) {
    // The status is ignored: sent or not, the MAC is done with the frame, and this is the one
    // place that frees it after a transmit the MAC accepted.
    auto* pkt = static_cast<v2x_pkt*>(argument);
    BUG_ON_TEXT(FILE_NAME, !pkt, "!pkt");
    pkt_free(pkt);
}

// Big-endian in both forms. Identifier 102 (0x66) becomes 00 66 with EPD and AA AA 03 00 00 00 00
// 66 with LLC/SNAP. The caller has already moved the start back by 2 or 8 bytes to make room.
void write_link_header(uint8_t* h, uint64_t id, bool epd) {
    if (epd) {
        h[0] = uint8_t(id >> 8);
        h[1] = uint8_t(id);
        return;
    }
    h[0] = 0xAA;
    h[1] = 0xAA;
    h[2] = 0x03;
    for (int i = 0; i < 5; ++i) h[3 + i] = uint8_t(id >> (32 - 8 * i));
}

// Refuses bad parameters before taking any memory, then builds the frame and passes it to the MAC.
// The data is copied, so the caller may reuse its buffer on return. A result of 0 means the MAC
// accepted the frame, not that it went out.
vltr_rc_t v2x_hw_send(void* context, const void* data_ptr, size_t data_size, const v2x_send_params_t* params,
                      const vltr_wait_t* wait) {
    auto* socket = static_cast<v2x_hw_socket_t*>(context);
    if (!socket || !data_ptr || !params) {
        VLTR_LOG_AT(LOG_ERR, FILE_NAME, __func__, "Mandatory function argument is not specified");
        return VLTR_ERR_INVALID_ARG;
    }
    const v2x_if_index_t if_index = socket->config.if_index;
    int32_t tx_diversity = 0;
    if (wlan_get_tx_diversity(&tx_diversity) == VLTR_OK && tx_diversity && if_index != WLAN_IF_1) {
        VLTR_LOG_AT(LOG_ERR, FILE_NAME, __func__, "Unsupported if_index value when Tx Diversity is enabled");
        return VLTR_ERR_INVALID_ARG;
    }
    // Read as signed, so lifetimes above 32767 ms are refused: 32768 becomes -32768.
    if (int16_t(params->expiry_time_ms) < 0) {
        VLTR_LOG_AT(LOG_ERR, FILE_NAME, __func__, "Unsupported expiry_time_ms value");
        return VLTR_ERR_INVALID_ARG;
    }
    const int dev_id = int(if_index) - 1;
    uint8_t tx_q = 0;
    // With channel switching active, the channel selects the MAC queue and has to be one the
    // device can map. Without it there is nothing to select, so anything but {0, 0} is an error
    // and queue 0 is used.
    if (dot4_is_active(dev_id)) {
        if (dot4_calc_tx_q_id(dev_id, &params->channel_id, &tx_q) != VLTR_OK) {
            VLTR_LOG_AT(LOG_ERR, FILE_NAME, __func__, "Unsupported channel_id or time_slot value");
            return VLTR_ERR_INVALID_ARG;
        }
    } else if (params->channel_id.op_class != V2X_OP_CLASS_NA || params->channel_id.channel_num != 0) {
        VLTR_LOG_AT(LOG_ERR, FILE_NAME, __func__, "Unsupported channel_id value");
        return VLTR_ERR_INVALID_ARG;
    }
    if (wait) {
        VLTR_LOG_AT(LOG_ERR, FILE_NAME, __func__, "Unsupported wait type %d", int(wait->wait_type));
        return VLTR_ERR_NOT_SUPPORTED;
    }
    // One reading decides both the room reserved and the header written. A second reading after a
    // switch could write 8 bytes into room kept for 2.
    const bool epd = epd_on();
    const size_t header = epd ? EPD_BYTES : LLC_SNAP_BYTES;
    const size_t head_room = V2X_MAC_HEAD_ROOM + header;
    vltr_rc_t rc = VLTR_OK;
    // Both refusals are logged twice, here with the cause and below with the result code and size.
    if (data_size == 0) {
        VLTR_LOG_AT(LOG_ERR, FILE_NAME, "v2x_hw_socket_buf_alloc",
                    "Mandatory function argument is not specified");
        rc = VLTR_ERR_INVALID_ARG;
    } else if (data_size + head_room > V2X_SLOT_BYTES) {
        VLTR_LOG_AT(LOG_ERR, FILE_NAME, "v2x_hw_socket_buf_alloc", "Unsupported size %zu", data_size);
        rc = VLTR_ERR_NOT_SUPPORTED;
    }
    if (rc != VLTR_OK) {
        VLTR_LOG_AT(LOG_ERR, FILE_NAME, "v2x_hw_socket_buf_alloc", "Buffer Allocation failed (rc = %d), data_size = %d",
                    int(rc), int(data_size));
        return rc;
    }
    // A frame longer than every receiver accepts is refused, not sent to be dropped.
    if (data_size + (socket->config.protocol.protocol_id ? header : 0) > MAX_FRAME_BODY) {
        VLTR_LOG_AT(LOG_ERR, FILE_NAME, __func__, "Unsupported size %zu", data_size);
        return VLTR_ERR_INVALID_ARG;
    }
    // A rate the MAC's rate table cannot code is refused, not sent with an invalid code.
    int32_t mac_rate = 0;
    if (vltr_rc_t crc = wlan_correct_input_datarate_for_bandwidth(if_index, params->datarate, &mac_rate);
        crc != VLTR_OK) {
        VLTR_LOG_AT(LOG_ERR, FILE_NAME, __func__, "wlan_correct_input_datarate_for_bandwidth failed (rc=%d)", int(crc));
        return crc;
    }
    // A converted rate of 0 names no rate and skips the table check.
    if (mac_rate != 0 && wlan_phy_rate_of(&socket->dev->dev, uint32_t(mac_rate)) < 0) {
        VLTR_LOG_AT(LOG_ERR, FILE_NAME, __func__, "Unsupported datarate %d", int(params->datarate));
        return VLTR_ERR_INVALID_ARG;
    }
    v2x_buf_t buf{};
    rc = buf_alloc(socket->service, &buf, data_size + head_room);
    if (rc != VLTR_OK) {
        // An exhausted pool is also counted on the device as a failed transmit.
        increment_tx_fail_cnt(&socket->dev->dev);
        VLTR_LOG_AT(LOG_ERR, FILE_NAME, "v2x_hw_socket_buf_alloc", "Buffer Allocation failed (rc = %d), data_size = %d",
                    int(rc), int(data_size));
        return rc;
    }
    // The data starts after 52 bytes with LLC/SNAP or 46 with EPD. The header is later written
    // backwards into this gap, and the MAC's 44 bytes stay free in front of it.
    buf.buf_start += head_room;
    // Takes what the rest needs in one consistent look. After the unlock the socket may be
    // deleted, and the frame still goes out, since the packet holds no pointer to the socket.
    vltr_mutex_lock(&socket->lock);
    const bool opened = socket->state == V2X_SOCKET_STATE_OPENED;
    v2x_hw_service_t* service = socket->service;
    const uint64_t id = socket->config.protocol.protocol_id;
    v2x_mac_dev* dev = socket->dev;
    vltr_mutex_unlock(&socket->lock);
    if (!opened) {
        buf_free(&buf);
        VLTR_LOG_AT(LOG_ERR, FILE_NAME, __func__, "Link socket is closed");
        return VLTR_ERR_INVALID_STATE;
    }
    std::memcpy(buf.buf_start, data_ptr, data_size);
    v2x_pkt* pkt = pkt_alloc(service);
    if (!pkt) {
        buf_free(&buf);
        VLTR_LOG_AT(LOG_ERR, FILE_NAME, __func__, "Failed to allocate packet");
        return VLTR_ERR_NO_MEMORY;
    }
    // A wildcard socket has no identifier to write, so its caller supplies the link header as part
    // of the data.
    if (id != 0) {
        buf.buf_start -= header;
        write_link_header(buf.buf_start, id, epd);
    }
    pkt->buf = buf;
    v2x_mac_tx_t tx{};
    tx.frame_type = V2X_FRAME_TYPE_DATA;
    std::memcpy(tx.source_addr, params->source_address.octets, 6);
    std::memcpy(tx.dest_addr, params->dest_address.octets, 6);
    tx.datarate = v2x_datarate_t(mac_rate);
    tx.user_prio = params->user_priority;
    tx.power_dbm8 = params->power_dbm8;
    tx.expiry_time_ms = params->expiry_time_ms;
    tx.dot4_tx_q_select = tx_q;
    // On success the packet belongs to the MAC and may already have been freed by the completion,
    // so it is not touched again. On failure it is still ours and is freed below.
    rc = v2x_mac_dev_tx(dev, &pkt->buf, &tx, v2x_hw_dev_tx_handler, pkt);
    if (rc != VLTR_OK) {
        VLTR_LOG_AT(LOG_ERR, FILE_NAME, __func__, "Failed to transmit the frame (rc=%d)", int(rc));
        pkt_free(pkt);
        return rc;
    }
    return VLTR_OK;
}

// ---- receive ----

void v2x_hw_dev_handle(void* context, const v2x_buf_t* in, const v2x_mac_rx_t* mac_rx) {
    auto* service = static_cast<v2x_hw_service_t*>(context);
    BUG_ON_TEXT(FILE_NAME, !service, "!service");
    BUG_ON_TEXT(FILE_NAME, mac_rx->frame_type != V2X_FRAME_TYPE_DATA, "mac_rx->frame_type != V2X_FRAME_TYPE_DATA");
    // The buffer is this function's from here on: every way out either frees it or leaves it in a
    // queued packet.
    v2x_buf_t buf = *in;
    const uint8_t* b = buf.buf_start;
    const bool epd = epd_on();
    const size_t header = epd ? EPD_BYTES : LLC_SNAP_BYTES;
    uint64_t id = 0;
    // An LLC/SNAP header alone is 8 bytes, and the identifier loop reads up to b[7], so the length
    // is tested before any byte is read.
    if (buf.buf_end - buf.buf_start <= 7) {
        buf_free(&buf);
        return;
    }
    if (epd) {
        id = uint64_t(b[0]) << 8 | b[1];
    } else {
        if (b[0] != 0xAA || b[1] != 0xAA || b[2] != 0x03) {
            buf_free(&buf);
            return;
        }
        // The reverse of write_link_header: the bytes 00 00 00 00 66 shift in to 0x66, which is
        // 102.
        for (int i = 0; i < 5; ++i) id = id << 8 | b[3 + i];
    }
    buf.buf_start += header;
    vltr_mutex_lock(&service->socket_list_lock);
    // Overlapping bindings are refused at creation, so at most one open socket fits a non-zero
    // identifier.
    v2x_hw_socket_t* socket = v2x_hw_socket_find(service, v2x_if_index_t(mac_rx->if_index), V2X_FRAME_TYPE_DATA, id);
    v2x_pkt* pkt = nullptr;
    // An identifier of 0 in a frame would match any socket through the wildcard rule, so it is
    // delivered only to a real wildcard socket. A null packet then covers three cases: no socket,
    // this mismatch, and an empty packet pool. The frame is dropped in each of them, without being
    // counted on a socket.
    if (socket && !(socket->config.protocol.protocol_id != 0 && id == 0)) pkt = pkt_alloc(service);
    if (!pkt) {
        vltr_mutex_unlock(&service->socket_list_lock);
        buf_free(&buf);
        return;
    }
    // A wildcard socket gets the link header back in front of the data, as its reader could not
    // tell the protocol otherwise. This mirrors the send side, where such a socket supplies the
    // header itself.
    if (socket->config.protocol.protocol_id == 0) buf.buf_start -= header;
    pkt->buf = buf;
    v2x_receive_params_t& r = pkt->socket_receive;
    std::memcpy(r.source_address.octets, mac_rx->src_addr, 6);
    std::memcpy(r.dest_address.octets, mac_rx->dest_addr, 6);
    r.receive_time_us = mac_rx->rx_time_us;
    r.user_priority = mac_rx->user_prio;
    r.channel_id = mac_rx->channel_id ? v2x_channel_id_t{V2X_OP_CLASS_US_ITS_5GHZ_SPACING_10MHZ, mac_rx->channel_id}
                                      : v2x_channel_id_t{V2X_OP_CLASS_NA, 0};
    r.power_dbm8 = mac_rx->power_dbm8;
    int32_t rate = mac_rx->datarate;
    if (wlan_correct_output_datarate_for_bandwidth(mac_rx->if_index, mac_rx->datarate, &rate) != VLTR_OK)
        rate = mac_rx->datarate;
    r.datarate = v2x_datarate_t(rate);
    // The list lock is held until the frame is queued: the socket found stays this socket.
    vltr_mutex_lock(&socket->lock);
    bool queued = false;
    if (socket->state == V2X_SOCKET_STATE_OPENED) {
        // At the bound the new frame is dropped and the older ones stay. With a limit of 64, the
        // 65th unread frame is the first to go.
        if (socket->packet_queue.count >= __atomic_load_n(&socket_queue_limit, __ATOMIC_RELAXED)) {
            ++socket->dropped;
        } else {
            if (socket->packet_queue.tail)
                socket->packet_queue.tail->list = pkt;
            else
                socket->packet_queue.head = pkt;
            socket->packet_queue.tail = pkt;
            ++socket->packet_queue.count;
            queued = true;
            // Wakes every waiting receiver; one takes the frame, and the others find the queue
            // empty and wait again.
            vltr_cond_broadcast(&socket->event);
        }
    }
    vltr_mutex_unlock(&socket->lock);
    vltr_mutex_unlock(&service->socket_list_lock);
    // Packet and buffer go back together, as the packet took over the buffer above.
    if (!queued) pkt_free(pkt);
}

// Takes the oldest queued frame. A null wait makes it a poll, and the only wait accepted otherwise
// is the endless one. The size pointer holds the capacity on entry and the copied length on
// success; it is left alone on failure.
vltr_rc_t v2x_hw_receive(void* context, void* data_ptr, size_t* data_size_ptr, v2x_receive_params_t* params,
                         const vltr_wait_t* wait) {
    auto* socket = static_cast<v2x_hw_socket_t*>(context);
    const char* missing = !socket          ? "socket_context"
                          : !data_ptr      ? "data_ptr"
                          : !data_size_ptr ? "data_size_ptr"
                          : !params        ? "params"
                                           : nullptr;
    if (missing) {
        VLTR_LOG_AT(LOG_ERR, FILE_NAME, __func__, "Mandatory function argument is not specified (%s)", missing);
        return VLTR_ERR_INVALID_ARG;
    }
    if (wait && wait->wait_type != VLTR_WAIT_FOREVER) {
        VLTR_LOG_AT(LOG_ERR, FILE_NAME, __func__, "Unsupported wait type %d", int(wait->wait_type));
        return VLTR_ERR_NOT_SUPPORTED;
    }
    vltr_mutex_lock(&socket->lock);
    if (socket->state != V2X_SOCKET_STATE_OPENED) {
        vltr_mutex_unlock(&socket->lock);
        VLTR_LOG_AT(LOG_ERR, FILE_NAME, __func__, "Link socket is closed");
        return VLTR_ERR_INVALID_STATE;
    }
    if (!socket->packet_queue.head && !wait) {
        vltr_mutex_unlock(&socket->lock);
        return VLTR_ERR_NOT_READY;
    }
    // A waiting receiver holds a reference: a deletion meanwhile leaves the record to it.
    vltr_atomic_add(&socket->ref_count, 1);
    // Tested again after each wake, because another receiver may have taken the frame first. The
    // state is checked before the queue, since a deletion empties the queue and would otherwise
    // put this receiver back to sleep for good.
    while (!socket->packet_queue.head) {
        vltr_cond_wait(&socket->event, &socket->lock);
        if (socket->state != V2X_SOCKET_STATE_OPENED) {
            vltr_mutex_unlock(&socket->lock);
            // Comes after the unlock: this may be the last reference, and the record with its lock
            // then goes back to the pool.
            socket_put(socket);
            return VLTR_ERR_INVALID_STATE;
        }
    }
    v2x_pkt* pkt = socket->packet_queue.head;
    socket->packet_queue.head = pkt->list;
    // The tail would otherwise point to the packet about to be freed, and the next arrival would
    // be linked to it.
    if (!socket->packet_queue.head) socket->packet_queue.tail = nullptr;
    --socket->packet_queue.count;
    const size_t length = size_t(pkt->buf.buf_end - pkt->buf.buf_start);
    // With 1200 bytes queued and a capacity of 1000, 1000 are copied and reported. The other 200
    // are lost with the packet, and the caller is not told of the cut.
    const size_t copied = length < *data_size_ptr ? length : *data_size_ptr;
    std::memcpy(data_ptr, pkt->buf.buf_start, copied);
    *data_size_ptr = copied;
    *params = pkt->socket_receive;
    pkt_free(pkt);
    vltr_mutex_unlock(&socket->lock);
    socket_put(socket);
    return VLTR_OK;
}

// ---- the service ----

vltr_rc_t service_delete(void*) { return VLTR_OK; }

// Start and end requests go directly to the device's channel switching, with interface n as device
// n - 1. Their wait argument is ignored; the end indication below passes its own on.
vltr_rc_t service_channel_start(void* context, const v2x_dot4_channel_start_request_t* request, const vltr_wait_t*) {
    BUG_ON_TEXT(FILE_NAME, !context || !request, "!service || !request");
    return dot4_channel_start_request(int(request->if_index) - 1, &request->channel_id, request->time_slot,
                                      request->immediate_access);
}

vltr_rc_t service_channel_end(void* context, const v2x_dot4_channel_end_request_t* request, const vltr_wait_t*) {
    BUG_ON_TEXT(FILE_NAME, !context || !request, "!service || !request");
    return dot4_channel_end_request(int(request->if_index) - 1, &request->channel_id);
}

vltr_rc_t service_channel_end_ind(void* context, v2x_dot4_channel_end_indication_t* indication,
                                  const vltr_wait_t* wait) {
    BUG_ON_TEXT(FILE_NAME, !context || !indication, "!service || !indication");
    uint8_t reason = 0;
    const vltr_rc_t rc =
        dot4_channel_end_indication(int(indication->if_index) - 1, &indication->channel_id, &reason, wait);
    // The reason goes through a byte of its own, so the caller's field changes only when an
    // indication was received.
    if (rc == VLTR_OK) indication->reason = v2x_dot4_channel_end_reason_t(reason);
    return rc;
}

// The context stays null until v2x_hw_service_get fills it in.
v2x_service_t v2x_service_table = {service_delete, service_channel_start, service_channel_end, service_channel_end_ind,
                             v2x_hw_socket_create, nullptr};

// Undoes v2x_hw_create in reverse order, destroying each pool before freeing the memory it lives
// in. The devices must not have this service as their user any more, as their callbacks would
// reach freed memory.
void service_teardown(v2x_hw_service_t* service) {
    vltr_mutex_destroy(&service->socket_list_lock);
    vltr_objpool_destroy(&service->socket_pool);
    fw::free(service->socket_pool_memory);
    vltr_bpool_destroy(&service->packet_pool);
    fw::free(service->packet_pool_memory);
    vltr_bpool_destroy(&service->block_pool);
    fw::free(service->block_pool_memory);
    fw::free(service->buffer_memory_free_address);
    fw::free(service);
    v2x_hw_service = nullptr;
}

// The service's record and pools; 0 or the failing step's code, with nothing left behind.
vltr_rc_t v2x_hw_create(size_t socket_count, size_t packet_count) {
    const char* func = "v2x_hw_create";
    auto* service = static_cast<v2x_hw_service_t*>(fw::malloc(sizeof(v2x_hw_service_t)));
    if (!service) {
        VLTR_LOG_AT(LOG_ERR, FILE_NAME, func, "Failed to allocate %zu bytes for service object", sizeof(v2x_hw_service_t));
        return VLTR_ERR_NO_MEMORY;
    }
    // A teardown after an early failure goes over every field, so those of the steps not reached
    // have to be zero rather than leftover heap contents.
    std::memset(service, 0, sizeof *service);
    service->packet_pool_size = packet_count;
    v2x_hw_service = service;
    auto fail = [&](vltr_rc_t rc) {
        service_teardown(service);
        return rc;
    };
    // The 32 extra bytes pay for the alignment below. With 256 packets this is 256 * 3072 + 32 =
    // 786464 bytes.
    const size_t slot_bytes = packet_count * V2X_SLOT_BYTES + 32;
    service->buffer_memory_free_address = fw::malloc(slot_bytes);
    if (!service->buffer_memory_free_address) {
        VLTR_LOG_AT(LOG_ERR, FILE_NAME, func, "Failed to allocate %zu bytes for packet buffers", slot_bytes);
        return fail(VLTR_ERR_NO_MEMORY);
    }
    // Rounds down to a multiple of 32 and adds 32, so the start always moves up by 1 to 32 bytes:
    // 0x1008 becomes 0x1020, and so does 0x1000. The address malloc gave is kept apart, because
    // that is the one to free.
    service->buffer_memory =
        reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(service->buffer_memory_free_address) & ~uintptr_t(31)) + 32);
    const size_t block_bytes = VLTR_BPOOL_AREA_SIZE(sizeof(v2x_block), packet_count);
    service->block_pool_memory = static_cast<long*>(fw::malloc(block_bytes));
    if (!service->block_pool_memory) {
        VLTR_LOG_AT(LOG_ERR, FILE_NAME, func, "Failed to allocate %zu bytes for block pool", block_bytes);
        return fail(VLTR_ERR_NO_MEMORY);
    }
    if (vltr_rc_t rc = vltr_bpool_create(&service->block_pool, const_cast<char*>("service_block_pool"),
                                         service->block_pool_memory, sizeof(v2x_block), packet_count);
        rc != VLTR_OK) {
        VLTR_LOG_AT(LOG_ERR, FILE_NAME, func, "Failed to create block pool (rc=%d)", int(rc));
        return fail(rc);
    }
    // Each block keeps its own slot for the whole run: take them all once, tie, give back.
    {
        void* first = nullptr;
        void* previous = nullptr;
        // All blocks have to be out at the same time. If each were given back at once, the pool
        // could hand out the same block again and another would stay without a slot.
        for (size_t k = 0; k < packet_count; ++k) {
            void* p = nullptr;
            BUG_ON(vltr_bpool_alloc(&service->block_pool, &p) != VLTR_OK);
            auto* block = static_cast<v2x_block*>(p);
            block->base = service->buffer_memory + k * V2X_SLOT_BYTES;
            // The size field is unused until the first allocation, so it serves as the link that
            // leads from the last block back to the first.
            block->size = reinterpret_cast<size_t>(previous);   // chains the taken blocks
            previous = block;
            if (!first) first = block;
        }
        for (auto* block = static_cast<v2x_block*>(previous); block;) {
            // The link is read before the size is cleared and the block given back.
            auto* next = reinterpret_cast<v2x_block*>(block->size);
            block->size = 0;
            vltr_bpool_free(block);
            block = next;
        }
    }
    const size_t packet_bytes = VLTR_BPOOL_AREA_SIZE(sizeof(v2x_pkt), packet_count);
    service->packet_pool_memory = static_cast<long*>(fw::malloc(packet_bytes));
    if (!service->packet_pool_memory) {
        VLTR_LOG_AT(LOG_ERR, FILE_NAME, func, "Failed to allocate %zu bytes for packet pool", packet_bytes);
        return fail(VLTR_ERR_NO_MEMORY);
    }
    if (vltr_rc_t rc = vltr_bpool_create(&service->packet_pool, const_cast<char*>("service_packet_pool"),
                                         service->packet_pool_memory, sizeof(v2x_pkt), packet_count);
        rc != VLTR_OK) {
        VLTR_LOG_AT(LOG_ERR, FILE_NAME, func, "Failed to create packet pool (rc=%d)", int(rc));
        return fail(rc);
    }
    const size_t socket_bytes = socket_count * VLTR_OBJPOOL_SLOT_LONGS(sizeof(v2x_hw_socket_t)) * sizeof(long);
    service->socket_pool_memory = static_cast<long*>(fw::malloc(socket_bytes));
    if (!service->socket_pool_memory) {
        VLTR_LOG_AT(LOG_ERR, FILE_NAME, func, "Failed to allocate %zu bytes for hw socket pool", socket_bytes);
        return fail(VLTR_ERR_NO_MEMORY);
    }
    // The service is passed as the opaque argument, from which socket_construct sets each record's
    // back pointer.
    if (vltr_rc_t rc = vltr_objpool_create(&service->socket_pool, "service_socket_pool", service->socket_pool_memory,
                                           sizeof(v2x_hw_socket_t), socket_count, socket_construct, socket_destruct,
                                           service);
        rc != VLTR_OK) {
        VLTR_LOG_AT(LOG_ERR, FILE_NAME, func, "Failed to create socket pool (rc=%d)", int(rc));
        return fail(rc);
    }
    if (vltr_rc_t rc = vltr_mutex_create(&service->socket_list_lock, "service_socket_list_lock"); rc != VLTR_OK) {
        VLTR_LOG_AT(LOG_ERR, FILE_NAME, func, "Failed to create socket list lock (rc=%d)", int(rc));
        return fail(rc);
    }
    return VLTR_OK;
}

}  // namespace

// Builds the service, then starts both devices with it. It takes no configuration of its own: the
// pool sizes come from tarvel_user_v2x_config, a weak symbol that an application can define
// itself.
vltr_rc_t v2x_hw_service_init(const v2x_hw_config_t* config) {
    if (config) return VLTR_ERR_NOT_SUPPORTED;
    const v2x_config_t& sizes = tarvel_user_v2x_config;
    if (sizes.socket_pool_size == 0 || sizes.packet_pool_size == 0) {
        VLTR_LOG_AT(LOG_ERR, FILE_NAME, __func__, "Mandatory function argument is not specified");
        return VLTR_ERR_INVALID_ARG;
    }
    if (v2x_hw_service) {
        VLTR_LOG_AT(LOG_ERR, FILE_NAME, __func__, "Link object is not initialized or already created");
        return VLTR_ERR_INVALID_STATE;
    }
    if (vltr_rc_t rc = v2x_hw_create(sizes.socket_pool_size, sizes.packet_pool_size); rc != VLTR_OK) return rc;
    // The EPD switch is saved and loaded with the WLAN MIB file from now on.
    wlan_mib_file_epd_accessors_set(mib_get_wlanEpdEnabled, mib_set_wlanEpdEnabled);
    for (int if_index : {1, 2}) {
        v2x_mac_dev* dev = v2x_mac_devtab_get(v2x_hw_service->devtab_context, if_index);
        // The service must be complete before this call, because a started device may deliver
        // frames to it.
        vltr_rc_t rc = dev ? v2x_mac_dev_start(dev, &v2x_dev_user, v2x_hw_service) : VLTR_ERR_NOT_FOUND;
        if (rc != VLTR_OK) {
            // A device started before keeps this service as its user, so then the service stays
            // (the one service); with none started it is released whole.
            if (if_index == 1) service_teardown(v2x_hw_service);
            return rc;
        }
    }
    send_dummy_frame(WLAN_IF_2);
    send_dummy_frame(WLAN_IF_1);
    return VLTR_OK;
}

vltr_rc_t v2x_hw_service_get(v2x_service_t** service) {
    if (!service) {
        VLTR_LOG_AT(LOG_ERR, FILE_NAME, __func__, "V2X service is not specified");
        return VLTR_ERR_INVALID_ARG;
    }
    if (!v2x_hw_service) {
        VLTR_LOG_AT(LOG_ERR, FILE_NAME, __func__, "V2X HW service is not initialized");
        return VLTR_ERR_NOT_FOUND;
    }
    // There is one table for all callers, so each get returns the same pointer and needs no
    // release.
    v2x_service_table.context = v2x_hw_service;
    *service = &v2x_service_table;
    return VLTR_OK;
}

// The largest data size that passes both length checks in v2x_hw_send. The slot bound always
// counts the header, because the send reserves room for it even on a wildcard socket; the frame
// bound counts it only when it is written. The answer holds while the EPD switch stays as it is.
size_t v2x_hw_send_size_max(uint64_t protocol_id) {
    const size_t header = epd_on() ? EPD_BYTES : LLC_SNAP_BYTES;
    return std::min(V2X_SLOT_BYTES - V2X_MAC_HEAD_ROOM - header, MAX_FRAME_BODY - (protocol_id ? header : 0));
}

// Takes effect with the next arriving frame. Frames already queued stay even above a lowered
// limit, and a limit of 0 drops each new one.
void v2x_hw_socket_queue_limit_set(size_t frames) { __atomic_store_n(&socket_queue_limit, frames, __ATOMIC_RELAXED); }
size_t v2x_hw_socket_queue_limit_get() { return __atomic_load_n(&socket_queue_limit, __ATOMIC_RELAXED); }

vltr_rc_t v2x_hw_socket_stats_get(const v2x_socket_t* socket, v2x_hw_socket_stats_t* stats) {
    if (!socket || !stats) return VLTR_ERR_INVALID_ARG;
    auto* s = static_cast<v2x_hw_socket_t*>(socket->context);
    // Both numbers are read under one hold of the lock, so they belong to the same moment. The
    // caller must keep the socket open meanwhile, as no reference is taken.
    vltr_mutex_lock(&s->lock);
    stats->queued = s->packet_queue.count;
    stats->dropped = s->dropped;
    vltr_mutex_unlock(&s->lock);
    return VLTR_OK;
}

void v2x_hw_pool_stats_get(v2x_hw_pool_stats_t* stats) {
    *stats = {};
    v2x_hw_service_t* service = v2x_hw_service;
    if (!service) return;
    ULONG blocks = 0, packets = 0;
    // The two pools are read one after the other, so under traffic the free counts may belong to
    // slightly different moments.
    tx_block_pool_info_get(&service->block_pool.pool, nullptr, &blocks, nullptr, nullptr, nullptr, nullptr);
    tx_block_pool_info_get(&service->packet_pool.pool, nullptr, &packets, nullptr, nullptr, nullptr, nullptr);
    stats->blocks_free = blocks;
    stats->packets_free = packets;
    stats->pool_size = service->packet_pool_size;
}

// Any non-zero value is stored as 1. The next frame in either direction uses the new header form,
// and so does the identifier check for new sockets; bindings of open sockets are not converted.
void v2x_hw_epd_enabled_set(int value) { __atomic_store_n(&epd_enabled, value != 0 ? 1 : 0, __ATOMIC_RELAXED); }

vltr_rc_t v2x_hw_epd_enabled_get(int* value) {
    if (!value) {
        VLTR_LOG_AT(LOG_ERR, FILE_NAME, __func__, "EPD value is not specified");
        return VLTR_ERR_INVALID_ARG;
    }
    *value = epd_on() ? 1 : 0;
    return VLTR_OK;
}
