// The geographical path, its positions, heading slices, offset system, projected circle and
// valid region (shape point set, circle, region point set of offsets).
#include "j2735/geographical_path.h"

#include <GeographicalPath.h>
#include <Position3D.h>
#include <RegionOffsets.h>
#include <RegionalExtension.h>

#include "j2735/j2735_ranges.h"
#include "j2735/list_codec.h"

using j2735::line;

namespace {

// The node list lines of a geographical path (its offset path and its shape point set).
constexpr const char* kSmall = "Error: small is -2047~2047, but your input is %d\n";
// Shared by both coordinates of the XY and the LL lists, so the text names no axis.
constexpr const char* kLarge = "Error: large is -32767~32767, but your input is %d\n";
// Entries are matched by position: the count, node and append failures, then small and large twice
// each, then rotation and the two scales. Moving a string would attach it to a different failure.
const j2735::node_list_lines kPathXYLines{
    "Error: nodes OF input is error", "Error: node_xy_encode error", "ASN_SEQUENCE_ADD: NodeXY Fail",
    kSmall, kSmall, kLarge, kLarge,
    "Error: rotate_xy is 0~28800, but your input is %d\n",
    "Error: scale_xaxis is -2048~2047, but your input is %d\n",
    "Error: scale_yaxis is -2048~2047, but your input is %d\n",
};
// Differs from the XY table only in the two texts that name the node type.
const j2735::node_list_lines kPathLLLines{
    "Error: nodes OF input is error", "Error: node_ll_encode error", "ASN_SEQUENCE_ADD: NodeLL Fail",
    kSmall, kSmall, kLarge, kLarge,
    "Error: rotate_xy is 0~28800, but your input is %d\n",
    "Error: scale_xaxis is -2048~2047, but your input is %d\n",
    "Error: scale_yaxis is -2048~2047, but your input is %d\n",
};

// The lines of the one-byte regional lists of positions and projections, and of the path.
const j2735::list_lines kPositionRegionalLines{"Error: regional SEQUENCE OF input is error",
                                               "Error: regional_extension_encode error",
                                               "ASN_SEQUENCE_ADD: RegionalExtension Fail"};
// Same three positions as the table above, for a bad count, a failed entry and a failed append.
// Only the wording differs.
const j2735::list_lines kPathRegionalLines{"Error: regional SEQUENCE OF input is error", "Error: regional_encode error",
                                           "ASN_SEQUENCE_ADD: regional Fail"};

// An optional value that must lie in min..max ("Error: <name> is <min>~<max>, ...").
template <typename T>
int put_value(T*& slot, long value, long min, long max, const char* name) {
    // The range is tested before set_optional, so a refused value allocates nothing and the slot
    // stays as it was. Callers test the mask first, because an absent field may hold any value.
    int rc = j2735::value_range(value, min, max, name);
    if (rc) return rc;
    return j2735::set_optional(slot, value) ? 0 : j2735::memory_fail(nullptr);
}

// Accepts 1 to 4 entries. Callers come here only with the regional mask set, so a record without
// extensions is not refused for its count of 0.
template <typename Slot>
int put_regional(Slot*& slot, regional_extension_item* entries, unsigned count, const j2735::list_lines& lines) {
    return j2735::encode_list_into<RegionalExtension_t>(&asn_DEF_RegionalExtension, slot, entries, count, 1, 4,
                                                        j2735r63_regional_extension_encode, lines);
}

// Received one-byte regional entries into a fixed array of four (the standard allows no more).
template <typename List>
void get_regional(regional_extension_item (&entries)[4], uint8_t& count, const List* list) {
    // The parameter is a reference to an array of exactly four, so passing an array of another
    // size does not compile. Callers derive their mask from the count stored here.
    j2735::decode_into_array(entries, count, list, j2735r63_regional_extension_decode);
}

// Turns the true or false of the bit writer into the 0 or error code that the rc chains expect.
int heading_slice(BIT_STRING_t& out, int16_t value) {
    return j2735::put_heading_slice(out, value) ? 0 : j2735::memory_fail(nullptr);
}

// The position is attached before it is encoded, so a refused latitude leaves a partly filled
// position in the slot for the owner of the structure to free.
int optional_position(Position3D_t*& slot, position3d_item& in) {
    if (!j2735::alloc_into(slot)) return j2735::memory_fail(nullptr);
    return j2735::position3d_encode(*slot, in);
}

// A null position is not an error: it returns 0 and leaves out untouched. Callers set their anchor
// mask from the same pointer.
int optional_position_decode(position3d_item& out, const Position3D_t* in) {
    return in ? j2735::position3d_decode(out, *in) : 0;
}

// Radius and units are stored only after both have passed, so a refused circle has at most its
// center filled in.
int circle_encode(Circle_t& out, circle_item& in) {
    int rc = j2735::position3d_encode(out.center, in.center);
    // 4095 passes and 4096 is refused; the units are checked only when the radius was accepted.
    if (rc == 0) rc = j2735::value_range(in.radius, 0, 4095, "radius");
    if (rc == 0) rc = j2735::value_range(in.units, 0, 7, "units");
    if (rc) return rc;
    out.radius = in.radius;
    out.units = in.units;
    return 0;
}

int circle_decode(circle_item& out, const Circle_t& in) {
    out.radius = static_cast<uint16_t>(in.radius);
    out.units = static_cast<uint8_t>(in.units);
    return j2735::position3d_decode(out.center, in.center);
}

// The scale belongs to the system as a whole and comes before the choice. If offset_choice names
// neither list, present is left alone and the result is 0.
int offset_system_encode(OffsetSystem_t& out, offset_system_item& in) {
    int rc = in.mask_scale ? put_value(out.scale, in.scale, 0, 15, "scale") : 0;
    if (rc) return rc;
    if (in.offset_choice == OFFSETSYSTEM__OFFSET_XY) {
        // present tells which union member is live, so it has to match the list written on the
        // next line.
        out.offset.present = OffsetSystem__offset_PR_xy;
        return j2735::node_list_xy_encode(&out.offset.choice.xy, &in.xy, kPathXYLines);
    }
    if (in.offset_choice == OFFSETSYSTEM__OFFSET_LL) {
        out.offset.present = OffsetSystem__offset_PR_ll;
        return j2735::node_list_ll_encode(&out.offset.choice.ll, &in.ll, kPathLLLines);
    }
    return 0;
}

// Reads the union only through the member that present names. With neither list present,
// offset_choice keeps the value it had before the call.
int offset_system_decode(offset_system_item& out, OffsetSystem_t& in) {
    if (in.scale) out.mask_scale = 1, out.scale = static_cast<uint8_t>(*in.scale);
    if (in.offset.present == OffsetSystem__offset_PR_xy) {
        out.offset_choice = OFFSETSYSTEM__OFFSET_XY;
        return j2735::node_list_xy_decode(&out.xy, &in.offset.choice.xy);
    }
    if (in.offset.present == OffsetSystem__offset_PR_ll) {
        out.offset_choice = OFFSETSYSTEM__OFFSET_LL;
        return j2735::node_list_ll_decode(&out.ll, &in.offset.choice.ll);
    }
    return 0;
}

// Each step runs only while rc is 0, so the first error is the one returned and nothing after it
// is written. Direction and circle have no mask and are required.
int geometry_encode(GeometricProjection_t& out, geometric_projection_item& in) {
    int rc = heading_slice(out.direction, in.direction);
    if (rc == 0 && in.mask_extent) rc = put_value(out.extent, in.extent, 0, 15, "extent");
    if (rc == 0 && in.mask_lane_width) rc = put_value(out.laneWidth, in.lane_width, 0, 32767, "lane_width");
    if (rc == 0) rc = circle_encode(out.circle, in.circle);
    if (rc == 0 && in.mask_regional) rc = put_regional(out.regional, in.regional, in.regional_num, kPositionRegionalLines);
    return rc;
}

int geometry_decode(geometric_projection_item& out, const GeometricProjection_t& in) {
    out.direction = j2735::get_heading_slice(in.direction);
    if (in.extent) out.mask_extent = 1, out.extent = static_cast<uint8_t>(*in.extent);
    if (in.laneWidth) out.mask_lane_width = 1, out.lane_width = static_cast<uint16_t>(*in.laneWidth);
    get_regional(out.regional, out.regional_num, in.regional);
    // Taken from the number of decoded entries and not from the pointer, so a list that is present
    // but empty reads as absent.
    out.mask_regional = out.regional_num > 0;
    return circle_decode(out.circle, in.circle);
}

// The node list is the only part without a mask bit, so it is encoded even when every option is
// off. It uses the same error texts as an XY offset path.
int shape_point_set_encode(ShapePointSet_t& out, shape_point_set_item& in) {
    int rc = in.mask_anchor ? optional_position(out.anchor, in.anchor) : 0;
    if (rc == 0 && in.mask_lane_width) rc = put_value(out.laneWidth, in.lane_width, 0, 32767, "laneWidth");
    if (rc == 0 && in.mask_directionality) rc = put_value(out.directionality, in.directionality, 0, 3, "directionality");
    if (rc == 0) rc = j2735::node_list_xy_encode(&out.nodeList, &in.node_list, kPathXYLines);
    return rc;
}

int shape_point_set_decode(shape_point_set_item& out, ShapePointSet_t& in) {
    out.mask_anchor = in.anchor != nullptr;
    if (in.laneWidth) out.mask_lane_width = 1, out.lane_width = static_cast<uint16_t>(*in.laneWidth);
    if (in.directionality) out.mask_directionality = 1, out.directionality = static_cast<uint8_t>(*in.directionality);
    // The mask was set above from the same pointer, so a missing anchor gives 0 here and decoding
    // goes on to the nodes.
    int rc = optional_position_decode(out.anchor, in.anchor);
    return rc ? rc : j2735::node_list_xy_decode(&out.node_list, &in.nodeList);
}

// The early return keeps the list from being built after a refused anchor or scale. The list
// itself takes 1 to 64 offsets, each converted by j2735r63_region_offsets_encode.
int region_point_set_encode(RegionPointSet_t& out, region_point_set_item& in) {
    int rc = in.mask_anchor ? optional_position(out.anchor, in.anchor) : 0;
    if (rc == 0 && in.mask_scale) rc = put_value(out.scale, in.scale, 0, 15, "scale");
    if (rc) return rc;
    return j2735::encode_list<RegionOffsets_t>(&asn_DEF_RegionOffsets, out.nodeList.list, in.node_list, in.node_list_num, 1,
                                               64, j2735r63_region_offsets_encode,
                                               {"Error: node_list SEQUENCE OF input is error",
                                                "Error: region_offsets_encode error", "ASN_SEQUENCE_ADD: RegionOffsets Fail"});
}

int region_point_set_decode(region_point_set_item& out, const RegionPointSet_t& in) {
    out.mask_anchor = in.anchor != nullptr;
    if (in.scale) out.mask_scale = 1, out.scale = static_cast<uint8_t>(*in.scale);
    int rc = optional_position_decode(out.anchor, in.anchor);
    // The offsets go into an array behind a pointer, which geographical_path_free releases, unlike
    // the regional entries, which sit in fixed arrays.
    return rc ? rc : j2735::decode_list(out.node_list, out.node_list_num, &in.nodeList, j2735r63_region_offsets_decode);
}

// Direction and extent apply to all three kinds of area and are written first. The area is a
// union, so each case sets present together with the member it fills.
int valid_region_encode(ValidRegion_t& out, valid_region_item& in) {
    int rc = heading_slice(out.direction, in.direction);
    if (rc == 0 && in.mask_extent) rc = put_value(out.extent, in.extent, 0, 15, "extent");
    if (rc) return rc;
    auto& area = out.area;
    switch (in.area_choice) {
        case VALID_REGION__AREA_SHAPE_POINT_SET:
            area.present = ValidRegion__area_PR_shapePointSet;
            return shape_point_set_encode(area.choice.shapePointSet, in.shape_point_set);
        case VALID_REGION__AREA_CIRCLE:
            area.present = ValidRegion__area_PR_circle;
            return circle_encode(area.choice.circle, in.circle);
        case VALID_REGION__AREA_REGION_POINT_SET:
            area.present = ValidRegion__area_PR_regionPointSet;
            return region_point_set_encode(area.choice.regionPointSet, in.region_point_set);
        // An unknown choice leaves present as it was and reports no error.
        default:
            return 0;
    }
}

// Mirrors the encoder: the received present value selects the union member to read and the
// area_choice to record. For any other value, area_choice keeps its earlier content.
int valid_region_decode(valid_region_item& out, ValidRegion_t& in) {
    out.direction = j2735::get_heading_slice(in.direction);
    if (in.extent) out.mask_extent = 1, out.extent = static_cast<uint8_t>(*in.extent);
    auto& area = in.area;
    switch (area.present) {
        case ValidRegion__area_PR_shapePointSet:
            out.area_choice = VALID_REGION__AREA_SHAPE_POINT_SET;
            return shape_point_set_decode(out.shape_point_set, area.choice.shapePointSet);
        case ValidRegion__area_PR_circle:
            out.area_choice = VALID_REGION__AREA_CIRCLE;
            return circle_decode(out.circle, area.choice.circle);
        case ValidRegion__area_PR_regionPointSet:
            out.area_choice = VALID_REGION__AREA_REGION_POINT_SET;
            return region_point_set_decode(out.region_point_set, area.choice.regionPointSet);
        default:
            return 0;
    }
}

// The three alternatives live inside the optional description, so it has to be allocated before
// one can be chosen. The caller tests the mask first.
int description_encode(GeographicalPath_t& out, geographical_path_item& in) {
    if (!j2735::alloc_into(out.description)) return j2735::memory_fail(nullptr);
    auto& d = *out.description;
    switch (in.description_choice) {
        case GEOGRAPHICALPATH__DESCRIPTION_PATH:
            d.present = GeographicalPath__description_PR_path;
            return offset_system_encode(d.choice.path, in.path);
        case GEOGRAPHICALPATH__DESCRIPTION_GEOMETRY:
            d.present = GeographicalPath__description_PR_geometry;
            return geometry_encode(d.choice.geometry, in.geometry);
        case GEOGRAPHICALPATH__DESCRIPTION_OLDREGION:
            d.present = GeographicalPath__description_PR_oldRegion;
            return valid_region_encode(d.choice.oldRegion, in.old_region);
        default:
            return 0;
    }
}

int description_decode(geographical_path_item& out, GeographicalPath_t& in) {
    // Set before the alternative is known, so the mask alone does not prove that one was decoded;
    // description_choice has to be read too. The caller has already checked that the description
    // is present.
    out.mask_description = 1;
    auto& d = *in.description;
    switch (d.present) {
        case GeographicalPath__description_PR_path:
            out.description_choice = GEOGRAPHICALPATH__DESCRIPTION_PATH;
            return offset_system_decode(out.path, d.choice.path);
        case GeographicalPath__description_PR_geometry:
            out.description_choice = GEOGRAPHICALPATH__DESCRIPTION_GEOMETRY;
            return geometry_decode(out.geometry, d.choice.geometry);
        case GeographicalPath__description_PR_oldRegion:
            out.description_choice = GEOGRAPHICALPATH__DESCRIPTION_OLDREGION;
            return valid_region_decode(out.old_region, d.choice.oldRegion);
        default:
            return 0;
    }
}

}  // namespace

namespace j2735 {

int position3d_encode(Position3D_t& out, position3d_item& in) {
    // Units are a ten-millionth of a degree, so -900000000 is 90 degrees south. The upper bound
    // lies one past 90 degrees north because J2735 uses 900000001 for an unavailable latitude, and
    // 1800000001 does the same for longitude.
    int rc = value_range(in.lat, -900000000, 900000001, "lat");
    if (rc == 0) rc = value_range(in.longitude, -1799999999, 1800000001, "longitude");
    if (rc) return rc;
    out.lat = in.lat;
    out.Long = in.longitude;
    // The elevation goes through elevation_or_invalid and has no range error, so unlike the two
    // coordinates its value cannot stop the encoding.
    if (in.mask_elevation && !set_optional(out.elevation, ranges::elevation_or_invalid(in.elevation)))
        return memory_fail(nullptr);
    return in.mask_regional ? put_regional(out.regional, in.regional, in.regional_num, kPositionRegionalLines) : 0;
}

// Clears the whole position first, so a caller has to keep its own anchor mask outside it. It has
// no failing path, and the int result only lets it fit into the callers' chains.
int position3d_decode(position3d_item& out, const Position3D_t& in) {
    out = {};
    out.lat = static_cast<int32_t>(in.lat);
    out.longitude = static_cast<int32_t>(in.Long);
    if (in.elevation) out.mask_elevation = 1, out.elevation = static_cast<int32_t>(*in.elevation);
    get_regional(out.regional, out.regional_num, in.regional);
    out.mask_regional = out.regional_num > 0;
    return 0;
}

// The cast to an unsigned 16-bit value keeps the bit pattern and stops sign extension: -32768,
// with only the top bit set, is passed on as 32768.
bool put_heading_slice(BIT_STRING_t& out, int16_t value) { return put_bits(out, static_cast<uint16_t>(value), 16); }

// Undoes the cast of put_heading_slice: 32768 read from the string comes back as -32768, and 65535
// as -1. The sign carries no meaning, since the value is a set of 16 bits.
int16_t get_heading_slice(const BIT_STRING_t& in) { return static_cast<int16_t>(get_bits(in, 16)); }

// Releases the lists of the path and of the old region without looking at the choice fields. This
// relies on unused ones being in the zeroed state that decoding starts from. The item itself is
// not freed.
void geographical_path_free(geographical_path_item* item) {
    node_list_xy_free(&item->path.xy);
    node_list_ll_free(&item->path.ll);
    node_list_xy_free(&item->old_region.shape_point_set.node_list);
    tx_freemem(item->old_region.region_point_set.node_list);
    // Cleared so that a second call does not release the same block again.
    item->old_region.region_point_set.node_list = nullptr;
}

}  // namespace j2735

// Used as the per-entry converter of the region point set's list. The x and y offsets are written
// for each entry, while z is allocated only when its mask bit is set.
int j2735r63_region_offsets_encode(RegionOffsets_t* out, region_offsets_item* in) {
    if (in == nullptr || out == nullptr) {
        line("Error: RegionOffsets encode input is NULL...");
        return -FAIL;
    }
    out->xOffset = in->x_offset;
    out->yOffset = in->y_offset;
    if (in->mask_z_offset && !j2735::set_optional(out->zOffset, in->z_offset)) return j2735::memory_fail(nullptr);
    return 0;
}

// Counterpart of the encoder for decode_list. The reset clears the z mask, so an entry without a z
// offset reads as absent with value 0.
int j2735r63_region_offsets_decode(region_offsets_item* out, RegionOffsets_t* in) {
    if (in == nullptr || out == nullptr) {
        line("Error: RegionOffsets decode input is NULL...");
        return -FAIL;
    }
    *out = {};
    out->x_offset = static_cast<int16_t>(in->xOffset);
    out->y_offset = static_cast<int16_t>(in->yOffset);
    if (in->zOffset) out->mask_z_offset = 1, out->z_offset = static_cast<int16_t>(*in->zOffset);
    return 0;
}

// Handles the parts in a fixed order while rc is 0 and returns the first error. Each part is
// masked, so a path with no bits set encodes as an empty structure and returns 0. After an error,
// out keeps the parts attached so far and its owner must free them.
int j2735r63_geographical_path_encode(GeographicalPath_t* out, geographical_path_item* in) {
    if (in == nullptr || out == nullptr) {
        line("Error: GeographicalPath encode input is NULL...");
        return -FAIL;
    }
    int rc = in->mask_name ? j2735::put_name(out->name, in->name, "name") : 0;
    if (rc == 0 && in->mask_id) {
        // The id and the direction need a block of their own before their converters can write,
        // and a failed allocation returns at once instead of going through rc.
        if (!j2735::alloc_into(out->id)) return j2735::memory_fail(nullptr);
        rc = j2735::road_segment_reference_encode(*out->id, in->id, "region", "id");
    }
    if (rc == 0 && in->mask_anchor) rc = optional_position(out->anchor, in->anchor);
    if (rc == 0 && in->mask_lane_width) rc = put_value(out->laneWidth, in->lane_width, 0, 32767, "laneWidth");
    if (rc == 0 && in->mask_directionality) rc = put_value(out->directionality, in->directionality, 0, 3, "directionality");
    // The closed path flag is held to 0 or 1, so a caller cannot pass an arbitrary nonzero value
    // as true.
    if (rc == 0 && in->mask_closed_path) rc = put_value(out->closedPath, in->closed_path, 0, 1, "closedPath");
    if (rc == 0 && in->mask_direction) {
        if (!j2735::alloc_into(out->direction)) return j2735::memory_fail(nullptr);
        rc = heading_slice(*out->direction, in->direction);
    }
    if (rc == 0 && in->mask_description) rc = description_encode(*out, *in);
    if (rc == 0 && in->mask_regional) rc = put_regional(out->regional, in->regional, in->regional_num, kPathRegionalLines);
    return rc;
}

// The reset drops any list pointers the item still holds, so an item that was decoded before must
// go through geographical_path_free first.
int j2735r63_geographical_path_decode(geographical_path_item* out, GeographicalPath_t* in) {
    if (in == nullptr || out == nullptr) {
        line("Error: GeographicalPath decode input is NULL...");
        return -FAIL;
    }
    *out = {};
    out->mask_name = in->name != nullptr;
    j2735::get_name(out->name, sizeof(out->name), in->name);
    if (in->id) out->mask_id = 1, j2735::road_segment_reference_decode(out->id, *in->id);
    // Only the mask is set here; the position itself follows near the end, from the same pointer.
    out->mask_anchor = in->anchor != nullptr;
    if (in->laneWidth) out->mask_lane_width = 1, out->lane_width = static_cast<uint16_t>(*in->laneWidth);
    if (in->directionality) out->mask_directionality = 1, out->directionality = static_cast<uint8_t>(*in->directionality);
    if (in->closedPath) out->mask_closed_path = 1, out->closed_path = static_cast<uint8_t>(*in->closedPath);
    if (in->direction) out->mask_direction = 1, out->direction = j2735::get_heading_slice(*in->direction);
    get_regional(out->regional, out->regional_num, in->regional);
    out->mask_regional = out->regional_num > 0;
    int rc = optional_position_decode(out->anchor, in->anchor);
    // Comes last because it can fail while allocating lists; by then the other fields are already
    // filled in. The null test is needed because description_decode dereferences the pointer at
    // once.
    if (rc == 0 && in->description) rc = description_decode(*out, *in);
    return rc;
}
