// The management entity: handles, received messages, events, the send path and the table view.
#include "wave/dot3_wme.h"

#include <cstring>

#include "tarvel/libc/fw_libc.h"
#include "wave/dot3_hal.h"
#include "wave/dot3_mac.h"
#include "wave/dot3_print.h"
#include "wave/dot3_shed.h"
#include "wave/dot3_tables.h"
#include "wave/dot3_wsa.h"
#include "wave/dot3_wsmp.h"

namespace {

// One queued event for one handle. Events of all handles share a list, and whoever unlinks a
// record frees it.
struct event_rec {
    list_head link;
    wme_handle_t handle;
    wme_event event;
};

// Guards the three lists below and the queue counts in the handle records. It is the innermost
// lock: _wme_event_notify takes it while a table mutex is held, so no table call may be made under
// it.
TX_MUTEX wme_mutex;
// Held over a whole service change and its re-plan. It is taken before the table mutexes, which
// come before wme_mutex.
TX_MUTEX refresh_mutex;
list_head handle_list_head;
list_head rcv_wsm_list;
list_head event_list_head;
uint32_t wsm_queue_limit = 64;

// kEventQueued mirrors a non-empty event queue for wme_event_waiting; kTerminate asks that call to
// return.
constexpr ULONG kEventQueued = 0x1;
constexpr ULONG kTerminate = 0x2;

class wme_guard {
public:
    wme_guard() { hal_mutex_lock(&wme_mutex); }
    ~wme_guard() { hal_mutex_unlock(&wme_mutex); }
    wme_guard(const wme_guard&) = delete;
    wme_guard& operator=(const wme_guard&) = delete;
};

int handle_check(const wme_handle_t* handle) {
    if (!handle) return -INVALID_HANDLE;
    // The guard ends with this function, so callers go on to take refresh_mutex without holding
    // wme_mutex, which would reverse the lock order.
    wme_guard guard;
    return wme_handle_find(*handle) ? 0 : -INVALID_HANDLE;
}

// A service change with its refresh, one at a time: the re-plan follows every change that took.
template <class F>
int serv_change(const wme_handle_t* handle, bool rematch, F&& change) {
    if (int rc = handle_check(handle)) return rc;
    hal_lock lock(&refresh_mutex);
    int rc = change(*handle);
    // A refused change leaves the matches, the plan and the WSAs as they were.
    if (rc == 0) {
        if (rematch) {
            // The order matters: matching stores the channels that users then claim in the plan,
            // and the WSAs come last because psentry_set_service_info leaves out services whose
            // channel has no index in the plan.
            usentry_do_match();
            asentry_notify_match();
        }
        mac_channel_reschedule();
        update_wsa();
    }
    return rc;
}

// The first record of the handle in a list, or null.
template <class Rec>
Rec* first_of(list_head* head, wme_handle_t handle) {
    for (list_head* p = head->next; p != head; p = p->next)
        if (list_record<Rec>(p)->handle == handle) return list_record<Rec>(p);
    return nullptr;
}

// Unlinks the handle and deletes its kernel objects: their waiters wake with the deleted
// status, which the calls report as -3.
void handle_close(wme_handle_rec* rec) {
    // Called with wme_mutex held. Unlinking first means no later lookup finds the record, and the
    // memory goes last because the semaphores and flags are part of it.
    list_del(&rec->link);
    tx_semaphore_delete(&rec->event_sem);
    tx_semaphore_delete(&rec->wsm_sem);
    tx_event_flags_delete(&rec->flags);
    hal_free(rec);
}

}  // namespace

UINT wme_lists_init() {
    INIT_LIST_HEAD(&handle_list_head);
    INIT_LIST_HEAD(&rcv_wsm_list);
    INIT_LIST_HEAD(&event_list_head);
    UINT rc = hal_mutex_create(&wme_mutex);
    if (rc != TX_SUCCESS) fw::debug_printf("Dot3: wme mutex creation failure\n");
    return rc;
}

void wme_lists_release() {
    // The guard unlocks wme_mutex on return, so the mutex itself has to outlive this call;
    // wme_lists_exit deletes it afterwards.
    wme_guard guard;
    list_for_each_safe<wme_handle_rec>(&handle_list_head, handle_close);
    list_for_each_safe<wsm_rcv_rec>(&rcv_wsm_list, [](wsm_rcv_rec* r) {
        list_del(&r->link);
        hal_free(r);
    });
    list_for_each_safe<event_rec>(&event_list_head, [](event_rec* e) {
        list_del(&e->link);
        hal_free(e);
    });
}

void wme_lists_exit() { hal_mutex_delete(&wme_mutex); }

UINT wme_refresh_lock_init() {
    UINT rc = hal_mutex_create(&refresh_mutex);
    if (rc != TX_SUCCESS) fw::debug_printf("Dot3: refresh mutex creation failure\n");
    return rc;
}

TX_MUTEX* wme_refresh_lock() { return &refresh_mutex; }
void wme_lock() { hal_mutex_lock(&wme_mutex); }
void wme_unlock() { hal_mutex_unlock(&wme_mutex); }

// The caller holds wme_mutex, and keeps it while it uses the record, since wme_exit frees the
// record under that lock.
wme_handle_rec* wme_handle_find(wme_handle_t handle) { return first_of<wme_handle_rec>(&handle_list_head, handle); }

// The limit applies per handle from the next delivery on; messages already queued stay. With 0
// every message is dropped.
void wme_wsm_queue_limit_set(uint32_t limit) { wsm_queue_limit = limit; }
uint32_t wme_wsm_queue_limit_get() { return wsm_queue_limit; }

int wme_wsm_dropped_get(wme_handle_t* handle, uint32_t* dropped) {
    if (!handle || !dropped) return -INVALID_PARAMETER;
    wme_guard guard;
    wme_handle_rec* h = wme_handle_find(*handle);
    if (!h) return -INVALID_HANDLE;
    *dropped = h->dropped;
    return 0;
}

int wme_init(wme_handle_t* handle) {
    if (!handle) return -INVALID_PARAMETER;
    auto* rec = static_cast<wme_handle_rec*>(hal_malloc(sizeof(wme_handle_rec)));
    if (!rec) return -INVALID_PARAMETER;
    // Zeroing sets the queue and drop counts to 0 and leaves no notify callback, which
    // wme_wsm_deliver tests for.
    std::memset(rec, 0, sizeof *rec);
    tx_semaphore_create(&rec->event_sem, "wme event", 0);
    tx_semaphore_create(&rec->wsm_sem, "wme wsm", 0);
    tx_event_flags_create(&rec->flags, "wme flags");
    // The memory and kernel objects are made before the lock is taken, so other threads wait only
    // for the list insertion.
    wme_guard guard;
    // Numbering starts at 1, so 0 is never given out. With handles 1 and 3 open the new one
    // becomes 2.
    rec->handle = static_cast<wme_handle_t>(
        list_insert_lowest_free(&handle_list_head, rec, 1, [](const wme_handle_rec* r) { return int{r->handle}; }));
    *handle = rec->handle;
    return 0;
}

int wme_exit(wme_handle_t* handle) {
    if (!handle) return -INVALID_HANDLE;
    const wme_handle_t h = *handle;
    {
        // The handle is closed first, so events raised while its services are removed find no
        // record and are discarded. The block ends before refresh_mutex is taken, to keep the lock
        // order.
        wme_guard guard;
        wme_handle_rec* rec = wme_handle_find(h);
        if (!rec) return -INVALID_HANDLE;
        handle_close(rec);
    }
    {
        // Its services go, and the plan is recomputed so that nothing stays claimed for them.
        hal_lock lock(&refresh_mutex);
        psentry_del_by_handle(h);
        usentry_del_by_handle(h);
        wsentry_del_by_handle(h);
        csentry_del_by_handle(h);
        mac_channel_reschedule();
        update_wsa();   // its services leave the WSAs
    }
    wme_guard guard;
    // Events queued before the close are still in the shared list; left there, they would go to
    // the next owner of the same handle number.
    list_for_each_safe<event_rec>(&event_list_head, [h](event_rec* e) {
        if (e->handle != h) return;
        list_del(&e->link);
        hal_free(e);
    });
    return 0;
}

int wme_provider_serv_create(wme_handle_t* handle, uint16_t* serv_index, const provider_info* info) {
    if (!serv_index || !info) return -INVALID_PARAMETER;
    // A provider change alters no user request, so matching is skipped, while the plan and the
    // WSAs are still redone.
    return serv_change(handle, false, [&](wme_handle_t h) { return psentry_create(h, serv_index, info); });
}

int wme_provider_serv_change(wme_handle_t* handle, uint16_t serv_index, const provider_info* info) {
    if (!info) return -INVALID_PARAMETER;
    return serv_change(handle, false, [&](wme_handle_t h) { return psentry_change(h, serv_index, info); });
}

int wme_provider_serv_delete(wme_handle_t* handle, uint16_t serv_index) {
    return serv_change(handle, false, [&](wme_handle_t h) { return psentry_delete(h, serv_index); });
}

int wme_user_serv_create(wme_handle_t* handle, uint16_t* serv_index, const user_info* info) {
    if (!serv_index || !info) return -INVALID_PARAMETER;
    return serv_change(handle, true, [&](wme_handle_t h) { return usentry_create(h, serv_index, info); });
}

int wme_user_serv_delete(wme_handle_t* handle, uint16_t serv_index) {
    return serv_change(handle, true, [&](wme_handle_t h) { return usentry_delete(h, serv_index); });
}

int wme_channel_serv_create(wme_handle_t* handle, uint16_t* serv_index, const channel_info* info) {
    if (!serv_index || !info) return -INVALID_PARAMETER;
    return serv_change(handle, false, [&](wme_handle_t h) { return csentry_create(h, serv_index, info); });
}

int wme_channel_serv_delete(wme_handle_t* handle, uint16_t serv_index) {
    return serv_change(handle, false, [&](wme_handle_t h) { return csentry_delete(h, serv_index); });
}

int wme_wsm_serv_create(wme_handle_t* handle, uint16_t* serv_index, const wsm_info* info) {
    if (!serv_index || !info) return -INVALID_PARAMETER;
    if (int rc = handle_check(handle)) return rc;
    // A WSM service has no claim on the channel plan, so no re-plan follows. The lock still keeps
    // the change apart from other service changes and from the removal in wme_exit.
    hal_lock lock(&refresh_mutex);
    return wsentry_create(*handle, serv_index, info);
}

int wme_wsm_serv_delete(wme_handle_t* handle, uint16_t serv_index) {
    if (int rc = handle_check(handle)) return rc;
    hal_lock lock(&refresh_mutex);
    return wsentry_delete(*handle, serv_index);
}

namespace {

// `wait`: how long the frame's memory may be waited for (the WSA thread holds its slot lock).
int wsm_send(const out_wsm* wsm, uint8_t radio, ULONG wait) {
    // Accepts 1 to kWsmDataSize octets; an empty message is refused before any memory is taken.
    if (!wsm || wsm->length < 1 || wsm->length > kWsmDataSize) return -INVALID_PARAMETER;
    auto* frame = static_cast<wave_frame*>(hal_malloc_wait(sizeof(wave_frame), wait));
    if (!frame) {
        dot3_shed_count(dot3_shed::send_no_memory);
        return -OUT_OF_MEM;
    }
    frame->length = kWsmDataSize;
    if (_wsm_encap_hdr(frame->data, &frame->length, wsm) != 0) {
        // Until the frame is handed to mac_packet_xmit it belongs to this function, so a failed
        // header has to free it.
        hal_free(frame);
        return -INVALID_PARAMETER;
    }
    frame->radio_number = radio;
    frame->channel_number = wsm->channel_number;
    frame->data_rate = wsm->data_rate;
    frame->tx_power = wsm->txpwr_level;
    std::memcpy(frame->peer_mac, wsm->dest_mac, sizeof frame->peer_mac);
    // The frame is neither read nor freed here after this call, whatever the result.
    return mac_packet_xmit(frame) == VLTR_OK ? 0 : -UNSPEC;
}

}  // namespace

int wme_wsm_send(wme_handle_t* handle, const out_wsm* wsm) {
    if (int rc = handle_check(handle)) return rc;
    if (!wsm) return -INVALID_PARAMETER;
    return wsm_send(wsm, wsm->radio_number, kHalMallocWaitTicks);
}

// The radio number inside the message is ignored: these go out on radio 1, and fail at once when
// no memory is free.
int _wme_wsm_send(const out_wsm* wsm) { return wsm_send(wsm, 1, TX_NO_WAIT); }

void wme_wsm_deliver(wsm_rcv_rec* rec, wme_handle_t handle) {
    void (*notify)(wme_handle_t*) = nullptr;
    {
        wme_guard guard;
        wme_handle_rec* h = wme_handle_find(handle);
        // The record belongs to this function on every path: it is queued or freed. At a limit of
        // 64, the message that arrives while 64 are waiting is dropped.
        if (!h || h->queued >= wsm_queue_limit) {
            if (h) {
                ++h->dropped;
                dot3_shed_count(dot3_shed::wsm_queue_full);
            }
            hal_free(rec);
            return;
        }
        rec->handle = handle;
        list_add(&rec->link, &rcv_wsm_list);
        ++h->queued;
        // The put comes after the record is in the list and under the same lock, so a woken
        // receiver finds it. One semaphore count stands for one queued message.
        tx_semaphore_put(&h->wsm_sem);
        notify = h->notify;
    }
    // The callback runs after the lock is released, so a slow one does not block the other
    // handles. It gets the address of this call's parameter, which is valid only until it returns.
    if (notify) notify(&handle);
}

void wme_wsm_release(wme_handle_t handle) {
    wme_guard guard;
    wme_handle_rec* h = wme_handle_find(handle);
    list_for_each_safe<wsm_rcv_rec>(&rcv_wsm_list, [&](wsm_rcv_rec* r) {
        if (r->handle != handle) return;
        list_del(&r->link);
        hal_free(r);
        if (h) {
            // The message's count goes with it, so a later receive waits instead of finding nothing.
            tx_semaphore_get(&h->wsm_sem, TX_NO_WAIT);
            --h->queued;
        }
    });
}

namespace {

// The handle's semaphore (`which` of its record), or null for a handle not open.
TX_SEMAPHORE* handle_semaphore(const wme_handle_t* handle, TX_SEMAPHORE wme_handle_rec::*which) {
    if (!handle) return nullptr;
    // The lock is dropped before the caller waits on the semaphore; otherwise no thread could
    // queue the message or event it waits for.
    wme_guard guard;
    wme_handle_rec* h = wme_handle_find(*handle);
    return h ? &(h->*which) : nullptr;
}

}  // namespace

int wme_wsm_recv(wme_handle_t* handle, in_wsm* wsm, uint32_t wait) {
    TX_SEMAPHORE* sem = handle_semaphore(handle, &wme_handle_rec::wsm_sem);
    if (!sem) return -INVALID_HANDLE;
    // A wait that runs out and a handle closed during the wait give the same code.
    if (tx_semaphore_get(sem, wait) != TX_SUCCESS) return -WME_SYS_ABORT;
    wsm_rcv_rec* rec;
    {
        wme_guard guard;
        rec = first_of<wsm_rcv_rec>(&rcv_wsm_list, *handle);
        if (rec) {
            list_del(&rec->link);
            if (wme_handle_rec* h = wme_handle_find(*handle)) --h->queued;
        }
    }
    if (!rec) {
        fw::debug_printf("Dot3: wme wsm should be blocked\n");
        return -UNSPEC;
    }
    // A null wsm discards the message but still takes it off the queue.
    if (wsm) *wsm = rec->wsm;
    hal_free(rec);
    return 0;
}

int wme_wsm_recv_notify(wme_handle_t* handle, void (*notify)(wme_handle_t* handle)) {
    if (!handle) return -INVALID_HANDLE;
    wme_guard guard;
    wme_handle_rec* h = wme_handle_find(*handle);
    if (!h) return -INVALID_HANDLE;
    // Null switches the callback off. One callback is kept per handle, so a new one replaces the
    // last.
    h->notify = notify;
    return 0;
}

int _wme_event_notify(wme_handle_t handle, const wme_event* event) {
    // Called with a table mutex held, by the receive and age-out threads too: never waits.
    auto* rec = static_cast<event_rec*>(hal_malloc_nowait(sizeof(event_rec)));
    if (!rec) {
        dot3_shed_count(dot3_shed::event_dropped);
        fw::debug_printf("Dot3: _wme_event_notify out of mem\n");
        return -1;
    }
    rec->handle = handle;
    // The event is copied, so the caller may pass a local one, as table_channel_changed does.
    rec->event = *event;
    wme_guard guard;
    wme_handle_rec* h = wme_handle_find(handle);
    // Only missing memory gives -1; for a closed handle or a full queue the event is discarded and
    // the result is 0.
    if (!h || h->events >= kWmeEventQueueLimit) {
        // A handle that does not take its events holds at most a full queue of them.
        if (h) dot3_shed_count(dot3_shed::event_dropped);
        hal_free(rec);
        return 0;
    }
    list_add(&rec->link, &event_list_head);
    ++h->events;
    // Each event is signalled twice: the semaphore counts it for wme_event_recv, and the flag
    // wakes wme_event_waiting. Whichever call takes the event has to keep the semaphore in step.
    tx_semaphore_put(&h->event_sem);
    tx_event_flags_set(&h->flags, kEventQueued, TX_OR);
    return 0;
}

namespace {

// Takes the handle's newest event into `event` (with wme_mutex held); false when none.
bool event_take(wme_handle_t handle, wme_event* event) {
    event_rec* rec = first_of<event_rec>(&event_list_head, handle);
    if (!rec) return false;
    list_del(&rec->link);
    if (wme_handle_rec* h = wme_handle_find(handle)) --h->events;
    if (event) *event = rec->event;
    hal_free(rec);
    return true;
}

}  // namespace

int wme_event_recv(wme_handle_t* handle, wme_event* event, uint32_t wait) {
    TX_SEMAPHORE* sem = handle_semaphore(handle, &wme_handle_rec::event_sem);
    if (!sem) return -INVALID_HANDLE;
    if (UINT ret = tx_semaphore_get(sem, wait); ret != TX_SUCCESS) {
        dot3_printf("ret = %d\n", static_cast<int>(ret));
        return -WME_SYS_ABORT;
    }
    wme_guard guard;
    if (!event_take(*handle, event)) {
        fw::debug_printf("Dot3: wme event should be blocked\n");
        return -UNSPEC;
    }
    return 0;
}

int wme_event_waiting(wme_handle_t* handle, wme_event* event) {
    if (!handle) return -INVALID_HANDLE;
    // The flag says only that an event was queued. Another thread may have taken it by the time
    // this one wakes, so each round looks in the list again.
    for (;;) {
        TX_EVENT_FLAGS_GROUP* flags;
        {
            wme_guard guard;
            wme_handle_rec* h = wme_handle_find(*handle);
            if (h && event_take(*handle, event)) {
                // The event's semaphore count goes with it, so a later wme_event_recv waits.
                tx_semaphore_get(&h->event_sem, TX_NO_WAIT);
                return 0;
            }
            if (!h) return -INVALID_HANDLE;
            // The AND clears kEventQueued alone: flags 0x3 become 0x2, and a pending terminate
            // survives. Doing it under the lock, after the list was found empty, means an event
            // queued next sets the flag again and its wake-up is not lost.
            tx_event_flags_set(&h->flags, ~kEventQueued, TX_AND);
            flags = &h->flags;
        }
        ULONG actual = 0;
        // TX_OR without the clear option leaves the flags set. Nothing here clears kTerminate, so
        // once it is set, later calls return as soon as the queue is empty.
        if (tx_event_flags_get(flags, kEventQueued | kTerminate, TX_OR, &actual, TX_WAIT_FOREVER) != TX_SUCCESS)
            return -WME_SYS_ABORT;
        if (actual & kTerminate) {
            // Events may have come with the terminate request: those are still taken first.
            wme_guard guard;
            wme_handle_rec* h = wme_handle_find(*handle);
            // The handle is looked up again because it may have been closed while the lock was
            // released.
            if (!h || !event_take(*handle, event)) return -WME_SYS_ABORT;
            tx_semaphore_get(&h->event_sem, TX_NO_WAIT);
            return 0;
        }
    }
}

int wme_event_waiting_terminate(wme_handle_t* handle) {
    if (!handle) return 0;
    wme_guard guard;
    // The request only sets a flag, so the handle stays open. A null or unknown handle also
    // returns 0.
    if (wme_handle_rec* h = wme_handle_find(*handle)) tx_event_flags_set(&h->flags, kTerminate, TX_OR);
    return 0;
}

int wme_mib_get(wme_mib_request* request) {
    if (!request) return -INVALID_PARAMETER;
    switch (request->table) {
    case WME_MIB_PROVIDER:
        // The index is read and written back, so a caller can walk the table. With next set and a
        // start at -1, provider entries 0 and 2 come back in turn, and the third call returns
        // -MIB_NOT_FOUND.
        return psentry_get(&request->entry.provider, &request->index, request->next);
    case WME_MIB_USER:
        return usentry_get(&request->entry.user, &request->index, request->next);
    case WME_MIB_CHANNEL:
        return csentry_get(&request->entry.channel, &request->index, request->next);
    case WME_MIB_WSM:
        return wsentry_get(&request->entry.psid, &request->index, request->next);
    case WME_MIB_AVAIL:
        return asentry_get(&request->entry.avail, &request->index, request->next);
    default:
        return -INVALID_PARAMETER;
    }
}

int wme_dev_info_get(int entry, dev_info* info) { return mac_device_get(entry, info); }
