// Node lists, nodes with their offsets and attribute sets, the lane data attribute and the
// regulatory speed limit.
#include "j2735/node_list.h"

#include <LaneDataAttribute.h>
#include <LaneDataAttributeList.h>
#include <NodeAttributeLLList.h>
#include <NodeAttributeSetLL.h>
#include <NodeAttributeSetXY.h>
#include <NodeAttributeXYList.h>
#include <NodeLL.h>
#include <NodeListLL.h>
#include <NodeListXY.h>
#include <NodeXY.h>
#include <RegionalExtension.h>
#include <RegulatorySpeedLimit.h>
#include <SegmentAttributeLLList.h>
#include <SegmentAttributeXYList.h>

#include "j2735/list_codec.h"

using j2735::line;

namespace j2735 {

// The entries are positional and must stay in the field order of node_list_lines. The first three
// are plain lines; the other seven are formats that take one int each. The list encoders get such
// a set as a parameter, so the caller decides the wording of the errors.
const node_list_lines kGenericLaneNodeLines{
    "Error: nodes SEQUENCE OF input is error",
    "Error: NodeXY_encode error",
    "ASN_SEQUENCE_ADD: nodes Fail",
    "Error: ELEMENT_OUT_OF_RANGE. offset_xaxis_item.small: your input is out of range %d (-2047~2047)\n",
    "Error: ELEMENT_OUT_OF_RANGE. offset_yaxis_item.small: your input is out of range %d (-2047~2047)\n",
    "Error: ELEMENT_OUT_OF_RANGE. offset_xaxis_item.large: your input is out of range %d (-32767~32767)\n",
    "Error: ELEMENT_OUT_OF_RANGE. offset_yaxis_item.large: your input is out of range %d (-32767~32767)\n",
    "Error: ELEMENT_OUT_OF_RANGE. computed.rotate_xy: your input is out of range %d (0~28800)\n",
    "Error: ELEMENT_OUT_OF_RANGE. computed.scale_xaxis: your input is out of range %d (-2048~2047)\n",
    "Error: ELEMENT_OUT_OF_RANGE. computed.scale_yaxis: your input is out of range %d (-2048~2047)\n",
};

}  // namespace j2735

namespace {

// The two values of one offset choice: their range and their names in the lines.
struct pair_rule {
    // Inclusive limits for the two values. They are long so that the longitude and latitude
    // limits, up to 1800000001, fit the same table as the small offsets; that value still fits a
    // 32 bit long.
    long min_first, max_first;
    long min_second, max_second;
    const char* first;
    const char* second;
};

// The limits are not symmetric around 0, so a minimum can't be derived by negating its maximum.
// The last row of both tables below uses them.
constexpr long kLonMin = -1799999999, kLonMax = 1800000001, kLatMin = -900000000, kLatMax = 900000001;

// XY choices 1..7: Offset-B10 .. Offset-B16, then longitude and latitude.
constexpr pair_rule kXYRules[7] = {
    {-512, 511, -512, 511, "node_xy1.x", "node_xy1.y"},
    {-1024, 1023, -1024, 1023, "node_xy2.x", "node_xy2.y"},
    {-2048, 2047, -2048, 2047, "node_xy3.x", "node_xy3.y"},
    {-4096, 4095, -4096, 4095, "node_xy4.x", "node_xy4.y"},
    {-8192, 8191, -8192, 8191, "node_xy5.x", "node_xy5.y"},
    {-32768, 32767, -32768, 32767, "node_xy6.x", "node_xy6.y"},
    {kLonMin, kLonMax, kLatMin, kLatMax, "node_lat_lon.lon", "node_lat_lon.lat"},
};

// LL choices 1..7: OffsetLL-B12 .. OffsetLL-B24, then longitude and latitude.
constexpr pair_rule kLLRules[7] = {
    {-2048, 2047, -2048, 2047, "node_ll1.lon", "node_ll1.lat"},
    {-8192, 8191, -8192, 8191, "node_ll2.lon", "node_ll2.lat"},
    {-32768, 32767, -32768, 32767, "node_ll3.lon", "node_ll3.lat"},
    {-131072, 131071, -131072, 131071, "node_ll4.lon", "node_ll4.lat"},
    {-2097152, 2097151, -2097152, 2097151, "node_ll5.lon", "node_ll5.lat"},
    {-8388608, 8388607, -8388608, 8388607, "node_ll6.lon", "node_ll6.lat"},
    {kLonMin, kLonMax, kLatMin, kLatMax, "node_lat_lon.lon", "node_lat_lon.lat"},
};

// Checks the first value and goes on to the second only when the first is in range, so one bad
// pair reports one name. With the first XY rule, the pair 600, 900 fails on 600 > 511 and reports
// node_xy1.x only.
int check_pair(const pair_rule& r, long first, long second) {
    int rc = j2735::value_range(first, r.min_first, r.max_first, r.first);
    return rc ? rc : j2735::value_range(second, r.min_second, r.max_second, r.second);
}

// A template because the XY offsets of different sizes are separate generated types that share
// just the member names x and y.
template <typename Out>
void set_xy(Out& out, const node_xy_item& in) {
    out.x = in.x;
    out.y = in.y;
}
// The generated integers are narrowed to int32_t; the widest XY range in the table, -32768 to
// 32767, fits with room to spare.
template <typename In>
node_xy_item get_xy(const In& in) {
    return {static_cast<int32_t>(in.x), static_cast<int32_t>(in.y)};
}
// Serves every LL size and also the longitude and latitude choice of the XY offset, since all of
// them have members lon and lat.
template <typename Out, typename In>
void set_ll(Out& out, const In& in) {
    out.lon = in.lon;
    out.lat = in.lat;
}
// Field appears only in the return type, so callers must name it. The casts go to the width of the
// target's own members, which lets the same code fill node_ll16_item and node_lat_lon_item.
template <typename Field, typename In>
Field get_ll(const In& in) {
    Field f{};
    f.lon = static_cast<decltype(f.lon)>(in.lon);
    f.lat = static_cast<decltype(f.lat)>(in.lat);
    return f;
}

}  // namespace

namespace j2735 {

// The choice number drives everything: it picks the input pair, the row c - 1 of kXYRules and the
// union member. Regional is refused with an error, while 0 or any other unknown choice returns 0
// and leaves out untouched. The range check comes before the first write, so a bad pair leaves out
// untouched as well.
int node_offset_xy_encode(NodeOffsetPointXY_t* out, const node_offset_pointXY_item* in) {
    const node_xy_item* xy[6] = {&in->node_xy1, &in->node_xy2, &in->node_xy3, &in->node_xy4, &in->node_xy5, &in->node_xy6};
    unsigned c = in->choice;
    if (c == NODE_OFFSET_POINTXY_REGIONAL) {
        line("Error: Not Support NODE_OFFSET_POINTXY_REGIONAL");
        return -FAIL;
    }
    if (c < NODE_OFFSET_POINTXY_XY1 || c > NODE_OFFSET_POINTXY_LATLON) return 0;
    // Choice 7 needs its own branch because xy has only six entries and the longitude and latitude
    // pair has another type. For choice 3 with x = 2048, row 2 allows at most 2047 and the encode
    // fails; the caller would have to use choice 4.
    int rc = c == NODE_OFFSET_POINTXY_LATLON ? check_pair(kXYRules[6], in->node_lat_lon.lon, in->node_lat_lon.lat)
                                             : check_pair(kXYRules[c - 1], xy[c - 1]->x, xy[c - 1]->y);
    if (rc) return rc;
    // The cast holds only while the choice numbers of the item equal the generated present values.
    out->present = static_cast<NodeOffsetPointXY_PR>(c);
    auto& u = out->choice;
    switch (c) {
        case 1: set_xy(u.node_XY1, in->node_xy1); break;
        case 2: set_xy(u.node_XY2, in->node_xy2); break;
        case 3: set_xy(u.node_XY3, in->node_xy3); break;
        case 4: set_xy(u.node_XY4, in->node_xy4); break;
        case 5: set_xy(u.node_XY5, in->node_xy5); break;
        case 6: set_xy(u.node_XY6, in->node_xy6); break;
        // The guard above lets through 1 to 7 only, so default means 7 here.
        default: set_ll(u.node_LatLon, in->node_lat_lon); break;
    }
    return 0;
}

// Clears the item and copies the one member that present names. The other members stay 0, so a
// reader has to look at choice before using a value.
void node_offset_xy_decode(node_offset_pointXY_item* out, const NodeOffsetPointXY_t* in) {
    *out = {};
    const auto& u = in->choice;
    switch (in->present) {
        case NodeOffsetPointXY_PR_node_XY1: out->node_xy1 = get_xy(u.node_XY1); break;
        case NodeOffsetPointXY_PR_node_XY2: out->node_xy2 = get_xy(u.node_XY2); break;
        case NodeOffsetPointXY_PR_node_XY3: out->node_xy3 = get_xy(u.node_XY3); break;
        case NodeOffsetPointXY_PR_node_XY4: out->node_xy4 = get_xy(u.node_XY4); break;
        case NodeOffsetPointXY_PR_node_XY5: out->node_xy5 = get_xy(u.node_XY5); break;
        case NodeOffsetPointXY_PR_node_XY6: out->node_xy6 = get_xy(u.node_XY6); break;
        case NodeOffsetPointXY_PR_node_LatLon: out->node_lat_lon = get_ll<node_lat_lon_item>(u.node_LatLon); break;
        // A regional offset is recorded by its choice alone; its content is not copied.
        case NodeOffsetPointXY_PR_regional: break;
        // Returning here skips the assignment of choice, so an empty or unknown offset is seen as
        // choice 0.
        default: return;
    }
    out->choice = static_cast<uint8_t>(in->present);
}

}  // namespace j2735

namespace {

// Follows the same plan as the XY offset, with row c - 1 of kLLRules as the limits, but a regional
// offset is encoded instead of refused. A choice outside the known ones returns 0 without touching
// out.
int ll_offset_encode(NodeOffsetPointLL_t* out, const node_offset_pointLL_item* in) {
    unsigned c = in->choice;
    if (c == NODE_OFFSET_POINTLL_REGIONAL) {
        out->present = NodeOffsetPointLL_PR_regional;
        // The regional encoder is given a local copy because in is const and its address could not
        // be passed as a non-const item.
        auto ext = in->regional;
        return j2735r63_regional_extension_encode(&out->choice.regional, &ext);
    }
    if (c < NODE_OFFSET_POINTLL_LL1 || c > NODE_OFFSET_POINTLL_LATLON) return 0;
    // All sizes are first brought into one wide pair, so the range check is written once. For
    // choice 2 with lon = 9000 the row allows -8192 to 8191, and the encode fails before out is
    // changed.
    node_lat_lon_item v{};
    switch (c) {
        // The two smallest sizes use another item type than the rest and have to be copied member
        // by member.
        case 1: v = {in->node_ll1.lon, in->node_ll1.lat}; break;
        case 2: v = {in->node_ll2.lon, in->node_ll2.lat}; break;
        case 3: v = in->node_ll3; break;
        case 4: v = in->node_ll4; break;
        case 5: v = in->node_ll5; break;
        case 6: v = in->node_ll6; break;
        default: v = in->node_lat_lon; break;
    }
    int rc = check_pair(kLLRules[c - 1], v.lon, v.lat);
    if (rc) return rc;
    out->present = static_cast<NodeOffsetPointLL_PR>(c);
    auto& u = out->choice;
    // A second switch is needed because each size is a different generated type in the union; v
    // has passed the check for its size by now.
    switch (c) {
        case 1: set_ll(u.node_LL1, v); break;
        case 2: set_ll(u.node_LL2, v); break;
        case 3: set_ll(u.node_LL3, v); break;
        case 4: set_ll(u.node_LL4, v); break;
        case 5: set_ll(u.node_LL5, v); break;
        case 6: set_ll(u.node_LL6, v); break;
        default: set_ll(u.node_LatLon, v); break;
    }
    return 0;
}

// The counterpart of ll_offset_encode: clears the item, then widens or narrows the pair into the
// member for its size. As in the XY decoder, an unknown present value returns early and leaves
// choice at 0.
void ll_offset_decode(node_offset_pointLL_item* out, const NodeOffsetPointLL_t* in) {
    *out = {};
    const auto& u = in->choice;
    switch (in->present) {
        case NodeOffsetPointLL_PR_node_LL1: out->node_ll1 = get_ll<node_ll16_item>(u.node_LL1); break;
        case NodeOffsetPointLL_PR_node_LL2: out->node_ll2 = get_ll<node_ll16_item>(u.node_LL2); break;
        case NodeOffsetPointLL_PR_node_LL3: out->node_ll3 = get_ll<node_lat_lon_item>(u.node_LL3); break;
        case NodeOffsetPointLL_PR_node_LL4: out->node_ll4 = get_ll<node_lat_lon_item>(u.node_LL4); break;
        case NodeOffsetPointLL_PR_node_LL5: out->node_ll5 = get_ll<node_lat_lon_item>(u.node_LL5); break;
        case NodeOffsetPointLL_PR_node_LL6: out->node_ll6 = get_ll<node_lat_lon_item>(u.node_LL6); break;
        case NodeOffsetPointLL_PR_node_LatLon: out->node_lat_lon = get_ll<node_lat_lon_item>(u.node_LatLon); break;
        case NodeOffsetPointLL_PR_regional:
            // The cast drops const only because the regional decoder takes a non-const pointer.
            j2735r63_regional_extension_decode(&out->regional, const_cast<RegionalExtension_t*>(&u.regional));
            break;
        default: return;
    }
    out->choice = static_cast<uint8_t>(in->present);
}

// The append lines that differ between the XY and the LL attribute sets.
struct set_names {
    const char* node_attribute_fail;
    const char* segment_attribute_fail;
};
constexpr set_names kXYNames{"ASN_SEQUENCE_ADD: NodeAttributeXY Fail", "ASN_SEQUENCE_ADD: SegmentAttributeXY Fail"};
constexpr set_names kLLNames{"ASN_SEQUENCE_ADD: NodeAttributeLL Fail", "ASN_SEQUENCE_ADD: SegmentAttributeLL Fail"};

// Encodes the attributes that the XY and LL sets have in common, each under its mask, and stops at
// the first error. What was attached before the error stays in out. Regional attributes are not
// handled here; j2735r63_node_ll_encode adds them after this returns. The names differ only in the
// append errors.
template <typename AsnSet, typename Set>
int attributes_encode(AsnSet* out, const Set& in, const set_names& names) {
    using j2735::list_lines;
    int rc = 0;
    // The three numbers are the fewest and the most entries and the highest value: 1 to 8 entries,
    // each 0 to 11.
    if (in.mask_local_node &&
        (rc = j2735::encode_values_into(out->localNode, in.local_node, in.local_node_num, 1, 8, 11,
                                        "Error: local_node is 0~11, but your input is %d\n",
                                        list_lines{"Error: local_node SEQUENCE OF input is error", nullptr,
                                                   names.node_attribute_fail})))
        return rc;
    // The disabled and enabled lists both hold segment attributes, so they share the highest value
    // 37 and the same append line. A change to one belongs in the other too.
    if (in.mask_disabled &&
        (rc = j2735::encode_values_into(out->disabled, in.disabled, in.disabled_num, 1, 8, 37,
                                        "Error: disabled is 0~37, but your input is %d\n",
                                        list_lines{"Error: disabled SEQUENCE OF input is error", nullptr,
                                                   names.segment_attribute_fail})))
        return rc;
    if (in.mask_enabled &&
        (rc = j2735::encode_values_into(out->enabled, in.enabled, in.enabled_num, 1, 8, 37,
                                        "Error: enabled is 0~37, but your input is %d\n",
                                        list_lines{"Error: enabled SEQUENCE OF input is error", nullptr,
                                                   names.segment_attribute_fail})))
        return rc;
    if (in.mask_data &&
        (rc = j2735::encode_list_into<LaneDataAttribute_t>(
             &asn_DEF_LaneDataAttribute, out->data, in.data, in.data_num, 1, 8, j2735r63_lane_data_attribute_encode,
             {"Error: data SEQUENCE OF input is error", "Error: lane_data_attribute_encode error",
              "ASN_SEQUENCE_ADD: LaneDataAttribute Fail"})))
        return rc;
    // The range is tested before set_optional, so a width of 512 returns an error and leaves
    // dWidth absent. The elevation below follows the same order and limits.
    if (in.mask_d_width && (rc = j2735::value_range(in.d_width, -512, 511, "d_width"))) return rc;
    if (in.mask_d_width && !j2735::set_optional(out->dWidth, in.d_width)) return j2735::memory_fail(nullptr);
    if (in.mask_d_elevation && (rc = j2735::value_range(in.d_elevation, -512, 511, "d_elevation"))) return rc;
    if (in.mask_d_elevation && !j2735::set_optional(out->dElevation, in.d_elevation)) return j2735::memory_fail(nullptr);
    return 0;
}

// Needs a cleared set, as both node decoders provide. After the first failing list the later ones
// are skipped; their pointers are still null, so their masks become 0. The width and elevation are
// copied regardless of rc.
template <typename Set, typename AsnSet>
int attributes_decode(Set& out, const AsnSet* in) {
    int rc = j2735::decode_values(out.local_node, out.local_node_num, in->localNode);
    out.mask_local_node = out.local_node != nullptr;
    if (rc == 0) rc = j2735::decode_values(out.disabled, out.disabled_num, in->disabled);
    out.mask_disabled = out.disabled != nullptr;
    if (rc == 0) rc = j2735::decode_values(out.enabled, out.enabled_num, in->enabled);
    out.mask_enabled = out.enabled != nullptr;
    if (rc == 0) rc = j2735::decode_list(out.data, out.data_num, in->data, j2735r63_lane_data_attribute_decode);
    out.mask_data = out.data != nullptr;
    if (in->dWidth) out.mask_d_width = 1, out.d_width = static_cast<int32_t>(*in->dWidth);
    if (in->dElevation) out.mask_d_elevation = 1, out.d_elevation = static_cast<int32_t>(*in->dElevation);
    // Regional attributes are outside this common part. The LL decoder sets the mask again after
    // this call if it finds entries, so it must not do so before.
    out.mask_regional = 0;
    return rc;
}

// The decoder clears the item and fills at most one of these two arrays, depending on the choice,
// so the other pointer is null.
void lane_data_attribute_free(lane_data_attribute_item* item) {
    tx_freemem(item->speed_limits);
    tx_freemem(item->regional);
}

// Frees the lists of one attribute set. The data entries go before the data array, because they
// point to speed limit or regional arrays of their own. For a decoded node without attributes the
// pointers are null and the loop does not run.
template <typename Set>
void attributes_free(Set& set) {
    tx_freemem(set.local_node);
    tx_freemem(set.disabled);
    tx_freemem(set.enabled);
    for (unsigned i = 0; set.data && i < set.data_num; ++i) lane_data_attribute_free(&set.data[i]);
    tx_freemem(set.data);
}

}  // namespace

// Both values are checked before either is written, so an error leaves out unchanged. Types 0 to
// 12 and speeds 0 to 8191 pass; a speed of 8192 is refused with its own line.
int j2735r63_regulatory_speed_limit_encode(RegulatorySpeedLimit_t* out, regulatory_speed_limit_item* in) {
    if (in == nullptr || out == nullptr) {
        line("Error: RegulatorySpeedLimit encode input is NULL...");
        return -FAIL;
    }
    int rc = j2735::element_range(in->type, 0, 12, "(1)type");
    if (rc) return rc;
    if (in->speed > 8191) {
        line("Error: RegulatorySpeedLimit ELEMENT_OUT_OF_RANGE. (2)speed: your input is out of range %d (0~8191)\n",
             static_cast<int>(in->speed));
        return -ELEMENT_OUT_OF_RANGE;
    }
    out->type = in->type;
    out->speed = in->speed;
    return 0;
}

int j2735r63_regulatory_speed_limit_decode(regulatory_speed_limit_item* out, RegulatorySpeedLimit_t* in) {
    if (in == nullptr || out == nullptr) {
        line("Error: RegulatorySpeedLimit decode input is NULL...");
        return -FAIL;
    }
    out->type = static_cast<uint8_t>(in->type);
    out->speed = static_cast<uint32_t>(in->speed);
    return 0;
}

// Works in two ways. A single number is checked, stored in the union and leaves the switch, so
// present is set once at the end. The two lists set present themselves and return the result of
// the list code. A choice outside the known ones returns 0 with out untouched.
int j2735r63_lane_data_attribute_encode(LaneDataAttribute_t* out, lane_data_attribute_item* in) {
    if (in == nullptr || out == nullptr) {
        line("Error: LaneDataAttribute encode input is NULL...");
        return -FAIL;
    }
    auto& u = out->choice;
    int rc = 0;
    switch (in->lane_data_attribute_choice) {
        case LANE_DATA_ATTRIBUTE_PATHENDPOINTANGLE:
            if ((rc = j2735::element_range(in->path_end_point_angle, -150, 150, "path_end_point_angle"))) return rc;
            u.pathEndPointAngle = in->path_end_point_angle;
            break;
        case LANE_DATA_ATTRIBUTE_LANECROWNPOINTCENTER:
            if ((rc = j2735::element_range(in->lane_crown_point_center, -128, 127, "lane_crown_point_center"))) return rc;
            u.laneCrownPointCenter = in->lane_crown_point_center;
            break;
        case LANE_DATA_ATTRIBUTE_LANECROWNPOINTLEFT:
            if ((rc = j2735::element_range(in->lane_crown_point_left, -128, 127, "lane_crown_point_left"))) return rc;
            u.laneCrownPointLeft = in->lane_crown_point_left;
            break;
        case LANE_DATA_ATTRIBUTE_LANECROWNPOINTRIGHT:
            if ((rc = j2735::element_range(in->lane_crown_point_right, -128, 127, "lane_crown_point_right"))) return rc;
            u.laneCrownPointRight = in->lane_crown_point_right;
            break;
        case LANE_DATA_ATTRIBUTE_LANEANGLE:
            if ((rc = j2735::element_range(in->lane_angle, -180, 180, "lane_angle"))) return rc;
            u.laneAngle = in->lane_angle;
            break;
        // Accepts 1 to 9 limits, each passed to j2735r63_regulatory_speed_limit_encode, whose
        // range errors come back through this return.
        case LANE_DATA_ATTRIBUTE_SPEEDLIMITS:
            out->present = LaneDataAttribute_PR_speedLimits;
            return j2735::encode_list<RegulatorySpeedLimit_t>(
                &asn_DEF_RegulatorySpeedLimit, u.speedLimits.list, in->speed_limits, in->speed_limits_num, 1, 9,
                j2735r63_regulatory_speed_limit_encode,
                {"Error: speedLimits SEQUENCE OF input is error", "Error: RegulatorySpeedLimit_encode error",
                 "ASN_SEQUENCE_ADD: speedLimits Fail"});
        case LANE_DATA_ATTRIBUTE_REGIONAL:
            out->present = LaneDataAttribute_PR_regional;
            // The count has to be checked first, because the loop below reads regional_num entries
            // from the array.
            if ((rc = j2735::check_count(in->regional, in->regional_num, 1, 4, "Error: regional SEQUENCE OF input is error")))
                return rc;
            // Looks at all entries before the first is appended, so one wrong region_id rejects
            // the list while it is still empty.
            for (unsigned i = 0; i < in->regional_num; ++i) {
                if (in->regional[i].region_id == ADD_GRP_B) continue;
                line("Error: lane_data_attribute->region_id should be 2, but your input is %d\n", in->regional[i].region_id);
                return -FAIL;
            }
            // Each entry: regionId 2 with an empty value.
            return j2735::append_encoded<RegionalExtension_t>(
                &asn_DEF_RegionalExtension, u.regional.list, in->regional, in->regional_num,
                [](RegionalExtension_t* ext, reg_lane_data_attribute_item*) {
                    // The constant can be used instead of the item's region_id because the loop
                    // above has already made sure they are equal.
                    ext->regionId = ADD_GRP_B;
                    return 0;
                },
                {"", nullptr, "ASN_SEQUENCE_ADD: RegionalExtension Fail"});
        default:
            return 0;
    }
    // Reached only by the five single numbers, and relies on their choice numbers being equal to
    // the generated present values.
    out->present = static_cast<LaneDataAttribute_PR>(in->lane_data_attribute_choice);
    return 0;
}

// Mirrors the encoder: single numbers break out to the shared assignment of the choice, while the
// lists set the choice first and return directly. An unknown present value leaves the cleared item
// with choice 0.
int j2735r63_lane_data_attribute_decode(lane_data_attribute_item* out, LaneDataAttribute_t* in) {
    if (in == nullptr || out == nullptr) {
        line("Error: LaneDataAttribute decode input is NULL...");
        return -FAIL;
    }
    *out = {};
    const auto& u = in->choice;
    switch (in->present) {
        case LaneDataAttribute_PR_pathEndPointAngle: out->path_end_point_angle = static_cast<int32_t>(u.pathEndPointAngle); break;
        case LaneDataAttribute_PR_laneCrownPointCenter: out->lane_crown_point_center = static_cast<int32_t>(u.laneCrownPointCenter); break;
        case LaneDataAttribute_PR_laneCrownPointLeft: out->lane_crown_point_left = static_cast<int32_t>(u.laneCrownPointLeft); break;
        case LaneDataAttribute_PR_laneCrownPointRight: out->lane_crown_point_right = static_cast<int32_t>(u.laneCrownPointRight); break;
        case LaneDataAttribute_PR_laneAngle: out->lane_angle = static_cast<int32_t>(u.laneAngle); break;
        case LaneDataAttribute_PR_speedLimits: {
            out->lane_data_attribute_choice = LANE_DATA_ATTRIBUTE_SPEEDLIMITS;
            // The array stored in speed_limits belongs to the item and is freed by
            // lane_data_attribute_free.
            return j2735::decode_list(out->speed_limits, out->speed_limits_num, &u.speedLimits,
                                      j2735r63_regulatory_speed_limit_decode);
        }
        case LaneDataAttribute_PR_regional: {
            out->lane_data_attribute_choice = LANE_DATA_ATTRIBUTE_REGIONAL;
            return j2735::decode_list(out->regional, out->regional_num, &u.regional,
                                      [](reg_lane_data_attribute_item* r, const RegionalExtension_t* ext) {
                                          // Only the region id is kept; nothing else of the
                                          // extension is copied.
                                          r->region_id = static_cast<uint8_t>(ext->regionId);
                                          return 0;
                                      });
        }
        default: return 0;
    }
    out->lane_data_attribute_choice = static_cast<uint8_t>(in->present);
    return 0;
}

// Encodes the offset first and the attributes after it. The attribute set is allocated only when
// the mask asks for it, so a plain node carries a null pointer, which the decoder reads as no
// attributes.
int j2735r63_node_xy_encode(NodeXY_t* out, nodeXY_item* in) {
    if (in == nullptr || out == nullptr) {
        line("Error: NodeXY encode input is NULL...");
        return -FAIL;
    }
    int rc = j2735::node_offset_xy_encode(&out->delta, &in->delta);
    if (rc || !in->mask_attributes) return rc;
    if (!j2735::alloc_into(out->attributes)) return j2735::memory_fail(nullptr);
    return attributes_encode(out->attributes, in->attributes, kXYNames);
}

// Clears the node before anything else, which gives attributes_decode the null pointers and zero
// masks it depends on. A node without attributes ends with mask_attributes 0.
int j2735r63_node_xy_decode(nodeXY_item* out, NodeXY_t* in) {
    if (in == nullptr || out == nullptr) {
        line("Error: NodeXY decode input is NULL...");
        return -FAIL;
    }
    *out = {};
    j2735::node_offset_xy_decode(&out->delta, &in->delta);
    if (in->attributes == nullptr) return 0;
    out->mask_attributes = 1;
    return attributes_decode(out->attributes, in->attributes);
}

// Does what the XY encoder does and then adds the regional attributes, which attributes_encode
// leaves out. They need both masks: with mask_attributes 0 the function returns before it looks at
// mask_regional.
int j2735r63_node_ll_encode(NodeLL_t* out, nodeLL_item* in) {
    if (in == nullptr || out == nullptr) {
        line("Error: NodeLL encode input is NULL...");
        return -FAIL;
    }
    int rc = ll_offset_encode(&out->delta, &in->delta);
    if (rc || !in->mask_attributes) return rc;
    if (!j2735::alloc_into(out->attributes)) return j2735::memory_fail(nullptr);
    if ((rc = attributes_encode(out->attributes, in->attributes, kLLNames))) return rc;
    if (!in->attributes.mask_regional) return 0;
    unsigned count = in->attributes.regional_num;
    // Checked before the allocation, so a count outside 1 to 4 does not leave an empty regional
    // list attached to the attributes.
    if ((rc = j2735::check_count(in->attributes.regional, count, 1, 4, "Error: regional SEQUENCE OF input is error")))
        return rc;
    if (!j2735::alloc_into(out->attributes->regional)) return j2735::memory_fail(nullptr);
    return j2735::append_encoded<RegionalExtension_t>(
        &asn_DEF_RegionalExtension, out->attributes->regional->list, in->attributes.regional, count,
        j2735r63_regional_extension_encode,
        {"", "Error: regional_extension_encode error", "ASN_SEQUENCE_ADD: RegionalExtension Fail"});
}

// Runs attributes_decode before the regional part, since that call resets mask_regional. An error
// in the common attributes returns with the regional ones not read.
int j2735r63_node_ll_decode(nodeLL_item* out, NodeLL_t* in) {
    if (in == nullptr || out == nullptr) {
        line("Error: NodeLL decode input is NULL...");
        return -FAIL;
    }
    *out = {};
    ll_offset_decode(&out->delta, &in->delta);
    if (in->attributes == nullptr) return 0;
    out->mask_attributes = 1;
    auto& set = out->attributes;
    int rc = attributes_decode(set, in->attributes);
    if (rc || in->attributes->regional == nullptr) return rc;
    const auto& list = in->attributes->regional->list;
    // At most four entries are taken; with 5 in the list the fifth is dropped without an error,
    // and regional_num becomes 4 to match.
    for (int i = 0; i < list.count && i < 4; ++i) j2735r63_regional_extension_decode(&set.regional[i], list.array[i]);
    set.regional_num = static_cast<uint8_t>(list.count < 4 ? list.count : 4);
    // An empty regional list counts as absent, so the mask is 1 only when there is an entry to
    // read.
    set.mask_regional = set.regional_num > 0;
    return 0;
}

namespace {

// Handles one axis of a computed lane. Both axes are compared with the X constants, so the Y
// choices must use the same numbers. The flag y only selects the error text. With neither choice
// it returns 0 and leaves the axis in out as it was.
template <typename Out, typename In>
int offset_axis_encode(Out& out, const In& in, uint8_t choice, const j2735::node_list_lines& lines, bool y) {
    if (choice == OFFSET_XAXIS_SMALL) {
        // An offset of -2048 is refused here although it would be valid as a large one: the
        // caller's choice is taken as given and not switched.
        if (in.small < -2047 || in.small > 2047) {
            line(y ? lines.small_y_format : lines.small_format, in.small);
            return -ELEMENT_OUT_OF_RANGE;
        }
        // The two axes have different generated enums, so the number is cast to whichever type
        // present has: 1 for small, 2 for large.
        out.present = static_cast<decltype(out.present)>(1);
        out.choice.small = in.small;
    } else if (choice == OFFSET_XAXIS_LARGE) {
        if (in.large < -32767 || in.large > 32767) {
            line(y ? lines.large_y_format : lines.large_format, in.large);
            return -ELEMENT_OUT_OF_RANGE;
        }
        out.present = static_cast<decltype(out.present)>(2);
        out.choice.large = in.large;
    }
    return 0;
}

// Copies the value and returns the choice for the caller to store, since the choice member has a
// different name for each axis. Anything but 1 or 2 gives 0 and leaves both values alone.
template <typename Out, typename In>
uint8_t offset_axis_decode(Out& out, const In& in) {
    if (in.present == 1) out.small = static_cast<int32_t>(in.choice.small);
    if (in.present == 2) out.large = static_cast<int32_t>(in.choice.large);
    return in.present == 1 || in.present == 2 ? static_cast<uint8_t>(in.present) : 0;
}

// Tests the range before allocating, so a refused value leaves slot as it was. The format must
// hold one %d, which is why the value is cast to int.
int optional_checked(long*& slot, long value, long min, long max, const char* format) {
    if (value < min || value > max) {
        line(format, static_cast<int>(value));
        return -ELEMENT_OUT_OF_RANGE;
    }
    return j2735::set_optional(slot, value) ? 0 : j2735::memory_fail(nullptr);
}

// Each step runs only while rc is 0, so the first error is the one returned and the one reported.
// An optional value outside its range counts only if its mask is set: rotate_xy = 28801 fails with
// the mask and is ignored without it.
int computed_encode(ComputedLane_t* out, const computed_lane_item& in, const j2735::node_list_lines& lines) {
    out->referenceLaneId = in.reference_lane_id;
    int rc = offset_axis_encode(out->offsetXaxis, in.offset_xaxis_item, in.offset_xaxis_item.offset_xaxis_choice, lines, false);
    if (rc == 0)
        rc = offset_axis_encode(out->offsetYaxis, in.offset_yaxis_item, in.offset_yaxis_item.offset_yaxis_choice, lines, true);
    if (rc == 0 && in.mask_rotate_xy) rc = optional_checked(out->rotateXY, in.rotate_xy, 0, 28800, lines.rotate_format);
    if (rc == 0 && in.mask_scale_xaxis) rc = optional_checked(out->scaleXaxis, in.scale_xaxis, -2048, 2047, lines.scale_x_format);
    if (rc == 0 && in.mask_scale_yaxis) rc = optional_checked(out->scaleYaxis, in.scale_yaxis, -2048, 2047, lines.scale_y_format);
    return rc;
}

}  // namespace

namespace j2735 {

// Encodes either a list of nodes or a computed lane. A choice that is neither returns 0 without
// setting present. The lines passed in supply the error text for both forms.
int node_list_xy_encode(NodeListXY_t* out, node_listXY_item* in, const node_list_lines& lines) {
    if (in->node_list_choice == NODE_LISTXY_NODES) {
        // A list needs at least 2 and at most 63 nodes. The check comes before present is set, so
        // a single node is refused with out untouched.
        int rc = check_count(in->nodes, in->nodes_num, 2, 63, lines.bad_count);
        if (rc) return rc;
        out->present = NodeListXY_PR_nodes;
        return append_encoded<NodeXY_t>(&asn_DEF_NodeXY, out->choice.nodes.list, in->nodes, in->nodes_num,
                                        j2735r63_node_xy_encode, {lines.bad_count, lines.node_error, lines.append_fail});
    }
    if (in->node_list_choice == NODE_LISTXY_COMPUTED) {
        out->present = NodeListXY_PR_computed;
        return computed_encode(&out->choice.computed, in->computed, lines);
    }
    return 0;
}

// Clears the item and fills the form that present names. The node array belongs to the item and
// goes back through node_list_xy_free; the computed form allocates nothing.
int node_list_xy_decode(node_listXY_item* out, NodeListXY_t* in) {
    *out = {};
    if (in->present == NodeListXY_PR_nodes) {
        out->node_list_choice = NODE_LISTXY_NODES;
        return decode_list(out->nodes, out->nodes_num, &in->choice.nodes, j2735r63_node_xy_decode);
    }
    if (in->present != NodeListXY_PR_computed) return 0;
    out->node_list_choice = NODE_LISTXY_COMPUTED;
    const ComputedLane_t& c = in->choice.computed;
    computed_lane_item& r = out->computed;
    r.reference_lane_id = static_cast<uint8_t>(c.referenceLaneId);
    // The return value is the axis choice, so the value and its choice are stored in one
    // statement. An unset axis ends with choice 0.
    r.offset_xaxis_item.offset_xaxis_choice = offset_axis_decode(r.offset_xaxis_item, c.offsetXaxis);
    r.offset_yaxis_item.offset_yaxis_choice = offset_axis_decode(r.offset_yaxis_item, c.offsetYaxis);
    // Each optional value sets its mask together with its number; where the pointer is null, both
    // keep the 0 from the clearing above.
    if (c.rotateXY) r.mask_rotate_xy = 1, r.rotate_xy = static_cast<uint32_t>(*c.rotateXY);
    if (c.scaleXaxis) r.mask_scale_xaxis = 1, r.scale_xaxis = static_cast<int32_t>(*c.scaleXaxis);
    if (c.scaleYaxis) r.mask_scale_yaxis = 1, r.scale_yaxis = static_cast<int32_t>(*c.scaleYaxis);
    return 0;
}

// Frees the lists inside each node's attributes before the node array that points to them. It does
// not look at mask_attributes, so nodes without attributes must have null pointers, as the decoder
// leaves them.
void node_list_xy_free(node_listXY_item* item) {
    for (unsigned i = 0; item->nodes && i < item->nodes_num; ++i) attributes_free(item->nodes[i].attributes);
    tx_freemem(item->nodes);
    // Clearing the pointer means a second call finds no nodes to walk, even though nodes_num keeps
    // its old value.
    item->nodes = nullptr;
}

// Only the nodes form is handled here; any other choice returns 0 and leaves out untouched. The
// limits of 2 to 63 nodes and the check before present is set are the same as for XY.
int node_list_ll_encode(NodeListLL_t* out, node_listLL_item* in, const node_list_lines& lines) {
    if (in->node_list_choice != NODE_LISTLL_NODES) return 0;
    int rc = check_count(in->nodes, in->nodes_num, 2, 63, lines.bad_count);
    if (rc) return rc;
    out->present = NodeListLL_PR_nodes;
    return append_encoded<NodeLL_t>(&asn_DEF_NodeLL, out->choice.nodes.list, in->nodes, in->nodes_num,
                                    j2735r63_node_ll_encode, {lines.bad_count, lines.node_error, lines.append_fail});
}

// A list without nodes gives a cleared item and 0, so callers tell it apart by node_list_choice.
// The decoded array must later go to node_list_ll_free.
int node_list_ll_decode(node_listLL_item* out, NodeListLL_t* in) {
    *out = {};
    if (in->present != NodeListLL_PR_nodes) return 0;
    out->node_list_choice = NODE_LISTLL_NODES;
    return decode_list(out->nodes, out->nodes_num, &in->choice.nodes, j2735r63_node_ll_decode);
}

// Regional attributes need no step of their own, as j2735r63_node_ll_decode allocates no array for
// them. The order and the cleared pointer matter for the same reasons as in node_list_xy_free.
void node_list_ll_free(node_listLL_item* item) {
    for (unsigned i = 0; item->nodes && i < item->nodes_num; ++i) attributes_free(item->nodes[i].attributes);
    tx_freemem(item->nodes);
    item->nodes = nullptr;
}

}  // namespace j2735
