// The V2X sample service: the channel busy ratio of each interface published by a thread of its
// own, and subscribers that wait for the newest value (values between two receives are not
// queued).
#pragma once

#include <cstdint>

#include "tarvel/platform/vltr_rc.h"
#include "v2x/v2x_api.h"

struct v2x_sample_config_t {
    struct {
        uint16_t priority;
        uint32_t time_slice_us;
    } sched_params;
};

enum v2x_sample_type_t : uint8_t { V2X_SAMPLE_TYPE_NA = 0, V2X_SAMPLE_TYPE_CBR = 1 };

struct v2x_sample_subscriber_config_t {
    v2x_if_index_t if_index;
    v2x_sample_type_t type;
};

typedef struct v2x_sample_subscriber v2x_sample_subscriber_t;

vltr_rc_t v2x_sample_init(const v2x_sample_config_t* config);
// From the channel-load timer: stores the value and wakes the interface's publisher.
vltr_rc_t v2x_cbr_publish(v2x_if_index_t if_index, int32_t cbr_value);
vltr_rc_t v2x_sample_subscriber_create(v2x_service_t* service, v2x_sample_subscriber_t** subscriber,
                                       const v2x_sample_subscriber_config_t* config);
// A forever wait waits for the next publication; an interval wait is not served (3); then 0 with
// a value not seen yet, else 7.
vltr_rc_t v2x_sample_int32_receive(v2x_sample_subscriber_t* subscriber, int32_t* value, const vltr_wait_t* wait);
vltr_rc_t v2x_sample_subscriber_delete(v2x_sample_subscriber_t* subscriber);
