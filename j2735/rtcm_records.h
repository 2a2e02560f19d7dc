// Records of an RTCM correction package (carried by the BSM's supplemental extensions and by
// the RTCM corrections message).
#pragma once

#include <cstdint>

typedef struct antenna_offset_set_str {
    int16_t ant_offset_x;  // Offset-B12
    int16_t ant_offset_y;  // Offset-B09
    int16_t ant_offset_z;  // Offset-B10
} antenna_offset_set_item;

typedef struct rtcm_header_str {
    uint8_t status;  // GNSSstatus, 8 bits
    antenna_offset_set_item offset_set;
} rtcm_header_item;

// One RTCM message: its length is the count of bytes before the first zero byte.
typedef struct rtcm_message_str {
    char rtcm_message[1023];
} rtcm_message_item;

typedef struct rtcm_package_str {
    uint8_t mask_rtcm_header : 1;
    uint8_t rest : 7;
    rtcm_header_item rtcm_header;
    uint8_t msgs_num;
    rtcm_message_item* msgs;
} rtcm_package_item;
