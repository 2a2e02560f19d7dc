// The intersection reference (IntersectionReferenceID): an intersection's id within its road
// regulator's region.
#pragma once

#include <cstdint>

#include "j2735/j2735_common.h"

typedef struct IntersectionReferenceID IntersectionReferenceID_t;

typedef struct intersection_reference_id_item_str {
    uint8_t mask_region : 1;
    uint8_t rest : 7;
    uint32_t region;  // RoadRegulatorID
    uint32_t id;      // IntersectionID
} intersection_reference_id_item;

// region (when present) and id 0..65535, refused outside with
// "Error: ELEMENT_OUT_OF_RANGE. id: your input is out of range <v> (0~65535)".
int j2735r63_intersection_reference_id_encode(IntersectionReferenceID_t* output_data,
                                              const intersection_reference_id_item* input_item);
void j2735r63_intersection_reference_id_decode(intersection_reference_id_item* output_item,
                                               const IntersectionReferenceID_t* input_data);
