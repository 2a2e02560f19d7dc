// Message queues: fixed-size messages of 1 to 16 words, FIFO, with blocking send and receive.

#include <cstring>
#include <string>

#include "core.h"
#include "sim_kernel_fault.h"

// Passes messages by copy through a ring of words in the caller's area, under the kernel lock.
// Senders and receivers share one wait list per queue: while the ring is empty its waiters are
// receivers, and while it holds messages they are senders held up by a full ring. A send therefore
// serves a waiting receiver directly, and a receive refills the slot it frees from the first
// waiting sender. A test hook can also make a chosen receive of a named thread fail.
TX_QUEUE* _tx_queue_created_ptr = nullptr;
ULONG _tx_queue_created_count = 0;

using namespace sim::kernel;

namespace {

constexpr ULONG kQueueId = 0x51554555;  // "QUEU"

// Kept on the suspended thread's stack and reached through its suspend info, so it is valid only
// until that thread is resumed.
struct QueueWait {
    ULONG* message;   // where a receiver wants it, or what a sender offers
    bool front;       // a sender that wants the front
};

// The armed receive failure (guarded by the kernel lock).
struct ReceiveFault {
    std::string thread_name;
    // Matching receives left until the failure; 0 means that nothing is armed.
    unsigned countdown = 0;
};
ReceiveFault& receive_fault() {
    // Allocated once and never destroyed, so threads still running while the process exits can use
    // it.
    static auto* fault = new ReceiveFault();
    return *fault;
}

// Whether the calling thread's receive is the armed one (caller holds the lock).
bool receive_fails() {
    ReceiveFault& f = receive_fault();
    const TX_THREAD* self = tl_self;
    if (!f.countdown || !self || !self->tx_thread_name || f.thread_name != self->tx_thread_name) return false;
    // Armed with 3, the first two matching receives leave 2 and 1 and go on as usual; the third
    // reaches 0, fails and disarms the hook.
    return --f.countdown == 0;
}

size_t msg_bytes(const TX_QUEUE* q) { return q->tx_queue_message_size * sizeof(ULONG); }

// Needs a free slot, which the callers ensure; on a full ring it would overwrite the oldest
// message.
void put_back(TX_QUEUE* q, const void* src) {
    std::memcpy(q->tx_queue_write, src, msg_bytes(q));
    q->tx_queue_write += q->tx_queue_message_size;
    // The ring's length is a whole number of messages, so the pointer lands exactly on the end and
    // a message never straddles the wrap.
    if (q->tx_queue_write >= q->tx_queue_end) q->tx_queue_write = q->tx_queue_start;
    q->tx_queue_enqueued++;
    q->tx_queue_available_storage--;
}

void put_front(TX_QUEUE* q, const void* src) {
    // Steps back before copying, since the read pointer names the oldest message. With 4-word
    // messages and 8 slots, a pointer at the start moves to word 28, the last slot.
    if (q->tx_queue_read == q->tx_queue_start)
        q->tx_queue_read = q->tx_queue_end - q->tx_queue_message_size;
    else
        q->tx_queue_read -= q->tx_queue_message_size;
    std::memcpy(q->tx_queue_read, src, msg_bytes(q));
    q->tx_queue_enqueued++;
    q->tx_queue_available_storage--;
}

void take(TX_QUEUE* q, void* dst) {
    std::memcpy(dst, q->tx_queue_read, msg_bytes(q));
    q->tx_queue_read += q->tx_queue_message_size;
    if (q->tx_queue_read >= q->tx_queue_end) q->tx_queue_read = q->tx_queue_start;
    q->tx_queue_enqueued--;
    q->tx_queue_available_storage++;
}

// Tries, in order, a waiting receiver, a free slot, and then failure or suspension. The notify
// callback runs last, when the message has been delivered or stored.
UINT queue_send(TX_QUEUE* q, VOID* src, ULONG wait_option, bool front) {
    if (!q || q->tx_queue_id != kQueueId) return TX_QUEUE_ERROR;
    if (!src) return TX_PTR_ERROR;
    if (!caller_may_wait(wait_option)) return TX_WAIT_ERROR;
    void (*notify)(TX_QUEUE*) = nullptr;
    {
        Lock lk(k().m);
        // Waiters on a queue that holds messages are senders, so the list's head is taken for a
        // receiver only when the count is 0.
        TX_THREAD* receiver = q->tx_queue_enqueued == 0 ? q->tx_queue_waiters.head : nullptr;
        if (receiver) {
            // An empty queue with a waiting receiver: hand the message straight over.
            auto* w = static_cast<QueueWait*>(receiver->tx_thread_suspend_info);
            std::memcpy(w->message, src, msg_bytes(q));
            resume(receiver, TX_SUCCESS);
        } else if (q->tx_queue_available_storage) {
            front ? put_front(q, src) : put_back(q, src);
        } else if (wait_option == TX_NO_WAIT) {
            service_exit(lk);
            return TX_QUEUE_FULL;
        } else {
            // Records the caller's own buffer, not a copy: the message is read from it when a
            // receive frees a slot, so it must stay unchanged until then.
            QueueWait w{static_cast<ULONG*>(src), front};
            return suspend(lk, &q->tx_queue_waiters, TX_QUEUE_SUSP, wait_option, &w, TX_QUEUE_FULL);
        }
        // Read under the lock but called after the scope has released it, so the callback can use
        // kernel services that take the same lock.
        notify = q->tx_queue_send_notify;
        if (!notify) {
            service_exit(lk);
            return TX_SUCCESS;
        }
    }
    notify(q);
    // service_exit works on a held lock, and the one above was released for the callback.
    Lock lk(k().m);
    service_exit(lk);
    return TX_SUCCESS;
}

}  // namespace

UINT tx_queue_create(TX_QUEUE* q, const CHAR* name, UINT message_size, VOID* start, ULONG size) {
    if (!q || q->tx_queue_id == kQueueId) return TX_QUEUE_ERROR;
    if (!start) return TX_PTR_ERROR;
    if (message_size < TX_1_ULONG || message_size > TX_16_ULONG) return TX_SIZE_ERROR;
    // Rounds down: with 4-byte words and 4-word messages, 100 bytes give 6 slots and the last 4
    // bytes stay unused.
    ULONG capacity = size / (message_size * sizeof(ULONG));
    if (capacity == 0) return TX_SIZE_ERROR;
    if (context() == Context::Interrupt) return TX_CALLER_ERROR;
    Lock lk(k().m);
    *q = TX_QUEUE{};
    q->tx_queue_id = kQueueId;
    q->tx_queue_name = const_cast<CHAR*>(name);
    q->tx_queue_message_size = message_size;
    q->tx_queue_capacity = capacity;
    q->tx_queue_available_storage = capacity;
    q->tx_queue_start = static_cast<ULONG*>(start);
    // Computed from the capacity and not from the size given, so leftover bytes lie outside the
    // ring and the wrap tests hold.
    q->tx_queue_end = q->tx_queue_start + capacity * message_size;
    q->tx_queue_read = q->tx_queue_write = q->tx_queue_start;
    created_link(_tx_queue_created_ptr, _tx_queue_created_count, q, &TX_QUEUE::tx_queue_created_next,
                 &TX_QUEUE::tx_queue_created_previous);
    return TX_SUCCESS;
}

UINT tx_queue_delete(TX_QUEUE* q) {
    if (!q || q->tx_queue_id != kQueueId) return TX_QUEUE_ERROR;
    if (context() == Context::Interrupt) return TX_CALLER_ERROR;
    Lock lk(k().m);
    created_unlink(_tx_queue_created_ptr, _tx_queue_created_count, q, &TX_QUEUE::tx_queue_created_next,
                   &TX_QUEUE::tx_queue_created_previous);
    // Later calls on this queue now fail with TX_QUEUE_ERROR, while the threads that were waiting
    // return TX_DELETED.
    q->tx_queue_id = 0;
    resume_all(&q->tx_queue_waiters, TX_DELETED);
    service_exit(lk);
    return TX_SUCCESS;
}

UINT tx_queue_flush(TX_QUEUE* q) {
    if (!q || q->tx_queue_id != kQueueId) return TX_QUEUE_ERROR;
    Lock lk(k().m);
    // Must be read before the count is cleared below, as the count is what tells senders from
    // receivers. Receivers waiting on an empty queue go on waiting.
    bool senders_waiting = q->tx_queue_enqueued != 0 && q->tx_queue_waiters.head;
    q->tx_queue_read = q->tx_queue_write = q->tx_queue_start;
    q->tx_queue_enqueued = 0;
    q->tx_queue_available_storage = q->tx_queue_capacity;
    // Senders blocked on a full queue complete now, their messages discarded.
    // Threads waiting on a queue that holds messages are senders; their messages are discarded
    // and their sends complete.
    if (senders_waiting) resume_all(&q->tx_queue_waiters, TX_SUCCESS);
    service_exit(lk);
    return TX_SUCCESS;
}

UINT tx_queue_send(TX_QUEUE* q, VOID* src, ULONG wait_option) { return queue_send(q, src, wait_option, false); }

UINT tx_queue_front_send(TX_QUEUE* q, VOID* src, ULONG wait_option) {
    return queue_send(q, src, wait_option, true);
}

UINT tx_queue_receive(TX_QUEUE* q, VOID* dst, ULONG wait_option) {
    if (!q || q->tx_queue_id != kQueueId) return TX_QUEUE_ERROR;
    if (!dst) return TX_PTR_ERROR;
    if (!caller_may_wait(wait_option)) return TX_WAIT_ERROR;
    Lock lk(k().m);
    // Tested before the ring is touched, so an injected failure loses no message: the next receive
    // still finds it.
    if (receive_fails()) {
        service_exit(lk);
        return TX_WAIT_ABORTED;
    }
    if (q->tx_queue_enqueued) {
        // Taking the message first frees the slot that the waiting sender's message needs.
        take(q, dst);
        // A sender waiting on the full queue gets its place now.
        if (TX_THREAD* sender = q->tx_queue_waiters.head) {
            auto* w = static_cast<QueueWait*>(sender->tx_thread_suspend_info);
            // A front sender's message becomes the next one to be read; any other goes behind
            // those already queued.
            w->front ? put_front(q, w->message) : put_back(q, w->message);
            resume(sender, TX_SUCCESS);
        }
        service_exit(lk);
        return TX_SUCCESS;
    }
    if (wait_option == TX_NO_WAIT) {
        service_exit(lk);
        return TX_QUEUE_EMPTY;
    }
    // The sender hands its message over by copying into this buffer directly. The front flag has
    // no meaning for a receiver.
    QueueWait w{static_cast<ULONG*>(dst), false};
    return suspend(lk, &q->tx_queue_waiters, TX_QUEUE_SUSP, wait_option, &w, TX_QUEUE_EMPTY);
}

UINT tx_queue_prioritize(TX_QUEUE* q) {
    if (!q || q->tx_queue_id != kQueueId) return TX_QUEUE_ERROR;
    Lock lk(k().m);
    waitlist_prioritize(&q->tx_queue_waiters);
    return TX_SUCCESS;
}

UINT tx_queue_send_notify(TX_QUEUE* q, VOID (*notify)(TX_QUEUE*)) {
    if (!q || q->tx_queue_id != kQueueId) return TX_QUEUE_ERROR;
    Lock lk(k().m);
    // Replaces any earlier callback; null turns notification off.
    q->tx_queue_send_notify = notify;
    return TX_SUCCESS;
}

UINT tx_queue_info_get(TX_QUEUE* q, CHAR** name, ULONG* enqueued, ULONG* available_storage,
                       TX_THREAD** first_suspended, ULONG* suspended_count, TX_QUEUE** next_queue) {
    if (!q || q->tx_queue_id != kQueueId) return TX_QUEUE_ERROR;
    Lock lk(k().m);
    if (name) *name = q->tx_queue_name;
    if (enqueued) *enqueued = q->tx_queue_enqueued;
    if (available_storage) *available_storage = q->tx_queue_available_storage;
    if (first_suspended) *first_suspended = q->tx_queue_waiters.head;
    if (suspended_count) *suspended_count = q->tx_queue_waiters.count;
    if (next_queue) *next_queue = q->tx_queue_created_next;
    return TX_SUCCESS;
}

namespace sim::kernel {

// Arms the nth receive from now by a thread of this name, counted over all queues. 1 hits the next
// one, 0 disarms, and a new call replaces what was armed before.
void queue_receive_fail(const std::string& thread_name, unsigned nth) {
    Lock lk(k().m);
    receive_fault() = {thread_name, nth};
}

}  // namespace sim::kernel
