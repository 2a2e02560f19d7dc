// Mutexes (with optional priority inheritance), counting semaphores and event flags.

#include <algorithm>

#include "core.h"

// Lets threads block on locks, counts and bit patterns. A service checks the record's id and the
// caller, takes the kernel lock k().m, and then either finishes at once or parks the caller
// through suspend(). The releasing side gives a waiter what it waited for while still holding the
// lock and then calls resume(), so a woken thread has nothing left to claim. Deleting an object
// wakes its waiters with TX_DELETED. Owned mutexes also sit on a list in the owner's thread
// record, from which the owner's effective priority is worked out.
TX_MUTEX* _tx_mutex_created_ptr = nullptr;
// A created list is a head pointer and a count; created_link and created_unlink get both, so they
// change under the same hold of k().m.
ULONG _tx_mutex_created_count = 0;
TX_SEMAPHORE* _tx_semaphore_created_ptr = nullptr;
ULONG _tx_semaphore_created_count = 0;
TX_EVENT_FLAGS_GROUP* _tx_event_flags_created_ptr = nullptr;
ULONG _tx_event_flags_created_count = 0;

using namespace sim::kernel;

namespace {

// An id marks a record as created: create refuses a record that already carries it, the other
// services refuse one that does not, and delete sets it to 0 so that later calls fail the check.
constexpr ULONG kMutexId = 0x4D555445;      // "MUTE"
constexpr ULONG kSemaphoreId = 0x53454D41;  // "SEMA"
constexpr ULONG kEventsId = 0x4556454E;     // "EVEN"

// Mutexes may not be taken or given from interrupts or timer expiry functions, nor by a host
// thread that is not a kernel thread.
bool mutex_caller_ok() {
    return context() == Context::Thread && !tl_in_timer;
}

// Pushes at the head, so the mutex taken last comes first. m must not be on an owner's list yet,
// because its links are overwritten.
void owned_link(TX_THREAD* t, TX_MUTEX* m) {
    m->tx_mutex_owned_previous = nullptr;
    m->tx_mutex_owned_next = t->tx_thread_owned_mutex_list;
    if (t->tx_thread_owned_mutex_list) t->tx_thread_owned_mutex_list->tx_mutex_owned_previous = m;
    t->tx_thread_owned_mutex_list = m;
    t->tx_thread_owned_mutex_count++;
}

// Works from m's own links, so mutexes can be released in any order. m must be on t's list:
// without a previous entry it is taken to be the head, and the list head is overwritten.
void owned_unlink(TX_THREAD* t, TX_MUTEX* m) {
    if (m->tx_mutex_owned_previous)
        m->tx_mutex_owned_previous->tx_mutex_owned_next = m->tx_mutex_owned_next;
    else
        t->tx_thread_owned_mutex_list = m->tx_mutex_owned_next;
    if (m->tx_mutex_owned_next) m->tx_mutex_owned_next->tx_mutex_owned_previous = m->tx_mutex_owned_previous;
    m->tx_mutex_owned_next = m->tx_mutex_owned_previous = nullptr;
    t->tx_thread_owned_mutex_count--;
}

// The priority a thread should run at: its own, or the most urgent waiter's on any mutex with
// inheritance that it owns.
void recompute_priority(TX_THREAD* t) {
    // Lower numbers are more urgent. With an own priority of 10 and waiters at 7 and 4 on
    // inheriting mutexes, best goes 10, 7, 4, and an own threshold of 10 is pulled down to 4 as
    // well.
    UINT best = t->tx_thread_user_priority;
    for (TX_MUTEX* m = t->tx_thread_owned_mutex_list; m; m = m->tx_mutex_owned_next) {
        if (!m->tx_mutex_inherit) continue;
        for (TX_THREAD* w = m->tx_mutex_waiters.head; w; w = w->tx_thread_suspended_next)
            best = std::min(best, w->tx_thread_priority);
    }
    // Because best starts from the thread's own priority, the same call both raises and restores:
    // once the urgent waiters are gone, priority and threshold fall back to the user settings.
    thread_set_priority(t, best);
    t->tx_thread_preempt_threshold = std::min(t->tx_thread_user_preempt_threshold, best);
}

// Runs from end_wait() when a wait ends without ownership. The waiter is already off the list by
// then, so the owner keeps just what the remaining waiters lend it.
void mutex_wait_cleanup(TX_THREAD* waiter) {
    auto* m = static_cast<TX_MUTEX*>(waiter->tx_thread_suspend_info);
    if (m && m->tx_mutex_inherit && m->tx_mutex_owner) recompute_priority(m->tx_mutex_owner);
}

// Gives a free mutex to its next waiter, if any.
void mutex_hand_over(TX_MUTEX* m) {
    // The former owner must have unlinked m already, since owned_link reuses the same pair of
    // links.
    TX_WAIT_LIST* list = &m->tx_mutex_waiters;
    if (!list->head) {
        m->tx_mutex_owner = nullptr;
        m->tx_mutex_ownership_count = 0;
        return;
    }
    // With inheritance the most urgent waiter is served first; otherwise the order of arrival
    // decides, unless tx_mutex_prioritize has moved a waiter forward.
    if (m->tx_mutex_inherit) waitlist_prioritize(list);
    TX_THREAD* next = list->head;
    // Ownership is recorded before the waiter runs, so it returns from tx_mutex_get as the owner
    // and no other thread can take the mutex in between.
    m->tx_mutex_owner = next;
    m->tx_mutex_ownership_count = 1;
    m->tx_mutex_original_priority = next->tx_thread_user_priority;
    owned_link(next, m);
    resume(next, TX_SUCCESS);
    // Has to follow resume(), which takes next off the wait list. The waiters still queued now
    // lend their priority to the new owner.
    if (m->tx_mutex_inherit) recompute_priority(next);
}

}  // namespace

namespace sim::kernel {

// Called with k().m held, once t has been taken off any wait list. Each pass unlinks the head
// before handing it over, so the loop ends when t owns nothing. Nested gets do not matter, as the
// hand-over sets the count afresh.
void mutex_release_all(TX_THREAD* t) {
    while (TX_MUTEX* m = t->tx_thread_owned_mutex_list) {
        owned_unlink(t, m);
        mutex_hand_over(m);
    }
}

}  // namespace sim::kernel

UINT tx_mutex_create(TX_MUTEX* m, const CHAR* name, UINT inherit) {
    if (!m || m->tx_mutex_id == kMutexId) return TX_MUTEX_ERROR;
    if (inherit > TX_INHERIT) return TX_INHERIT_ERROR;
    if (context() == Context::Interrupt) return TX_CALLER_ERROR;
    Lock lk(k().m);
    *m = TX_MUTEX{};
    m->tx_mutex_id = kMutexId;
    m->tx_mutex_name = const_cast<CHAR*>(name);
    m->tx_mutex_inherit = inherit;
    // The caller's own storage is linked in, so it has to stay valid until tx_mutex_delete.
    created_link(_tx_mutex_created_ptr, _tx_mutex_created_count, m, &TX_MUTEX::tx_mutex_created_next,
                 &TX_MUTEX::tx_mutex_created_previous);
    return TX_SUCCESS;
}

UINT tx_mutex_delete(TX_MUTEX* m) {
    if (!m || m->tx_mutex_id != kMutexId) return TX_MUTEX_ERROR;
    if (context() == Context::Interrupt || tl_in_timer) return TX_CALLER_ERROR;
    Lock lk(k().m);
    created_unlink(_tx_mutex_created_ptr, _tx_mutex_created_count, m, &TX_MUTEX::tx_mutex_created_next,
                   &TX_MUTEX::tx_mutex_created_previous);
    m->tx_mutex_id = 0;
    // The owner loses the mutex before the waiters are woken. With m off its list,
    // recompute_priority drops what those waiters lent, and with the owner null mutex_wait_cleanup
    // has nothing to do for them.
    if (TX_THREAD* owner = m->tx_mutex_owner) {
        owned_unlink(owner, m);
        m->tx_mutex_owner = nullptr;
        recompute_priority(owner);
    }
    resume_all(&m->tx_mutex_waiters, TX_DELETED);
    service_exit(lk);
    return TX_SUCCESS;
}

UINT tx_mutex_get(TX_MUTEX* m, ULONG wait_option) {
    if (!m || m->tx_mutex_id != kMutexId) return TX_MUTEX_ERROR;
    // This test comes before the caller check, so a timer function that asks to wait gets
    // TX_WAIT_ERROR, while one that passes TX_NO_WAIT gets as far as TX_CALLER_ERROR.
    if (!caller_may_wait(wait_option)) return TX_WAIT_ERROR;
    if (!mutex_caller_ok()) return TX_CALLER_ERROR;
    Lock lk(k().m);
    TX_THREAD* self = tl_self;
    if (!m->tx_mutex_owner) {
        m->tx_mutex_owner = self;
        m->tx_mutex_ownership_count = 1;
        m->tx_mutex_original_priority = self->tx_thread_user_priority;
        owned_link(self, m);
        service_exit(lk);
        return TX_SUCCESS;
    }
    // Nested gets just count up: three gets need three puts before the mutex changes hands.
    if (m->tx_mutex_owner == self) {
        m->tx_mutex_ownership_count++;
        service_exit(lk);
        return TX_SUCCESS;
    }
    if (wait_option == TX_NO_WAIT) {
        service_exit(lk);
        return TX_NOT_AVAILABLE;
    }
    // self is not on the wait list until suspend() puts it there, so recompute_priority would miss
    // it and the owner is raised directly. A caller at 5 lifts an owner at 12 to 5 and caps its
    // threshold at 5; a caller at 12 or 15 changes nothing.
    if (m->tx_mutex_inherit) {
        TX_THREAD* owner = m->tx_mutex_owner;
        if (self->tx_thread_priority < owner->tx_thread_priority) {
            thread_set_priority(owner, self->tx_thread_priority);
            owner->tx_thread_preempt_threshold =
                std::min(owner->tx_thread_preempt_threshold, self->tx_thread_priority);
        }
    }
    // m travels as the suspend info so that mutex_wait_cleanup can find the owner.
    // TX_NOT_AVAILABLE is the result if the time runs out.
    return suspend(lk, &m->tx_mutex_waiters, TX_MUTEX_SUSP, wait_option, m, TX_NOT_AVAILABLE,
                   mutex_wait_cleanup);
}

UINT tx_mutex_put(TX_MUTEX* m) {
    if (!m || m->tx_mutex_id != kMutexId) return TX_MUTEX_ERROR;
    if (!mutex_caller_ok()) return TX_CALLER_ERROR;
    Lock lk(k().m);
    TX_THREAD* self = tl_self;
    if (m->tx_mutex_owner != self) return TX_NOT_OWNED;
    // The count is at least 1 while there is an owner, so the decrement cannot wrap.
    if (--m->tx_mutex_ownership_count > 0) {
        service_exit(lk);
        return TX_SUCCESS;
    }
    // m leaves the list first, so that recompute_priority no longer counts its waiters for self
    // and the links are free for the next owner.
    owned_unlink(self, m);
    // The second test also catches a thread that tx_thread_priority_change left more urgent than
    // its own setting while it held a mutex without inheritance.
    if (m->tx_mutex_inherit || self->tx_thread_priority != self->tx_thread_user_priority)
        recompute_priority(self);
    mutex_hand_over(m);
    service_exit(lk);
    return TX_SUCCESS;
}

// Reorders once, for the waiters present now. It matters for mutexes without inheritance, since
// mutex_hand_over does the same for the others.
UINT tx_mutex_prioritize(TX_MUTEX* m) {
    if (!m || m->tx_mutex_id != kMutexId) return TX_MUTEX_ERROR;
    Lock lk(k().m);
    waitlist_prioritize(&m->tx_mutex_waiters);
    return TX_SUCCESS;
}

// Null output pointers are skipped. The values are read under one hold of the lock, so they fit
// together, but they can be out of date by the time the caller looks.
UINT tx_mutex_info_get(TX_MUTEX* m, CHAR** name, ULONG* count, TX_THREAD** owner,
                       TX_THREAD** first_suspended, ULONG* suspended_count, TX_MUTEX** next_mutex) {
    if (!m || m->tx_mutex_id != kMutexId) return TX_MUTEX_ERROR;
    Lock lk(k().m);
    if (name) *name = m->tx_mutex_name;
    if (count) *count = m->tx_mutex_ownership_count;
    if (owner) *owner = m->tx_mutex_owner;
    if (first_suspended) *first_suspended = m->tx_mutex_waiters.head;
    if (suspended_count) *suspended_count = m->tx_mutex_waiters.count;
    if (next_mutex) *next_mutex = m->tx_mutex_created_next;
    return TX_SUCCESS;
}

// -------------------------------------------------------------------------------------------------

UINT tx_semaphore_create(TX_SEMAPHORE* s, const CHAR* name, ULONG initial_count) {
    if (!s || s->tx_semaphore_id == kSemaphoreId) return TX_SEMAPHORE_ERROR;
    if (context() == Context::Interrupt) return TX_CALLER_ERROR;
    Lock lk(k().m);
    *s = TX_SEMAPHORE{};
    s->tx_semaphore_id = kSemaphoreId;
    s->tx_semaphore_name = const_cast<CHAR*>(name);
    s->tx_semaphore_count = initial_count;
    created_link(_tx_semaphore_created_ptr, _tx_semaphore_created_count, s,
                 &TX_SEMAPHORE::tx_semaphore_created_next, &TX_SEMAPHORE::tx_semaphore_created_previous);
    return TX_SUCCESS;
}

UINT tx_semaphore_delete(TX_SEMAPHORE* s) {
    if (!s || s->tx_semaphore_id != kSemaphoreId) return TX_SEMAPHORE_ERROR;
    if (context() == Context::Interrupt) return TX_CALLER_ERROR;
    Lock lk(k().m);
    created_unlink(_tx_semaphore_created_ptr, _tx_semaphore_created_count, s,
                   &TX_SEMAPHORE::tx_semaphore_created_next, &TX_SEMAPHORE::tx_semaphore_created_previous);
    s->tx_semaphore_id = 0;
    // Semaphore waits set no cleanup, so each waiter is simply taken off the list and given the
    // status.
    resume_all(&s->tx_semaphore_waiters, TX_DELETED);
    service_exit(lk);
    return TX_SUCCESS;
}

// There is no caller check beyond caller_may_wait, which passes TX_NO_WAIT from any context, so an
// interrupt handler may poll a semaphore.
UINT tx_semaphore_get(TX_SEMAPHORE* s, ULONG wait_option) {
    if (!s || s->tx_semaphore_id != kSemaphoreId) return TX_SEMAPHORE_ERROR;
    if (!caller_may_wait(wait_option)) return TX_WAIT_ERROR;
    Lock lk(k().m);
    if (s->tx_semaphore_count) {
        s->tx_semaphore_count--;
        service_exit(lk);
        return TX_SUCCESS;
    }
    if (wait_option == TX_NO_WAIT) {
        service_exit(lk);
        return TX_NO_INSTANCE;
    }
    // Reached with a count of 0, and semaphore_put raises the count only when nobody waits, so a
    // nonzero count and a waiting thread do not occur together.
    return suspend(lk, &s->tx_semaphore_waiters, TX_SEMAPHORE_SUSP, wait_option, s, TX_NO_INSTANCE);
}

namespace {

// Shared by both put services; a ceiling of 0 means no limit. With a ceiling of 3, a count of 2
// becomes 3 and the next put returns TX_CEILING_EXCEEDED without a notification.
UINT semaphore_put(TX_SEMAPHORE* s, ULONG ceiling) {
    if (!s || s->tx_semaphore_id != kSemaphoreId) return TX_SEMAPHORE_ERROR;
    void (*notify)(TX_SEMAPHORE*) = nullptr;
    {
        Lock lk(k().m);
        // The unit goes straight to the first waiter and the count stays at 0, so a later get
        // cannot take it first. The ceiling is not looked at in this case.
        if (TX_THREAD* w = s->tx_semaphore_waiters.head) {
            resume(w, TX_SUCCESS);
        } else {
            if (ceiling && s->tx_semaphore_count >= ceiling) return TX_CEILING_EXCEEDED;
            s->tx_semaphore_count++;
        }
        // The pointer is copied under the lock but called after the block has released it, so the
        // callback can call services that take k().m. service_exit is put off until the callback
        // has returned.
        notify = s->tx_semaphore_put_notify;
        if (!notify) {
            service_exit(lk);
            return TX_SUCCESS;
        }
    }
    notify(s);
    Lock lk(k().m);
    service_exit(lk);
    return TX_SUCCESS;
}

}  // namespace

UINT tx_semaphore_put(TX_SEMAPHORE* s) { return semaphore_put(s, 0); }

UINT tx_semaphore_ceiling_put(TX_SEMAPHORE* s, ULONG ceiling) {
    // semaphore_put would read 0 as no limit.
    if (ceiling == 0) return TX_INVALID_CEILING;
    return semaphore_put(s, ceiling);
}

UINT tx_semaphore_prioritize(TX_SEMAPHORE* s) {
    if (!s || s->tx_semaphore_id != kSemaphoreId) return TX_SEMAPHORE_ERROR;
    Lock lk(k().m);
    waitlist_prioritize(&s->tx_semaphore_waiters);
    return TX_SUCCESS;
}

UINT tx_semaphore_put_notify(TX_SEMAPHORE* s, VOID (*notify)(TX_SEMAPHORE*)) {
    if (!s || s->tx_semaphore_id != kSemaphoreId) return TX_SEMAPHORE_ERROR;
    Lock lk(k().m);
    // Null turns the notification off.
    s->tx_semaphore_put_notify = notify;
    return TX_SUCCESS;
}

UINT tx_semaphore_info_get(TX_SEMAPHORE* s, CHAR** name, ULONG* current_value,
                           TX_THREAD** first_suspended, ULONG* suspended_count,
                           TX_SEMAPHORE** next_semaphore) {
    if (!s || s->tx_semaphore_id != kSemaphoreId) return TX_SEMAPHORE_ERROR;
    Lock lk(k().m);
    if (name) *name = s->tx_semaphore_name;
    if (current_value) *current_value = s->tx_semaphore_count;
    if (first_suspended) *first_suspended = s->tx_semaphore_waiters.head;
    if (suspended_count) *suspended_count = s->tx_semaphore_waiters.count;
    if (next_semaphore) *next_semaphore = s->tx_semaphore_created_next;
    return TX_SUCCESS;
}

// -------------------------------------------------------------------------------------------------

namespace {

// What a waiting thread asked for. It lives on that thread's stack in tx_event_flags_get, and
// tx_event_flags_set reads it through tx_thread_suspend_info while the thread is parked.
struct FlagsWait {
    ULONG requested;
    UINT option;
    ULONG* actual;
};

// Tests a request against the group's flags; consumes them when the option says clear.
bool flags_take(TX_EVENT_FLAGS_GROUP* g, ULONG requested, UINT option, ULONG* actual) {
    ULONG cur = g->tx_event_flags_group_current;
    bool all = option == TX_AND || option == TX_AND_CLEAR;
    // With current flags 0x6 and a request for 0x3, TX_AND fails because just 0x2 matches, while
    // TX_OR succeeds and TX_OR_CLEAR leaves 0x4. A request of 0 is met at once by the AND options
    // and never by the OR ones.
    bool ok = all ? (cur & requested) == requested : (cur & requested) != 0;
    // A failed test leaves both actual and the group as they were. On success actual gets the
    // flags from before any clearing.
    if (!ok) return false;
    *actual = cur;
    if (option == TX_AND_CLEAR || option == TX_OR_CLEAR) g->tx_event_flags_group_current &= ~requested;
    return true;
}

}  // namespace

UINT tx_event_flags_create(TX_EVENT_FLAGS_GROUP* g, const CHAR* name) {
    if (!g || g->tx_event_flags_group_id == kEventsId) return TX_GROUP_ERROR;
    if (context() == Context::Interrupt) return TX_CALLER_ERROR;
    Lock lk(k().m);
    *g = TX_EVENT_FLAGS_GROUP{};
    g->tx_event_flags_group_id = kEventsId;
    g->tx_event_flags_group_name = const_cast<CHAR*>(name);
    created_link(_tx_event_flags_created_ptr, _tx_event_flags_created_count, g,
                 &TX_EVENT_FLAGS_GROUP::tx_event_flags_group_created_next,
                 &TX_EVENT_FLAGS_GROUP::tx_event_flags_group_created_previous);
    return TX_SUCCESS;
}

UINT tx_event_flags_delete(TX_EVENT_FLAGS_GROUP* g) {
    if (!g || g->tx_event_flags_group_id != kEventsId) return TX_GROUP_ERROR;
    if (context() == Context::Interrupt) return TX_CALLER_ERROR;
    Lock lk(k().m);
    created_unlink(_tx_event_flags_created_ptr, _tx_event_flags_created_count, g,
                   &TX_EVENT_FLAGS_GROUP::tx_event_flags_group_created_next,
                   &TX_EVENT_FLAGS_GROUP::tx_event_flags_group_created_previous);
    g->tx_event_flags_group_id = 0;
    // A waiter woken by deletion finds its actual unwritten, since flags_take is what stores to
    // it.
    resume_all(&g->tx_event_flags_group_waiters, TX_DELETED);
    service_exit(lk);
    return TX_SUCCESS;
}

UINT tx_event_flags_get(TX_EVENT_FLAGS_GROUP* g, ULONG requested, UINT option, ULONG* actual,
                        ULONG wait_option) {
    if (!g || g->tx_event_flags_group_id != kEventsId) return TX_GROUP_ERROR;
    if (!actual) return TX_PTR_ERROR;
    if (option > TX_AND_CLEAR) return TX_OPTION_ERROR;
    if (!caller_may_wait(wait_option)) return TX_WAIT_ERROR;
    Lock lk(k().m);
    if (flags_take(g, requested, option, actual)) {
        service_exit(lk);
        return TX_SUCCESS;
    }
    if (wait_option == TX_NO_WAIT) {
        service_exit(lk);
        return TX_NO_EVENTS;
    }
    // w can stay on this stack because suspend() returns only after the wait has ended, and
    // resume() has dropped the pointer to it by then.
    FlagsWait w{requested, option, actual};
    return suspend(lk, &g->tx_event_flags_group_waiters, TX_EVENT_FLAG, wait_option, &w, TX_NO_EVENTS);
}

UINT tx_event_flags_set(TX_EVENT_FLAGS_GROUP* g, ULONG flags, UINT option) {
    if (!g || g->tx_event_flags_group_id != kEventsId) return TX_GROUP_ERROR;
    if (option != TX_AND && option != TX_OR) return TX_OPTION_ERROR;
    void (*notify)(TX_EVENT_FLAGS_GROUP*) = nullptr;
    {
        Lock lk(k().m);
        // TX_AND keeps just the bits given in flags, which is how flags are cleared: 0x7 combined
        // with ~0x2 becomes 0x5.
        if (option == TX_AND)
            g->tx_event_flags_group_current &= flags;
        else
            g->tx_event_flags_group_current |= flags;
        TX_THREAD* w = g->tx_event_flags_group_waiters.head;
        while (w) {
            // resume() unlinks w and nulls its links, so the successor has to be read beforehand.
            TX_THREAD* next = w->tx_thread_suspended_next;
            auto* req = static_cast<FlagsWait*>(w->tx_thread_suspend_info);
            // Waiters are tested in list order against what is left. If two wait for 0x1 with
            // TX_OR_CLEAR, the first consumes it and the second stays parked.
            if (flags_take(g, req->requested, req->option, req->actual)) resume(w, TX_SUCCESS);
            w = next;
        }
        notify = g->tx_event_flags_group_set_notify;
        if (!notify) {
            service_exit(lk);
            return TX_SUCCESS;
        }
    }
    // Called without the lock, as in semaphore_put, and also when no waiter was woken. g is not
    // read again afterwards.
    notify(g);
    Lock lk(k().m);
    service_exit(lk);
    return TX_SUCCESS;
}

UINT tx_event_flags_set_notify(TX_EVENT_FLAGS_GROUP* g, VOID (*notify)(TX_EVENT_FLAGS_GROUP*)) {
    if (!g || g->tx_event_flags_group_id != kEventsId) return TX_GROUP_ERROR;
    Lock lk(k().m);
    g->tx_event_flags_group_set_notify = notify;
    return TX_SUCCESS;
}

UINT tx_event_flags_info_get(TX_EVENT_FLAGS_GROUP* g, CHAR** name, ULONG* current_flags,
                             TX_THREAD** first_suspended, ULONG* suspended_count,
                             TX_EVENT_FLAGS_GROUP** next_group) {
    if (!g || g->tx_event_flags_group_id != kEventsId) return TX_GROUP_ERROR;
    Lock lk(k().m);
    if (name) *name = g->tx_event_flags_group_name;
    if (current_flags) *current_flags = g->tx_event_flags_group_current;
    if (first_suspended) *first_suspended = g->tx_event_flags_group_waiters.head;
    if (suspended_count) *suspended_count = g->tx_event_flags_group_waiters.count;
    if (next_group) *next_group = g->tx_event_flags_group_created_next;
    return TX_SUCCESS;
}
