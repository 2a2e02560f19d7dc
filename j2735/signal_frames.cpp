// The vehicle identifier, requestor type and intersection access point of SRM and SSM.
#include "j2735/signal_frames.h"

#include <algorithm>
#include <cstring>

#include <IntersectionAccessPoint.h>
#include <RequestorType.h>
#include <VehicleID.h>

#include "j2735/j2735_codec.h"

namespace {
// Converts the requestor type, the intersection access point and the vehicle identifier between
// plain records and ASN.1 structures. An optional field is a mask bit in the record and a pointer
// in the structure, while a choice is a number in the record and the present member in the
// structure. Encoders write only what the mask or choice selects; decoders clear the record first,
// so whatever was not received reads as zero.
constexpr const char* kTypeTag = "RequestorType";
}

// The role is mandatory and checked first. Each optional value is looked at only when its mask bit
// is set, and the first refusal ends the call: subrole 16 with its mask set returns an error
// before request is examined.
int j2735r63_requestor_type_encode(RequestorType_t* out, requestor_type_item* in) {
    int rc = j2735::check_range(in->role, 0, 22, kTypeTag, "requester.type_data.role");
    if (rc) return rc;
    out->role = in->role;
    if (in->mask_subrole && (rc = j2735::put_checked(out->subrole, in->subrole, 0, 15, kTypeTag, "requester.type_data.subrole")))
        return rc;
    if (in->mask_request && (rc = j2735::put_checked(out->request, in->request, 0, 15, kTypeTag, "requester.type_data.request")))
        return rc;
    if (in->mask_iso3883 && (rc = j2735::put_checked(out->iso3883, in->iso3883, 0, 100, kTypeTag, "requester.type_data.iso3883")))
        return rc;
    if (in->mask_hpmsType && (rc = j2735::put_checked(out->hpmsType, in->hpmsType, 0, 15, kTypeTag, "requester.type_data.hpmsType")))
        return rc;
    return 0;
}

int j2735r63_requestor_type_decode(requestor_type_item* out, RequestorType_t* in) {
    *out = {};
    out->role = static_cast<uint8_t>(in->role);
    // A null pointer means the element was absent, so the mask bit is raised only together with a
    // value.
    if (in->subrole) out->mask_subrole = 1, out->subrole = static_cast<uint8_t>(*in->subrole);
    if (in->request) out->mask_request = 1, out->request = static_cast<uint8_t>(*in->request);
    if (in->iso3883) out->mask_iso3883 = 1, out->iso3883 = static_cast<uint8_t>(*in->iso3883);
    if (in->hpmsType) out->mask_hpmsType = 1, out->hpmsType = static_cast<uint8_t>(*in->hpmsType);
    return 0;
}

// The record holds its values inline and owns no memory, so there is nothing to release.
void j2735r63_requestor_type_free_struct(requestor_type_item*) {}

int j2735r63_intersection_access_point_encode(IntersectionAccessPoint_t* out, intersection_access_point_item* in) {
    switch (in->intersection_access_point_choice) {
        case INTERSECTION_ACCESS_POINT_LANE:
            out->present = IntersectionAccessPoint_PR_lane;
            out->choice.lane = in->lane;
            return 0;
        // The approach is the one choice with a range narrower than its byte. A value of 16 is
        // refused before present is written, so out stays unchanged.
        case INTERSECTION_ACCESS_POINT_APPROACH: {
            int rc = j2735::check_range(in->approach, 0, 15, "IntersectionAccessPoint", "inboundOn.approach");
            if (rc) return rc;
            out->present = IntersectionAccessPoint_PR_approach;
            out->choice.approach = in->approach;
            return 0;
        }
        case INTERSECTION_ACCESS_POINT_CONNECTION:
            out->present = IntersectionAccessPoint_PR_connection;
            out->choice.connection = in->connection;
            return 0;
        default:
            return 0;
    }
}

int j2735r63_intersection_access_point_decode(intersection_access_point_item* out, IntersectionAccessPoint_t* in) {
    *out = {};
    switch (in->present) {
        case IntersectionAccessPoint_PR_lane: out->lane = static_cast<uint8_t>(in->choice.lane); break;
        case IntersectionAccessPoint_PR_approach: out->approach = static_cast<uint8_t>(in->choice.approach); break;
        case IntersectionAccessPoint_PR_connection: out->connection = static_cast<uint8_t>(in->choice.connection); break;
        default: return 0;
    }
    // The received selector is stored directly as the choice, so the INTERSECTION_ACCESS_POINT
    // constants must keep the same numbers as the generated enumeration.
    out->intersection_access_point_choice = static_cast<uint8_t>(in->present);
    return 0;
}

void j2735r63_intersection_access_point_free_struct(intersection_access_point_item*) {}

namespace j2735 {

// Only copying the entity bytes can fail. A choice that is neither of the two leaves out untouched
// and still returns true.
bool vehicle_id_encode(VehicleID_t& out, const vehicle_id_item& in) {
    if (in.vehicle_id_choice == VEHICLE_ID_ENTITY_ID) {
        out.present = VehicleID_PR_entityID;
        return put_octets(out.choice.entityID, in.entity_id, sizeof(in.entity_id));
    }
    if (in.vehicle_id_choice == VEHICLE_ID_STATION_ID) {
        out.present = VehicleID_PR_stationID;
        out.choice.stationID = in.station_id;
    }
    return true;
}

void vehicle_id_decode(vehicle_id_item& out, const VehicleID_t& in) {
    out = {};
    if (in.present == VehicleID_PR_entityID) {
        out.vehicle_id_choice = VEHICLE_ID_ENTITY_ID;
        const OCTET_STRING_t& id = in.choice.entityID;
        // At most four bytes fit. A shorter identifier keeps zeros at the end because the record
        // was cleared: 12 34 becomes 12 34 00 00.
        if (id.buf && id.size > 0) std::memcpy(out.entity_id, id.buf, std::min<size_t>(static_cast<size_t>(id.size), 4));
    } else if (in.present == VehicleID_PR_stationID) {
        out.vehicle_id_choice = VEHICLE_ID_STATION_ID;
        out.station_id = static_cast<uint32_t>(in.choice.stationID);
    }
}

}  // namespace j2735
