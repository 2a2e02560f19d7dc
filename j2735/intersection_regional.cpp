// Group C extensions of intersections: the common course (NULL check, region 3, the
// extension's structure encoded through a small working buffer) and each one's content.
#include "j2735/intersection_regional.h"

#include <ConnectionManeuverAssist-addGrpC.h>
#include <IntersectionState-addGrpC.h>
#include <MapData-addGrpC.h>
#include <PrioritizationResponse.h>
#include <PrioritizationResponseList.h>
#include <RegionalExtension.h>
#include <RestrictionUserType-addGrpC.h>
#include <SignalHeadLocation.h>
#include <SignalHeadLocationList.h>
#include <VehicleToLanePosition.h>
#include <VehicleToLanePositionList.h>

#include "j2735/list_codec.h"

using j2735::line;

namespace {

// Each size caps an extension's encoding in both directions: the encoder gets a buffer of that
// many bytes, and the decoder refuses a longer value with -DECODE_ERROR before parsing it. With
// 256, a value of 256 bytes is still accepted and one of 257 is not.
constexpr size_t kWorkSize = 256;
constexpr size_t kRestrictionUserTypeWorkSize = 32;

// What the shared course needs to know of one extension. td must describe the same generated type
// as the Ext argument of the template call: the structure reaches the UPER coder through a void
// pointer, so the compiler cannot check the pairing.
struct group_c_form {
    asn_TYPE_descriptor_t* td;
    const char* name;  // "connection_maneuver_assist": the NULL and region lines
    size_t work_size;
};

const group_c_form kManeuverAssist{&asn_DEF_ConnectionManeuverAssist_addGrpC, "connection_maneuver_assist", kWorkSize};
const group_c_form kIntersectionState{&asn_DEF_IntersectionState_addGrpC, "intersection_state", kWorkSize};
const group_c_form kRestrictionUserType{&asn_DEF_RestrictionUserType_addGrpC, "restriction_user_type",
                                        kRestrictionUserTypeWorkSize};
const group_c_form kMapData{&asn_DEF_MapData_addGrpC, "map_data", kWorkSize};

// has_content false: region 3 with an empty value. fill(Ext*, const Item&) builds the content.
template <typename Ext, typename Item, typename Fill>
int group_c_encode(const group_c_form& f, RegionalExtension_t* out, const Item* in, bool has_content, Fill fill) {
    // Wrappers may pass null straight on to this check, but one that computes has_content from the
    // record has to guard that read itself, because arguments are evaluated before the call.
    if (in == nullptr || out == nullptr) {
        line("Error: j2735r63_reg_%s_encode input is NULL...", f.name);
        return -FAIL;
    }
    // Written ahead of the check, so after a refused region the output carries the refused number
    // along with the -FAIL result.
    out->regionId = in->region_id;
    if (in->region_id != ADD_GRP_C) {
        line("Error: reg_%s->region_id should be 3, but your input is %d\n", f.name, in->region_id);
        return -FAIL;
    }
    // regExtValue is not touched on this path; it stays as the caller handed it over.
    if (!has_content) return 0;
    auto ext = j2735::make<Ext>();
    if (ext == nullptr) return j2735::memory_fail(nullptr);
    int rc = fill(ext, *in);
    // An error from fill is kept and skips the encoding; otherwise rc takes the coder's result.
    // uper_to_octets prints its encoding errors but not a failed allocation, so that case gets its
    // line here.
    if (rc == 0 && (rc = j2735::uper_to_octets(f.td, ext, out->regExtValue, f.work_size, "", "")) == -MEMORY_ALLOCATE_FAIL)
        j2735::memory_fail(nullptr);
    // Reached on success and failure alike, so a partly filled ext goes together with the parts
    // already hung on it. The encoded bytes were copied into regExtValue and do not depend on it.
    j2735::free_struct(f.td, ext);
    return rc;
}

// read(Item&, const Ext&) fills the record from a decoded content.
template <typename Ext, typename Item, typename Read>
int group_c_decode(const group_c_form& f, Item* out, const RegionalExtension_t* in, Read read) {
    if (in == nullptr || out == nullptr) {
        line("Error: j2735r63_reg_%s_decode input is NULL...", f.name);
        return -FAIL;
    }
    *out = {};
    out->region_id = static_cast<uint8_t>(in->regionId);
    // Another region or an empty value is no error. A regionId of 4, for example, returns 0 with
    // region_id 4 and the rest of the record at zero, so callers must look at region_id and the
    // masks, not just at the result.
    if (in->regionId != ADD_GRP_C || in->regExtValue.size <= 0) return 0;
    j2735::transient_parts scope;   // the content's structure lives until it is read
    Ext* ext = nullptr;
    int rc = j2735::uper_from_octets(f.td, reinterpret_cast<void**>(&ext), in->regExtValue, f.work_size, "", "");
    if (rc == 0) {
        // This inner scope covers read alone: what read allocates for the record is made under
        // lasting_parts, while ext is decoded and freed outside it. Moving the read out would put
        // the record's lists under the rule meant for the short-lived structure.
        j2735::lasting_parts record;
        rc = read(*out, *ext);
    }
    // asn1c can leave a partly built structure after a failed decode, so ext is released whatever
    // rc is; free_struct skips it if it is still null.
    j2735::free_struct(f.td, ext);
    return rc;
}

}  // namespace

// Element callback for the maneuver assist's list. It only reads the item, which is what lets that
// caller cast away const.
int j2735r63_vehicle_to_lane_position_encode(VehicleToLanePosition_t* out, vehicle_to_lane_position_item* in) {
    if (in == nullptr || out == nullptr) {
        line("Error: j2735r63_vehicle_to_lane_position_encode input is NULL...");
        return -FAIL;
    }
    out->stationID = in->station_id;
    out->laneID = in->lane_id;
    return 0;
}

// Both fields are assigned, so the target element needs no clearing first.
int j2735r63_vehicle_to_lane_position_decode(vehicle_to_lane_position_item* out, VehicleToLanePosition_t* in) {
    if (in == nullptr || out == nullptr) {
        line("Error: j2735r63_vehicle_to_lane_position_decode input is NULL...");
        return -FAIL;
    }
    out->station_id = static_cast<uint32_t>(in->stationID);
    out->lane_id = static_cast<uint8_t>(in->laneID);
    return 0;
}

int j2735r63_prioritization_response_encode(PrioritizationResponse_t* out, prioritization_response_item* in) {
    if (in == nullptr || out == nullptr) {
        line("Error: j2735r63_prioritization_response_encode input is NULL...");
        return -FAIL;
    }
    // Checked before the first write, so a state outside 0 to 7 leaves out as it was.
    int rc = j2735::value_range(in->prior_state, 0, 7, "prior_state");
    if (rc) return rc;
    out->stationID = in->station_id;
    out->priorState = in->prior_state;
    out->signalGroup = in->signal_group;
    return 0;
}

// Element callback that decode_list runs for the active prioritizations; it assigns all three
// fields of the item.
int j2735r63_prioritization_response_decode(prioritization_response_item* out, PrioritizationResponse_t* in) {
    if (in == nullptr || out == nullptr) {
        line("Error: j2735r63_prioritization_response_decode input is NULL...");
        return -FAIL;
    }
    out->station_id = static_cast<uint32_t>(in->stationID);
    out->prior_state = static_cast<uint8_t>(in->priorState);
    out->signal_group = static_cast<uint8_t>(in->signalGroup);
    return 0;
}

int j2735r63_signal_head_location_encode(SignalHeadLocation_t* out, signal_head_location_item* in) {
    if (in == nullptr || out == nullptr) {
        line("Error: j2735r63_signal_head_location_encode input is NULL...");
        return -FAIL;
    }
    out->signalGroupID = in->signal_group_id;
    // The node's result becomes this function's result, so an offset that cannot be encoded fails
    // the whole location, with signalGroupID already set.
    return j2735::node_offset_xy_encode(&out->node, &in->node);
}

int j2735r63_signal_head_location_decode(signal_head_location_item* out, SignalHeadLocation_t* in) {
    if (in == nullptr || out == nullptr) {
        line("Error: j2735r63_signal_head_location_decode input is NULL...");
        return -FAIL;
    }
    j2735::node_offset_xy_decode(&out->node, &in->node);
    out->signal_group_id = static_cast<uint8_t>(in->signalGroupID);
    return 0;
}

// Passes true for has_content because the position list is a required part: unlike the other three
// extensions, no mask can leave the value empty. The list's bounds are 1 and 5.
int j2735r63_reg_connection_maneuver_assist_encode(RegionalExtension_t* out, reg_connection_maneuver_assist_item* in) {
    return group_c_encode<ConnectionManeuverAssist_addGrpC_t>(
        kManeuverAssist, out, in, true, [](ConnectionManeuverAssist_addGrpC_t* ext, const reg_connection_maneuver_assist_item& r) {
            auto positions = const_cast<vehicle_to_lane_position_item*>(r.vehicle_to_lane_positions);
            int rc = j2735::encode_list<VehicleToLanePosition_t>(
                &asn_DEF_VehicleToLanePosition, ext->vehicleToLanePositions.list, positions, r.vehicle_to_lane_positions_num,
                1, 5, j2735r63_vehicle_to_lane_position_encode,
                {"Error: vehicle_to_lane_positions SEQUENCE OF input is error",
                 "Error: j2735r63_vehicle_to_lane_position_encode error", "ASN_SEQUENCE_ADD: vehicleToLanePositions Fail"});
            // Leaves with the list's error, or with 0 when the optional distance is absent; either
            // way no distance is allocated.
            if (rc || !r.mask_rsu_distance_from_anchor) return rc;
            // Once allocated, the distance hangs on ext, so group_c_encode also frees it if the
            // node encoding fails.
            if (!j2735::alloc_into(ext->rsuDistanceFromAnchor)) return j2735::memory_fail(nullptr);
            return j2735::node_offset_xy_encode(ext->rsuDistanceFromAnchor, &r.rsu_distance_from_anchor);
        });
}

int j2735r63_reg_connection_maneuver_assist_decode(reg_connection_maneuver_assist_item* out, RegionalExtension_t* in) {
    return group_c_decode<ConnectionManeuverAssist_addGrpC_t>(
        kManeuverAssist, out, in, [](reg_connection_maneuver_assist_item& r, const ConnectionManeuverAssist_addGrpC_t& ext) {
            const auto& list = ext.vehicleToLanePositions.list;
            // The record stores its positions in place and has room for five, so the count is
            // clamped: a list of 7 would give the first 5 positions and a count of 5. Raising the
            // limit means enlarging the array too.
            int n = list.count < 5 ? list.count : 5;
            for (int i = 0; i < n; ++i) j2735r63_vehicle_to_lane_position_decode(&r.vehicle_to_lane_positions[i], list.array[i]);
            r.vehicle_to_lane_positions_num = static_cast<uint8_t>(n);
            if (ext.rsuDistanceFromAnchor) {
                r.mask_rsu_distance_from_anchor = 1;
                j2735::node_offset_xy_decode(&r.rsu_distance_from_anchor, ext.rsuDistanceFromAnchor);
            }
            return 0;
        });
}

// The test of in ahead of its mask keeps a null record from being read before group_c_encode can
// report it. With the mask clear the count and pointer are ignored and only the region is written.
int j2735r63_reg_intersection_state_encode(RegionalExtension_t* out, reg_intersection_state_item* in) {
    return group_c_encode<IntersectionState_addGrpC_t>(
        kIntersectionState, out, in, in && in->mask_active_prioritizations,
        [](IntersectionState_addGrpC_t* ext, const reg_intersection_state_item& r) {
            // Takes the list member itself, where the maneuver assist hands over the inner .list
            // of its member. The bounds given are 1 and 10 responses.
            return j2735::encode_list_into<PrioritizationResponse_t>(
                &asn_DEF_PrioritizationResponse, ext->activePrioritizations, r.active_prioritizations,
                r.active_prioritizations_num, 1, 10, j2735r63_prioritization_response_encode,
                {"Error: active_prioritizations SEQUENCE OF input is error",
                 "Error: j2735r63_prioritization_response_encode error", "ASN_SEQUENCE_ADD: activePrioritizations Fail"});
        });
}

int j2735r63_reg_intersection_state_decode(reg_intersection_state_item* out, RegionalExtension_t* in) {
    return group_c_decode<IntersectionState_addGrpC_t>(
        kIntersectionState, out, in, [](reg_intersection_state_item& r, const IntersectionState_addGrpC_t& ext) {
            int rc = j2735::decode_list(r.active_prioritizations, r.active_prioritizations_num, ext.activePrioritizations,
                                        j2735r63_prioritization_response_decode);
            // Derived from the pointer rather than from the count or rc, so mask and list agree
            // even when decode_list reports an error.
            r.mask_active_prioritizations = r.active_prioritizations != nullptr;
            return rc;
        });
}

int j2735r63_reg_restriction_user_type_encode(RegionalExtension_t* out, reg_restriction_user_type_item* in) {
    return group_c_encode<RestrictionUserType_addGrpC_t>(
        kRestrictionUserType, out, in, in && in->mask_emission,
        [](RestrictionUserType_addGrpC_t* ext, const reg_restriction_user_type_item& r) {
            // The range check comes before the allocation, so a value outside 0 to 4 adds nothing
            // to ext.
            int rc = j2735::value_range(r.emission, 0, 4, "emission");
            if (rc == 0 && !j2735::set_optional(ext->emission, r.emission)) rc = j2735::memory_fail(nullptr);
            return rc;
        });
}

int j2735r63_reg_restriction_user_type_decode(reg_restriction_user_type_item* out, RegionalExtension_t* in) {
    return group_c_decode<RestrictionUserType_addGrpC_t>(
        kRestrictionUserType, out, in, [](reg_restriction_user_type_item& r, const RestrictionUserType_addGrpC_t& ext) {
            // When emission is absent, mask and value keep the zeros set by group_c_decode; a 0 in
            // the record is therefore a type only if the mask is 1.
            if (ext.emission) r.mask_emission = 1, r.emission = static_cast<uint8_t>(*ext.emission);
            return 0;
        });
}

// Follows the intersection state's pattern with bounds of 1 and 20 locations. The mask alone
// decides: a filled list without it is not encoded.
int j2735r63_reg_map_data_encode(RegionalExtension_t* out, reg_map_data_item* in) {
    return group_c_encode<MapData_addGrpC_t>(
        kMapData, out, in, in && in->mask_signal_head_locations, [](MapData_addGrpC_t* ext, const reg_map_data_item& r) {
            return j2735::encode_list_into<SignalHeadLocation_t>(
                &asn_DEF_SignalHeadLocation, ext->signalHeadLocations, r.signal_head_locations, r.signal_head_locations_num,
                1, 20, j2735r63_signal_head_location_encode,
                {"Error: signal_head_locations SEQUENCE OF input is error",
                 "Error: j2735r63_signal_head_location_encode error", "ASN_SEQUENCE_ADD: signalHeadLocations Fail"});
        });
}

int j2735r63_reg_map_data_decode(reg_map_data_item* out, RegionalExtension_t* in) {
    return group_c_decode<MapData_addGrpC_t>(kMapData, out, in, [](reg_map_data_item& r, const MapData_addGrpC_t& ext) {
        int rc = j2735::decode_list(r.signal_head_locations, r.signal_head_locations_num, ext.signalHeadLocations,
                                    j2735r63_signal_head_location_decode);
        // Set exactly when a list was left in the record, so a reader can test the mask before
        // following the pointer.
        r.mask_signal_head_locations = r.signal_head_locations != nullptr;
        return rc;
    });
}
