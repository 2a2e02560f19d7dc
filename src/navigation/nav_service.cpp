// The navigation service (see nav_service.h).
#include "navigation/nav_service.h"

#include <sys/time.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <new>

#include "tarvel/libc/fw_malloc.h"
#include "tarvel/log/log.h"
#include "tx_api.h"

// Null until nav_local_service_create has fully succeeded. Nothing in this file clears it again,
// so a pointer handed out stays good for the run.
nav_service_t* nav_default_service;

namespace {

// The highest legal mask, 1 | 2 = 3; subscriber creation rejects anything above it.
constexpr uint32_t kMaskAll = NAV_DATA_TYPE_FIX | NAV_DATA_TYPE_SAT;

// An atomic load, so the sequence getters can call it without holding the service mutex.
int seq_read(vltr_atomic_t* a) { return __atomic_load_n(&a->counter, __ATOMIC_SEQ_CST); }

// Inside the service lock: the newest unseen item, a fix before a report.
bool take_new(nav_subscriber* sub, nav_data_t* data) {
    nav_service_t* s = sub->service;
    int fix_seq = seq_read(&s->fix_seq);
    // Only a difference counts, not its size. A subscriber at 3 with the service at 7 gets the fix
    // of 7 once, and the ones between are skipped.
    if ((sub->data_mask & NAV_DATA_TYPE_FIX) && sub->fix_seq != fix_seq) {
        data->data_type = NAV_DATA_TYPE_FIX;
        data->fix = s->fix;
        sub->fix_seq = fix_seq;
        return true;
    }
    // Reached only when no new fix was taken. A subscriber to both types with both pending gets
    // the fix now and the report on its next call.
    int sat_seq = seq_read(&s->sat_seq);
    if ((sub->data_mask & NAV_DATA_TYPE_SAT) && sub->sat_seq != sat_seq) {
        data->data_type = NAV_DATA_TYPE_SAT;
        data->sat = s->sat;
        sub->sat_seq = sat_seq;
        return true;
    }
    return false;
}

}  // namespace

void nav_fix_init(nav_fix_t* fix) {
    std::memset(fix, 0, sizeof *fix);
    const double nan = std::nan("");
    fix->time.tai_seconds_since_2004 = nan;
    // Must list every double of nav_fix_t apart from the time set above; one left out would stay
    // at 0.0, which reads as a real latitude or speed.
    for (double* d : {&fix->position_latitude_deg, &fix->position_longitude_deg, &fix->position_altitude_m,
                      &fix->movement_horizontal_direction_deg, &fix->movement_horizontal_speed_mps,
                      &fix->movement_vertical_speed_mps, &fix->error_time_s,
                      &fix->error_position_horizontal_major_axis_direction_deg,
                      &fix->error_position_horizontal_semi_major_axis_length_m,
                      &fix->error_position_horizontal_semi_minor_axis_length_m,
                      &fix->error_position_altitude_m, &fix->error_movement_horizontal_direction_deg,
                      &fix->error_movement_horizontal_speed_mps, &fix->error_movement_vertical_speed_mps,
                      &fix->hdop})
        *d = nan;
}

void nav_data_init(nav_data_t* data) {
    std::memset(data, 0, sizeof *data);
    data->data_type = NAV_DATA_TYPE_FIX;
    nav_fix_init(&data->fix);
}

vltr_rc_t nav_local_service_create(nav_service_t** service) {
    if (!service) {
        VLTR_LOG(LOG_ERR, "Mandatory function argument is not specified");
        return VLTR_ERR_INVALID_ARG;
    }
    // One service for the whole run: a later call hands out the existing one.
    if (nav_default_service) {
        *service = nav_default_service;
        return VLTR_OK;
    }
    // Zeroed memory means both sequences start at 0 and no hook is set. New subscribers start at 0
    // as well, so nothing counts as new before the first publish.
    auto* s = static_cast<nav_service_t*>(fw::calloc(1, sizeof(nav_service_t)));
    if (!s) {
        VLTR_LOG(LOG_ERR, "malloc returned null");
        return VLTR_ERR_NO_MEMORY;
    }
    vltr_rc_t rc = vltr_mutex_create(&s->mutex, "nav_service_mutex");
    if (rc != VLTR_OK) {
        VLTR_LOG(LOG_ERR, "Failed to create mutex (rc=%d)", rc);
        fw::free(s);
        return rc;
    }
    rc = vltr_cond_create(&s->cond, "nav_service_cond");
    if (rc != VLTR_OK) {
        VLTR_LOG(LOG_ERR, "Failed to create condition variable (rc=%d)", rc);
        vltr_mutex_destroy(&s->mutex);
        fw::free(s);
        return rc;
    }
    nav_fix_init(&s->fix);
    // Set only after the mutex, the condition variable and the fix are ready, so a failed creation
    // leaves it null and a later call can try again.
    nav_default_service = s;
    *service = s;
    return VLTR_OK;
}

vltr_rc_t nav_default_service_get(nav_service_t** service) {
    if (!service) {
        VLTR_LOG(LOG_ERR, "Mandatory function argument is not specified");
        return VLTR_ERR_INVALID_ARG;
    }
    // Does not create the service on demand; nav_local_service_create must have succeeded first.
    if (!nav_default_service) {
        VLTR_LOG(LOG_ERR, "Navigation service has not been created");
        return VLTR_ERR_NOT_FOUND;
    }
    *service = nav_default_service;
    return VLTR_OK;
}

// Does nothing, because the service lasts for the whole run and subscribers keep plain pointers to
// it.
vltr_rc_t nav_service_delete(nav_service_t*) { return VLTR_OK; }

vltr_rc_t nav_data_subscriber_create(nav_service_t* service, uint32_t data_mask,
                                     nav_data_subscriber_t** subscriber) {
    if (!service || !subscriber) {
        VLTR_LOG(LOG_ERR, "Mandatory function argument is not specified");
        return VLTR_ERR_INVALID_ARG;
    }
    // Accepts masks 1, 2 and 3. A mask of 0 could never receive anything.
    if (data_mask == 0 || data_mask > kMaskAll) {
        VLTR_LOG(LOG_ERR, "Invalid data mask: 0x%lu", static_cast<unsigned long>(data_mask));
        return VLTR_ERR_INVALID_ARG;
    }
    // The sequences start at 0 instead of the service's current ones, so a subscriber created
    // after five fixes gets the fifth on its first receive.
    auto* sub = static_cast<nav_subscriber*>(fw::calloc(1, sizeof(nav_subscriber)));
    if (!sub) {
        VLTR_LOG(LOG_ERR, "malloc returned null");
        return VLTR_ERR_NO_MEMORY;
    }
    sub->data_mask = data_mask;
    sub->service = service;
    *subscriber = sub;
    return VLTR_OK;
}

vltr_rc_t nav_fix_subscriber_create(nav_service_t* service, nav_fix_subscriber_t** subscriber) {
    // The mask holds fixes alone, which is what nav_fix_receive relies on when it checks the type.
    return nav_data_subscriber_create(service, NAV_DATA_TYPE_FIX, subscriber);
}

vltr_rc_t nav_data_subscriber_delete(nav_data_subscriber_t* subscriber) {
    // The service keeps no list of subscribers, so freeing is enough. No thread may still be
    // receiving with this one.
    if (subscriber) fw::free(subscriber);
    return VLTR_OK;
}

vltr_rc_t nav_fix_subscriber_delete(nav_fix_subscriber_t* subscriber) {
    return nav_data_subscriber_delete(subscriber);
}

vltr_rc_t nav_data_publish(nav_service_t* service, const nav_data_t* data) {
    if (!service || !data) {
        VLTR_LOG(LOG_ERR, "Mandatory function argument is not specified");
        return VLTR_ERR_INVALID_ARG;
    }
    if (data->data_type == NAV_DATA_TYPE_FIX) {
        // The hook gets a writable copy: what it changes reaches the subscribers, while the
        // publisher's own datum stays as it was.
        nav_fix_t fix = data->fix;
        // Called before the mutex is taken, so a slow hook does not hold up receivers, and it may
        // call functions that lock the service.
        if (service->user_callback) service->user_callback(&fix, service->user_context);
        vltr_mutex_lock(&service->mutex);
        service->fix = fix;
        // Raised after the fix is stored and under the same lock, so take_new sees a number and
        // the fix that belongs to it.
        vltr_atomic_add(&service->fix_seq, 1);
    } else if (data->data_type == NAV_DATA_TYPE_SAT) {
        vltr_mutex_lock(&service->mutex);
        service->sat = data->sat;
        vltr_atomic_add(&service->sat_seq, 1);
    } else {
        BUG();
    }
    // Wakes all waiters, since each has its own mask and sequences; waking just one might pick a
    // subscriber that does not want this type.
    vltr_cond_broadcast(&service->cond);
    vltr_mutex_unlock(&service->mutex);
    return VLTR_OK;
}

vltr_rc_t nav_fix_publish(nav_service_t* service, const nav_fix_t* fix) {
    if (!service || !fix) {
        VLTR_LOG(LOG_ERR, "Mandatory function argument is not specified");
        return VLTR_ERR_INVALID_ARG;
    }
    nav_data_t data;
    // Also sets the type to FIX, which picks the branch in nav_data_publish.
    nav_data_init(&data);
    data.fix = *fix;
    return nav_data_publish(service, &data);
}

vltr_rc_t nav_data_receive(nav_data_subscriber_t* subscriber, nav_data_t* data, const vltr_wait_t* wait) {
    if (!subscriber || !data) {
        VLTR_LOG(LOG_ERR, "Mandatory function argument is not specified");
        return VLTR_ERR_INVALID_ARG;
    }
    // A null wait means poll once. An interval of 0 is refused, not treated as a poll.
    if (wait && !(wait->wait_type == VLTR_WAIT_FOREVER ||
                  (wait->wait_type == VLTR_WAIT_INTERVAL && wait->wait_usec != 0))) {
        VLTR_LOG(LOG_ERR, "Unsupported wait option type: %d", wait->wait_type);
        return VLTR_ERR_INVALID_ARG;
    }
    nav_service_t* s = subscriber->service;
    if (!s) {
        VLTR_LOG(LOG_ERR, "Navigation subscriber in inavlid state");
        return VLTR_ERR_INVALID_STATE;
    }
    vltr_mutex_lock(&s->mutex);
    // Tried before any waiting, because a datum published earlier sends no further wake-up.
    if (take_new(subscriber, data)) {
        vltr_mutex_unlock(&s->mutex);
        return VLTR_OK;
    }
    if (!wait) {
        vltr_mutex_unlock(&s->mutex);
        return VLTR_ERR_NOT_READY;
    }
    if (wait->wait_type == VLTR_WAIT_FOREVER) {
        // A wake-up may be for a type outside the mask, so the wait repeats until take_new
        // succeeds.
        for (;;) {
            vltr_cond_wait(&s->cond, &s->mutex);
            if (take_new(subscriber, data)) {
                vltr_mutex_unlock(&s->mutex);
                return VLTR_OK;
            }
        }
    }
    // The deadline is a kernel timer, not the time of day (navigation itself steps that) nor a
    // tick count read now: the count may still trail the kernel's tick (ticks a busy kernel
    // counts late), and a deadline reckoned from it would end the wait that much early. One
    // tick more than the interval: the tick it starts in is already partly gone.
    const ULONG span = ULONG((uint64_t(wait->wait_usec) + TX_TICK_US - 1) / TX_TICK_US + 1);
    // With a tick of 10,000 us, for example, 25,000 us rounds up to 3 ticks and the span is 4. The
    // timer lives on this stack, so every way out of the loop below must reach its deletion.
    TX_TIMER deadline;
    // A reschedule value of 0 makes it fire once and then go inactive. The handler is empty
    // because the loop looks at the active state instead.
    UINT trc = tx_timer_create(&deadline, const_cast<CHAR*>("nav receive"), [](ULONG) {}, 0, span, 0,
                               TX_AUTO_ACTIVATE);
    BUG_ON(trc != TX_SUCCESS);
    vltr_rc_t result = VLTR_ERR_TIMEOUT;
    for (;;) {
        UINT active = 0;
        ULONG remaining = 0;
        // Asking for the remaining ticks each round keeps the deadline fixed: with a span of 4, an
        // unrelated wake-up after 1 tick leaves 3 to wait, not 4 again.
        BUG_ON(tx_timer_info_get(&deadline, nullptr, &active, &remaining, nullptr, nullptr) != TX_SUCCESS);
        if (!active) break;
        const struct timeval tv = vltr_cond_wait_ticks(remaining);
        vltr_rc_t rc = vltr_cond_rel_timedwait(&s->cond, &s->mutex, &tv);
        // A timeout of the condition variable is not final. take_new is still tried, and only the
        // inactive timer ends the loop with VLTR_ERR_TIMEOUT.
        if (rc != VLTR_OK && rc != VLTR_ERR_TIMEOUT) {
            VLTR_LOG(LOG_ERR, "Waiting on condition variable failed (rc=%d)", rc);
            result = rc;
            break;
        }
        if (take_new(subscriber, data)) {
            result = VLTR_OK;
            break;
        }
    }
    vltr_mutex_unlock(&s->mutex);
    tx_timer_deactivate(&deadline);
    tx_timer_delete(&deadline);
    return result;
}

vltr_rc_t nav_fix_receive(nav_fix_subscriber_t* subscriber, nav_fix_t* fix, const vltr_wait_t* wait) {
    if (!fix) {
        VLTR_LOG(LOG_ERR, "Mandatory function argument is not specified");
        return VLTR_ERR_INVALID_ARG;
    }
    nav_data_t data;
    nav_data_init(&data);
    vltr_rc_t rc = nav_data_receive(subscriber, &data, wait);
    // On failure the caller's fix is left untouched.
    if (rc != VLTR_OK) return rc;
    // Both subscriber typedefs name the same struct, so the compiler accepts one made for reports;
    // this stops it once a report arrives.
    BUG_ON(data.data_type != NAV_DATA_TYPE_FIX);
    *fix = data.fix;
    return VLTR_OK;
}

// Lets a caller notice a new fix without a subscriber and without using it up for anyone.
int nav_service_fix_seq_get(nav_service_t* service) {
    BUG_ON(!service);
    return seq_read(&service->fix_seq);
}

int nav_service_sat_seq_get(nav_service_t* service) {
    BUG_ON(!service);
    return seq_read(&service->sat_seq);
}

vltr_rc_t nav_fix_process_set(nav_service_t* service, nav_fix_processor_t hook, void* context) {
    if (!service) {
        VLTR_LOG(LOG_ERR, "Mandatory function argument is not specified");
        return VLTR_ERR_INVALID_ARG;
    }
    vltr_mutex_lock(&service->mutex);
    // A null hook switches processing off, as nav_data_publish tests it before the call.
    service->user_callback = hook;
    service->user_context = context;
    vltr_mutex_unlock(&service->mutex);
    return VLTR_OK;
}
