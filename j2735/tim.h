// The TIM message (TravelerInformation): traveler data frames with their road sign identifier,
// geographical paths and content (ITIS codes and texts or content items).
#pragma once

#include <cstddef>
#include <cstdint>

#include "j2735/content_item.h"
#include "j2735/geographical_path.h"
#include "j2735/regional.h"

// These forward declarations let the prototypes below take pointers to the codec types without
// pulling in their headers. A source file that reads or writes their fields has to include those
// headers itself.
typedef struct TravelerDataFrame TravelerDataFrame_t;
typedef struct ITIScodesAndText_Item ITIScodesAndText_Item_t;

// Values for msg_id_choice. Nothing selected is 0, so a zeroed frame starts out with no message
// id.
typedef enum MSG_ID_ENUM {
    MSG_ID_NOTHING = 0,
    MSG_ID_FURTHER_INFO_ID = 1,
    MSG_ID_ROAD_SIGN_ID = 2,
} MSG_ID_ENUM;

// Values for content_choice. Each value except 0 has its own count and pointer pair in the frame:
// advisory points to iti_scodes_and_text_item elements, the other four to content_item elements.
typedef enum CONTENT_ENUM {
    CONTENT_NOTHING = 0,
    CONTENT_ADVISORY = 1,
    CONTENT_WORKZONE = 2,
    CONTENT_GENERICSIGN = 3,
    CONTENT_SPEEDLIMIT = 4,
    CONTENT_EXITSERVICE = 5,
} CONTENT_ENUM;

typedef enum ITIS_ITEM_ENUM {
    ITIS_ITEM_NOTHING = 0,
    ITIS_ITEM_ITIS = 1,
    ITIS_ITEM_TEXT = 2,
} ITIS_ITEM_ENUM;

typedef struct road_sign_id_str {
    uint8_t mask_mutcd_code : 1;
    uint8_t mask_crc : 1;
    uint8_t rest : 6;
    position3d_item position;
    int16_t view_angle;  // HeadingSlice, first bit most significant
    uint8_t mutcd_code;  // MUTCDCode
    uint8_t crc[2];      // MsgCRC
} road_sign_id_item;

// itis and text are separate members, not a union, so both take up space in every element and
// itis_item_choice has to tell which one counts.
typedef struct iti_scodes_and_text_str {
    uint8_t itis_item_choice;
    uint32_t itis;    // ITIScodes
    // A text of 500 characters leaves no room for a zero byte, so reads must stop at the array
    // size as well as at a zero.
    char text[500];   // ITIStext: the bytes before the first zero byte (500 when none)
} iti_scodes_and_text_item;

typedef struct traveler_data_frame_str {
    uint8_t mask_start_year : 1;
    uint8_t mask_url : 1;
    uint8_t rest : 6;
    uint8_t ssp_tim_rights;  // SSPindex
    uint8_t frame_type;      // TravelerInfoType
    uint8_t msg_id_choice;
    uint8_t further_info_id[2];
    road_sign_id_item road_sign_id;
    uint16_t start_year;    // DYear
    uint32_t start_time;    // MinuteOfTheYear
    uint16_t duraton_time;  // MinutesDuration
    uint8_t priority;       // SignPrority
    uint8_t ssp_location_rights;
    // The pointer carries no length, so this count has to match the elements behind regions. The
    // same holds for the content lists below, and a uint8_t count ends at 255.
    uint8_t regions_num;
    geographical_path_item* regions;
    uint8_t ssp_msg_rights_1;
    uint8_t ssp_msg_rights_2;
    uint8_t content_choice;
    uint8_t advisory_num;
    iti_scodes_and_text_item* advisory;
    uint8_t work_zone_num;
    content_item* work_zone;
    uint8_t generic_sign_num;
    content_item* generic_sign;
    uint8_t speed_limit_num;
    content_item* speed_limit;
    uint8_t exit_service_num;
    content_item* exit_service;
    char url[15];  // URL-Short: 1..15 characters, a zero byte ends a shorter one
} traveler_data_frame_item;

typedef struct tim_standard_item_str {
    uint8_t mask_time_stamp : 1;
    uint8_t mask_packet_id : 1;
    uint8_t mask_url_b : 1;
    uint8_t mask_regional : 1;
    uint8_t rest : 4;
    uint8_t message_id;
    uint8_t msg_cnt;
    uint32_t time_stamp;  // MinuteOfTheYear
    uint8_t packet_id[9];  // UniqueMSGID
    char url_b[46];        // URL-Base: 1..45 characters and a zero byte
    uint8_t data_frames_num;
    traveler_data_frame_item* data_frames;
    // Counts the used entries of the fixed array, so it must stay within 0 to 4. The array is part
    // of the struct: a plain struct copy duplicates it, while data_frames would still point to the
    // same frames as the original.
    uint8_t regional_num;
    regional_extension_item regional[4];
} tim_standard_item;

int j2735r63_tim_encode(tim_standard_item* encode_item, unsigned char* encode_buf, size_t input_buf_size,
                        size_t* output_buf_size, unsigned char print_level);
int j2735r63_tim_decode(tim_standard_item* return_decoded_item, unsigned char* decode_buf, size_t decode_buf_size,
                        unsigned char print_level);
void j2735r63_tim_free_struct(tim_standard_item* free_tim_item);
int dump_tim(size_t size, unsigned char* dump_data);

// These four helpers take the destination first and the source second, whereas j2735r63_tim_encode
// starts with its source item.
int j2735r63_traveler_data_frame_encode(TravelerDataFrame_t* output_data, traveler_data_frame_item* input_item);
int j2735r63_traveler_data_frame_decode(traveler_data_frame_item* output_item, TravelerDataFrame_t* input_data);
int j2735r63_iti_scodes_and_text_encode(ITIScodesAndText_Item_t* output_data, iti_scodes_and_text_item* input_item);
int j2735r63_iti_scodes_and_text_decode(iti_scodes_and_text_item* output_item, ITIScodesAndText_Item_t* input_data);
