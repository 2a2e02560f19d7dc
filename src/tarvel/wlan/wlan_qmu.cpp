// The queue management unit: per device two sets of five transmit queues (one set active in the
// hardware) and the receive list of empty buffers the MAC fills.
#include <cstring>

#include "chip_bus.h"
#include "tarvel/log/log.h"
#include "tarvel/platform/bug.h"
#include "tarvel/wlan/wlan_dscr.h"
#include "tarvel/wlan/wlan_mac.h"
#include "tarvel/wlan/wlan_mac_internal.h"
#include "tarvel/wlan/wlan_regs.h"

namespace {

// Keeps the linked lists through which the driver and the MAC hand transmit descriptors and
// receive buffers to each other. A frame enters by qmu_add_tx_packet, is started by kick_if_idle
// when its hardware queue is idle, and leaves through take, which also collects the finished
// descriptors ahead of it so that their owners are told after interrupts are restored. Receive
// elements are appended by qmu_add_rx_buffer and unlinked by qmu_get_rx_buffer, which puts a new
// one at the end. Once the queues are running, links and counts change with interrupts disabled.
// The transmit arrays must exist first, so qmu_init comes before the queue calls.
constexpr int kTotalPendingLimit = 256, kQueueLimit = 30;
constexpr int kRefillBelow = 6, kRxListMax = 64;

uint32_t rd(const wlan_device* d, uint32_t off) { return get_machw_regs(d->pa_base, off); }
void wr(const wlan_device* d, uint32_t off, uint32_t v) { set_machw_regs(d->pa_base, off, v); }

// The status lies above the low five bits of the field, so a field value of 0x60 reads as status
// 3.
uint32_t tx_status(const uint32_t* dscr) { return dscr_field_get(dscr, TX_STATUS_BYTE) >> 5; }
// Links are bus addresses, and 0 ends the list, so it is turned into null here and not translated.
uint32_t* next_of(const uint32_t* dscr) {
    const uint32_t a = dscr_field_get(dscr, TX_NEXT);
    return a ? static_cast<uint32_t*>(bus_ptr(a)) : nullptr;
}
uint8_t* rx_buffer_of(const q_rx_struct_t* e) { return e->element_ptr ? static_cast<uint8_t*>(bus_ptr(e->element_ptr)) : nullptr; }
q_rx_struct_t* rx_next_of(const q_rx_struct_t* e) {
    return e->next_rx_buffer_ptr ? static_cast<q_rx_struct_t*>(bus_ptr(e->next_rx_buffer_ptr)) : nullptr;
}
// The receive status is in the descriptor at the start of the buffer, not in the list element that
// points to it.
uint32_t rx_status(const uint8_t* buf) { return dscr_field_get(reinterpret_cast<const uint32_t*>(buf), RX_STATUS); }

// Descriptors taken off a queue with their owners still to be told, chained through word 2 with
// their status in word 3 (neither is read again once a descriptor has left its queue).
struct removed_list {
    uint32_t* head = nullptr;
    uint32_t* tail = nullptr;
    void push(uint32_t* dscr, uint32_t status) {
        // The old link still leads into the queue, so it is cut here; a caller must read the next
        // descriptor before pushing this one.
        dscr_field_set(dscr, TX_NEXT, 0);
        dscr_field_set(dscr, TX_FRAG_STATUS, status);
        if (tail)
            dscr_field_set(tail, TX_NEXT, bus_addr(dscr));
        else
            head = dscr;
        tail = dscr;
    }
    // Tells each owner and frees the descriptors (interrupts enabled or not, as the caller runs).
    void report(wlan_device* d, bool with_status) {
        for (uint32_t* x = head; x;) {
            // Link and status are both read before the descriptor is freed below.
            uint32_t* next = next_of(x);
            const uint32_t s = dscr_field_get(x, TX_FRAG_STATUS);
            v2x_handle_tx_completion(d, x,
                                     with_status && s == WLAN_TX_STATUS_SENT ? V2X_MAC_DEV_TX_OK : V2X_MAC_DEV_TX_FAILED);
            free_tx_dscr(x);
            x = next;
        }
        head = tail = nullptr;
    }
};

// Writes a waiting head of queue q of the active handle to an idle hardware queue.
void kick_if_idle(wlan_device* d, uint8_t q) {
    // Only queues 0 to 4 are written to the hardware; a higher index stays a software list.
    if (q > 4) return;
    const _qif_struct& qif = d->qif_table[q];
    // Waits until the MAC drops this queue's lock bit, because its pointer register is read and
    // perhaps written next.
    while (rd(d, MAC_STATUS) & qif.lock_bit) {
    }
    // A register that is not 0 means the queue is busy, and writing it would replace the
    // descriptor it holds.
    if (rd(d, qif.addr) != 0) return;
    uint32_t* head = d->qmu_handle.tx_handles[d->qmu_handle.active_tx_handle].tx_header[q].element_head;
    // A finished head stays in the list until its completion is taken; checking for a pending
    // status keeps it from being sent a second time.
    if (head && tx_status(head) == WLAN_TX_STATUS_PENDING) wr(d, qif.addr, bus_addr(head));
}

// Interrupts disabled: removes queue q's descriptors from the head through `dscr` into `out`
// (`dscr` itself kept out of it); false when a waiting descriptor or the queue's end comes first.
bool take_from_handle(wlan_device* d, uint8_t h, uint8_t q, uint32_t* dscr, removed_list& out) {
    qmu_tx_handle_t& th = d->qmu_handle.tx_handles[h];
    // A handle has no arrays before its setup or after qmu_tx_close, and then holds nothing to
    // find.
    if (!th.tx_header) return false;
    q_tx_struct_t& qs = th.tx_header[q];
    // The first walk changes nothing, so a failed search leaves the queue as it was. With A and B
    // finished and C waiting, a search for B or C succeeds, while one for D behind C stops at C
    // and fails.
    uint32_t* cur = qs.element_head;
    while (cur && tx_status(cur) != WLAN_TX_STATUS_PENDING && cur != dscr) cur = next_of(cur);
    if (cur != dscr) return false;
    for (uint32_t* x = qs.element_head;;) {
        // Push overwrites the link, and the status byte is cleared below, so both are read first.
        uint32_t* next = next_of(x);
        const uint32_t status = tx_status(x);
        qs.element_cnt--;
        th.tx_list_count--;
        dscr_field_set(x, TX_STATUS_BYTE, 0);
        if (x == dscr) {
            // The head moves once, past the descriptor asked for, so everything ahead of it leaves
            // the queue too.
            qs.element_head = next;
            break;
        }
        out.push(x, status);
        x = next;
    }
    if (!qs.element_head) {
        // With no head left, the tail would point at a descriptor that is about to leave the
        // driver's hands, and the count must have reached 0 as well.
        th.q_tx_last_element_ptr[q] = nullptr;
        BUG_ON(qs.element_cnt != 0);
    } else if (h == d->qmu_handle.active_tx_handle) {
        // A frame appended while the queue was idle behind a sent descriptor goes out now.
        kick_if_idle(d, q);
    }
    return true;
}

// Both handles are searched because a frame may have been queued before the active handle was
// switched. A failed search adds nothing to `out`, so the second one starts with an empty list.
bool take(wlan_device* d, uint8_t q, uint32_t* dscr, removed_list& out) {
    const UINT old = tx_interrupt_control(TX_INT_DISABLE);
    const bool found = take_from_handle(d, 0, q, dscr, out) || take_from_handle(d, 1, q, dscr, out);
    // The former state is restored rather than interrupts being enabled, so a caller that already
    // had them disabled keeps them so.
    tx_interrupt_control(old);
    if (!found) VLTR_LOG_AT(LOG_ERR, "wlan_qmu", "qmu_del_tx_packet", "packet not found, q=%d", int(q));
    return found;
}

// Both limits must be reached: 300 pending in total with 10 on this queue is not full, nor are 40
// on this queue with 100 in total. A full answer also counts a failed transmission, so asking has
// a side effect.
bool is_this_txq_full(wlan_device* d, uint8_t h, uint8_t q) {
    if (total_pending_pkt_cnt(&d->qmu_handle) < kTotalPendingLimit) return false;
    if (d->qmu_handle.tx_handles[h].tx_header[q].element_cnt < kQueueLimit) return false;
    wlan_count(d, DRV_TX_FAILED, DRV_TX_QUEUE_FULL);
    return true;
}

void qmu_tx_free(wlan_device* d) {
    for (qmu_tx_handle_t& th : d->qmu_handle.tx_handles) {
        // The two pointers are tested separately because an allocation may have failed between
        // them; clearing the handle makes a repeated call free nothing.
        if (th.tx_header) free_local(th.tx_header);
        if (th.q_tx_last_element_ptr) free_local(th.q_tx_last_element_ptr);
        th = {};
    }
}

vltr_rc_t qmu_tx_init(wlan_device* d, uint8_t n) {
    for (uint8_t h = 0; h < 2; ++h) {
        qmu_tx_handle_t& th = d->qmu_handle.tx_handles[h];
        if (th.tx_header) {
            // On a repeated setup the waiting frames go back to their owners before the arrays
            // that lead to them are freed.
            qmu_tx_queue_flush(d, h);
            free_local(th.tx_header);
            free_local(th.q_tx_last_element_ptr);
            th = {};
        }
        th.tx_header = static_cast<q_tx_struct_t*>(alloc_local(n * sizeof(q_tx_struct_t)));
        th.q_tx_last_element_ptr = static_cast<uint32_t**>(alloc_local(n * sizeof(uint32_t*)));
        if (!th.tx_header || !th.q_tx_last_element_ptr) {
            // A failure on either handle releases both, so no half-built set remains.
            qmu_tx_free(d);
            return VLTR_ERR_UNSPECIFIED;
        }
        for (uint8_t q = 0; q < n; ++q) {
            th.tx_header[q] = {0, nullptr};
            th.q_tx_last_element_ptr[q] = nullptr;
            // Both handles share the hardware's five pointer registers, and indexes above 4 have
            // none here.
            if (q <= 4) set_machw_q_ptr(d, q, 0);
        }
        th.tx_list_count = 0;
    }
    return VLTR_OK;
}

void release_rx_list(wlan_device* d) {
    qmu_rx_handle_t& rh = d->qmu_handle.rx_handle;
    for (q_rx_struct_t* e = rh.rx_header; e;) {
        // The link is in the element itself, so it is read before the element is freed.
        q_rx_struct_t* next = rx_next_of(e);
        if (uint8_t* buf = rx_buffer_of(e)) free_rx_buf(d, buf);
        free_rx_linklist(e);
        e = next;
    }
    rh = {};
}

// A list element with a fresh, cleared receive buffer, or null (counted when no element).
q_rx_struct_t* new_rx_element(wlan_device* d) {
    q_rx_struct_t* e = alloc_rx_linklist();
    if (!e) {
        wlan_count(d, DRV_RX_FAIL, DRV_RX_ALLOC_FAIL);
        return nullptr;
    }
    uint8_t* buf = alloc_rx_buf(d, WLAN_RX_BUFFER_BYTES);
    if (!buf) {
        // Without a buffer the element is of no use and goes back, so that it does not leak.
        free_rx_linklist(e);
        return nullptr;
    }
    // The memory may still carry the descriptor of an earlier frame, whose status would be taken
    // for this buffer's.
    reset_rx_dscr(buf);
    *e = {bus_addr(buf), 0};
    return e;
}

// Leaves a list of one element, which is both head and tail; qmu_init then gives its address to
// the MAC.
vltr_rc_t qmu_rx_init(wlan_device* d) {
    release_rx_list(d);
    q_rx_struct_t* e = new_rx_element(d);
    if (!e) return VLTR_ERR_INVALID_ARG;
    qmu_rx_handle_t& rh = d->qmu_handle.rx_handle;
    rh.rx_header = rh.q_rx_last_element_ptr = e;
    rh.rx_list_count = 1;
    return VLTR_OK;
}

}  // namespace

void reset_rx_dscr(uint8_t* buffer) { std::memset(buffer, 0, WLAN_RX_DSCR_BYTES); }

// The receive list counts towards the total too: 100 and 20 transmit descriptors with 8 receive
// elements make 128.
int total_pending_pkt_cnt(const qmu_handle_t* h) {
    return h->tx_handles[0].tx_list_count + h->rx_handle.rx_list_count + h->tx_handles[1].tx_list_count;
}

bool is_txq_full(wlan_device* d, uint8_t h, uint8_t q, int) { return is_this_txq_full(d, h, q); }

// Unlike kick_if_idle, this overwrites whatever the register holds once the lock bit is clear;
// address 0 leaves the queue without a descriptor.
void set_machw_q_ptr(wlan_device* d, uint8_t q, uint32_t dscr_addr) {
    const _qif_struct& qif = d->qif_table[q];
    while (rd(d, MAC_STATUS) & qif.lock_bit) {
    }
    wr(d, qif.addr, dscr_addr);
}

vltr_rc_t qmu_init(wlan_device* d, uint8_t n) {
    // Set before qmu_tx_init, whose flush of an earlier setup loops up to this number.
    d->qmu_handle.num_tx_q = n;
    d->qmu_handle.active_tx_handle = 0;
    vltr_rc_t rc = qmu_tx_init(d, n);
    if (rc) return rc;
    rc = qmu_rx_init(d);
    if (rc) {
        // The transmit arrays are released again, so a failed setup leaves neither side allocated.
        qmu_tx_free(d);
        return rc;
    }
    wr(d, MAC_RX_QUEUE, bus_addr(d->qmu_handle.rx_handle.rx_header));
    return VLTR_OK;
}

void init_mac_qmu(wlan_device* d) {
    const vltr_rc_t rc = qmu_init(d, WLAN_TX_QUEUES);
    if (rc) VLTR_LOG(LOG_ERR, "failed to allocate qmu manager rc=%d, dev_id=%u\n", int(rc), d->dev_id);
    // Together with the element from qmu_rx_init this makes eight when each allocation succeeds; a
    // failed one merely leaves the list shorter.
    for (int i = 0; i < 7; ++i) qmu_add_rx_buffer(d);
}

vltr_rc_t qmu_add_rx_buffer(wlan_device* d) {
    // Allocation calls the user's code, so it is done before interrupts are disabled.
    q_rx_struct_t* e = new_rx_element(d);
    if (!e) return VLTR_ERR_INVALID_ARG;
    const uint8_t* buf = rx_buffer_of(e);
    qmu_rx_handle_t& rh = d->qmu_handle.rx_handle;
    const UINT old = tx_interrupt_control(TX_INT_DISABLE);
    if (rh.q_rx_last_element_ptr)
        rh.q_rx_last_element_ptr->next_rx_buffer_ptr = bus_addr(e);
    else
        rh.rx_header = e;
    rh.q_rx_last_element_ptr = e;
    rh.rx_list_count = int8_t(rh.rx_list_count + 1);
    // A list head of 0 means the MAC has no element to continue with, so it is restarted at the
    // new one. The status test keeps out a buffer that the MAC has already filled through the link
    // just made.
    if (rd(d, MAC_RX_QUEUE) == 0 && rx_status(buf) == WLAN_RX_STATUS_EMPTY) wr(d, MAC_RX_QUEUE, bus_addr(e));
    tx_interrupt_control(old);
    return VLTR_OK;
}

// Unlinks the first element whose status is neither empty nor filled, or which has no buffer, and
// returns its buffer. List order wins over `reported`: with A and B both ready and B reported, the
// first call returns A with `missed` set and the next returns B. The caller then owns the buffer;
// null means there is no frame to process.
uint8_t* qmu_get_rx_buffer(wlan_device* d, uint32_t reported, bool* missed) {
    *missed = false;
    uint8_t* result = nullptr;
    qmu_rx_handle_t& rh = d->qmu_handle.rx_handle;
    if (rh.rx_list_count > 0) {
        const UINT old = tx_interrupt_control(TX_INT_DISABLE);
        q_rx_struct_t* prev = nullptr;
        for (q_rx_struct_t* e = rh.rx_header;;) {
            uint8_t* buf = e ? rx_buffer_of(e) : nullptr;
            if (!e || (buf && rx_status(buf) == WLAN_RX_STATUS_EMPTY)) {
                VLTR_LOG(LOG_ERR, "q_ptr == NULL");
                break;
            }
            if (buf && rx_status(buf) == WLAN_RX_STATUS_FILLED) {
                // A filled element is stepped over and stays linked, so it is remembered as the
                // predecessor of the one taken out.
                prev = e;
                e = rx_next_of(e);
                continue;
            }
            if (bus_addr(e) != reported) {
                *missed = true;
                if (!buf)
                    VLTR_LOG_AT(LOG_ERR, "wlan_qmu", "qmu_unlink_rx_buffer", "QMU_RX error rxqmissedpkts");
                else
                    VLTR_LOG_AT(LOG_ERR, "wlan_qmu", "qmu_unlink_rx_buffer", "QMU_RX error rxqmissedpkts 2");
            }
            rh.rx_list_count = int8_t(rh.rx_list_count - 1);
            q_rx_struct_t* next = rx_next_of(e);
            if (prev)
                prev->next_rx_buffer_ptr = e->next_rx_buffer_ptr;
            else
                rh.rx_header = next;
            // Taking out the tail makes its predecessor the tail, or null when there is none;
            // otherwise the next append would write into a freed element.
            if (rh.q_rx_last_element_ptr == e) rh.q_rx_last_element_ptr = prev;
            if (!rh.rx_header) {
                rh.q_rx_last_element_ptr = nullptr;
                BUG_ON(rh.rx_list_count != 0);
            }
            free_rx_linklist(e);
            result = buf;
            break;
        }
        tx_interrupt_control(old);
    }
    if (qmu_add_rx_buffer(d) == VLTR_OK) return result;
    if (result) free_rx_buf(d, result);   // the frame is dropped so that the list keeps its length
    // The second attempt can succeed with the buffer just given back, but the frame is lost either
    // way.
    if (qmu_add_rx_buffer(d) != VLTR_OK)
        VLTR_LOG_AT(LOG_ERR, "wlan_qmu", "qmu_get_rx_buffer", "Failed 2nd attemp of RX buffer allocation");
    return nullptr;
}

// Adds while the list has six elements or fewer, or while its last buffer is no longer empty, up
// to 64. Three elements grow to seven if the tail then reads as empty.
void qmu_refill_rx_list(wlan_device* d) {
    qmu_rx_handle_t& rh = d->qmu_handle.rx_handle;
    while (rh.rx_list_count < kRxListMax) {
        const bool short_list = rh.rx_list_count <= kRefillBelow;
        const bool mac_at_end = rh.q_rx_last_element_ptr && rx_buffer_of(rh.q_rx_last_element_ptr) &&
                                rx_status(rx_buffer_of(rh.q_rx_last_element_ptr)) != WLAN_RX_STATUS_EMPTY;
        if (!short_list && !mac_at_end) break;
        // Stops at the first failure, as the count would not rise and the loop would not end.
        if (qmu_add_rx_buffer(d) != VLTR_OK) break;
    }
}

vltr_rc_t qmu_add_tx_packet(wlan_device* d, uint8_t h, uint8_t q, uint32_t* dscr) {
    // The limits count only while transmission is aborted or bit 25 of the control register is
    // set. A refused descriptor is neither linked nor freed, so it stays with the caller.
    if ((d->cfg->machw_tx_aborted || (rd(d, MAC_CONTROL) & (1u << 25))) && is_this_txq_full(d, h, q))
        return VLTR_ERR_INVALID_STATE;
    qmu_tx_handle_t& th = d->qmu_handle.tx_handles[h];
    const UINT old = tx_interrupt_control(TX_INT_DISABLE);
    q_tx_struct_t& qs = th.tx_header[q];
    qs.element_cnt++;
    th.tx_list_count++;
    if (!qs.element_head)
        qs.element_head = dscr;
    else
        dscr_field_set(th.q_tx_last_element_ptr[q], TX_NEXT, bus_addr(dscr));
    // The descriptor becomes the tail with the link it came with, so its TX_NEXT must already be
    // 0; later walks follow it.
    th.q_tx_last_element_ptr[q] = dscr;
    // This looks at the active handle's queue, so a frame added to the other handle waits for
    // qmu_tx_queue_switch.
    kick_if_idle(d, q);
    tx_interrupt_control(old);
    return VLTR_OK;
}

// With `keep` set, the descriptor is only unlinked: its owner is not told, and the caller must
// free or requeue it. Finished descriptors ahead of it are reported and freed in both cases.
vltr_rc_t qmu_del_tx_packet(wlan_device* d, uint8_t q, uint32_t* dscr, int keep) {
    removed_list ahead;
    if (!take(d, q, dscr, ahead)) return VLTR_ERR_NOT_SUPPORTED;
    ahead.report(d, true);
    if (!keep) {
        v2x_handle_tx_completion(d, dscr, V2X_MAC_DEV_TX_FAILED);
        free_tx_dscr(dscr);
    }
    return VLTR_OK;
}

// The given status applies to `dscr` alone; those ahead of it are reported by the status each one
// carried.
vltr_rc_t qmu_complete_tx_packet(wlan_device* d, uint8_t q, uint32_t* dscr, v2x_mac_dev_tx_status status) {
    removed_list ahead;
    if (!take(d, q, dscr, ahead)) return VLTR_ERR_NOT_SUPPORTED;
    ahead.report(d, true);
    v2x_handle_tx_completion(d, dscr, status);
    free_tx_dscr(dscr);
    return VLTR_OK;
}

void qmu_flush_tx_queue(wlan_device* d, uint8_t h, uint8_t q) {
    qmu_tx_handle_t& th = d->qmu_handle.tx_handles[h];
    removed_list dropped;
    const UINT old = tx_interrupt_control(TX_INT_DISABLE);
    q_tx_struct_t& qs = th.tx_header[q];
    if (qs.element_cnt) {
        th.tx_list_count = int16_t(th.tx_list_count - qs.element_cnt);
        qs.element_cnt = 0;
        // The hardware pointer is cleared before the descriptors are unlinked, so the queue
        // register no longer leads to memory that is freed below. The inactive handle's queues are
        // not in the hardware.
        if (h == d->qmu_handle.active_tx_handle && q <= 4) set_machw_q_ptr(d, q, 0);
        for (uint32_t* x = qs.element_head; x;) {
            uint32_t* next = next_of(x);
            dscr_field_set(x, TX_STATUS_BYTE, 0);
            dropped.push(x, WLAN_TX_STATUS_REMOVED);
            x = next;
        }
        qs.element_head = nullptr;
        th.q_tx_last_element_ptr[q] = nullptr;
    }
    tx_interrupt_control(old);
    // Flushed frames go back to their owners as not sent.
    dropped.report(d, false);
}

void qmu_tx_queue_flush(wlan_device* d, uint8_t h) {
    for (uint8_t q = 0; q < d->qmu_handle.num_tx_q; ++q) qmu_flush_tx_queue(d, h, q);
}

void qmu_tx_close(wlan_device* d, uint8_t h, uint8_t n) {
    qmu_tx_handle_t& th = d->qmu_handle.tx_handles[h];
    // Makes closing a handle twice, or one that was not set up, do nothing.
    if (!th.tx_header) return;
    for (uint8_t q = 0; q < n; ++q) qmu_flush_tx_queue(d, h, q);
    free_local(th.tx_header);
    free_local(th.q_tx_last_element_ptr);
    th = {};
}

// Back to the one handle: handle 0 active, handle 1 emptied (its arrays stay for a later switch).
vltr_rc_t qmu_tx_stop_queue_switch(wlan_device* d) {
    // Switching first means handle 1 is no longer active, so its flush leaves the hardware
    // pointers of handle 0 alone.
    const vltr_rc_t rc = qmu_tx_queue_switch(d, 0);
    if (d->qmu_handle.tx_handles[1].tx_header) qmu_tx_queue_flush(d, 1);
    return rc;
}

// Every queue emptied (its frames back to their owners), both handles' arrays released, and every
// receive buffer given back; the MAC's list head is cleared first so that it fills no freed buffer.
void qmu_close(wlan_device* d) {
    for (uint8_t h = 0; h < 2; ++h) qmu_tx_close(d, h, d->qmu_handle.num_tx_q);
    const UINT old = tx_interrupt_control(TX_INT_DISABLE);
    wr(d, MAC_RX_QUEUE, 0);
    tx_interrupt_control(old);
    release_rx_list(d);
}

vltr_rc_t qmu_tx_queue_switch(wlan_device* d, uint8_t h) {
    if (h > 1) {
        VLTR_LOG(LOG_ERR, "Illegal tx handler selected");
        return VLTR_ERR_NOT_FOUND;
    }
    const UINT old = tx_interrupt_control(TX_INT_DISABLE);
    d->qmu_handle.active_tx_handle = h;
    for (uint8_t q = 0; q < d->qmu_handle.num_tx_q && q <= 4; ++q) {
        // A finished head that is not yet taken leaves the register unchanged; take_from_handle
        // starts the next waiting frame when it removes that head. Frames on the handle switched
        // away from stay queued.
        uint32_t* head = d->qmu_handle.tx_handles[h].tx_header[q].element_head;
        if (!head)
            set_machw_q_ptr(d, q, 0);
        else if (tx_status(head) == WLAN_TX_STATUS_PENDING)
            set_machw_q_ptr(d, q, bus_addr(head));
    }
    tx_interrupt_control(old);
    return VLTR_OK;
}
