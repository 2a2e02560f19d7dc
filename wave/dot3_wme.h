// Inside the management entity: the handle records, the received-message and event lists under
// wme_mutex, and the refresh lock that serialises service changes with their re-plan.
#pragma once

#include "tx_api.h"
#include "wave/dot3_api.h"
#include "wave/dot3_list.h"

struct wme_handle_rec {
    list_head link;
    wme_handle_t handle;
    TX_SEMAPHORE event_sem;
    TX_SEMAPHORE wsm_sem;
    void (*notify)(wme_handle_t* handle);
    TX_EVENT_FLAGS_GROUP flags;   // bit 0 event queued, bit 1 terminate requested
    uint32_t queued;              // messages waiting in rcv_wsm_list
    uint32_t dropped;             // messages refused at a full queue
    uint32_t events;              // events waiting in event_list_head
};

struct wsm_rcv_rec {
    list_head link;
    wme_handle_t handle;
    in_wsm wsm;
};

// 0 or the kernel's code.
UINT wme_lists_init();
// Closes every handle (their kernel objects go) and frees the queued messages and events.
void wme_lists_release();
void wme_lists_exit();
UINT wme_refresh_lock_init();
TX_MUTEX* wme_refresh_lock();
// The handle record under wme_mutex (the caller holds it), or null.
wme_handle_rec* wme_handle_find(wme_handle_t handle);
void wme_lock();
void wme_unlock();
// Queues a received message for its handle (takes or frees the record).
void wme_wsm_deliver(wsm_rcv_rec* rec, wme_handle_t handle);
// Frees the handle's queued messages and takes their semaphore counts.
void wme_wsm_release(wme_handle_t handle);
// Queues an event for a handle (called with a table mutex held); -1 without memory.
int _wme_event_notify(wme_handle_t handle, const wme_event* event);
