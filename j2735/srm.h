// The SRM message (SignalRequestMessage): signal request packages and the requestor's
// description (identifier, type, position, names and transit data).
#pragma once

#include <cstddef>
#include <cstdint>

#include "j2735/intersection_reference.h"
#include "j2735/position_frames.h"
#include "j2735/signal_frames.h"

// Declares the caller's view of a signal request: nested plain structs in which a one-bit mask
// tells whether the optional member of the same name is in use. The message item holds a counted
// array of packages and one requestor, and each package wraps one request with its timing. The
// forward declaration lets the package converters be declared without the ASN.1 headers. After
// decoding, the item owns its array until j2735r63_srm_free_struct is called.
typedef struct SignalRequestPackage SignalRequestPackage_t;

// position has no mask because it is always sent with the vector; the two masks cover heading and
// speed.
typedef struct requestor_position_vector_str {
    uint8_t mask_heading : 1;
    uint8_t mask_speed : 1;
    uint8_t rest : 6;
    position3d_2_item position;
    uint32_t heading;  // Angle, 0.0125 degree
    transmission_speed_item speed;
} requestor_position_vector_item;

// The eight masks fill their byte, so there is no rest member here, and another optional member
// would need a new byte.
typedef struct requestor_description_str {
    uint8_t mask_type : 1;
    uint8_t mask_position : 1;
    uint8_t mask_name : 1;
    uint8_t mask_routeName : 1;
    uint8_t mask_transitStatus : 1;
    uint8_t mask_transitOccupancy : 1;
    uint8_t mask_transitSchedule : 1;
    uint8_t mask_regional : 1;
    vehicle_id_item id;
    requestor_type_item type;
    requestor_position_vector_item position;
    char name[64];       // DescriptiveName
    char routeName[64];  // DescriptiveName
    uint8_t transitStatus;     // TransitVehicleStatus, first bit most significant
    uint8_t transitOccupancy;  // TransitVehicleOccupancy
    // Signed, as the encoder accepts -122 to 121, which fits 8 bits.
    int8_t transitSchedule;    // DeltaTime, 10 s
} requestor_description_item;

// inBoundLane is always encoded, outBoundLane only when its mask is set.
typedef struct signal_request_str {
    uint8_t mask_outBoundLane : 1;
    uint8_t mask_regional : 1;
    uint8_t rest : 6;
    intersection_reference_id_item id;
    uint8_t request_ID;    // RequestID
    uint8_t request_type;  // PriorityRequestType
    intersection_access_point_item inBoundLane;
    intersection_access_point_item outBoundLane;
} signal_request_item;

// The times are wider than their permitted ranges, so the encoder checks them when their masks are
// set.
typedef struct signal_request_package_str {
    uint8_t mask_minute : 1;
    uint8_t mask_second : 1;
    uint8_t mask_duration : 1;
    uint8_t mask_regional : 1;
    uint8_t rest : 4;
    signal_request_item request;
    uint32_t minute;    // MinuteOfTheYear
    uint32_t second;    // DSecond
    uint32_t duration;  // DSecond
} signal_request_package_item;

typedef struct srm_standard_item_str {
    uint8_t mask_time_stamp : 1;
    uint8_t mask_sequence_number : 1;
    uint8_t mask_requests : 1;
    uint8_t mask_regional : 1;
    uint8_t rest : 4;
    // The field conversions in srm.cpp neither read nor write this member.
    uint8_t message_id;
    uint32_t time_stamp;  // MinuteOfTheYear
    uint16_t second;      // DSecond
    uint8_t sequence_number;
    // Must be 1 to 32 for encoding when mask_requests is set.
    uint8_t requests_num;
    // For encoding the caller supplies the array; decoding creates it, and the free function below
    // gives it back.
    signal_request_package_item* requests;
    requestor_description_item requestor;
} srm_standard_item;

int j2735r63_srm_encode(srm_standard_item* input_item, unsigned char* output_buf, size_t input_buf_size,
                        size_t* output_buf_size, unsigned char print_level);
int j2735r63_srm_decode(srm_standard_item* return_decoded_item, unsigned char* decode_buf, size_t decode_buf_size,
                        unsigned char print_level);
void j2735r63_srm_free_struct(srm_standard_item* free_item);

// The package converters handle a single list element and serve as the callbacks of the list
// helpers.
int j2735r63_signal_request_package_encode(SignalRequestPackage_t* output_data, signal_request_package_item* input_item);
int j2735r63_signal_request_package_decode(signal_request_package_item* output_item, SignalRequestPackage_t* input_data);
void j2735r63_signal_request_package_free_struct(signal_request_package_item* item);
