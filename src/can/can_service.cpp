// CAN service: the hardware service (listener threads, transmit dispatch) and the generic
// service inside it (socket queues and the per-device socket bitmaps).

#include "can/can_service.h"

#include <cstring>

#include "can/can_init.h"
#include "tarvel/log/log.h"

// Fans received frames out to sockets and passes outgoing ones to the device's transmit handler,
// with all state held in one static service object. A listener thread blocks on its driver, adds
// the flag bits to the identifier and calls can_rx_handler, which copies the frame into the queue
// of each socket whose bit is set for that device; can_receive takes it out again. Sending runs in
// the caller's thread under send_lock, while bitmap_lock guards the socket bitmaps. Handlers may
// be attached before can_hw_service_init, but the service getters fail until it has finished.
const can_id_filter_t CAN_DEFAULT_FILTER_ARRAY[1] = {{0, 0}};

namespace {

// One queued frame: 16 bytes.
struct can_queue_msg {
    // Payload length plus 4: a three-byte frame is queued as 7, and can_receive subtracts the 4
    // again.
    uint32_t size_plus_4;
    uint32_t can_id;
    uint8_t data[CAN_DATA_MAX];
};
// ThreadX measures messages in ULONGs, so this holds only where a ULONG has 8 bytes. The message
// size passed to tx_queue_create is then 2.
static_assert(sizeof(can_queue_msg) == 2 * sizeof(ULONG));

// Thirty queues of 1000 bytes fill the 30000-byte area exactly. Each holds 62 frames, since 62 *
// 16 = 992 and the remaining 8 bytes are too few for another. Changing this value or
// CAN_SOCKETS_MAX means resizing queues_memory_area as well.
constexpr ULONG kQueueBytes = 1000;

can_service_t g_service;

// Compares contents, not the address, so a caller's own single {0, 0} entry passes as well as
// CAN_DEFAULT_FILTER_ARRAY. A null array or any other count is refused.
bool filter_is_default(const can_id_filter_t* filters, unsigned count) {
    return filters && count == 1 && filters[0].can_id == 0 && filters[0].can_id_mask == 0;
}

// Creates the queues of all possible sockets up front; can_socket_create later only hands them out
// by index. The filter pointers are stored, not copied, so the arrays must outlive the service.
vltr_rc_t generic_init(can_generic_service* g, const can_id_filter_t* const filters[2], const unsigned sizes[2],
                       uint32_t supported_devices) {
    if (!g || !filters) {
        VLTR_LOG(LOG_ERR, "Invalid arg: NULL pointer");
        return VLTR_ERR_INVALID_ARG;
    }
    for (unsigned i = 0; i < 2; ++i) {
        g->filter_array_ptr[i] = filters[i];
        g->filter_array_size[i] = sizes[i];
    }
    g->supported_devices = supported_devices;
    for (unsigned q = 0; q < CAN_SOCKETS_MAX; ++q) {
        UINT trc = tx_queue_create(&g->queues[q], const_cast<CHAR*>("CAN socket"), sizeof(can_queue_msg) / sizeof(ULONG),
                                   g->queues_memory_area + q * kQueueBytes, kQueueBytes);
        if (trc != TX_SUCCESS) {
            VLTR_LOG(LOG_ERR, "can init queue #%d for CAN generic service", int(q));
            return VLTR_ERR_UNSPECIFIED;
        }
    }
    if (tx_mutex_create(&g->bitmap_lock, const_cast<CHAR*>("CAN generic bitmap lock"), TX_INHERIT) != TX_SUCCESS) {
        VLTR_LOG(LOG_ERR, "Failed to init can generic bitmap lock");
        return VLTR_ERR_NOT_READY;
    }
    // With no socket bits set, can_rx_handler accepts frames but delivers them to nobody until a
    // socket is created.
    g->usage_bitmaps = {};
    return VLTR_OK;
}

// Thread body for one controller; the thread input is the device id, used to index the driver
// table. It never returns: a failed receive or an oversized length just starts the next round.
void listener(ULONG input) {
    auto device = can_device_id_t(input);
    can_driver_t* driver = g_service.driver[device];
    for (;;) {
        can_driver_frame_t frame{};
        if (can_driver_receive(driver, &frame, &vltr_wait_forever) != VLTR_OK) continue;
        if (frame.can_data_length > CAN_DATA_MAX) continue;
        can_id_t id = frame.can_id;
        // The driver reports frame kind in separate fields, while sockets see it inside the
        // identifier. An extended data frame with id 0x123 becomes 0x80000123, and an extended
        // remote request becomes 0xC0000123.
        if (frame.tx_type == CAN_DRIVER_REMOTE_REQ) id |= CAN_ID_RTR_FLAG;
        if (frame.msg_type == CAN_DRIVER_EXT) id |= CAN_ID_EXT_FLAG;
        vltr_rc_t rc = can_rx_handler(&g_service, device, frame.data, frame.can_data_length, id);
        if (rc != VLTR_OK) VLTR_LOG(LOG_ERR, "Unable to publish can message (rc = %d)", int(rc));
    }
}

}  // namespace

// Builds the service in dependency order: send lock, socket queues and bitmaps, listener threads,
// then the optional watchdog and LED. Once it has succeeded, a further call returns VLTR_OK and
// ignores its configuration.
vltr_rc_t can_hw_service_init(const can_hw_service_config_t* config) {
    if (!config) {
        VLTR_LOG(LOG_ERR, "Invalid arg: NULL pointer");
        return VLTR_ERR_INVALID_ARG;
    }
    if (g_service.is_init) return VLTR_OK;
    if (tx_mutex_create(&g_service.send_lock, const_cast<CHAR*>("CAN HW send lock"), TX_INHERIT) != TX_SUCCESS) {
        VLTR_LOG(LOG_ERR, "Failed to init can send lock");
        return VLTR_ERR_NOT_READY;
    }
    const can_id_filter_t* const filters[2] = {CAN_DEFAULT_FILTER_ARRAY, CAN_DEFAULT_FILTER_ARRAY};
    const unsigned sizes[2] = {1, 1};
    vltr_rc_t rc = generic_init(&g_service.generic, filters, sizes, config->supported_devices);
    if (rc != VLTR_OK) return rc;
    for (unsigned d = 0; d < CAN_DEVICES_NUM; ++d) {
        // Must be stored before the thread is created: with TX_AUTO_START the listener may run at
        // once, and it reads this entry only once, on entry. The queues and bitmap lock it uses
        // exist by now for the same reason. A null driver gets no listener, and can_send reports
        // that port as not found.
        g_service.driver[d] = config->driver[d];
        if (!config->driver[d]) continue;
        UINT priority = config->sched_params.priority;
        const vltr_wait_t slice_us{VLTR_WAIT_INTERVAL, uint32_t(config->sched_params.time_slice)};
        ULONG slice = vltr_wait_to_tx_wait(&slice_us);   // microseconds to ticks; 0 = no slice
        UINT trc = tx_thread_create(&g_service.listener_threads[d], const_cast<CHAR*>("CAN: HW service listener"),
                                    listener, d, g_service.listener_stack[d], sizeof g_service.listener_stack[d],
                                    priority, priority, slice, TX_AUTO_START);
        if (trc != TX_SUCCESS) {
            VLTR_LOG(LOG_ERR, "Failed to create CAN HW service listener thread");
            return VLTR_ERR_UNSPECIFIED;
        }
    }
    if (config->can_wd_enable) {
        rc = can_wd_start();
        if (rc != VLTR_OK) {
            VLTR_LOG(LOG_ERR, "Failed to start CAN WD");
            return rc;
        }
    }
    // GPIO_NUM_NONE also serves as the upper bound, so any number from it upwards means there is
    // no LED. The direction is set before the level is driven to 1.
    if (config->led_gpio < GPIO_NUM_NONE) {
        rc = gpio_dir_set(config->led_gpio, GPIO_OUTPUT);
        if (rc != VLTR_OK) {
            VLTR_LOG(LOG_ERR, "Failed to set GPIO direction  , rc = %u", rc);
            return rc;
        }
        rc = gpio_data_set(config->led_gpio, 1);
        if (rc != VLTR_OK) {
            VLTR_LOG(LOG_ERR, "Failed to set GPIO data  , rc = %u", rc);
            return rc;
        }
    }
    // Set last, so the getters hand out the service only after every step above has succeeded.
    g_service.is_init = 1;
    return VLTR_OK;
}

// Returns the same object as can_hw_service_get; only the error before initialization differs,
// VLTR_ERR_UNSPECIFIED here and VLTR_ERR_NOT_FOUND there.
vltr_rc_t can_default_service_get(can_service_t** out) {
    if (!out) {
        VLTR_LOG(LOG_ERR, "NULL passed as service argument");
        return VLTR_ERR_INVALID_ARG;
    }
    if (!g_service.is_init) return VLTR_ERR_UNSPECIFIED;
    *out = &g_service;
    return VLTR_OK;
}

vltr_rc_t can_hw_service_get(can_service_t** out) {
    if (!out) {
        VLTR_LOG(LOG_ERR, "NULL passed as service argument");
        return VLTR_ERR_INVALID_ARG;
    }
    if (!g_service.is_init) return VLTR_ERR_NOT_FOUND;
    *out = &g_service;
    return VLTR_OK;
}

vltr_rc_t can_service_delete(can_service_t*) { return VLTR_ERR_NOT_SUPPORTED; }

can_generic_service* can_get_generic_service(can_service_t* service) {
    if (!service) {
        VLTR_LOG(LOG_ERR, "Invalid arg: NULL pointer");
        return nullptr;
    }
    return &service->generic;
}

// The service argument is ignored and the entry goes straight into the static object, which is why
// start-up can pass null before the service is initialized. The structure is copied, but its
// context pointer must stay valid for as long as can_send may use it.
vltr_rc_t can_device_attach(can_service_t*, can_device_id_t device_id, const can_device_t* device) {
    if (device_id == CAN_DEVICE_ID_ALL) {
        VLTR_LOG(LOG_ERR, "Invalid device_id: N/A");
        return VLTR_ERR_INVALID_ARG;
    }
    if (device_id >= CAN_DEVICES_MAX) {
        VLTR_LOG(LOG_ERR, "Invalid device_id: %d", int(device_id));
        return VLTR_ERR_INVALID_ARG;
    }
    if (!device) {
        VLTR_LOG(LOG_ERR, "Missing function argument");
        return VLTR_ERR_INVALID_ARG;
    }
    g_service.device[device_id] = *device;
    return VLTR_OK;
}

// Claims the lowest free socket slot and binds it to its device. The caller gets a pointer into
// the service's own array, so it must not free it.
vltr_rc_t can_socket_create(can_service_t* service, can_socket_t** out, const can_socket_config_t* config) {
    if (!service || !out || !config) {
        VLTR_LOG(LOG_ERR, "Invalid arg: NULL pointer");
        return VLTR_ERR_INVALID_ARG;
    }
    can_generic_service* g = can_get_generic_service(service);
    if (!g) {
        VLTR_LOG(LOG_ERR, "Invalid state: NULL 'CAN generic service' pointer");
        return VLTR_ERR_INVALID_STATE;
    }
    // The test against 32 comes first to keep the shift within the mask's width. Id 255 skips the
    // lookup because it stands for every device.
    if (config->device_id != CAN_DEVICE_ID_ALL &&
        (config->device_id >= 32 || !(g->supported_devices & (1u << config->device_id))))
        return VLTR_ERR_NOT_SUPPORTED;
    if (!filter_is_default(config->filter_array_ptr, config->filter_array_size)) {
        VLTR_LOG(LOG_ERR, "SW filters are currently unsupported");
        return VLTR_ERR_NOT_SUPPORTED;
    }
    if (tx_mutex_get(&g->bitmap_lock, TX_WAIT_FOREVER) != TX_SUCCESS) return VLTR_ERR_UNSPECIFIED;
    // With sockets 0, 1 and 3 in use (binary 1011) the search stops at 2. That one index selects
    // the bitmap bit, the queue and the socket entry.
    unsigned id = 0;
    while (id < CAN_SOCKETS_MAX && (g->usage_bitmaps.sockets_in_use & (1u << id))) ++id;
    if (id == CAN_SOCKETS_MAX) {
        tx_mutex_put(&g->bitmap_lock);
        return VLTR_ERR_NO_MEMORY;
    }
    g->usage_bitmaps.sockets_in_use |= 1u << id;
    // Socket 2 on device 1 sets bit value 4 in device[1] alone; bound to all devices, it sets that
    // bit in each of the three masks.
    for (unsigned d = 0; d < CAN_DEVICES_MAX; ++d)
        if (config->device_id == CAN_DEVICE_ID_ALL || config->device_id == d) g->usage_bitmaps.device[d] |= 1u << id;
    can_socket_t* s = &g->sockets[id];
    s->service = service;
    s->queue = &g->queues[id];
    s->socket_id = id;
    s->device_id = config->device_id;
    *out = s;
    return tx_mutex_put(&g->bitmap_lock) == TX_SUCCESS ? VLTR_OK : VLTR_ERR_UNSPECIFIED;
}

vltr_rc_t can_socket_delete(can_socket_t* socket) {
    if (!socket) {
        VLTR_LOG(LOG_ERR, "Invalid arg: NULL pointer");
        return VLTR_ERR_INVALID_ARG;
    }
    if (!socket->service) {
        VLTR_LOG(LOG_ERR, "Invalid state: NULL 'CAN service' pointer");
        return VLTR_ERR_INVALID_STATE;
    }
    can_generic_service* g = can_get_generic_service(socket->service);
    if (!g) return VLTR_ERR_INVALID_STATE;
    if (tx_mutex_get(&g->bitmap_lock, TX_WAIT_FOREVER) != TX_SUCCESS) return VLTR_ERR_UNSPECIFIED;
    vltr_rc_t rc = VLTR_ERR_INVALID_ARG;
    uint32_t bit = 1u << socket->socket_id;
    // A socket already deleted has its bit clear and gets VLTR_ERR_INVALID_ARG, unless the slot
    // has been handed out again.
    if (socket->socket_id < CAN_SOCKETS_MAX && (g->usage_bitmaps.sockets_in_use & bit)) {
        g->usage_bitmaps.sockets_in_use &= ~bit;
        for (uint32_t& mask : g->usage_bitmaps.device) mask &= ~bit;
        // Flushed after the bits are cleared and still under the lock, so can_rx_handler cannot
        // refill the queue and the slot's next owner starts without old frames.
        tx_queue_flush(socket->queue);
        rc = VLTR_OK;
    }
    tx_mutex_put(&g->bitmap_lock);
    return rc;
}

// Never blocks on the lock or asks the handler to wait: `wait` must be null, and null is what the
// handler receives. The identifier is passed on with its flag bits unchanged.
vltr_rc_t can_send(can_socket_t* socket, const void* data, uint32_t size, can_id_t can_id, const vltr_wait_t* wait) {
    if (!socket || !data) {
        VLTR_LOG(LOG_ERR, "Mandatory function argument is not specified");
        return VLTR_ERR_INVALID_ARG;
    }
    if (socket->device_id == CAN_DEVICE_ID_ALL) {
        VLTR_LOG(LOG_ERR, "Invalid device_id: N/A");
        return VLTR_ERR_INVALID_ARG;
    }
    if (socket->device_id < 0 || socket->device_id >= int(CAN_DEVICES_MAX)) {
        VLTR_LOG(LOG_ERR, "Invalid device_id: %d", socket->device_id);
        return VLTR_ERR_INVALID_ARG;
    }
    if (size > CAN_DATA_MAX) {
        VLTR_LOG(LOG_ERR, "Invalid data size argument");
        return VLTR_ERR_INVALID_ARG;
    }
    if (wait) {
        VLTR_LOG(LOG_ERR, "Supporting non-block only");
        return VLTR_ERR_INVALID_ARG;
    }
    auto device = unsigned(socket->device_id);
    // Only ids that have a controller are checked for a driver. Id 2 goes on to the handler check
    // below.
    if (device < CAN_DEVICES_NUM && !g_service.driver[device]) {
        VLTR_LOG(LOG_ERR, "CAN Port %d is not available", int(device));
        return VLTR_ERR_NOT_FOUND;
    }
    // One lock covers all devices, so a send on one device returns VLTR_ERR_NOT_READY while
    // another thread is sending on any of them.
    UINT trc = tx_mutex_get(&g_service.send_lock, TX_NO_WAIT);
    if (trc != TX_SUCCESS) {
        VLTR_LOG(LOG_ERR, "Failed locking mutex (status = %d)", int(trc));
        return VLTR_ERR_NOT_READY;
    }
    vltr_rc_t rc;
    const can_device_t& dev = g_service.device[device];
    if (!dev.tx_handler) {
        VLTR_LOG(LOG_ERR, "CAN transmit function not assigned");
        rc = VLTR_ERR_INVALID_STATE;
    } else {
        rc = dev.tx_handler(dev.context, data, size, can_id, nullptr);
    }
    trc = tx_mutex_put(&g_service.send_lock);
    if (trc != TX_SUCCESS) {
        VLTR_LOG(LOG_ERR, "Failed releasing mutex (status = %d)", int(trc));
        return VLTR_ERR_UNSPECIFIED;
    }
    return rc;
}

// An empty queue after the wait gives VLTR_ERR_NOT_READY, and other queue errors give
// VLTR_ERR_UNSPECIFIED. The outputs are written only on success.
vltr_rc_t can_receive(can_socket_t* socket, void* data, uint32_t* size, can_id_t* can_id, const vltr_wait_t* wait) {
    ULONG ticks = vltr_wait_to_tx_wait(wait);
    if (!socket || !data || !size || !can_id || !socket->queue) return VLTR_ERR_INVALID_ARG;
    can_queue_msg msg{};
    UINT trc = tx_queue_receive(socket->queue, &msg, ticks);
    if (trc == TX_QUEUE_EMPTY) return VLTR_ERR_NOT_READY;
    if (trc != TX_SUCCESS) return VLTR_ERR_UNSPECIFIED;
    *size = msg.size_plus_4 - 4;
    *can_id = msg.can_id;
    // Copies all 8 bytes whatever the frame's length, so the caller's buffer must have room for 8
    // even when *size comes back smaller.
    std::memcpy(data, msg.data, CAN_DATA_MAX);
    return VLTR_OK;
}

vltr_rc_t can_rx_handler(can_service_t* service, can_device_id_t device_id, const void* data, uint32_t size,
                         can_id_t can_id) {
    if (!service) {
        VLTR_LOG(LOG_ERR, "Invalid arg: NULL pointer");
        return VLTR_ERR_INVALID_ARG;
    }
    if (!data && size) {
        VLTR_LOG(LOG_ERR, "Invalid arg: NULL data pointer with non zero data size");
        return VLTR_ERR_INVALID_ARG;
    }
    can_generic_service* g = can_get_generic_service(service);
    if (!g) {
        VLTR_LOG(LOG_ERR, "Invalid state: NULL 'CAN generic service' pointer");
        return VLTR_ERR_INVALID_STATE;
    }
    if (size > CAN_DATA_MAX || device_id >= CAN_DEVICES_MAX) return VLTR_ERR_INVALID_ARG;
    // Zeroed first, so the bytes past a short payload reach the reader as zeros.
    can_queue_msg msg{};
    msg.size_plus_4 = size + 4;
    msg.can_id = can_id;
    if (size) std::memcpy(msg.data, data, size);
    // Held across the whole delivery so that no socket is created or deleted halfway through. The
    // queue sends do not wait, so a slow reader cannot hold up the lock.
    if (tx_mutex_get(&g->bitmap_lock, TX_WAIT_FOREVER) != TX_SUCCESS) return VLTR_ERR_UNSPECIFIED;
    uint32_t mask = g->usage_bitmaps.device[device_id];
    for (unsigned s = 0; s < CAN_SOCKETS_MAX; ++s)
        if (mask & (1u << s)) tx_queue_send(&g->queues[s], &msg, TX_NO_WAIT);   // a full socket loses this frame
    return tx_mutex_put(&g->bitmap_lock) == TX_SUCCESS ? VLTR_OK : VLTR_ERR_UNSPECIFIED;
}
