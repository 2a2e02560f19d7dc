// The GNSS correction messages: NMEA corrections and RTCM corrections.
#pragma once

#include <cstddef>
#include <cstdint>

#include "j2735/j2735_common.h"
#include "j2735/position_frames.h"
#include "j2735/rtcm_records.h"

// Five presence bits and three spare ones make up eight bits. The payload is stored inline and
// there are no pointer members, so a plain assignment copies the whole message, at the price of a
// record larger than a kilobyte.
typedef struct nmea_standard_str {
    uint8_t mask_time_stamp : 1;
    uint8_t mask_rev : 1;
    uint8_t mask_msg : 1;
    uint8_t mask_wdCount : 1;
    uint8_t mask_regional : 1;
    uint8_t rest : 3;
    uint8_t message_id;
    uint32_t time_stamp;
    uint8_t rev;
    uint16_t msg;
    uint16_t wdCount;
    char payload[1023];
    // Data ending in zero bytes needs an explicit length: for the bytes 65, 0, 0 a length of 0
    // means one byte is sent, while 3 keeps both zeros.
    uint16_t payload_length;  // bytes of payload sent; 0: up to its last non-zero byte
} nmea_standard_item;

// Unlike the NMEA record, this one refers to its larger parts by pointer. A plain assignment
// therefore makes two records share the same anchorPoint, rtcmHeader and msgs.
typedef struct rtcm_standard_str {
    uint8_t mask_time_stamp : 1;
    uint8_t mask_anchorPoint : 1;
    uint8_t mask_rtcmHeader : 1;
    uint8_t mask_regional : 1;
    uint8_t rest : 4;
    uint8_t message_id;
    uint8_t msg_cnt;
    uint8_t rev;
    uint32_t time_stamp;
    full_position_vector_item* anchorPoint;
    rtcm_header_item* rtcmHeader;
    // Number of elements behind msgs; eight bits limit it to 255.
    uint8_t msgs_num;
    rtcm_message_item* msgs;
} rtcm_standard_item;

int j2735r63_nmea_encode(nmea_standard_item* encode_item, unsigned char* encode_buf, size_t input_buf_size,
                         size_t* output_buf_size, unsigned char print_level);
int j2735r63_nmea_decode(nmea_standard_item* return_decoded_item, unsigned char* decode_buf, size_t decode_buf_size,
                         unsigned char print_level);
void j2735r63_nmea_free_struct(nmea_standard_item* item);

int j2735r63_rtcm_encode(rtcm_standard_item* encode_item, unsigned char* encode_buf, size_t input_buf_size,
                         size_t* output_buf_size, unsigned char print_level);
int j2735r63_rtcm_decode(rtcm_standard_item* return_decoded_item, unsigned char* decode_buf, size_t decode_buf_size,
                         unsigned char print_level);
void j2735r63_rtcm_free_struct(rtcm_standard_item* item);
