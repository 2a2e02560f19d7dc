// Records and converters of RTCM corrections (carried by the BSM's supplemental extensions and
// by the RTCM corrections message).
#pragma once

#include <cstdint>

#include "j2735/j2735_common.h"

typedef struct RTCMheader RTCMheader_t;
typedef struct RTCMmessageList RTCMmessageList_t;

typedef struct antenna_offset_set_str {
    int16_t ant_offset_x;  // Offset-B12
    int16_t ant_offset_y;  // Offset-B09
    int16_t ant_offset_z;  // Offset-B10
} antenna_offset_set_item;

typedef struct rtcm_header_str {
    uint8_t status;  // GNSSstatus, 8 bits
    antenna_offset_set_item offset_set;
} rtcm_header_item;

// One RTCM message. RTCM 3 frames hold zero bytes (a frame shorter than 256 bytes starts
// D3 00), so the length travels beside the bytes: the decoder sets it and the encoder sends
// that many; 0 sends up to the last non-zero byte.
typedef struct rtcm_message_str {
    char rtcm_message[1023];
    uint16_t length;
} rtcm_message_item;

typedef struct rtcm_package_str {
    uint8_t mask_rtcm_header : 1;
    uint8_t rest : 7;
    rtcm_header_item rtcm_header;
    uint8_t msgs_num;
    rtcm_message_item* msgs;
} rtcm_package_item;

// The header: status sent as the one byte of its bit string; antenna offsets outside their
// elements sent as unavailable (the lowest value). Allocation failures print "[tag] Error: ...".
int j2735r63_rtcm_header_encode(RTCMheader_t* output_data, const rtcm_header_item* input_item, const char* tag);
void j2735r63_rtcm_header_decode(rtcm_header_item* output_item, const RTCMheader_t* input_data);

// The message list: 1 to 5 messages, each sent at its length (1..1023, refused outside). Lines carry the tag: "[tag] Error: RTCMmessage SEQUENCE OF input is error".
int j2735r63_rtcm_messages_encode(RTCMmessageList_t* output_data, const rtcm_message_item* msgs, unsigned msgs_num,
                                  const char* tag);
// Allocates *msgs with one zero-filled slot per received message; 0 or -MEMORY_ALLOCATE_FAIL.
int j2735r63_rtcm_messages_decode(rtcm_message_item** msgs, uint8_t* msgs_num, const RTCMmessageList_t* input_data);
