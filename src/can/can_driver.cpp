// CAN controller driver: port set-up, buffer configuration, the interrupt path that queues
// received frames, and transmit-buffer loading.

#include "can/can_driver.h"

#include <array>
#include <cstring>

#include "tarvel/base/io.h"
#include "tarvel/gpio/gpio.h"
#include "tarvel/irq/irq.h"
#include "tarvel/log/log.h"

namespace {

// Runs the CAN controllers through their registers and message buffers. can_driver_init takes a
// zeroed record from a block pool, enters it in g_devices and starts the controller, in that
// order, because the default buffer set-up finds the record by device number. On receive, can_isr
// calls process_isr, which copies a frame into a pool block and queues its address;
// can_driver_receive copies the frame out and frees the block. On send, can_driver_send picks an
// idle transmit buffer and loads it, and the interrupt for that buffer puts the semaphore a
// waiting sender sleeps on.
constexpr uint32_t kMbufBase[CAN_DEVICES_NUM] = {0x41036000, 0x41037000};
constexpr uint32_t kConfBase[CAN_DEVICES_NUM] = {0x41036200, 0x41037200};
constexpr unsigned kIrqLine[CAN_DEVICES_NUM] = {TARVEL_PERIPHERAL_INTR_CAN_0, TARVEL_PERIPHERAL_INTR_CAN_1};

// Configuration register words.
enum conf_reg : unsigned {
    REG_CONFIG = 0,
    REG_BIT_TIMING = 1,
    REG_GMASK_EXT = 2,
    REG_GMASK = 3,
    REG_BMASK_EXT = 4,
    REG_BMASK = 5,
    REG_INT_ENABLE = 6,
    REG_INT_PENDING = 7,
    REG_INT_CLEAR = 8,
    REG_BUF_INT = 9,
    REG_STATUS_PENDING = 10,
    REG_ERROR_COUNTERS = 11,
    REG_ERROR_DIAG = 12,
};

// Message-buffer words (byte offsets).
enum mbuf_word : uint32_t { CNTSTAT = 0, TSTP = 4, DATA3 = 8, DATA2 = 12, DATA1 = 16, DATA0 = 20, ID0 = 24, ID1 = 28 };
// Data words in the order of the bytes they carry: bytes 0 and 1 in data0, ... 6 and 7 in data3.
constexpr std::array<uint32_t, 4> kDataWords = {DATA0, DATA1, DATA2, DATA3};

// Includes bit 3, kConfDirectRead, so on a controller started by can_port_init can_read_msg takes
// its single-copy path.
constexpr uint32_t kConfStart = 0x10009;
constexpr uint32_t kConfDirectRead = 1u << 3;
constexpr uint32_t kConfDiagBits = 0x7C0;
constexpr uint32_t kStatusIrq = 0x8000;
constexpr uint32_t kCodeMask = 0xF;
// Lies inside the code field. The codes below are even, so buffer_code of a busy buffer is odd and
// matches none of them.
constexpr uint32_t kBusy = 1u << 0;
constexpr uint32_t kCodeRxEmpty = 2, kCodeRxFull = 4, kCodeRxOverrun = 6, kCodeTxIdle = 8, kCodeTx = 12;
// Layout of the can_id given to can_driver_send: two flags above a 29-bit identifier. Received
// frames carry the bare identifier and report the flags in msg_type and tx_type.
constexpr uint32_t kCanIdExtended = 1u << 31, kCanIdRemote = 1u << 30, kCanIdMask = 0x1FFFFFFF;

// Bit timing by speed (40 MHz controller clock, ten quanta per bit).
constexpr std::array<uint32_t, 5> kTiming = {0xEDA3, 0x1DA3, 0x0DA3, 0x05A3, 0x3DA3};

// Diagnostic-mode bits of the configuration register.
constexpr std::array<uint32_t, 5> kDiagMode = {0, 0x440, 0x480, 0x500, 0x600};

constexpr ULONG kFrameAreaSize = 16000;
// A block pool puts a pointer-sized header before each block, so g_drv_area counts it once per
// device record.
constexpr ULONG kPoolOverhead = sizeof(ALIGN_TYPE);

TX_BLOCK_POOL g_drv_pool;
TX_BLOCK_POOL g_frame_pool;
bool g_pools_created = false;
alignas(8) UCHAR g_drv_area[2 * (sizeof(can_driver_t) + kPoolOverhead)];
alignas(8) UCHAR g_frame_area[kFrameAreaSize];
std::array<can_driver_t*, CAN_DEVICES_NUM> g_devices{};

uint32_t conf_read(const can_driver_t* d, unsigned reg) { return tarvel_reg_read(d->can_conf_regs + 4 * reg); }
void conf_write(const can_driver_t* d, unsigned reg, uint32_t v) { tarvel_reg_write(d->can_conf_regs + 4 * reg, v); }
void conf_set_bits(const can_driver_t* d, unsigned reg, uint32_t bits) { conf_write(d, reg, conf_read(d, reg) | bits); }
uint32_t mbuf_addr(const can_driver_t* d, unsigned buffer, uint32_t word) { return d->can_mbuf + 32 * buffer + word; }
uint32_t mbuf_read(const can_driver_t* d, unsigned buffer, uint32_t word) { return tarvel_reg_read(mbuf_addr(d, buffer, word)); }
void mbuf_write(const can_driver_t* d, unsigned buffer, uint32_t word, uint32_t v) {
    tarvel_reg_write(mbuf_addr(d, buffer, word), v);
}
uint32_t buffer_code(const can_driver_t* d, unsigned buffer) { return mbuf_read(d, buffer, CNTSTAT) & kCodeMask; }
// Changes the code alone and keeps length and priority, which can_read_msg still reads after
// marking the buffer empty.
void buffer_code_set(const can_driver_t* d, unsigned buffer, uint32_t code) {
    mbuf_write(d, buffer, CNTSTAT, (mbuf_read(d, buffer, CNTSTAT) & ~kCodeMask) | code);
}

bool speed_timing(uint8_t speed, uint32_t* timing) {
    if (speed >= kTiming.size()) return false;
    *timing = kTiming[speed];
    return true;
}

// What one buffer read gives besides the frame.
struct buffer_read {
    // The raw four-bit field, so it can exceed 8; copy_buffer takes eight data bytes whatever it
    // says.
    uint32_t length;
    bool remote;
    bool extended;
};

void copy_buffer(const can_driver_t* d, unsigned buffer, can_driver_frame_t* frame, buffer_read* r) {
    uint32_t cntstat = mbuf_read(d, buffer, CNTSTAT);
    uint32_t id0 = mbuf_read(d, buffer, ID0), id1 = mbuf_read(d, buffer, ID1);
    r->length = (cntstat >> 12) & 0xF;
    r->extended = id1 & (1u << 3);
    if (r->extended) {
        // Identifier bits 18 to 28 sit in id1 bits 5 to 15, bits 15 to 17 in id1 bits 0 to 2, and
        // bits 0 to 14 in id0 bits 1 to 15. For id1 0x91B8 and id0 0xACF0 that gives 0x12340000, 0
        // and 0x5678, so 0x12345678.
        frame->can_id = (id1 & 7) << 15 | (id1 & 0xFFE0) << 13 | id0 >> 1;
        r->remote = id0 & 1;
    } else {
        // A standard identifier fills id1 from bit 5 up: 0x2460 gives 0x123. The remote flag is
        // then bit 4 of id1, not bit 0 of id0.
        frame->can_id = id1 >> 5;
        r->remote = id1 & (1u << 4);
    }
    for (unsigned i = 0; i < kDataWords.size(); ++i) {
        uint32_t w = mbuf_read(d, buffer, kDataWords[i]);
        frame->data[2 * i] = uint8_t(w >> 8);
        frame->data[2 * i + 1] = uint8_t(w);
    }
    frame->priority = uint8_t((cntstat >> 4) & 0xF);
    (void)mbuf_read(d, buffer, TSTP);
}

void wait_not_busy(const can_driver_t* d, unsigned buffer) {
    while (mbuf_read(d, buffer, CNTSTAT) & kBusy) {
    }
}

// Reads a received buffer and frees it for the next frame; the data length is returned.
uint32_t can_read_msg(const can_driver_t* d, unsigned buffer, can_driver_frame_t* frame, buffer_read* r) {
    if (conf_read(d, REG_CONFIG) & kConfDirectRead) {
        copy_buffer(d, buffer, frame, r);
        buffer_code_set(d, buffer, kCodeRxEmpty);
        return r->length;
    }
    for (;;) {
        if (buffer_code(d, buffer) == kCodeRxEmpty) return 0;
        wait_not_busy(d, buffer);
        // Marked empty before the copy: a frame that arrives meanwhile turns the code to full or
        // overrun, and the loop then copies again, so the caller gets the newer frame and not a
        // mix of two.
        buffer_code_set(d, buffer, kCodeRxEmpty);
        copy_buffer(d, buffer, frame, r);
        wait_not_busy(d, buffer);
        uint32_t code = buffer_code(d, buffer);
        if (code != kCodeRxFull && code != kCodeRxOverrun) return r->length;
    }
}

void process_isr(can_driver_t* d, unsigned buffer, uint32_t status) {
    if (status != 0) {
        d->statistic.canInterruptErrorCnt++;
        return;
    }
    uint32_t code = buffer_code(d, buffer);
    if (code == kCodeRxFull || code == kCodeRxOverrun) {
        d->statistic.canRxFrameCnt++;
        VOID* block = nullptr;
        // No waiting in an interrupt. With the pool empty the frame is dropped, and the write at
        // the end still frees the hardware buffer.
        if (tx_block_allocate(&g_frame_pool, &block, TX_NO_WAIT) != TX_SUCCESS) {
            d->statistic.canBlockAllocErrorCnt++;
        } else {
            auto* frame = static_cast<can_driver_frame_t*>(block);
            std::memset(frame, 0, sizeof *frame);
            buffer_read r{};
            frame->can_data_length = uint8_t(can_read_msg(d, buffer, frame, &r));
            // With no filter each frame goes on to the queue; otherwise a true result keeps it.
            // The counter below rises for frames that get through.
            if (!d->isr_filter || d->isr_filter(d->can_device_id, frame->can_id)) {
                d->statistic.canRxSwFilteredCnt++;
                frame->tx_type = r.remote ? CAN_DRIVER_REMOTE_REQ : CAN_DRIVER_SEND_DATA;
                frame->msg_type = r.extended ? CAN_DRIVER_EXT : CAN_DRIVER_STD;
                // The queue carries the block's address, so ULONG has to hold a pointer. A
                // successful send hands the block to can_driver_receive, which releases it; the
                // other two paths release it here.
                ULONG message = reinterpret_cast<ULONG>(block);
                if (tx_queue_send(&d->can_rx_queue, &message, TX_NO_WAIT) == TX_SUCCESS) {
                    tx_semaphore_put(&d->rx_sem);
                } else {
                    // The reader fell behind: the frame is lost on the receive side.
                    d->statistic.canRxOverflowCnt++;
                    tx_block_release(block);
                }
            } else {
                tx_block_release(block);
            }
        }
        mbuf_write(d, buffer, CNTSTAT, kCodeRxEmpty);
    } else if (code == kCodeTxIdle || code == kCodeRxEmpty) {
        // Wakes a sender waiting in can_driver_send. The semaphore is shared by the device's
        // transmit buffers, so a put does not say which one is done.
        tx_semaphore_put(&d->tx_sem);
    }
}

irqreturn_t can_isr(unsigned int, void* context) {
    auto* d = static_cast<can_driver_t*>(context);
    uint32_t pending = conf_read(d, REG_INT_PENDING);
    if (!(pending & kStatusIrq)) {
        // The low four bits hold the buffer number plus one: 5 means buffer 4, whose clear bit is
        // 0x10. 0 means no buffer asks, and IRQ_NONE tells the caller so. One buffer is served per
        // call.
        uint32_t status = conf_read(d, REG_STATUS_PENDING) & 15;
        if (status == 0) return IRQ_NONE;
        unsigned buffer = status - 1;
        if (d->isr_proc_func) d->isr_proc_func(d, buffer, 0);
        conf_write(d, REG_INT_CLEAR, 1u << buffer);
    } else {
        if (d->isr_proc_func) d->isr_proc_func(d, 0, conf_read(d, REG_ERROR_DIAG) & 0xFFFF);
        conf_write(d, REG_INT_CLEAR, kStatusIrq);
    }
    return IRQ_HANDLED;
}

vltr_rc_t config_default_filters(can_driver_t* d) {
    can_hw_buffer_config_t config{};
    config.gmask = 0xFFFFFFFF;
    config.bmask = 0xFFFFFFFF;
    // Buffers 0 to 7 receive, the rest transmit, all with identifier 0. This also fills
    // tx_buffs_mask, without which choose_tx_buffer finds nothing to send from.
    for (unsigned b = 0; b < CAN_HW_BUFFERS_NUM; ++b)
        config.buffers[b] = {b < 8 ? CAN_HW_BUFFER_RX : CAN_HW_BUFFER_TX, 0};
    vltr_rc_t rc = can_hw_buffer_config_set(d->can_device_id, &config);
    if (rc != VLTR_OK) VLTR_LOG(LOG_ERR, "can_hw_config_set failed: %d", int(rc));
    return rc;
}

// Loads a transmit buffer; 16 when the controller still holds it.
vltr_rc_t can_config_tx(can_driver_t* d, unsigned buffer, uint32_t id, bool extended, can_tx_type_t type,
                        uint8_t priority, const uint8_t* data, uint32_t length) {
    // Takes the buffer out of use before it is rewritten, then reads back: a busy bit still set
    // means the controller is working on it, and the load is given up.
    mbuf_write(d, buffer, CNTSTAT, kCodeTxIdle);
    if (mbuf_read(d, buffer, CNTSTAT) & kBusy) {
        d->statistic.canTxErrorCnt++;
        return VLTR_ERR_PROTOCOL_VERSION;
    }
    if (type == TX_CANCEL) return VLTR_OK;
    bool remote = type == REMOTE_REQ;
    if (extended) {
        // The reverse of copy_buffer's split. 0x12345678 gives 0xACF0 for ID0; ID1 gets 0x91A0, 0
        // and the two flag bits 0x18, together 0x91B8.
        mbuf_write(d, buffer, ID0, ((id << 1) & 0xFFFF) | (remote ? 1 : 0));
        mbuf_write(d, buffer, ID1, ((id >> 13) & 0xFFE0) | ((id >> 15) & 7) | (1u << 4) | (1u << 3));
    } else {
        mbuf_write(d, buffer, ID1, ((id << 5) & 0xFFE0 & ~(1u << 3)) | (remote ? 1u << 4 : 0));
    }
    // These mask bits sit where the remote flag sits, bit 0 of the low half or bit 4 of the high
    // half. They stay set until can_hw_buffer_config_set writes the masks again.
    if (remote || type == RESPOND_TO_REMOTE) {
        if (extended) conf_set_bits(d, REG_GMASK_EXT, 1u << 0);
        else conf_set_bits(d, REG_GMASK, 1u << 4);
    }
    if (d->isr_proc_func) {
        // Old requests are cleared before the buffer's interrupt is enabled, so a leftover one is
        // not taken for this frame's.
        conf_write(d, REG_INT_CLEAR, 1u << buffer);
        conf_set_bits(d, REG_INT_ENABLE, 1u << buffer);
        conf_set_bits(d, REG_BUF_INT, 1u << buffer);
    }
    for (unsigned i = 0; i < kDataWords.size(); ++i) {
        // Bytes past the length are loaded as 0 and not read from data, which may be null for
        // length 0. Length 3 with 11 22 33 hex loads 0x1122, 0x3300, 0, 0.
        uint32_t hi = 2 * i < length ? data[2 * i] : 0;
        uint32_t lo = 2 * i + 1 < length ? data[2 * i + 1] : 0;
        mbuf_write(d, buffer, kDataWords[i], hi << 8 | lo);
    }
    uint32_t code = remote ? uint32_t(kCodeTx) : uint32_t(type);
    // Last, since the code hands the buffer to the controller: identifier and data have to be in
    // place by then. Eight bytes, priority 0 and code 12 make 0x800C.
    mbuf_write(d, buffer, CNTSTAT, uint32_t(priority) << 4 | length << 12 | code);
    d->statistic.canTxFrameCnt++;
    return VLTR_OK;
}

// The buffer to send from: the lowest of the run of inactive transmit buffers counted down from
// the highest one; buffer 0 never sends. -1 when the highest transmit buffer is busy.
int choose_tx_buffer(const can_driver_t* d) {
    int chosen = -1;
    for (int b = int(CAN_HW_BUFFERS_NUM) - 1; b > 0; --b) {
        if (!(d->tx_buffs_mask & (1u << b))) continue;
        // Stopping here keeps the result above every transmit buffer still in use. With transmit
        // buffers 8 to 14 and 10 busy, 14 down to 11 are idle and 11 is chosen; 8 and 9 are passed
        // over even if idle.
        if (buffer_code(d, unsigned(b)) != kCodeTxIdle) break;
        chosen = b;
    }
    return chosen;
}

bool device_valid(uint8_t device) { return device < CAN_DEVICES_NUM; }

// The argument checks of the configuration calls, logged under the caller's name: a device
// number above 1, a missing record (when `record_missing`), a device not yet initialised.
vltr_rc_t configured_device(const char* func, uint8_t device, bool record_missing, can_driver_t** d) {
    constexpr const char* kFile = vltr_basename(__FILE__);
    if (!device_valid(device)) {
        fw::syslog(LOG_ERR, "(%s) %s: %s: bad device_id: %d", kFile, func, func, int(device));
        return VLTR_ERR_INVALID_ARG;
    }
    if (record_missing) {
        fw::syslog(LOG_ERR, "(%s) %s: %s: NULL config pointer", kFile, func, func);
        return VLTR_ERR_INVALID_ARG;
    }
    vltr_rc_t rc = can_driver_get_device(device, d);
    if (rc != VLTR_OK) fw::syslog(LOG_ERR, "(%s) %s: can_driver_get_device failed: %d", kFile, func, int(rc));
    return rc;
}

}  // namespace

vltr_rc_t can_driver_init(uint8_t device, const can_driver_config_t* config, can_driver_t** out) {
    if (!config || !out || !device_valid(device)) return VLTR_ERR_INVALID_ARG;
    // Both devices share the pools, so only the first successful call makes them; the flag is set
    // once both exist.
    if (!g_pools_created) {
        UINT trc = tx_block_pool_create(&g_drv_pool, const_cast<CHAR*>("Can Drv Block Pool"), sizeof(can_driver_t),
                                        g_drv_area, sizeof g_drv_area);
        if (trc == TX_SUCCESS)
            trc = tx_block_pool_create(&g_frame_pool, const_cast<CHAR*>("Can Frames Block Pool"),
                                       sizeof(can_driver_frame_t), g_frame_area, sizeof g_frame_area);
        if (trc != TX_SUCCESS) {
            VLTR_LOG(LOG_ERR, "Failed to create can drv block pool,error %d", int(trc));
            return VLTR_ERR_NO_MEMORY;
        }
        g_pools_created = true;
    }
    VOID* block = nullptr;
    UINT trc = tx_block_allocate(&g_drv_pool, &block, TX_NO_WAIT);
    if (trc != TX_SUCCESS) {
        VLTR_LOG(LOG_ERR, "Failed to allocate can drv block pool,error %d", int(trc));
        return VLTR_ERR_NO_MEMORY;
    }
    auto* d = static_cast<can_driver_t*>(block);
    // Leaves the filter, the interrupt handler, the buffer masks and the counters empty;
    // process_isr and can_isr test the first two for null.
    std::memset(d, 0, sizeof *d);
    d->can_device_id = device;
    d->can_conf_regs = kConfBase[device];
    d->can_mbuf = kMbufBase[device];
    trc = tx_semaphore_create(&d->rx_sem, const_cast<CHAR*>("rx sem"), CAN_HW_BUFFERS_NUM);
    if (trc != TX_SUCCESS) {
        VLTR_LOG(LOG_ERR, "Failed to create can drv rx seml,error %d", int(trc));
        return trc;
    }
    trc = tx_semaphore_create(&d->tx_sem, const_cast<CHAR*>("tx sem"), CAN_HW_BUFFERS_NUM);
    if (trc != TX_SUCCESS) {
        VLTR_LOG(LOG_ERR, "Failed to create can drv tx sem,error %d", int(trc));
        return trc;
    }
    trc = tx_queue_create(&d->can_rx_queue, const_cast<CHAR*>("can rx queue"), TX_1_ULONG, d->can_rx_queue_storage,
                          sizeof d->can_rx_queue_storage);
    if (trc != TX_SUCCESS) {
        VLTR_LOG(LOG_ERR, "Failed to create can drv rx queue,error %d", int(trc));
        return VLTR_ERR_NO_MEMORY;
    }
    // Has to come before the start: can_port_init reaches can_hw_buffer_config_set, which looks
    // the device up here. The record stays entered, and out filled, when the start fails.
    g_devices[device] = d;
    *out = d;
    return can_driver_if_start(d, config);
}

vltr_rc_t can_driver_if_start(can_driver_t* d, const can_driver_config_t* config) {
    if (!d || !config || !device_valid(d->can_device_id)) return VLTR_ERR_INVALID_ARG;
    d->can_driver_config = *config;
    vltr_rc_t rc = can_start(d, config->speed);
    if (rc != VLTR_OK) {
        VLTR_LOG(LOG_ERR, "Failed to start can , rc = %u", rc);
        return rc;
    }
    const std::array<std::array<uint8_t, 2>, 2> pins = {{{config->can_gpio_stbn, config->can_gpio_stbn_polarity},
                                                         {config->can_gpio_enable, config->can_gpio_enable_polarity}}};
    for (const auto& [pin, level] : pins) {
        if (pin == GPIO_NUM_NONE) continue;
        rc = gpio_dir_set(pin, GPIO_OUTPUT);
        if (rc != VLTR_OK) {
            VLTR_LOG(LOG_ERR, "Failed to set GPIO direction  , rc = %u", rc);
            return rc;
        }
        rc = gpio_data_set(pin, level);
        if (rc != VLTR_OK) {
            VLTR_LOG(LOG_ERR, "Failed to set GPIO data  , rc = %u", rc);
            return rc;
        }
    }
    return VLTR_OK;
}

vltr_rc_t can_start(can_driver_t* d, uint8_t speed) {
    // The port comes first so that isr_proc_func and the buffers are set by the time can_isr is
    // bound. d is handed over as the context can_isr casts back.
    vltr_rc_t rc = can_port_init(d, 0, speed, process_isr);
    if (rc != VLTR_OK) {
        VLTR_LOG(LOG_ERR, "failed port init");
        return rc;
    }
    int brc = tarvel_bind_peripheral_isr(kIrqLine[d->can_device_id], can_isr, d);
    if (brc != 0) {
        VLTR_LOG(LOG_ERR, "failed binding CAN0 ISR, err: %d if-id: %d", brc, int(d->can_device_id));
        return VLTR_ERR_INVALID_STATE;
    }
    return VLTR_OK;
}

vltr_rc_t can_port_init(can_driver_t* d, uint32_t global_config, uint8_t speed, can_isr_proc_func_t processing) {
    for (unsigned b = 0; b < CAN_HW_BUFFERS_NUM; ++b) {
        mbuf_write(d, b, CNTSTAT, kCodeTxIdle);
        for (uint32_t word = TSTP; word <= ID1; word += 4) mbuf_write(d, b, word, 0);
    }
    uint32_t timing = 0;
    if (!speed_timing(speed, &timing)) {
        VLTR_LOG(LOG_ERR, "Invalid speed: %d", int(speed));
        return VLTR_ERR_INVALID_ARG;
    }
    conf_write(d, REG_BIT_TIMING, timing);
    d->isr_proc_func = processing;
    if (processing) conf_write(d, REG_INT_CLEAR, 0xFFFF);
    conf_write(d, REG_CONFIG, global_config | kConfStart);
    // Cleared once more after the start and before the enables, so a request raised earlier does
    // not interrupt.
    conf_write(d, REG_INT_CLEAR, 0xFFFF);
    conf_write(d, REG_INT_ENABLE, 0xFFFF);
    conf_write(d, REG_BUF_INT, 0xFFFF);
    vltr_rc_t rc = config_default_filters(d);
    if (rc != VLTR_OK) VLTR_LOG(LOG_ERR, "config_default_filters failed: %d", int(rc));
    return rc;
}

// Drops the start bits along with the rest of the register; the record, the queue and the
// interrupt binding stay.
void can_driver_if_stop(can_driver_t* d) { conf_write(d, REG_CONFIG, 0); }

void can_shutdown(can_driver_t*) {}

vltr_rc_t can_driver_send(void* context, const void* data, uint32_t size, uint32_t can_id, const vltr_wait_t* wait) {
    auto* d = static_cast<can_driver_t*>(context);
    if (!d || (size && !data) || size > 8) return VLTR_ERR_INVALID_ARG;
    bool extended = can_id & kCanIdExtended;
    uint32_t id = can_id & kCanIdMask;
    // Standard identifiers have 11 bits: 0x7FF passes, 0x800 is refused.
    if (!extended && (id >> 11) != 0) return VLTR_ERR_NOT_SUPPORTED;
    int buffer = choose_tx_buffer(d);
    // With no buffer to send from the call fails at once, even for a caller that gave a wait; wait
    // only covers the time after loading.
    if (buffer < 0) {
        d->statistic.canTxErrorCnt++;
        return VLTR_ERR_NO_MEMORY;
    }
    d->buf_idx = unsigned(buffer);
    can_tx_type_t type = (can_id & kCanIdRemote) ? REMOTE_REQ : SEND_DATA;
    vltr_rc_t rc = can_config_tx(d, unsigned(buffer), id, extended, type, 0, static_cast<const uint8_t*>(data), size);
    if (rc != VLTR_OK) {
        VLTR_LOG(LOG_ERR, "Failed to configure can driver tx, error %d", int(rc));
        return VLTR_ERR_UNSPECIFIED;
    }
    if (!wait) return VLTR_OK;
    if (wait->wait_type != VLTR_WAIT_FOREVER) return VLTR_ERR_NOT_SUPPORTED;
    tx_semaphore_get(&d->tx_sem, TX_WAIT_FOREVER);
    return VLTR_OK;
}

vltr_rc_t can_driver_receive(can_driver_t* d, can_driver_frame_t* frame, const vltr_wait_t* wait) {
    if (!d || !frame) return VLTR_ERR_INVALID_ARG;
    if (wait) {
        if (wait->wait_type != VLTR_WAIT_FOREVER) return VLTR_ERR_NOT_SUPPORTED;
        if (tx_semaphore_get(&d->rx_sem, TX_WAIT_FOREVER) != TX_SUCCESS) return VLTR_ERR_NOT_SUPPORTED;
    }
    ULONG message = 0;
    // Blocks until a frame is queued even when wait is null; a null wait just leaves the semaphore
    // alone.
    if (tx_queue_receive(&d->can_rx_queue, &message, TX_WAIT_FOREVER) != TX_SUCCESS) return VLTR_ERR_NOT_SUPPORTED;
    auto* block = reinterpret_cast<can_driver_frame_t*>(message);
    *frame = *block;
    // Released only after the copy, since the interrupt may take a free block at once.
    tx_block_release(block);
    return VLTR_OK;
}

vltr_rc_t can_driver_get_device(uint8_t device, can_driver_t** out) {
    if (!device_valid(device)) return VLTR_ERR_INVALID_ARG;
    if (!g_devices[device]) return VLTR_ERR_UNSPECIFIED;
    if (out) *out = g_devices[device];
    return VLTR_OK;
}

vltr_rc_t can_driver_get_statistics(can_driver_t* d, mibstat_canDevEntry_t* out) {
    if (!d || !out) return VLTR_ERR_INVALID_ARG;
    *out = d->statistic;
    // Goes into the caller's copy, not the record: 0x0305 gives 5 transmit and 3 receive errors.
    uint32_t errors = conf_read(d, REG_ERROR_COUNTERS);
    out->canTxHwErrorCnt = errors & 0xFF;
    out->canRxHwErrorCnt = (errors >> 8) & 0xFF;
    return VLTR_OK;
}

vltr_rc_t can_driver_set_loopback(can_driver_t* d, can_driver_diag_mode_t mode) {
    if (!d || mode >= kDiagMode.size()) return VLTR_ERR_INVALID_ARG;
    // Swaps the diagnostic bits and keeps the others, the start bits among them, so the controller
    // goes on running.
    conf_write(d, REG_CONFIG, (conf_read(d, REG_CONFIG) & ~kConfDiagBits) | kDiagMode[mode]);
    return VLTR_OK;
}

vltr_rc_t can_hw_speed_set(uint8_t device, uint8_t speed) {
    uint32_t timing = 0;
    if (!speed_timing(speed, &timing)) {
        VLTR_LOG(LOG_ERR, "Invalid speed: %d", int(speed));
        return VLTR_ERR_INVALID_ARG;
    }
    can_driver_t* d = nullptr;
    vltr_rc_t rc = can_driver_get_device(device, &d);
    if (rc != VLTR_OK) {
        VLTR_LOG(LOG_ERR, "device not found: %d", int(device));
        return rc;
    }
    d->can_driver_config.speed = speed;
    conf_write(d, REG_BIT_TIMING, timing);
    return VLTR_OK;
}

vltr_rc_t can_hw_speed_get(uint8_t device, uint8_t* out) {
    if (!out) {
        VLTR_LOG(LOG_ERR, "Missing speed param");
        return VLTR_ERR_INVALID_ARG;
    }
    can_driver_t* d = nullptr;
    vltr_rc_t rc = can_driver_get_device(device, &d);
    if (rc != VLTR_OK) {
        VLTR_LOG(LOG_ERR, "device not found: %d", int(device));
        return rc;
    }
    *out = d->can_driver_config.speed;
    return VLTR_OK;
}

vltr_rc_t can_isr_filter_callback_set(uint8_t device, can_isr_filter_t callback) {
    can_driver_t* d = nullptr;
    vltr_rc_t rc = configured_device(__func__, device, false, &d);
    if (rc != VLTR_OK) return rc;
    // A null callback removes the filter, and process_isr then keeps frames whatever their
    // identifier.
    d->isr_filter = callback;
    return VLTR_OK;
}

vltr_rc_t can_hw_buffer_config_set(uint8_t device, const can_hw_buffer_config_t* config) {
    can_driver_t* d = nullptr;
    vltr_rc_t rc = configured_device(__func__, device, !config, &d);
    if (rc != VLTR_OK) return rc;
    // The 32-bit masks and identifiers are in register layout, high half in the word paired with
    // ID1, low half with ID0. Standard identifier 0x123 is thus given as 0x24600000.
    conf_write(d, REG_GMASK, config->gmask >> 16);
    conf_write(d, REG_GMASK_EXT, config->gmask & 0xFFFF);
    conf_write(d, REG_BMASK, config->bmask >> 16);
    conf_write(d, REG_BMASK_EXT, config->bmask & 0xFFFF);
    d->rx_buffs_mask = 0;
    d->tx_buffs_mask = 0;
    for (unsigned b = 0; b < CAN_HW_BUFFERS_NUM; ++b) {
        const can_hw_buffer_t& buf = config->buffers[b];
        mbuf_write(d, b, ID1, buf.id >> 16);
        mbuf_write(d, b, ID0, buf.id & 0xFFFF);
        bool rx = buf.direction == CAN_HW_BUFFER_RX;
        // Written after the identifier, so a receive buffer is not armed with an old one. A buffer
        // with neither direction is left idle and in neither mask, so can_driver_send does not
        // pick it.
        mbuf_write(d, b, CNTSTAT, rx ? kCodeRxEmpty : kCodeTxIdle);
        if (rx) d->rx_buffs_mask |= 1u << b;
        else if (buf.direction == CAN_HW_BUFFER_TX) d->tx_buffs_mask |= 1u << b;
    }
    return VLTR_OK;
}

vltr_rc_t can_hw_buffer_config_get(uint8_t device, can_hw_buffer_config_t* config) {
    can_driver_t* d = nullptr;
    vltr_rc_t rc = configured_device(__func__, device, !config, &d);
    if (rc != VLTR_OK) return rc;
    config->gmask = (conf_read(d, REG_GMASK) & 0xFFFF) << 16 | (conf_read(d, REG_GMASK_EXT) & 0xFFFF);
    config->bmask = (conf_read(d, REG_BMASK) & 0xFFFF) << 16 | (conf_read(d, REG_BMASK_EXT) & 0xFFFF);
    for (unsigned b = 0; b < CAN_HW_BUFFERS_NUM; ++b) {
        config->buffers[b].id = (mbuf_read(d, b, ID1) & 0xFFFF) << 16 | (mbuf_read(d, b, ID0) & 0xFFFF);
        // Taken from the live code, not from the masks: 2, 4 and 6 read as receive, 8 and 12 as
        // transmit.
        config->buffers[b].direction = buffer_code(d, b) < kCodeTxIdle ? CAN_HW_BUFFER_RX : CAN_HW_BUFFER_TX;
    }
    return VLTR_OK;
}

vltr_rc_t can_config_rx(can_driver_t* d, unsigned buffer, uint32_t id, can_driver_msg_type_t type) {
    if (!d || buffer >= CAN_HW_BUFFERS_NUM) return VLTR_ERR_INVALID_ARG;
    VLTR_LOG(LOG_INFO, "Configured %d for RX: Started", int(buffer));
    mbuf_write(d, buffer, CNTSTAT, kCodeTxIdle);
    if (mbuf_read(d, buffer, CNTSTAT) & kBusy) {
        d->statistic.canRxErrorCnt++;
        return VLTR_ERR_PROTOCOL_VERSION;
    }
    if (type == CAN_DRIVER_EXT) {
        mbuf_write(d, buffer, ID0, (id << 1) & 0xFFFF);
        mbuf_write(d, buffer, ID1, ((id >> 13) & 0xFFE0) | ((id >> 15) & 7) | (1u << 4) | (1u << 3));
    } else {
        mbuf_write(d, buffer, ID1, (id << 5) & 0xFFE0);
    }
    if (d->isr_proc_func) {
        conf_write(d, REG_INT_CLEAR, 1u << buffer);
        conf_set_bits(d, REG_INT_ENABLE, 1u << buffer);
        conf_set_bits(d, REG_BUF_INT, 1u << buffer);
    }
    // Arms the buffer once its identifier is in place. Moving its bit from one mask to the other
    // keeps choose_tx_buffer away from it.
    mbuf_write(d, buffer, CNTSTAT, kCodeRxEmpty);
    d->rx_buffs_mask |= 1u << buffer;
    d->tx_buffs_mask &= ~(1u << buffer);
    return VLTR_OK;
}

void can_print_regs(can_driver_t* d) {
    static constexpr std::array<const char*, 13> kNames = {
        "config reg      ", "bit timing      ", "gmask ext       ", "gmask           ", "bmask ext       ",
        "bmask           ", "int enable      ", "int pending     ", "int clear       ", "buf int         ",
        "status pending  ", "error counters  ", "error diag      "};
    // r is both the register index and the place in kNames, so the table has to follow conf_reg.
    for (unsigned r = 0; r < kNames.size(); ++r)
        VLTR_LOG(LOG_INFO, "%s= 0x%lx", kNames[r], static_cast<unsigned long>(conf_read(d, r)));
}

void can_print_buff(can_driver_t* d, unsigned buffer) {
    static constexpr std::array<std::pair<const char*, uint32_t>, 8> kWords = {{{"cntstat", CNTSTAT},
                                                                               {"tstp", TSTP},
                                                                               {"data3", DATA3},
                                                                               {"data2", DATA2},
                                                                               {"data1", DATA1},
                                                                               {"data0", DATA0},
                                                                               {"id0", ID0},
                                                                               {"id1", ID1}}};
    VLTR_LOG(LOG_INFO, "buff %d :", int(buffer));
    for (const auto& [name, word] : kWords)
        VLTR_LOG(LOG_INFO, "%s 0x%lx", name, static_cast<unsigned long>(mbuf_read(d, buffer, word)));
}

void can_print_buffs(can_driver_t* d) {
    for (unsigned b = 0; b < CAN_HW_BUFFERS_NUM; ++b) can_print_buff(d, b);
}

uint32_t calc_CAN_bus_bit_timing(can_driver_t* d, uint32_t cycles_per_bit) {
    // Tries the prescaler from the smallest up, so the first fit has the most quanta per bit. p -
    // 2 stays within seven bits up to 129.
    for (uint32_t p = 2; p <= 129 && p <= cycles_per_bit; ++p) {
        if (cycles_per_bit % p) continue;
        uint32_t quanta = cycles_per_bit / p;
        // A larger p leaves fewer quanta still, so the search ends. From 3 up both segments are at
        // least 1, and the subtractions below cannot wrap.
        if (quanta < 3) break;
        // One quantum of synchronisation, the rest shared out, phase segment 2 first.
        uint32_t seg2 = (quanta - 1 + 1) / 2, seg1 = (quanta - 1) / 2;
        if (seg1 > 8 || seg2 > 8) continue;
        uint32_t sjw = seg2 < 4 ? seg2 : 4;
        // 40 cycles: p 2 gives 20 quanta and segments of 10 and 9, too long; p 4 gives 10 quanta,
        // seg2 5, seg1 4 and sjw 4. The word is 4 | 3 << 3 | 3 << 7 | 2 << 9 = 0x59C.
        uint32_t word = (seg2 - 1) | (seg1 - 1) << 3 | (sjw - 1) << 7 | (p - 2) << 9;
        return word & conf_read(d, REG_BIT_TIMING);
    }
    return 0;
}
