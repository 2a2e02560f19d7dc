// The V2X sample service. The timer side only stores the value and posts the record's semaphore;
// the publisher thread takes the lock, publishes and wakes the waiting subscribers.
#include "v2x/v2x_sample.h"

#include <atomic>
#include <cstdio>

#include "tarvel/libc/fw_malloc.h"
#include "tarvel/log/log.h"
#include "tarvel/platform/bug.h"
#include "tarvel/platform/vltr_os.h"

namespace {

// The publisher's own frames take some 600 bytes of the host stack; the interrupt entries taken
// on it at its kernel calls (the chip has a stack of its own for them) took it past 2 KiB on a
// loaded machine, beyond the chip's 1 KiB.
constexpr size_t kPublisherStackBytes = 4096;

// One record per interface: `published` is the hand-over slot the timer side writes, `sample` the
// copy subscribers read under `lock`. `sem` wakes the publisher thread, `event` the waiting
// subscribers.
struct cbr_sample_t {
    vltr_cond_t event;
    vltr_mutex_t lock;
    vltr_sem_t sem;
    // Counts publications, and moves only under `lock` together with `sample`, so a reader holding
    // the lock sees a matching pair.
    std::atomic<int> seq;
    int32_t sample;
    int32_t published;
    vltr_thread_t thread;
    alignas(16) uint8_t thread_stack[kPublisherStackBytes];
    char thread_name[32];
};

// Indexed by `if_index - 1`: interface 1 uses entry 0, interface 2 entry 1. Being static, the
// records start zeroed, which `v2x_cbr_publish` relies on when it tests `sem.created`.
cbr_sample_t cbr_array[2];

void publisher(void* arg) {
    cbr_sample_t& r = *static_cast<cbr_sample_t*>(arg);
    for (;;) {
        vltr_sem_wait(&r.sem);
        vltr_mutex_lock(&r.lock);
        // Takes whatever `published` holds now, so values stored before this thread gets to run
        // overwrite one another and only the last reaches the subscribers.
        r.sample = r.published;
        r.seq.fetch_add(1);
        vltr_cond_broadcast(&r.event);
        vltr_mutex_unlock(&r.lock);
    }
}

// `reached` is a count of records from the start of the array, not an index.
void records_destroy(int reached) {
    for (int i = 0; i < reached; ++i) {
        vltr_cond_destroy(&cbr_array[i].event);
        vltr_mutex_destroy(&cbr_array[i].lock);
        vltr_sem_destroy(&cbr_array[i].sem);
    }
}

vltr_rc_t cbr_receive(v2x_sample_subscriber_t* s, int32_t* value, const vltr_wait_t* wait);

}  // namespace

struct v2x_sample_subscriber {
    v2x_service_t* v2x_service;
    vltr_rc_t (*receive)(v2x_sample_subscriber_t*, int32_t*, const vltr_wait_t*);
    cbr_sample_t* sample;
    // The record's count at this subscriber's last successful read. Each subscriber keeps its own,
    // so one reading a sample does not use it up for another.
    int seq;
};

namespace {

// Without `wait` this polls: it returns the newest sample if the count has moved since the last
// read, else VLTR_ERR_NOT_READY. With a wait it first sleeps until the next broadcast. Forever is
// the one wait type accepted.
vltr_rc_t cbr_receive(v2x_sample_subscriber_t* s, int32_t* value, const vltr_wait_t* wait) {
    cbr_sample_t& r = *s->sample;
    vltr_mutex_lock(&r.lock);
    if (wait) {
        if (wait->wait_type != VLTR_WAIT_FOREVER) {
            vltr_mutex_unlock(&r.lock);
            return VLTR_ERR_NOT_SUPPORTED;
        }
        // Gives up the lock while asleep and holds it again on return. The publisher broadcasts
        // under the same lock, so no publication can slip in between taking the lock and going to
        // sleep.
        vltr_cond_wait(&r.event, &r.lock);
    }
    vltr_rc_t rc = VLTR_ERR_NOT_READY;
    const int seq = r.seq.load();
    if (seq != s->seq) {
        *value = r.sample;
        // Jumps to the current count, so missed samples are skipped: a subscriber at 3 that finds
        // 6 gets the latest value once and then stands at 6.
        s->seq = seq;
        rc = VLTR_OK;
    }
    vltr_mutex_unlock(&r.lock);
    return rc;
}

}  // namespace

vltr_rc_t v2x_sample_init(const v2x_sample_config_t* config) {
    if (!config) {
        VLTR_LOG(LOG_ERR, "Mandatory function argument is not specified");
        return VLTR_ERR_INVALID_ARG;
    }
    for (int i = 0; i < 2; ++i) {
        cbr_sample_t& r = cbr_array[i];
        r.seq = 0;
        r.sample = r.published = 0;
        vltr_rc_t rc = vltr_cond_create(&r.event, "V2X CBR sample event");
        if (rc != VLTR_OK) {
            VLTR_LOG(LOG_ERR, "Failed to create sample service event (rc=%d)", int(rc));
            // Record `i` has nothing created yet; a failure at `i` = 1 undoes record 0 alone.
            records_destroy(i);
            return rc;
        }
        rc = vltr_mutex_create(&r.lock, "V2X CBR sample lock");
        if (rc == VLTR_OK) rc = vltr_sem_create(&r.sem, "V2X CBR sample semaphore", 0);
        if (rc != VLTR_OK) {
            VLTR_LOG(LOG_ERR, "Failed to create sample service lock (rc=%d)", int(rc));
            records_destroy(i + 1);
            return rc;
        }
    }
    // Threads start in a second pass, once the primitives of both records exist, so a failure in
    // the first pass never leaves a publisher running.
    for (int i = 0; i < 2; ++i) {
        cbr_sample_t& r = cbr_array[i];
        // The name takes 27 bytes with its terminator, within the 32 of the field.
        std::snprintf(r.thread_name, sizeof r.thread_name, "V2X sample: CBR publish #%d", i);
        const vltr_thread_attr_t attr{r.thread_name, r.thread_stack, sizeof r.thread_stack,
                                      config->sched_params.priority, config->sched_params.time_slice_us, 0};
        const vltr_rc_t trv = vltr_thread_create(&r.thread, &attr, publisher, &r);
        if (trv != VLTR_OK) {
            VLTR_LOG(LOG_ERR, "Failed to create V2X CBR publish thread (trv = %d)", int(trv));
            records_destroy(2);
            return VLTR_ERR_UNSPECIFIED;
        }
    }
    return VLTR_OK;
}

vltr_rc_t v2x_cbr_publish(v2x_if_index_t if_index, int32_t cbr_value) {
    if (if_index < 1 || if_index > 2) {
        VLTR_LOG(LOG_ERR, "Invalid if_index argument specified");
        return VLTR_ERR_INVALID_ARG;
    }
    cbr_sample_t& r = cbr_array[if_index - 1];
    r.published = cbr_value;
    // Before `v2x_sample_init` there is no semaphore to post; the value is merely stored, and init
    // then resets it to 0.
    if (r.sem.created) vltr_sem_post(&r.sem);
    return VLTR_OK;
}

// The subscriber starts at count 0, so one created after a publication can poll the latest sample
// at once, while one created before the first gets VLTR_ERR_NOT_READY.
vltr_rc_t v2x_sample_subscriber_create(v2x_service_t* service, v2x_sample_subscriber_t** subscriber,
                                       const v2x_sample_subscriber_config_t* config) {
    if (!service || !subscriber || !config) {
        VLTR_LOG(LOG_ERR, "Mandatory function argument is not specified");
        return VLTR_ERR_INVALID_ARG;
    }
    if (config->if_index < 1 || config->if_index > 2) {
        VLTR_LOG(LOG_ERR, "Invalid if_index argument specified");
        return VLTR_ERR_INVALID_ARG;
    }
    if (config->type != V2X_SAMPLE_TYPE_CBR) {
        VLTR_LOG(LOG_ERR, "Invalid sample type specified");
        return VLTR_ERR_INVALID_ARG;
    }
    auto* s = static_cast<v2x_sample_subscriber_t*>(fw::malloc(sizeof(v2x_sample_subscriber_t)));
    if (!s) {
        VLTR_LOG(LOG_ERR, "Failed to allocated memory, malloc returned null");
        return VLTR_ERR_NO_MEMORY;
    }
    *s = {service, cbr_receive, &cbr_array[config->if_index - 1], 0};
    *subscriber = s;
    return VLTR_OK;
}

vltr_rc_t v2x_sample_int32_receive(v2x_sample_subscriber_t* subscriber, int32_t* value, const vltr_wait_t* wait) {
    if (!subscriber || !value) {
        VLTR_LOG(LOG_ERR, "Mandatory function argument is not specified");
        return VLTR_ERR_INVALID_ARG;
    }
    return subscriber->receive(subscriber, value, wait);
}

// Frees the subscriber alone; the record is static and stays. No receive may still be in progress
// on it, since `cbr_receive` touches the subscriber again after waking.
vltr_rc_t v2x_sample_subscriber_delete(v2x_sample_subscriber_t* subscriber) {
    fw::free(subscriber);
    return VLTR_OK;
}
