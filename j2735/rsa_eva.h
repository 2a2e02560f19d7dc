// The road side alert (RSA) and the emergency vehicle alert (EVA), which carries a road side
// alert inside it: records, message converters and the road side alert frame converters.
#pragma once

#include <cstddef>
#include <cstdint>

#include "j2735/emergency_frames.h"
#include "j2735/j2735_common.h"
#include "j2735/position_frames.h"

// Declares the records for the two alerts, the message functions that work on byte buffers, and
// the frame converters that work on an ASN.1 structure already in memory. The forward declaration
// lets those converters be named without including the ASN.1 header. An EVA record points to a
// complete RSA record, so the same alert layout serves both messages.
typedef struct RoadSideAlert RoadSideAlert_t;

// Eight mask bits fill exactly one byte, so there are no spare bits: another flag would move the
// fields that follow.
typedef struct rsa_standard_str {
    uint8_t mask_time_stamp : 1;
    uint8_t mask_description : 1;
    uint8_t mask_priority : 1;
    uint8_t mask_heading : 1;
    uint8_t mask_extent : 1;
    uint8_t mask_position : 1;
    uint8_t mask_further_info_id : 1;
    uint8_t mask_regional : 1;
    uint8_t message_id;
    uint8_t msg_cnt;
    uint32_t time_stamp;
    uint16_t type_event;
    // Number of 16-bit codes in description, not its size in bytes: three codes occupy six bytes.
    uint8_t description_num;
    uint16_t* description;
    uint8_t priority;
    uint16_t heading;
    uint8_t extent;
    // Held by pointer, so with mask_position set it must be non-null or the encoder returns
    // -ENCODE_ERROR.
    full_position_vector_item* position;
    uint8_t further_info_id[2];
} rsa_standard_item;

// Ten mask bits and six spare ones make two bytes of flags.
typedef struct eva_standard_str {
    uint8_t mask_time_stamp : 1;
    uint8_t mask_id : 1;
    uint8_t mask_responseType : 1;
    uint8_t mask_details : 1;
    uint8_t mask_mass : 1;
    uint8_t mask_basicType : 1;
    uint8_t mask_vehicleType : 1;
    uint8_t mask_responseEquip : 1;
    uint8_t mask_responderType : 1;
    uint8_t mask_regional : 1;
    uint8_t rest : 6;
    uint8_t message_id;
    uint32_t time_stamp;
    uint8_t id[4];
    // No mask bit covers this member, unlike the optional values around it.
    rsa_standard_item* rsaMsg;
    uint8_t responseType;
    emergency_details_item details;
    uint8_t mass;
    uint8_t basicType;
    uint16_t vehicleType;
    uint16_t responseEquip;
    uint16_t responderType;
} eva_standard_item;

int j2735r63_rsa_encode(rsa_standard_item* input_item, unsigned char* output_buf, size_t input_buf_size,
                        size_t* output_buf_size, unsigned char print_level);
int j2735r63_rsa_decode(rsa_standard_item* return_decoded_item, unsigned char* decode_buf, size_t decode_buf_size,
                        unsigned char print_level);
void j2735r63_rsa_free_struct(rsa_standard_item* item);
int dump_rsa(size_t size, unsigned char* dump_data);

int j2735r63_eva_encode(eva_standard_item* encode_item, unsigned char* encode_buf, size_t input_buf_size,
                        size_t* output_buf_size, unsigned char print_level);
int j2735r63_eva_decode(eva_standard_item* return_decoded_item, unsigned char* decode_buf, size_t decode_buf_size,
                        unsigned char print_level);
void j2735r63_eva_free_struct(eva_standard_item* item);

int j2735r63_road_side_alert_encode(RoadSideAlert_t* output_data, rsa_standard_item* input_item);
// Keeps output_item's message_id and clears the rest before filling it, so pointers already held
// there are lost unless freed beforehand.
int j2735r63_road_side_alert_decode(rsa_standard_item* output_item, RoadSideAlert_t* input_data);
void j2735r63_road_side_alert_free_struct(rsa_standard_item* item);
