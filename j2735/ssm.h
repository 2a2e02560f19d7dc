// The SSM message (SignalStatusMessage): per intersection its signal status with the status
// packages of the requests and who made them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "j2735/intersection_reference.h"
#include "j2735/signal_frames.h"

// Declares the caller's view of a signal status message as three levels: the message item, a
// status for each intersection, and the packages of that status with an optional requester. Both
// lists are a count with a pointer to an array, so a decoded message owns arrays on two levels,
// and j2735r63_ssm_free_struct has to be called to give them back. Masks mark which optional
// members are in use.
typedef struct SignalStatusPackage SignalStatusPackage_t;
typedef struct SignalRequesterInfo SignalRequesterInfo_t;

// The identifier, request number and sequence number are always sent; the masks cover only the
// role and the type.
typedef struct signal_requester_info_str {
    uint8_t mask_role : 1;
    uint8_t mask_type_data : 1;
    uint8_t rest : 6;
    vehicle_id_item id;
    uint8_t request;          // RequestID
    // The encoder accepts 0 to 127, although the field can hold more.
    uint8_t sequence_number;  // MsgCount
    uint8_t role;             // BasicVehicleRole
    requestor_type_item type_data;
} signal_requester_info_item;

// inboundOn and status have no mask because each package carries them.
typedef struct signal_status_package_str {
    uint8_t mask_requester : 1;
    uint8_t mask_outboundOn : 1;
    uint8_t mask_minute : 1;
    uint8_t mask_second : 1;
    uint8_t mask_duration : 1;
    uint8_t mask_regional : 1;
    uint8_t rest : 2;
    signal_requester_info_item requester;
    intersection_access_point_item inboundOn;
    intersection_access_point_item outboundOn;
    uint32_t minute;    // MinuteOfTheYear
    uint32_t second;    // DSecond
    uint32_t duration;  // DSecond
    uint8_t status;     // PrioritizationResponseStatus
} signal_status_package_item;

// This struct has no masks of its own; the optional region is marked inside id.
typedef struct signal_status_str {
    uint8_t sequence_number;  // MsgCount
    intersection_reference_id_item id;
    uint8_t sig_status_num;
    // Points to sig_status_num packages, 1 to 32 for encoding. The free function sets it to null
    // after the release.
    signal_status_package_item* sig_status;
} signal_status_item;

typedef struct ssm_standard_item_str {
    uint8_t mask_time_stamp : 1;
    uint8_t mask_sequence_number : 1;
    uint8_t mask_regional : 1;
    uint8_t rest : 5;
    uint8_t message_id;
    uint32_t time_stamp;  // MinuteOfTheYear
    // Wider than the permitted 0 to 65535, so encoding checks it.
    uint32_t second;      // DSecond
    uint8_t sequence_number;
    uint8_t status_num;
    // Points to status_num elements, each with an array of its own, so freeing this pointer alone
    // would lose the inner ones.
    signal_status_item* status;
} ssm_standard_item;

int j2735r63_ssm_encode(ssm_standard_item* input_item, unsigned char* output_buf, size_t input_buf_size,
                        size_t* output_buf_size, unsigned char print_level);
int j2735r63_ssm_decode(ssm_standard_item* return_decoded_item, unsigned char* decode_buf, size_t decode_buf_size,
                        unsigned char print_level);
void j2735r63_ssm_free_struct(ssm_standard_item* free_item);

// Status, package and requester each have their own encode, decode and free function, and each
// calls the one of the next level down.
int j2735r63_signal_status_encode(struct SignalStatus* output_data, signal_status_item* input_item);
int j2735r63_signal_status_decode(signal_status_item* output_item, struct SignalStatus* input_data);
void j2735r63_signal_status_free_struct(signal_status_item* item);
int j2735r63_signal_status_package_encode(SignalStatusPackage_t* output_data, signal_status_package_item* input_item);
int j2735r63_signal_status_package_decode(signal_status_package_item* output_item, SignalStatusPackage_t* input_data);
void j2735r63_signal_status_package_free_struct(signal_status_package_item* item);
int j2735r63_signal_requester_info_encode(SignalRequesterInfo_t* output_data, signal_requester_info_item* input_item);
int j2735r63_signal_requester_info_decode(signal_requester_info_item* output_item, SignalRequesterInfo_t* input_data);
void j2735r63_signal_requester_info_free_struct(signal_requester_info_item* item);
