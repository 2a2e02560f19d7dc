// The common safety request (CSR): a unit asks a neighbour for further part II data items.
#pragma once

#include <cstddef>
#include <cstdint>

#include "j2735/j2735_common.h"

typedef struct requested_item_str {
    uint8_t requestedItem;  // RequestedItem 0..16
} requested_item;

// Presence bits cover the optional fields only; requests has none because the encoder demands at
// least one entry.
typedef struct csr_standard_str {
    uint8_t mask_time_stamp : 1;
    uint8_t mask_msg_cnt : 1;
    uint8_t mask_id : 1;
    uint8_t mask_regional : 1;
    uint8_t rest : 4;
    uint8_t message_id;
    uint32_t time_stamp;
    uint8_t msg_cnt;
    // Fixed at four bytes with no length: the encoder sends all four, zeros included.
    uint8_t id[4];
    uint8_t requests_num;
    // The encoder only reads this array. After a decode it is a tx_alloc block that
    // j2735r63_csr_free_struct releases.
    requested_item* requests;
} csr_standard_item;

int j2735r63_csr_encode(csr_standard_item* encode_item, unsigned char* encode_buf, size_t input_buf_size,
                        size_t* output_buf_size, unsigned char print_level);
int j2735r63_csr_decode(csr_standard_item* return_decoded_item, unsigned char* decode_buf, size_t decode_buf_size,
                        unsigned char print_level);
void j2735r63_csr_free_struct(csr_standard_item* item);
