// Regional extensions: the region identifiers, the generic one-byte extension and the
// Position3D extension of additional data group C (altitude).
#pragma once

#include <cstdint>

#include "j2735/j2735_common.h"

typedef struct RegionalExtension RegionalExtension_t;

typedef enum REGION_ID {
    NO_REGION = 0,
    ADD_GRP_A = 1,
    ADD_GRP_B = 2,
    ADD_GRP_C = 3,
} REGION_ID;

typedef struct regional_extension_str {
    uint8_t region_id;
    uint8_t reg_ext_value;  // the whole value: one byte
} regional_extension_item;

typedef struct altitude_str {
    int32_t value;       // AltitudeValue, cm
    uint8_t confidence;  // AltitudeConfidence
} altitude_item;

typedef struct reg_position3d_item_str {
    uint8_t region_id;  // 2 or 3
    altitude_item altitude;
} reg_position3d_item;

int j2735r63_regional_extension_encode(RegionalExtension_t* output_data, regional_extension_item* input_item);
int j2735r63_regional_extension_decode(regional_extension_item* output_item, RegionalExtension_t* input_data);
int j2735r63_reg_position3d_encode(RegionalExtension_t* output_data, reg_position3d_item* input_item);
int j2735r63_reg_position3d_decode(reg_position3d_item* output_item, RegionalExtension_t* input_data);
