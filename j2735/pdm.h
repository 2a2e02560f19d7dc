// The probe data management message (PDM): which data probe vehicles collect and when.
#pragma once

#include <cstddef>
#include <cstdint>

#include "j2735/j2735_common.h"

// Values for term_choice: 1 goes with term_time, 2 with term_distance, and 0 selects neither of
// them.
typedef enum PDM_TERM_ENUM {
    PDM_TERM_NOTHING = 0,
    PDM_TERM_TERM_TIME = 1,
    PDM_TERM_TERM_DISTANCE = 2,
} PDM_TERM_ENUM;

typedef enum PDM_SNAPSHOT_ENUM {
    PDM_SNAPSHOT_NOTHING = 0,
    PDM_SNAPSHOT_SNAPSHOT_TIME = 1,
    PDM_SNAPSHOT_SNAPSHOT_DISTANCE = 2,
} PDM_SNAPSHOT_ENUM;

typedef struct sample_str {
    uint8_t sample_start;
    uint8_t sample_end;
} sample_item;

typedef struct snapshot_time_str {
    uint8_t speed1;
    uint8_t time1;
    uint8_t speed2;
    uint8_t time2;
} snapshot_time_item;

typedef struct snapshot_distance_str {
    uint16_t distance1;
    uint8_t speed1;
    uint16_t distance2;
    uint8_t speed2;
} snapshot_distance_item;

// The mask bits tell which optional members hold a value; dataType has no bit, so it belongs to
// every request. A threshold of 0 differs from a missing one only by its mask bit.
typedef struct vehicle_status_request_str {
    uint8_t mask_subType : 1;
    uint8_t mask_sendOnLessThenValue : 1;
    uint8_t mask_sendOnMoreThenValue : 1;
    uint8_t mask_sendAll : 1;
    uint8_t rest : 4;
    uint8_t dataType;
    uint8_t subType;
    int32_t sendOnLessThenValue;
    int32_t sendOnMoreThenValue;
    uint8_t sendAll;
} vehicle_status_request_item;

// Both terms and both snapshot records are separate members, not unions, so term_choice and
// snapshot_choice have to say which one applies. Members without a mask bit or a choice are part
// of every message.
typedef struct pdm_standard_str {
    uint8_t mask_time_stamp : 1;
    uint8_t mask_data_elements : 1;
    uint8_t mask_regional : 1;
    uint8_t rest : 5;
    uint8_t message_id;
    uint32_t time_stamp;
    sample_item sample;
    uint16_t directions;  // HeadingSlice, 16 bits
    uint8_t term_choice;
    uint16_t term_time;
    uint16_t term_distance;
    uint8_t snapshot_choice;
    snapshot_time_item snapshot_time;
    snapshot_distance_item snapshot_distance;
    uint8_t tx_interval;
    uint8_t data_elements_num;
    // Array of data_elements_num entries; pointer, count and mask_data_elements have to change
    // together. The one-byte count cannot express more than 255 entries.
    vehicle_status_request_item* data_elements;
} pdm_standard_item;

int j2735r63_pdm_encode(pdm_standard_item* encode_item, unsigned char* encode_buf, size_t input_buf_size,
                        size_t* output_buf_size, unsigned char print_level);
int j2735r63_pdm_decode(pdm_standard_item* return_decoded_item, unsigned char* decode_buf, size_t decode_buf_size,
                        unsigned char print_level);
void j2735r63_pdm_free_struct(pdm_standard_item* item);
