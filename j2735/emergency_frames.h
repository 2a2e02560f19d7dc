// Record and converters of the emergency details frame (the vehicle alerts of a special
// vehicle, also carried by the emergency vehicle alert).
#pragma once

#include <cstdint>

#include "j2735/j2735_common.h"

typedef struct EmergencyDetails EmergencyDetails_t;

typedef struct privileged_events_str {
    uint8_t ssp_rights;
    uint16_t event;
} privileged_events_item;

typedef struct emergency_details_str {
    uint8_t mask_events : 1;
    uint8_t mask_response_type : 1;
    uint8_t rest : 6;
    uint8_t ssp_rights;
    uint8_t siren_use;
    uint8_t lights_use;
    uint8_t multi;
    privileged_events_item events;
    uint8_t response_type;
} emergency_details_item;

int j2735r63_emergency_details_encode(EmergencyDetails_t* output_data, emergency_details_item* input_item);
int j2735r63_emergency_details_decode(emergency_details_item* output_item, EmergencyDetails_t* input_data);
