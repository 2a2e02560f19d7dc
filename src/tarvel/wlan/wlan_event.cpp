// The MAC's interrupt handler, its event queues and event threads, and the driver's pools.
#include <array>
#include <cstring>

#include "chip_bus.h"
#include "tarvel/libc/fw_libc.h"
#include "tarvel/log/log.h"
#include "tarvel/platform/bug.h"
#include "tarvel/wlan/wlan_dscr.h"
#include "tarvel/wlan/wlan_mac.h"
#include "tarvel/wlan/wlan_mac_internal.h"
#include "tarvel/wlan/wlan_regs.h"
#include "tarvel/wlan/wlan_stats.h"

namespace {

constexpr ULONG kEventBlock = sizeof(wlan_event_t), kEntryBlock = sizeof(wlan_event_entry_t);
// 28 + 128 = 156 bytes per block. alloc_tx_dscr and free_tx_dscr must apply the same headroom,
// since the kernel knows only the start of the block.
constexpr ULONG kTxDscrBlock = WLAN_TX_DSCR_POOL_HEADROOM + WLAN_TX_DSCR_AREA_BYTES;
// The headroom leaves 60 - 28 = 32 bytes for the list element itself.
constexpr ULONG kRxElementBlock = 60, kRxElementHeadroom = 28;
// The kernel keeps a word in front of each block: the pools hold their counts of blocks
// (320 events, 341 queue entries, 273 list elements) with that overhead added.
constexpr ULONG kPoolOverhead = 8;
constexpr ULONG kEvents = 320, kEntries = 341, kRxElements = 273, kLocalBytes = 5000;

TX_BLOCK_POOL event_pool, tx_dscr_pool, rx_queue_element_pool, event_queue_pool;
TX_BYTE_POOL local_alloc;
bool pools_created = false;

void* low(ULONG bytes) { return bus_arena_alloc(bytes, 16); }

using handler_t = void (*)(wlan_device*, wlan_event_t*);
void process_wlan_rx_event(wlan_device* d, wlan_event_t* ev);
void process_wlan_tx_event(wlan_device* d, wlan_event_t* ev);
void process_high_pri_event(wlan_device* d, wlan_event_t* ev);
// Indexed by the queue number given to post_event. Queue 0 has no handler: process_event_queues
// only frees an event found there.
constexpr std::array<handler_t, WLAN_EVENT_QUEUES> g_process_event = {nullptr, process_wlan_rx_event,
                                                                      process_wlan_tx_event, process_high_pri_event};

uint32_t rd(const wlan_device* d, uint32_t off) { return get_machw_regs(d->pa_base, off); }
void wr(const wlan_device* d, uint32_t off, uint32_t v) { set_machw_regs(d->pa_base, off, v); }

uint64_t tsf_of(const wlan_device* d) {
    uint32_t high, low;
    get_machw_tsf_timer(d->pa_base, &high, &low);
    return uint64_t(high) << 32 | low;
}

// Stamps the finished descriptor and passes it on by one of two ways: normally as a TX_DONE event,
// so that the owner is told from the event thread, or directly from the interrupt when the frame's
// time ran out or no event could be queued. Each path completes the descriptor once.
void tx_complete_isr(wlan_device* d, uint32_t pending) {
    const bool ttl = (pending & MAC_INT_ERROR) && (rd(d, MAC_ERROR_CODE) & 0xFF) == MAC_ERROR_TTL;
    // The error bit is acknowledged here because mac_isr takes TX completion before errors. Left
    // set, it would reach the error branch on a later interrupt, which ends in bug_handler.
    if (ttl) wr(d, MAC_INT_STATUS, MAC_INT_ERROR);
    auto* dscr = static_cast<uint32_t*>(bus_ptr(rd(d, MAC_TX_DONE_DSCR)));
    const uint64_t now = tsf_of(d);
    // The stamp has to be in place before the descriptor is handed on, as its owner may be told of
    // the completion straight afterwards.
    dscr_field_set(dscr, TX_DONE_TSF_HIGH, uint32_t(now >> 32));
    dscr_field_set(dscr, TX_DONE_TSF_LOW, uint32_t(now));
    handle_16bits_hw_tx_counters(int(d->dev_id));
    const uint8_t q = uint8_t(dscr_field_get(dscr, TX_HW_QUEUE));
    if (dscr_field_get(dscr, TX_STATUS_BYTE) >> 5 != WLAN_TX_STATUS_SENT) wlan_count(d, DRV_TX_FAILED);
    if (ttl) {
        VLTR_LOG_AT(LOG_WARNING, "wlan_event", "tx_complete_isr", "Dropped packet due to TTL, dev_id=%u, tx_dscr=%p",
                    d->dev_id, static_cast<void*>(dscr));
        qmu_complete_tx_packet(d, q, dscr, V2X_MAC_DEV_TX_TTL);
    } else if (wlan_event_t* ev = alloc_event(); !ev) {
        wlan_count(d, DRV_TX_FAILED, DRV_TX_ALLOC_FAIL);
        qmu_complete_tx_packet(d, q, dscr, V2X_MAC_DEV_TX_FAILED);
    } else {
        *ev = {WLAN_EVENT_TX_DONE, 0, dscr, 0};
        // Hardware queue 0 goes to event queue 3, which post_event exempts from the pending limit;
        // the other hardware queues share event queue 2. On failure post_event has already freed
        // the event, so only the descriptor is left to complete.
        if (!post_event(d, ev, q != 0 ? 2 : 3)) {
            wlan_count(d, DRV_TX_FAILED, DRV_TX_QUEUE_FULL);
            qmu_complete_tx_packet(d, q, dscr, V2X_MAC_DEV_TX_FAILED);
        }
    }
    wr(d, MAC_INT_STATUS, MAC_INT_TX_COMPLETE);
}

void rx_complete_isr(wlan_device* d) {
    wlan_count(d, DRV_RX_COMPLETE_IRQ);
    // Read once before the loop, so every buffer collected by this interrupt carries the same
    // arrival time.
    const uint64_t tsf = tsf_of(d);
    handle_16bits_hw_rx_counters(int(d->dev_id));
    const uint32_t reported = rd(d, MAC_RX_DONE_ELEMENT);
    bool missed = true;
    // The first pass always runs; further passes use the same reported element and go on while
    // qmu_get_rx_buffer sets missed. A report with its low 24 bits zero, a null buffer or a failed
    // event allocation ends the loop.
    for (bool first = true; first || missed; first = false) {
        if ((reported & 0xFFFFFFu) == 0) break;
        uint8_t* buf = qmu_get_rx_buffer(d, reported, &missed);
        if (!buf) break;
        wlan_event_t* ev = alloc_event();
        if (!ev) {
            wlan_count(d, DRV_RX_FAIL, DRV_RX_ALLOC_FAIL);
            free_rx_buf(d, buf);
            break;
        }
        *ev = {WLAN_EVENT_RX, 0, buf, tsf};
        // A failed post has freed the event but not the buffer it pointed to, so the buffer is
        // given back here.
        if (!post_event(d, ev, 1)) {
            wlan_count(d, DRV_RX_FAIL, DRV_RX_QUEUE_EVENT_FAIL);
            free_rx_buf(d, buf);
        }
    }
    wr(d, MAC_INT_STATUS, MAC_INT_RX_COMPLETE);
}

// The causes that are only acknowledged, in the handler's order after the error.
struct ack_cause {
    uint32_t bit;
    int aborted;   // -1 leaves machw_tx_aborted alone
};
// Order matters: mac_isr acknowledges the first cause that matches and returns. An abort start
// sets machw_tx_aborted to true and an abort end sets it to false.
constexpr std::array<ack_cause, 5> kAckCauses = {{{MAC_INT_DEAUTH, -1}, {MAC_INT_TX_SUSPEND, -1},
                                                  {MAC_INT_TX_ABORT_START, 1}, {MAC_INT_TX_ABORT_END, 0},
                                                  {MAC_INT_RTS_FIFO_EMPTY, -1}}};

// Runs on the event thread. A buffer whose status is not OK is given back at once; otherwise it
// passes to process_rx_frame with the time taken in the interrupt, and is not freed here.
void process_wlan_rx_event(wlan_device* d, wlan_event_t* ev) {
    auto* buf = static_cast<uint8_t*>(ev->data);
    if (dscr_field_get(reinterpret_cast<uint32_t*>(buf), RX_STATUS) != WLAN_RX_STATUS_OK) {
        VLTR_LOG(LOG_ERR, "status != RX_SUCCESS");
        free_rx_buf(d, buf);
        return;
    }
    wlan_count(d, DRV_RX_OK);
    process_rx_frame(d, buf, ev->rx_isr_time_us);
}

void process_wlan_tx_event(wlan_device* d, wlan_event_t* ev) {
    if (ev->name == WLAN_EVENT_MISC_ERROR) {
        VLTR_LOG(LOG_ERR, "MISC_ERROR: unhandled");
        // The condition always holds inside this branch, so such an event always trips the check.
        BUG_ON(ev->name == WLAN_EVENT_MISC_ERROR);
    }
    if (ev->name != WLAN_EVENT_TX_DONE) return;
    auto* dscr = static_cast<uint32_t*>(ev->data);
    const uint32_t q = dscr_field_get(dscr, TX_HW_QUEUE);
    // Checked before q is used as an index into the per-queue counters; 0 to 4 are accepted.
    BUG_ON(q > 4);
    d->vltr_statistics.tx_queues_cntrs[q]++;
    vltr_drv_stats(int(d->dev_id))->tx_queues_cntrs[q]++;
    // The owner learns what the MAC did with the frame.
    const bool sent = dscr_field_get(dscr, TX_STATUS_BYTE) >> 5 == WLAN_TX_STATUS_SENT;
    // The shift drops the QoS bit that shares the byte: 0x50 has bit 4 set and still gives 0x50 >>
    // 5 = 2, which is SENT.
    qmu_complete_tx_packet(d, uint8_t(q), dscr, sent ? V2X_MAC_DEV_TX_OK : V2X_MAC_DEV_TX_FAILED);
}

// Queue 3 can carry both directions, so the event's name, not the queue, selects the handler.
void process_high_pri_event(wlan_device* d, wlan_event_t* ev) {
    if (ev->name == WLAN_EVENT_RX_HIPRI)
        process_wlan_rx_event(d, ev);
    else
        process_wlan_tx_event(d, ev);
}

}  // namespace

// Each count is kept twice, in the device's own statistics and in the block vltr_drv_stats returns
// for its id; both must move together.
void wlan_count(wlan_device* d, int index) {
    d->vltr_statistics.drv_stats_cntrs[index]++;
    vltr_drv_stats(int(d->dev_id))->drv_stats_cntrs[index]++;
}
void wlan_count(wlan_device* d, int a, int b) {
    wlan_count(d, a);
    wlan_count(d, b);
}

// Later calls return at once, so the pools and their arena memory are set up a single time. A pool
// that cannot be created is treated as fatal. The TX descriptor pool lies at a fixed address and
// its block count follows from its byte size, while the others are sized from the counts above.
void create_memory_pools() {
    if (pools_created) return;
    pools_created = true;
    const ULONG ev_bytes = kEvents * (kEventBlock + kPoolOverhead);
    BUG_ON_TEXT(__FILE__, tx_block_pool_create(&event_pool, "event_pool", kEventBlock, low(ev_bytes), ev_bytes) != TX_SUCCESS,
                "trv != TX_SUCCESS");
    BUG_ON_TEXT(__FILE__,
                tx_block_pool_create(&tx_dscr_pool, "tx_dscr_pool", kTxDscrBlock,
                                     reinterpret_cast<void*>(uintptr_t(WLAN_TX_DSCR_POOL_ADDR)), WLAN_TX_DSCR_POOL_BYTES) != TX_SUCCESS,
                "trv != TX_SUCCESS");
    const ULONG rx_bytes = kRxElements * (kRxElementBlock + kPoolOverhead);
    BUG_ON_TEXT(__FILE__,
                tx_block_pool_create(&rx_queue_element_pool, "rx_queue_element_pool", kRxElementBlock, low(rx_bytes), rx_bytes) !=
                    TX_SUCCESS,
                "trv != TX_SUCCESS");
    const ULONG q_bytes = kEntries * (kEntryBlock + kPoolOverhead);
    BUG_ON_TEXT(__FILE__, tx_block_pool_create(&event_queue_pool, "event_queue_pool", kEntryBlock, low(q_bytes), q_bytes) != TX_SUCCESS,
                "trv != TX_SUCCESS");
    BUG_ON_TEXT(__FILE__, tx_byte_pool_create(&local_alloc, "local_alloc", low(kLocalBytes), kLocalBytes) != TX_SUCCESS,
                "trv != TX_SUCCESS");
}

// Never waits, because the interrupt handlers call it; an empty pool gives null, which the caller
// has to count and handle.
wlan_event_t* alloc_event() {
    void* p = nullptr;
    return tx_block_allocate(&event_pool, &p, TX_NO_WAIT) == TX_SUCCESS ? static_cast<wlan_event_t*>(p) : nullptr;
}
void free_event(wlan_event_t* ev) { BUG_ON(tx_block_release(ev) != TX_SUCCESS); }

// Accepts only the nominal 120 bytes, although the block holds 128 after the headroom. The
// contents are not cleared here. Null means a wrong size or an empty pool.
uint32_t* alloc_tx_dscr(size_t size) {
    if (size != WLAN_TX_DSCR_BYTES) {
        VLTR_LOG(LOG_WARNING, "size of allocation not match %zu expected %d", size, int(WLAN_TX_DSCR_BYTES));
        return nullptr;
    }
    void* p = nullptr;
    if (tx_block_allocate(&tx_dscr_pool, &p, TX_NO_WAIT) != TX_SUCCESS) return nullptr;
    return reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(p) + WLAN_TX_DSCR_POOL_HEADROOM);
}
void free_tx_dscr(uint32_t* dscr) {
    // Release needs the address the pool gave out, so the headroom is taken off again.
    BUG_ON(tx_block_release(reinterpret_cast<uint8_t*>(dscr) - WLAN_TX_DSCR_POOL_HEADROOM) != TX_SUCCESS);
}

q_rx_struct_t* alloc_rx_linklist() {
    void* p = nullptr;
    if (tx_block_allocate(&rx_queue_element_pool, &p, TX_NO_WAIT) != TX_SUCCESS) return nullptr;
    return reinterpret_cast<q_rx_struct_t*>(static_cast<uint8_t*>(p) + kRxElementHeadroom);
}
void free_rx_linklist(q_rx_struct_t* e) {
    BUG_ON(tx_block_release(reinterpret_cast<uint8_t*>(e) - kRxElementHeadroom) != TX_SUCCESS);
}

wlan_event_entry_t* alloc_queue_entry() {
    void* p = nullptr;
    const UINT trv = tx_block_allocate(&event_queue_pool, &p, TX_NO_WAIT);
    if (trv != TX_SUCCESS) {
        VLTR_LOG(LOG_ERR, "failed to alloc queue entry buf, trv=%u", trv);
        return nullptr;
    }
    return static_cast<wlan_event_entry_t*>(p);
}
void free_queue_entry(wlan_event_entry_t* e) { BUG_ON(tx_block_release(e) != TX_SUCCESS); }

// For threads and initialization only: unlike block pools, ThreadX byte pools may not be used from
// an interrupt handler. Null when no memory is free, without waiting.
void* alloc_local(size_t size) {
    void* p = nullptr;
    const UINT trv = tx_byte_allocate(&local_alloc, &p, ULONG(size), TX_NO_WAIT);
    if (trv != TX_SUCCESS) {
        VLTR_LOG(LOG_ERR, "failed to alloc local buf, trv=%u", trv);
        return nullptr;
    }
    return p;
}
void free_local(void* p) { BUG_ON(tx_byte_release(p) != TX_SUCCESS); }

// Handles one cause per call, in the order of the tests; other causes stay set in the status
// register for a later call. A bit set in the mask register disables its cause, hence the
// inversion.
void mac_isr(wlan_device* d) {
    const uint32_t pending = rd(d, MAC_INT_STATUS) & ~rd(d, MAC_INT_MASK);
    if (pending & MAC_INT_CAPTURE_END) return wr(d, MAC_INT_STATUS, MAC_INT_CAPTURE_END);
    if (pending & MAC_INT_BIT12) return;
    // Tested ahead of the error cause, because an expired frame raises both and tx_complete_isr
    // needs the pending error bit to recognise it.
    if (pending & MAC_INT_TX_COMPLETE) return tx_complete_isr(d, pending);
    if (pending & MAC_INT_HIPRI_QUEUE) {
        VLTR_LOG(LOG_ERR, "UNEXPECTED High Priority Queue ISR");
        return;
    }
    if (pending & MAC_INT_RX_COMPLETE) return rx_complete_isr(d);
    if (pending & MAC_INT_TBTT) return wr(d, MAC_INT_STATUS, MAC_INT_TBTT);
    if (pending & MAC_INT_ERROR) {
        fw::printf("MAC error_isr!: error_code = %x\n", unsigned(rd(d, MAC_ERROR_CODE) & 0xFF));
        bug_handler(__FILE__, __LINE__, "MAC error_isr");
    }
    for (const ack_cause& c : kAckCauses) {
        if (!(pending & c.bit)) continue;
        if (c.aborted >= 0) d->cfg->machw_tx_aborted = c.aborted != 0;
        return wr(d, MAC_INT_STATUS, c.bit);
    }
    if (pending) {
        VLTR_LOG(LOG_ERR, "unknown isr %lx ...masking it", (unsigned long)pending);
        // An unknown cause is masked rather than acknowledged, which keeps it from interrupting
        // again. The bits masked earlier are preserved.
        wr(d, MAC_INT_MASK, rd(d, MAC_INT_MASK) | pending);
    }
}

void init_event_manager(_wlan_event_ctl* ctl) {
    for (wlan_event_queue_t& q : ctl->event_q) q = {nullptr, nullptr};
    ctl->event_cnt = 0;
}

// Events waiting in all the queues together, not in a single one.
int wlan_event_count(const wlan_device* d) { return d->event_ctl->event_cnt; }

// Takes over the event in either case: on success process_event_queues frees it after handling, on
// failure it is freed here and 0 is returned. The caller must not touch it afterwards, but still
// owns the buffer or descriptor it refers to when the post fails.
int post_event(wlan_device* d, wlan_event_t* ev, int queue) {
    _wlan_event_ctl* ctl = d->event_ctl;
    wlan_event_entry_t* e = nullptr;
    // The limit counts all queues together and still admits an event when the count equals
    // WLAN_EVENT_MAX_PENDING. Queue 3 skips it and fails only when the entry pool is empty.
    if (queue == 3 || ctl->event_cnt <= WLAN_EVENT_MAX_PENDING) e = alloc_queue_entry();
    if (!e) {
        free_event(ev);
        return 0;
    }
    *e = {ev, nullptr, nullptr};
    // Interrupt handlers append while the event thread removes, so the links and the count change
    // with interrupts disabled. The semaphore is posted only after that, so the woken thread finds
    // the event linked.
    const UINT old = tx_interrupt_control(TX_INT_DISABLE);
    wlan_event_queue_t& q = ctl->event_q[queue];
    e->previous = q.tail;
    if (q.tail)
        q.tail->next = e;
    else
        q.head = e;
    q.tail = e;
    ctl->event_cnt = int16_t(ctl->event_cnt + 1);
    tx_interrupt_control(old);
    vltr_sem_post(&ctl->event_semaphore);
    return 1;
}

// One round takes at most one event from each queue, in ascending order, so a busy queue cannot
// hold up the others for longer than one event a round.
void process_event_queues(wlan_device* d) {
    _wlan_event_ctl* ctl = d->event_ctl;
    for (int i = 0; i < WLAN_EVENT_QUEUES; ++i) {
        const UINT old = tx_interrupt_control(TX_INT_DISABLE);
        wlan_event_queue_t& q = ctl->event_q[i];
        wlan_event_entry_t* e = q.head;
        if (e) {
            q.head = e->next;
            if (q.head)
                q.head->previous = nullptr;
            else
                q.tail = nullptr;
            ctl->event_cnt = int16_t(ctl->event_cnt - 1);
        }
        // Interrupts are restored before the handler runs; only the unlinking needs them off.
        tx_interrupt_control(old);
        if (!e) continue;
        wlan_event_t* ev = e->event;
        // The entry goes back before the handler runs, the event only after it, so a handler may
        // read the event but must not keep a pointer to it.
        free_queue_entry(e);
        if (g_process_event[size_t(i)]) g_process_event[size_t(i)](d, ev);
        free_event(ev);
    }
}

void process_all_events(wlan_device* d) {
    while (d->event_ctl->event_cnt > 0) process_event_queues(d);
    // Refilled once the queues are drained, after the handlers have had their chance to give
    // buffers back.
    qmu_refill_rx_list(d);
}

// One wake-up drains everything queued, so the semaphore may still hold counts for events already
// handled; those extra passes find empty queues and only refill the receive list.
void wlan_event_task_entry(void* arg) {
    auto* d = static_cast<wlan_device*>(arg);
    BUG_ON_TEXT(__FILE__, d == nullptr, "wlan_dev == NULL");
    for (;;) {
        vltr_sem_wait(&d->event_ctl->event_semaphore);
        process_all_events(d);
    }
}
