// Frames that the signal request and signal status messages share: the vehicle identifier
// (also the probe vehicle's identity), the requestor type and the intersection access point.
#pragma once

#include <cstdint>

#include "j2735/j2735_common.h"

typedef struct VehicleID VehicleID_t;
typedef struct RequestorType RequestorType_t;
typedef struct IntersectionAccessPoint IntersectionAccessPoint_t;

typedef enum VEHICLE_ID_ENUM {
    VEHICLE_ID_NOTHING = 0,
    VEHICLE_ID_ENTITY_ID = 1,
    VEHICLE_ID_STATION_ID = 2,
} VEHICLE_ID_ENUM;

typedef struct vehicle_id_str {
    uint8_t vehicle_id_choice;
    uint8_t entity_id[4];  // TemporaryID
    uint32_t station_id;   // StationID
} vehicle_id_item;

typedef struct requestor_type_str {
    uint8_t mask_subrole : 1;
    uint8_t mask_request : 1;
    uint8_t mask_iso3883 : 1;
    uint8_t mask_hpmsType : 1;
    uint8_t mask_regional : 1;
    uint8_t rest : 3;
    uint8_t role;      // BasicVehicleRole
    uint8_t subrole;   // RequestSubRole
    uint8_t request;   // RequestImportanceLevel
    uint8_t iso3883;   // Iso3833VehicleType
    uint8_t hpmsType;  // VehicleType
} requestor_type_item;

typedef enum INTERSECTION_ACCESS_POINT_ENUM {
    INTERSECTION_ACCESS_POINT_NOTHING = 0,
    INTERSECTION_ACCESS_POINT_LANE = 1,
    INTERSECTION_ACCESS_POINT_APPROACH = 2,
    INTERSECTION_ACCESS_POINT_CONNECTION = 3,
} INTERSECTION_ACCESS_POINT_ENUM;

typedef struct intersection_access_point_str {
    uint8_t intersection_access_point_choice;
    uint8_t lane;        // LaneID
    uint8_t approach;    // ApproachID
    uint8_t connection;  // LaneConnectionID
} intersection_access_point_item;

int j2735r63_requestor_type_encode(struct RequestorType* output_data, requestor_type_item* input_item);
int j2735r63_requestor_type_decode(requestor_type_item* output_item, struct RequestorType* input_data);
void j2735r63_requestor_type_free_struct(requestor_type_item* item);
int j2735r63_intersection_access_point_encode(IntersectionAccessPoint_t* output_data,
                                              intersection_access_point_item* input_item);
int j2735r63_intersection_access_point_decode(intersection_access_point_item* output_item,
                                              IntersectionAccessPoint_t* input_data);
void j2735r63_intersection_access_point_free_struct(intersection_access_point_item* item);

namespace j2735 {
// The vehicle identifier by its choice: 1 the four entity bytes, 2 the station id, else empty.
// false when memory fails (the caller prints its own line).
bool vehicle_id_encode(VehicleID_t& output_data, const vehicle_id_item& input_item);
void vehicle_id_decode(vehicle_id_item& output_item, const VehicleID_t& input_data);
}  // namespace j2735
