// Intersections, road segments, lanes, connections and signal control zones.
#include "j2735/intersection_geometry.h"

#include <ConnectsToList.h>
#include <GenericLane.h>
#include <IntersectionGeometry.h>
#include <LaneList.h>
#include <OverlayLaneList.h>
#include <PreemptPriorityList.h>
#include <RegionalExtension.h>
#include <RegulatorySpeedLimit.h>
#include <RoadLaneSetList.h>
#include <RoadSegment.h>
#include <SignalControlZone.h>
#include <SpeedLimitList.h>

#include "j2735/list_codec.h"

using j2735::line;

namespace {

// A reference (intersection or road segment): region when present and id 0..65535, each with
// its own label; written into the frame's reference.
template <typename Ref>
int reference_encode(Ref& out, const intersection_reference_id_item& in, const char* region_label, const char* id_label) {
    // Both numbers are checked before anything is written, so a refused reference leaves the
    // frame's as it was. The region is looked at only when its mask bit is set: 70000 is refused
    // with the bit and ignored without it.
    int rc = in.mask_region ? j2735::element_range(in.region, 0, 65535, region_label) : 0;
    if (rc == 0) rc = j2735::element_range(in.id, 0, 65535, id_label);
    if (rc) return rc;
    if (in.mask_region && !j2735::set_optional(out.region, in.region)) return j2735::memory_fail(nullptr);
    out.id = in.id;
    return 0;
}

// Serves both reference types, which share the optional region pointer and plain id. The record is
// cleared first, so a missing region reads as 0 with its mask bit clear, which keeps it apart from
// a region sent as 0.
template <typename Ref>
void reference_decode(intersection_reference_id_item& out, const Ref& in) {
    out = {};
    if (in.region) out.mask_region = 1, out.region = static_cast<uint32_t>(*in.region);
    out.id = static_cast<uint32_t>(in.id);
}

// A bit string of nbits from a record value that must fit: else the value's line and -FAIL.
int put_bit_field(BIT_STRING_t& out, uint32_t value, unsigned nbits, const char* refusal) {
    // Anything left after shifting out nbits does not fit. For 2 bits, 3 >> 2 is 0 and passes,
    // while 4 >> 2 is 1 and is refused. nbits must stay below 32, the width of the shifted type.
    if (value >> nbits) {
        line("%s", refusal);
        return -FAIL;
    }
    return j2735::put_bits(out, value, nbits) ? 0 : j2735::memory_fail(nullptr);
}

// Writes the two fixed-width fields first, then the lane type. The first field that does not fit
// ends the work, so shared_with is not tried after a bad directional_use.
int lane_attributes_encode(LaneAttributes_t& out, const lane_attributes_item& in) {
    int rc = put_bit_field(out.directionalUse, in.directional_use, 2, "<directional_use>: BIT STRING(2)");
    if (rc == 0) rc = put_bit_field(out.sharedWith, in.shared_with, 10, "<shared_with>:1...10 bits BIT STRING");
    if (rc) return rc;
    unsigned choice = in.lane_type.lane_type_choice;
    // The cast below relies on the record's choice numbers being the same as the ASN.1 library's.
    // A choice outside the range writes no lane type and still returns 0.
    if (choice < LANE_TYPE_ATTRIBUTES_VEHICLE || choice > LANE_TYPE_ATTRIBUTES_PARKING) return 0;
    out.laneType.present = static_cast<LaneTypeAttributes_PR>(choice);
    // Every alternative is a BIT STRING at the union's start; all are written as 16 bits.
    return j2735::put_bits(out.laneType.choice.vehicle, in.lane_type.vehicle, 16) ? 0 : j2735::memory_fail(nullptr);
}

// Mirror of lane_attributes_encode, with the same widths of 2, 10 and 16 bits; a width changed on
// one side must be changed on the other.
void lane_attributes_decode(lane_attributes_item& out, const LaneAttributes_t& in) {
    out = {};
    out.directional_use = static_cast<uint8_t>(j2735::get_bits(in.directionalUse, 2));
    out.shared_with = static_cast<uint16_t>(j2735::get_bits(in.sharedWith, 10));
    unsigned choice = in.laneType.present;
    // An unknown or absent alternative keeps the zeros from the clearing above, so
    // lane_type_choice 0 tells the caller that no lane type was read.
    if (choice < LaneTypeAttributes_PR_vehicle || choice > LaneTypeAttributes_PR_parking) return;
    out.lane_type.lane_type_choice = static_cast<uint8_t>(choice);
    // Read through the vehicle member whichever alternative is present, as the encoder writes it;
    // lane_type_choice is what gives the bits their meaning.
    out.lane_type.vehicle = static_cast<uint16_t>(j2735::get_bits(in.laneType.choice.vehicle, 16));
}

// One to nine limits are accepted. The two callers word their messages differently, so the count
// and element texts come in as arguments while the append text is shared.
int speed_limits_encode(SpeedLimitList*& slot, regulatory_speed_limit_item* items, unsigned count, const char* bad_count,
                        const char* element_error) {
    return j2735::encode_list_into<RegulatorySpeedLimit_t>(&asn_DEF_RegulatorySpeedLimit, slot, items, count, 1, 9,
                                                           j2735r63_regulatory_speed_limit_encode,
                                                           {bad_count, element_error, "ASN_SEQUENCE_ADD: speedLimits Fail"});
}

// The record's 16 bits can hold more than the frame allows: 32767 passes and 32768 is refused. The
// slot is allocated only after the check, so a refused width leaves it untouched.
int lane_width_encode(long*& slot, uint16_t width, const char* label) {
    int rc = j2735::element_range(width, 0, 32767, label);
    if (rc == 0 && !j2735::set_optional(slot, width)) rc = j2735::memory_fail(nullptr);
    return rc;
}

// Releases what a lane owns but not the lane itself, since lanes sit in one array that lanes_free
// releases as a whole.
void generic_lane_free(generic_lane_item* lane) {
    j2735::node_list_xy_free(&lane->node_list);
    tx_freemem(lane->connects_to);
    tx_freemem(lane->overlays);
}

void lanes_free(generic_lane_item* lanes, unsigned count) {
    // The null test matters when a count is set but no array is held. Each lane's own blocks must
    // go before the array, because their pointers are stored inside it.
    for (unsigned i = 0; lanes && i < count; ++i) generic_lane_free(&lanes[i]);
    tx_freemem(lanes);
}

// What intersections and road segments share ahead of their lanes: name, reference, revision,
// reference point, lane width and speed limits.
struct geometry_head_lines {
    // Only the texts that differ between the two kinds of geometry are kept here; the labels for
    // name, reference and revision are the same for both.
    const char* lane_width;
    const char* speed_limits_count;
};

// Works on either frame because both use the same member names. The reference point encoder is
// passed in, since the two kinds check the point and report its errors differently. Members are
// handled in a fixed order and the first failure is returned, so that order decides which message
// a record with several bad members produces.
template <typename Asn, typename Item, typename Point>
int geometry_head_encode(Asn& out, Item& in, const geometry_head_lines& lines, Point ref_point) {
    int rc = 0;
    if (in.mask_name && (rc = j2735::put_name(out.name, in.name, "(1)name"))) return rc;
    if ((rc = reference_encode(out.id, in.id, "(2-1)region", "(2-2)id"))) return rc;
    if ((rc = j2735::element_range(in.revision, 0, 127, "(3)revision"))) return rc;
    out.revision = in.revision;
    if ((rc = ref_point(&out.refPoint, &in.ref_point))) return rc;
    if (in.mask_lane_width && (rc = lane_width_encode(out.laneWidth, in.lane_width, lines.lane_width))) return rc;
    // Last step of the head, so its result simply falls through to the return; without the mask
    // bit rc is still 0 here.
    if (in.mask_speed_limits)
        rc = speed_limits_encode(out.speedLimits, in.speed_limits, in.speed_limits_num, lines.speed_limits_count,
                                 "Error: RegulatorySpeedLimit encode error");
    return rc;
}

// Clears the record before reading anything. Optional members that did not arrive then read as 0,
// and the array pointers filled later start as null, which the mask tests and the free functions
// depend on.
template <typename Item, typename Asn>
int geometry_head_decode(Item& out, const Asn& in) {
    out = {};
    if (in.name) out.mask_name = 1, j2735::get_name(out.name, sizeof(out.name), in.name);
    reference_decode(out.id, in.id);
    out.revision = static_cast<uint8_t>(in.revision);
    // The position decoder takes a non-const pointer, hence the cast. Its result is kept instead
    // of returned at once: the lane width is still read after a failure, but the speed limits are
    // skipped.
    int rc = j2735r63_position_3D_decode(&out.ref_point, const_cast<Position3D_t*>(&in.refPoint));
    if (in.laneWidth) out.mask_lane_width = 1, out.lane_width = static_cast<uint16_t>(*in.laneWidth);
    if (rc == 0)
        rc = j2735::decode_list(out.speed_limits, out.speed_limits_num, in.speedLimits, j2735r63_regulatory_speed_limit_decode);
    // Taken from the pointer, not from the frame, so the bit is set exactly when the record holds
    // an array.
    out.mask_speed_limits = out.speed_limits != nullptr;
    return rc;
}

}  // namespace

// Gives other files access to the local template, with labels of their own, so that a refusal
// names the caller's field.
int j2735::intersection_reference_encode(IntersectionReferenceID_t& out, const intersection_reference_id_item& in,
                                         const char* region_label, const char* id_label) {
    return reference_encode(out, in, region_label, id_label);
}

// Same rules as for an intersection: the region is optional and both numbers are limited to 65535.
int j2735::road_segment_reference_encode(RoadSegmentReferenceID_t& out, const road_segment_reference_id_item& in,
                                         const char* region_label, const char* id_label) {
    return reference_encode(out, in, region_label, id_label);
}

// Overwrites the whole record, so nothing from an earlier decode survives in it.
void j2735::road_segment_reference_decode(road_segment_reference_id_item& out, const RoadSegmentReferenceID_t& in) {
    reference_decode(out, in);
}

// Copies the connecting lane, then adds each optional member whose mask bit is set. An early
// return leaves the members already added attached to the frame.
int j2735r63_connection_encode(Connection_t* out, connection_item* in) {
    if (in == nullptr || out == nullptr) {
        line("Error: Connection encode input is NULL...");
        return -FAIL;
    }
    out->connectingLane.lane = in->connecting_lane.lane;
    int rc = 0;
    if (in->connecting_lane.mask_maneuver) {
        // 4096 is 2 to the power 12, so 4095, with all twelve bits set, is the largest value
        // accepted.
        if (in->connecting_lane.maneuver >= 4096) {
            line("<maneuver>:1...12 bits BIT STRING");
            return -FAIL;
        }
        // The maneuver is an optional bit string and has to be allocated before bits can be put in
        // it. The left side of the || runs first, so the pointer is not dereferenced when
        // allocation fails.
        if (!j2735::alloc_into(out->connectingLane.maneuver) ||
            !j2735::put_bits(*out->connectingLane.maneuver, in->connecting_lane.maneuver, 12))
            return j2735::memory_fail("Connection_code");
    }
    if (in->mask_remote_intersection) {
        if (!j2735::alloc_into(out->remoteIntersection)) return j2735::memory_fail("Connection_code");
        if ((rc = reference_encode(*out->remoteIntersection, in->remote_intersection, "(2-1) region", "(2-2) id"))) return rc;
    }
    // Presence follows the mask bits and not the values, so a signal group of 0 is still sent when
    // its bit is set.
    if ((in->mask_signal_group && !j2735::set_optional(out->signalGroup, in->signal_group)) ||
        (in->mask_user_class && !j2735::set_optional(out->userClass, in->user_class)) ||
        (in->mask_connection_id && !j2735::set_optional(out->connectionID, in->connection_id)))
        return j2735::memory_fail("Connection_code");
    return 0;
}

// The record is cleared once both pointers are known to be valid; after that each pointer found in
// the frame sets its mask bit along with its value.
int j2735r63_connection_decode(connection_item* out, Connection_t* in) {
    if (in == nullptr || out == nullptr) {
        line("Error: Connection decode input is NULL...");
        return -FAIL;
    }
    *out = {};
    out->connecting_lane.lane = static_cast<uint8_t>(in->connectingLane.lane);
    if (in->connectingLane.maneuver)
        out->connecting_lane.mask_maneuver = 1,
        out->connecting_lane.maneuver = static_cast<uint16_t>(j2735::get_bits(*in->connectingLane.maneuver, 12));
    if (in->remoteIntersection) out->mask_remote_intersection = 1, reference_decode(out->remote_intersection, *in->remoteIntersection);
    if (in->signalGroup) out->mask_signal_group = 1, out->signal_group = static_cast<uint8_t>(*in->signalGroup);
    if (in->userClass) out->mask_user_class = 1, out->user_class = static_cast<uint8_t>(*in->userClass);
    if (in->connectionID) out->mask_connection_id = 1, out->connection_id = static_cast<uint8_t>(*in->connectionID);
    return 0;
}

// The zone consists of a single regional extension, so the result, good or bad, is that of the
// regional encoder.
int j2735r63_signal_control_zone_encode(SignalControlZone_t* out, signal_control_zone_item* in) {
    if (in == nullptr || out == nullptr) {
        line("Error: SignalControlZone encode input is NULL...");
        return -FAIL;
    }
    return j2735r63_regional_extension_encode(&out->zone, &in->zone);
}

// The counterpart of the encoder above, with the regional decoder's result passed straight back to
// decode_list when called for an intersection's list.
int j2735r63_signal_control_zone_decode(signal_control_zone_item* out, SignalControlZone_t* in) {
    if (in == nullptr || out == nullptr) {
        line("Error: signal_control_zone decode input is NULL...");
        return -FAIL;
    }
    return j2735r63_regional_extension_decode(&out->zone, &in->zone);
}

// Encodes one lane for both intersections and road segments, which pass it to encode_list as the
// element encoder. Lane attributes and the node list are always written; everything else except
// the lane number depends on a mask bit.
int j2735r63_generic_lane_encode(GenericLane_t* out, generic_lane_item* in) {
    if (in == nullptr || out == nullptr) {
        line("Error: GenericLane encode input is NULL...");
        return -FAIL;
    }
    out->laneID = in->lane_id;
    int rc = 0;
    if (in->mask_name && (rc = j2735::put_name(out->name, in->name, "(2)name"))) return rc;
    // Checked before the slot is allocated: 15 is accepted and 16 refused. Without the mask bit
    // the value is not examined at all.
    if (in->mask_ingress_approach &&
        (rc = j2735::element_range(in->ingress_approach, 0, 15, "(3)ingress_approach")))
        return rc;
    if (in->mask_ingress_approach && !j2735::set_optional(out->ingressApproach, in->ingress_approach))
        return j2735::memory_fail(nullptr);
    if (in->mask_egress_approach && (rc = j2735::element_range(in->egress_approach, 0, 15, "(4)egress_approach")))
        return rc;
    if (in->mask_egress_approach && !j2735::set_optional(out->egressApproach, in->egress_approach))
        return j2735::memory_fail(nullptr);
    if ((rc = lane_attributes_encode(out->laneAttributes, in->lane_attributes))) return rc;
    if (in->mask_maneuvers) {
        if (!j2735::alloc_into(out->maneuvers)) return j2735::memory_fail(nullptr);
        // Twelve bits, the same limit as a connection's maneuver, so 4096 is refused here too.
        if ((rc = put_bit_field(*out->maneuvers, in->maneuvers, 12, "<maneuvers>:1...12 bits BIT STRING"))) return rc;
    }
    if ((rc = j2735::node_list_xy_encode(&out->nodeList, &in->node_list, j2735::kGenericLaneNodeLines))) return rc;
    // Between 1 and 16 connections. A set mask bit with a count of 0 is therefore an error, not an
    // empty list; to send none, leave the bit clear.
    if (in->mask_connects_to &&
        (rc = j2735::encode_list_into<Connection_t>(&asn_DEF_Connection, out->connectsTo, in->connects_to,
                                                    in->connects_to_num, 1, 16, j2735r63_connection_encode,
                                                    {"Error: connects_to SEQUENCE OF input is error",
                                                     "Error: Connection encode error", "ASN_SEQUENCE_ADD: connectsTo Fail"})))
        return rc;
    // One to five overlays, under the same rule that the mask bit must stay clear when there are
    // none. These are plain numbers, so no element encoder or element error text is given.
    if (in->mask_overlays &&
        (rc = j2735::encode_values_into(out->overlays, in->overlays, in->overlays_num, 1, 5, 255, nullptr,
                                        {"Error: overlays SEQUENCE OF input is error", nullptr,
                                         "ASN_SEQUENCE_ADD: overlays Fail"})))
        return rc;
    return 0;
}

// Rebuilds a lane, allocating its node list, connections and overlays as needed. The caller owns
// them afterwards, and generic_lane_free is what releases them.
int j2735r63_generic_lane_decode(generic_lane_item* out, GenericLane_t* in) {
    if (in == nullptr || out == nullptr) {
        line("Error: GenericLane decode input is NULL...");
        return -FAIL;
    }
    *out = {};
    out->lane_id = static_cast<uint8_t>(in->laneID);
    if (in->name) out->mask_name = 1, j2735::get_name(out->name, sizeof(out->name), in->name);
    if (in->ingressApproach) out->mask_ingress_approach = 1, out->ingress_approach = static_cast<uint8_t>(*in->ingressApproach);
    if (in->egressApproach) out->mask_egress_approach = 1, out->egress_approach = static_cast<uint8_t>(*in->egressApproach);
    lane_attributes_decode(out->lane_attributes, in->laneAttributes);
    if (in->maneuvers) out->mask_maneuvers = 1, out->maneuvers = static_cast<uint16_t>(j2735::get_bits(*in->maneuvers, 12));
    int rc = j2735::node_list_xy_decode(&out->node_list, &in->nodeList);
    // Each list is decoded only if the one before it succeeded. The mask bits are set either way,
    // and because the record was cleared at the start, a skipped list shows a null pointer and a
    // clear bit.
    if (rc == 0) rc = j2735::decode_list(out->connects_to, out->connects_to_num, in->connectsTo, j2735r63_connection_decode);
    out->mask_connects_to = out->connects_to != nullptr;
    if (rc == 0) rc = j2735::decode_values(out->overlays, out->overlays_num, in->overlays);
    out->mask_overlays = out->overlays != nullptr;
    return rc;
}

// Writes the shared head first, then the lanes, then the optional signal control zones, and
// returns the first error met.
int j2735r63_intersection_geometry_encode(IntersectionGeometry_t* out, intersection_geometry_item* in) {
    if (in == nullptr || out == nullptr) {
        line("Error: IntersectionGeometry encode input is NULL...");
        return -FAIL;
    }
    static constexpr geometry_head_lines kLines{"(5)laneWidth", "Error: speedLimits SEQUENCE OF input is error"};
    // The lambda turns whatever nonzero result the position encoder gives into -ENCODE_ERROR, so
    // callers see one code for a bad reference point.
    int rc = geometry_head_encode(*out, *in, kLines, [](Position3D_t* p, position3d_2_item* r) {
        return j2735r63_position_3D_encode(p, r) ? -ENCODE_ERROR : 0;
    });
    if (rc) return rc;
    // The lane set has no mask bit: an intersection needs at least one lane, and 255 is the upper
    // limit.
    if ((rc = j2735::encode_list<GenericLane_t>(&asn_DEF_GenericLane, out->laneSet.list, in->lane_set, in->lane_set_num, 1,
                                                255, j2735r63_generic_lane_encode,
                                                {"Error: laneSet SEQUENCE OF input is error", "Error: GenericLane encode error",
                                                 "ASN_SEQUENCE_ADD: laneSet Fail"})))
        return rc;
    // Optional, with 1 to 32 zones when the mask bit is set.
    if (in->mask_preempt_priority_data &&
        (rc = j2735::encode_list_into<SignalControlZone_t>(
             &asn_DEF_SignalControlZone, out->preemptPriorityData, in->preempt_priority_data, in->preempt_priority_data_num,
             1, 32, j2735r63_signal_control_zone_encode,
             {"Error: preempt_priority_data SEQUENCE OF input is error", "Error: signal_control_zone encode error",
              "ASN_SEQUENCE_ADD: preemptPriorityData Fail"})))
        return rc;
    return 0;
}

int j2735r63_intersection_geometry_decode(intersection_geometry_item* out, IntersectionGeometry_t* in) {
    if (in == nullptr || out == nullptr) {
        line("Error: IntersectionGeometry decode input is NULL...");
        return -FAIL;
    }
    // Must come first, because it clears the whole record; run after the lists it would wipe out
    // the pointers to their arrays.
    int rc = geometry_head_decode(*out, *in);
    if (rc == 0) rc = j2735::decode_list(out->lane_set, out->lane_set_num, &in->laneSet, j2735r63_generic_lane_decode);
    if (rc == 0)
        rc = j2735::decode_list(out->preempt_priority_data, out->preempt_priority_data_num, in->preemptPriorityData,
                                j2735r63_signal_control_zone_decode);
    // Also reached after a failure, when the pointer is still null if the list was never tried, so
    // the bit stays consistent with the record.
    out->mask_preempt_priority_data = out->preempt_priority_data != nullptr;
    return rc;
}

namespace {

// The road segment's reference point, checked field by field with its own lines; the longitude
// from the standard's lower bound on.
int road_reference_point_encode(Position3D_t* out, position3d_2_item* in) {
    // In tenths of a microdegree the latitude's upper bound is one step above 90 degrees:
    // 900000001 passes and 900000002 does not. The longitude is likewise allowed one step above
    // 180 degrees, but its lower bound stops one step short of -180.
    int rc = j2735::element_range(in->lat, -900000000, 900000001, "(4-1)lat");
    if (rc == 0) rc = j2735::element_range(in->longitude, -1799999999, 1800000001, "(4-2)Long");
    // Elevation is checked only when its mask bit is set, so a leftover value in an unused field
    // does not cause a refusal.
    if (rc == 0 && in->mask_elevation) rc = j2735::element_range(in->elevation, -4096, 61439, "(4-3)elevation");
    // The frame is filled only after the checks pass, so a refused point writes nothing to it.
    return rc ? rc : j2735::position_3D_fill(out, in);
}

}  // namespace

// Uses the same head encoder as an intersection, but with its own texts and with
// road_reference_point_encode, whose error codes reach the caller unchanged. A road segment has no
// signal control zones, so the lane list is the last step.
int j2735r63_road_segment_encode(RoadSegment_t* out, road_segment_item* in) {
    if (in == nullptr || out == nullptr) {
        line("Error: RoadSegment encode input is NULL...");
        return -FAIL;
    }
    static constexpr geometry_head_lines kLines{"(5)lane_width", "Error: speed_limits SEQUENCE OF input is error"};
    int rc = geometry_head_encode(*out, *in, kLines, road_reference_point_encode);
    if (rc) return rc;
    // At least one lane is required here as well; the result of adding the lanes is the result of
    // the whole call.
    return j2735::encode_list<GenericLane_t>(&asn_DEF_GenericLane, out->roadLaneSet.list, in->road_lane_set,
                                             in->road_lane_set_num, 1, 255, j2735r63_generic_lane_encode,
                                             {"Error: road_lane_set SEQUENCE OF input is error",
                                              "Error: GenericLane encode error", "ASN_SEQUENCE_ADD: roadLaneSet Fail"});
}

// The head is decoded first because it clears the record, and the lanes are read only if that
// succeeded. Arrays allocated before a failure stay in the record for road_segment_free.
int j2735r63_road_segment_decode(road_segment_item* out, RoadSegment_t* in) {
    if (in == nullptr || out == nullptr) {
        line("Error: RoadSegment decode input is NULL...");
        return -FAIL;
    }
    int rc = geometry_head_decode(*out, *in);
    if (rc == 0) rc = j2735::decode_list(out->road_lane_set, out->road_lane_set_num, &in->roadLaneSet, j2735r63_generic_lane_decode);
    return rc;
}

namespace j2735 {

// Releases what the record owns, not the record itself. Pointers are not reset afterwards, so the
// same record must not be passed in twice without being filled again.
void intersection_geometry_free(intersection_geometry_item* item) {
    j2735r63_position_3D_free_struct(&item->ref_point);
    tx_freemem(item->speed_limits);
    // Needs the count as well as the pointer, since each lane has blocks of its own to release;
    // the speed limits go back in a single call.
    lanes_free(item->lane_set, item->lane_set_num);
    tx_freemem(item->preempt_priority_data);
}

// Matches intersection_geometry_free without the zone array, and leaves the record itself to the
// caller in the same way.
void road_segment_free(road_segment_item* item) {
    j2735r63_position_3D_free_struct(&item->ref_point);
    tx_freemem(item->speed_limits);
    lanes_free(item->road_lane_set, item->road_lane_set_num);
}

}  // namespace j2735
