// The personal safety message (PSM), sent for a pedestrian, cyclist or other vulnerable road
// user.
#pragma once

#include <cstddef>
#include <cstdint>

#include "j2735/j2735_common.h"
#include "j2735/position_frames.h"
#include "j2735/vehicle_frames.h"

// Declares the flat C record for a PSM and the three entry points that encode it, decode it and
// release what it holds. One-bit mask fields at the head of the record pair by name with the
// optional values further down, so a value and its mask bit have to be set together. Propulsion is
// a choice, held as a selector byte beside one byte for each alternative.
typedef enum PROPELLED_INFORMATION_ENUM {
    PROPELLED_INFORMATION_NOTHING = 0,
    PROPELLED_INFORMATION_HUMAN = 1,
    PROPELLED_INFORMATION_ANIMAL = 2,
    PROPELLED_INFORMATION_MOTOR = 3,
} PROPELLED_INFORMATION_ENUM;

// The alternatives sit side by side rather than in a union, so writing one leaves the other two as
// they were; the selector alone tells which one counts.
typedef struct propelled_information_str {
    uint8_t propelled_information_choice;
    uint8_t human;
    uint8_t animal;
    uint8_t motor;
} propelled_information_item;

// Eighteen mask bits and the six bits of rest make 24, which is three whole bytes of flags ahead
// of message_id. A new flag should take its bit from rest to keep that size.
typedef struct psm_standard_str {
    uint8_t mask_accelSet : 1;
    uint8_t mask_pathHistory : 1;
    uint8_t mask_pathPrediction : 1;
    uint8_t mask_propulsion : 1;
    uint8_t mask_useState : 1;
    uint8_t mask_crossRequest : 1;
    uint8_t mask_crossState : 1;
    uint8_t mask_clusterSize : 1;
    uint8_t mask_clusterRadius : 1;
    uint8_t mask_eventResponderType : 1;
    uint8_t mask_activityType : 1;
    uint8_t mask_activitySubType : 1;
    uint8_t mask_assistType : 1;
    uint8_t mask_sizing : 1;
    uint8_t mask_attachment : 1;
    uint8_t mask_attachmentRadius : 1;
    uint8_t mask_animalType : 1;
    uint8_t mask_regional : 1;
    uint8_t rest : 6;
    uint8_t message_id;
    uint8_t basicType;
    uint32_t secMark;
    uint8_t msgCnt;
    uint8_t id[4];
    position3d_2_item position;
    positional_accuracy_item accuracy;
    uint16_t speed;
    uint16_t heading;
    acceleration_set_4way_item accelSet;
    path_history_item pathHistory;
    path_prediction_item pathPrediction;
    propelled_information_item propulsion;
    // Nine bits reach 511, past the 255 a byte can hold, hence 16 bits here; the 6-bit
    // activityType below stops at 63 and fits in a byte.
    uint16_t useState;         // PersonalDeviceUsageState, 9 bits
    uint8_t crossRequest;      // BOOLEAN
    uint8_t crossState;        // BOOLEAN
    uint8_t clusterSize;
    uint8_t clusterRadius;
    uint8_t eventResponderType;
    uint8_t activityType;      // PublicSafetyAndRoadWorkerActivity, 6 bits
    uint8_t activitySubType;   // PublicSafetyDirectingTrafficSubType, 7 bits
    uint8_t assistType;        // PersonalAssistive, 6 bits
    uint8_t sizing;            // UserSizeAndBehaviour, 5 bits
    uint8_t attachment;
    uint8_t attachmentRadius;
    uint8_t animalType;
} psm_standard_item;

int j2735r63_psm_encode(psm_standard_item* encode_item, unsigned char* encode_buf, size_t input_buf_size,
                        size_t* output_buf_size, unsigned char print_level);
int j2735r63_psm_decode(psm_standard_item* return_decoded_item, unsigned char* decode_buf, size_t decode_buf_size,
                        unsigned char print_level);
void j2735r63_psm_free_struct(psm_standard_item* item);
