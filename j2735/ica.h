// The intersection collision alert (ICA): a warning about a vehicle at an intersection.
#pragma once

#include <cstddef>
#include <cstdint>

#include "j2735/bsm.h"
#include "j2735/intersection_reference.h"

// Declares the flat record of the alert and the calls that encode, decode and free it. A caller
// sets a mask bit for each optional member it fills, and reads the same bits after decoding to
// learn which members arrived.
typedef enum APPROACHORLANE_ENUM {
    APPROACHORLANE_NOTHING = 0,
    APPROACHORLANE_APPROACH = 1,
    APPROACHORLANE_LANE = 2,
} APPROACHORLANE_ENUM;

typedef struct approach_or_lane_str {
    // Selects which of the next two bytes is sent; the other is ignored by the encoder and set to
    // 0 by the decoder.
    uint8_t approach_or_lane_choice;
    uint8_t approach;
    uint8_t lane;
} approach_or_lane_item;

typedef struct ica_standard_str {
    uint8_t mask_time_stamp : 1;
    uint8_t mask_partOne : 1;
    uint8_t mask_path : 1;
    uint8_t mask_pathPrediction : 1;
    uint8_t mask_regional : 1;
    uint8_t rest : 3;
    uint8_t message_id;
    uint8_t msg_cnt;
    uint8_t id[4];
    uint32_t time_stamp;
    bsm_core_data part_one;
    // Allocated by decoding and released through j2735r63_ica_free_struct.
    path_history_item* path;
    path_prediction_item path_prediction;
    intersection_reference_id_item intersectionID;
    approach_or_lane_item laneNumber;
    uint16_t eventFlag;  // VehicleEventFlags, 13 bits
} ica_standard_item;

int j2735r63_ica_encode(ica_standard_item* encode_item, unsigned char* encode_buf, size_t input_buf_size,
                        size_t* output_buf_size, unsigned char print_level);
int j2735r63_ica_decode(ica_standard_item* return_decoded_item, unsigned char* decode_buf, size_t decode_buf_size,
                        unsigned char print_level);
void j2735r63_ica_free_struct(ica_standard_item* item);
