// The probe vehicle data message (PVD): a vehicle's identity, start position and class, and
// its snapshots.
#pragma once

#include <cstddef>
#include <cstdint>

#include "j2735/bsm.h"
#include "j2735/vehicle_status.h"

// Lays out the probe vehicle record and its snapshot entries, and declares the functions that
// encode, decode and free it. Nested frames are held by value, while the snapshots are a separate
// array reached through a pointer. Mask bits tell which optional members carry a value.
typedef struct snapshots_str {
    uint8_t mask_safety_ext : 1;
    uint8_t mask_data_set : 1;
    uint8_t rest : 6;
    full_position_vector_item the_position;
    vehicle_safety_extensions_item safety_ext;
    vehicle_status_item data_set;
} snapshots_item;

typedef struct pvd_standard_str {
    uint8_t mask_time_stamp : 1;
    uint8_t mask_seg_num : 1;
    uint8_t mask_probe_ID : 1;
    uint8_t mask_regional : 1;
    uint8_t rest : 4;
    uint8_t message_id;
    uint32_t time_stamp;
    uint32_t seg_num;
    vehicle_ident_item probe_ID;
    full_position_vector_item start_vector;
    vehicle_classification_item vehicle_type;
    // Counts entries, not bytes. The encoder accepts 1 to 32 and refuses a null array.
    uint8_t snapshots_num;
    snapshots_item* snapshots;
} pvd_standard_item;

int j2735r63_pvd_encode(pvd_standard_item* encode_item, unsigned char* encode_buf, size_t input_buf_size,
                        size_t* output_buf_size, unsigned char print_level);
int j2735r63_pvd_decode(pvd_standard_item* return_decoded_item, unsigned char* decode_buf, size_t decode_buf_size,
                        unsigned char print_level);
void j2735r63_pvd_free_struct(pvd_standard_item* item);
