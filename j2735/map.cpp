// The MAP message: its own fields, data parameters and restriction classes; intersections and
// road segments by their frame converters, the extension by its group C converter.
#include "j2735/map.h"

#include <DataParameters.h>
#include <IntersectionGeometry.h>
#include <IntersectionGeometryList.h>
#include <MapData.h>
#include <RegionalExtension.h>
#include <RestrictionClassAssignment.h>
#include <RestrictionClassList.h>
#include <RestrictionUserType.h>
#include <RoadSegment.h>
#include <RoadSegmentList.h>

#include "j2735/j2735_dump.h"
#include "j2735/j2735_ranges.h"
#include "j2735/list_codec.h"

using j2735::line;

namespace {

// The UPER encoding of a MAP, and a received value, must fit 512 bytes.
const j2735::message_form kMapForm{18, &asn_DEF_MapData, "MAP", "map", 512, false, true};
constexpr const char* kTag = "MAP";


// Measures the text before allocating, so only a length of 1 to 255 gets a string at slot and n
// bytes copied into it. An empty text is an error here, not an absent field; the caller has to
// test the mask first.
int put_text(IA5String_t*& slot, const char* text, const char* label) {
    // The scan limit equals the size of the char arrays in data_parameters_item, where a usable
    // text and its terminator take at most 256 bytes.
    size_t n = j2735::text_length(text, 256);
    if (n < 1 || n > 255) {
        line("Error: ELEMENT_OUT_OF_RANGE. %s: your input lenth is out of range %d (1~255)\n", label, static_cast<int>(n));
        return -ELEMENT_OUT_OF_RANGE;
    }
    if (!j2735::alloc_into(slot) || !j2735::put_octets(*slot, text, n)) return j2735::memory_fail(nullptr);
    return 0;
}

// Attaches a DataParameters to the MAP and fills it from four arrays that run in parallel: index i
// must mean the same field in present, texts, slots and kLabels. The first bad text stops the
// loop, and texts stored before it stay attached to out.
int data_parameters_encode(DataParameters_t*& out, const data_parameters_item& in) {
    if (!j2735::alloc_into(out)) return j2735::memory_fail(kTag);
    const bool present[4] = {in.mask_process_method != 0, in.mask_process_agency != 0, in.mask_last_checked_date != 0,
                             in.mask_geoid_used != 0};
    const char* texts[4] = {in.process_method, in.process_agency, in.last_checked_date, in.geoid_used};
    IA5String_t** slots[4] = {&out->processMethod, &out->processAgency, &out->lastCheckedDate, &out->geoidUsed};
    constexpr const char* kLabels[4] = {"(7-1) process_method", "(7-2) process_agency", "(7-3) last_checked_date",
                                        "(7-4) geoid_used"};
    for (int i = 0; i < 4; ++i) {
        // A field whose mask is 0 is skipped whatever its array holds, so a leftover text is
        // neither checked nor sent. With mask_geoid_used set and geoid_used empty, put_text
        // refuses the length 0 and fill returns that error.
        int rc = present[i] ? put_text(*slots[i], texts[i], kLabels[i]) : 0;
        if (rc) return rc;
    }
    return 0;
}

// Takes the whole record because it also sets mask_data_parameters. The mask of a text comes from
// its pointer, so a text that is present but empty still has mask 1.
void data_parameters_decode(map_standard_item& out, const DataParameters_t& in) {
    data_parameters_item& d = out.data_parameters;
    out.mask_data_parameters = 1;
    d.mask_process_method = in.processMethod != nullptr;
    d.mask_process_agency = in.processAgency != nullptr;
    d.mask_last_checked_date = in.lastCheckedDate != nullptr;
    d.mask_geoid_used = in.geoidUsed != nullptr;
    j2735::get_name(d.process_method, sizeof(d.process_method), in.processMethod);
    j2735::get_name(d.process_agency, sizeof(d.process_agency), in.processAgency);
    j2735::get_name(d.last_checked_date, sizeof(d.last_checked_date), in.lastCheckedDate);
    j2735::get_name(d.geoid_used, sizeof(d.geoid_used), in.geoidUsed);
}

// Copies the record into the ASN.1 structure and returns at the first error, with whatever was
// attached so far left in out. Optional fields are written only under their mask. The assignments
// inside the conditions keep the failing code in rc for the return.
int fill(MapData_t* out, map_standard_item* in) {
    using namespace j2735::ranges;
    int rc = 0;
    if (in->mask_time_stamp && (rc = j2735::put_checked(out->timeStamp, in->time_stamp, 0, kMinuteOfTheYearMax, kTag, "time_stamp")))
        return rc;
    // The revision has no mask bit: it goes into every MAP, so it is checked even when the caller
    // never set it.
    if ((rc = j2735::check_range(in->msg_issue_revision, 0, kMsgCountMax, kTag, "msg_issue_revision"))) return rc;
    out->msgIssueRevision = in->msg_issue_revision;
    if (in->mask_layer_type && (rc = j2735::put_checked(out->layerType, in->layer_type, 0, 7, kTag, "layer_type"))) return rc;
    if (in->mask_layer_id && (rc = j2735::put_checked(out->layerID, in->layer_id, 0, 100, kTag, "layer_id"))) return rc;
    if (in->mask_intersections) {
        // The list object must exist before encode_list can append to its list member. The
        // restriction and regional lists further down pass their pointer slot to encode_list_into
        // instead.
        if (!j2735::alloc_into(out->intersections)) return j2735::memory_fail(kTag);
        if ((rc = j2735::encode_list<IntersectionGeometry_t>(
                 &asn_DEF_IntersectionGeometry, out->intersections->list, in->intersections, in->intersections_num, 1, 32,
                 j2735r63_intersection_geometry_encode,
                 {"[MAP] Error: intersections SEQUENCE OF input is error", "Error: intersection_geometry_encode error",
                  "ASN_SEQUENCE_ADD: IntersectionGeometry Fail", kTag})))
            return rc;
    }
    if (in->mask_road_segments) {
        if (!j2735::alloc_into(out->roadSegments)) return j2735::memory_fail(kTag);
        if ((rc = j2735::encode_list<RoadSegment_t>(
                 &asn_DEF_RoadSegment, out->roadSegments->list, in->road_segments, in->road_segments_num, 1, 32,
                 j2735r63_road_segment_encode,
                 {"[MAP] Error: road_segments SEQUENCE OF input is error", "Error: road_segment_encode error",
                  "ASN_SEQUENCE_ADD: RoadSegment Fail", kTag})))
            return rc;
    }
    if (in->mask_data_parameters && (rc = data_parameters_encode(out->dataParameters, in->data_parameters))) return rc;
    // The limits are 1 to 254 assignments; to send none, clear the mask rather than set the count
    // to 0.
    if (in->mask_restriction_list &&
        (rc = j2735::encode_list_into<RestrictionClassAssignment_t>(
             &asn_DEF_RestrictionClassAssignment, out->restrictionList, in->restriction_list, in->restriction_list_num, 1,
             254, j2735r63_restriction_class_assignment_encode,
             {"[MAP] Error: restriction_list SEQUENCE OF input is error", "Error: restriction_class_assignment_encode error",
              "ASN_SEQUENCE_ADD: restrictionList Fail", kTag})))
        return rc;
    if (in->mask_regional &&
        (rc = j2735::encode_list_into<RegionalExtension_t>(
             &asn_DEF_RegionalExtension, out->regional, in->regional, in->regional_num, 1, 4, j2735r63_reg_map_data_encode,
             {"[MAP] Error: regional SEQUENCE OF input is error", "Error: regional_extension_encode error",
              "ASN_SEQUENCE_ADD: RegionalExtension Fail", kTag})))
        return rc;
    return 0;
}

// Expects a cleared record, because an absent optional field leaves its mask and value as they
// were. A failure is carried in rc instead of returned at once: later lists are skipped, but their
// masks are still brought in line with their pointers.
int read(map_standard_item* out, MapData_t* in) {
    if (in->timeStamp) out->mask_time_stamp = 1, out->time_stamp = static_cast<uint32_t>(*in->timeStamp);
    out->msg_issue_revision = static_cast<uint8_t>(in->msgIssueRevision);
    if (in->layerType) out->mask_layer_type = 1, out->layer_type = static_cast<uint8_t>(*in->layerType);
    if (in->layerID) out->mask_layer_id = 1, out->layer_id = static_cast<uint8_t>(*in->layerID);
    int rc = j2735::decode_list(out->intersections, out->intersections_num, in->intersections,
                                j2735r63_intersection_geometry_decode, kTag);
    // The mask follows the pointer and not rc, so an array that decode_list leaves behind is
    // marked even when it reported an error.
    out->mask_intersections = out->intersections != nullptr;
    if (rc == 0)
        rc = j2735::decode_list(out->road_segments, out->road_segments_num, in->roadSegments, j2735r63_road_segment_decode, kTag);
    out->mask_road_segments = out->road_segments != nullptr;
    // Runs whatever rc is, since it only fills arrays inside the record and has no error to
    // return.
    if (in->dataParameters) data_parameters_decode(*out, *in->dataParameters);
    if (rc == 0)
        rc = j2735::decode_list(out->restriction_list, out->restriction_list_num, in->restrictionList,
                                j2735r63_restriction_class_assignment_decode);
    out->mask_restriction_list = out->restriction_list != nullptr;
    if (rc == 0) rc = j2735::decode_list(out->regional, out->regional_num, in->regional, j2735r63_reg_map_data_decode);
    out->mask_regional = out->regional != nullptr;
    return rc;
}

// Frees from the inside out: what an entry points to has to go before the array that holds the
// pointer. The loops test the array pointer as well as the count, so a count without an array is
// not followed. Masks play no part, so a pointer under a cleared mask is freed too.
void release(map_standard_item* item) {
    for (unsigned i = 0; item->intersections && i < item->intersections_num; ++i)
        j2735::intersection_geometry_free(&item->intersections[i]);
    tx_freemem(item->intersections);
    for (unsigned i = 0; item->road_segments && i < item->road_segments_num; ++i) j2735::road_segment_free(&item->road_segments[i]);
    tx_freemem(item->road_segments);
    for (unsigned i = 0; item->restriction_list && i < item->restriction_list_num; ++i) tx_freemem(item->restriction_list[i].users);
    tx_freemem(item->restriction_list);
    for (unsigned i = 0; item->regional && i < item->regional_num; ++i) tx_freemem(item->regional[i].signal_head_locations);
    tx_freemem(item->regional);
}

}  // namespace

// Chooses the branch of out from users_choice. A choice that is neither basic type nor regional
// returns 0 and leaves out as it was.
int j2735r63_restriction_user_type_encode(RestrictionUserType_t* out, restriction_user_type_item* in) {
    if (in == nullptr || out == nullptr) {
        line("Error: RestrictionUserType encode input is NULL...");
        return -FAIL;
    }
    if (in->users_choice == RESTRICTION_USER_TYPE_BASICTYPE) {
        // Checked before present is set, so a basic_type of 14 returns an error with out
        // untouched.
        int rc = j2735::element_range(in->basic_type, 0, 13, "basic_type");
        if (rc) return rc;
        out->present = RestrictionUserType_PR_basicType;
        out->choice.basicType = in->basic_type;
        return 0;
    }
    if (in->users_choice != RESTRICTION_USER_TYPE_REGIONAL) return 0;
    out->present = RestrictionUserType_PR_regional;
    // The limit of 4 is also the size of the inline regional array in the item, so the two have to
    // change together.
    return j2735::encode_list<RegionalExtension_t>(&asn_DEF_RegionalExtension, out->choice.regional.list, in->regional,
                                                   in->regional_num, 1, 4, j2735r63_reg_restriction_user_type_encode,
                                                   {"Error: regional SEQUENCE OF input is error", "Error: regional_encode error",
                                                    "ASN_SEQUENCE_ADD: regional Fail"});
}

// Clears the item, then fills the branch that present names. With neither branch, users_choice
// stays 0, which is RESTRICTION_USER_TYPE_NOTHING.
int j2735r63_restriction_user_type_decode(restriction_user_type_item* out, RestrictionUserType_t* in) {
    if (in == nullptr || out == nullptr) {
        line("Error: RestrictionUserType decode input is NULL...");
        return -FAIL;
    }
    *out = {};
    if (in->present == RestrictionUserType_PR_basicType) {
        out->users_choice = RESTRICTION_USER_TYPE_BASICTYPE;
        out->basic_type = static_cast<uint8_t>(in->choice.basicType);
        return 0;
    }
    if (in->present != RestrictionUserType_PR_regional) return 0;
    out->users_choice = RESTRICTION_USER_TYPE_REGIONAL;
    const auto& list = in->choice.regional.list;
    // The item holds four entries inline, so a list of 6 gives n = 4 and the last two are dropped
    // without an error.
    int n = list.count < 4 ? list.count : 4;
    // Set before the loop, so after a failure part way the count also covers entries that were
    // only cleared.
    out->regional_num = static_cast<uint8_t>(n);
    for (int i = 0; i < n; ++i) {
        int rc = j2735r63_reg_restriction_user_type_decode(&out->regional[i], list.array[i]);
        if (rc) return rc;
    }
    return 0;
}

// The id needs no range check here, being a uint8_t and so within 0 to 255. The users go through
// j2735r63_restriction_user_type_encode one by one, with limits of 1 to 16.
int j2735r63_restriction_class_assignment_encode(RestrictionClassAssignment_t* out, restriction_class_assignment_item* in) {
    if (in == nullptr || out == nullptr) {
        line("Error: RestrictionClassAssignment encode input is NULL...");
        return -FAIL;
    }
    out->id = in->id;
    return j2735::encode_list<RestrictionUserType_t>(&asn_DEF_RestrictionUserType, out->users.list, in->users, in->users_num,
                                                     1, 16, j2735r63_restriction_user_type_encode,
                                                     {"Error: users SEQUENCE OF input is error",
                                                      "Error: RestrictionUserType_encode error", "ASN_SEQUENCE_ADD: users Fail"});
}

// The users list is embedded in the ASN.1 structure and not an optional pointer, hence the address
// passed below. The array stored in out->users belongs to the record and is freed by release.
int j2735r63_restriction_class_assignment_decode(restriction_class_assignment_item* out, RestrictionClassAssignment_t* in) {
    if (in == nullptr || out == nullptr) {
        line("Error: RestrictionClassAssignment decode input is NULL...");
        return -FAIL;
    }
    *out = {};
    out->id = static_cast<uint8_t>(in->id);
    return j2735::decode_list(out->users, out->users_num, &in->users, j2735r63_restriction_user_type_decode);
}

int j2735r63_map_encode(map_standard_item* encode_item, unsigned char* encode_buf, size_t input_buf_size,
                        size_t* output_buf_size, unsigned char print_level) {
    return j2735::encode_message(kMapForm, encode_item, fill, encode_buf, input_buf_size, output_buf_size, print_level);
}

// Arrays that read stores in the record belong to the caller afterwards, who gives them back with
// j2735r63_map_free_struct.
int j2735r63_map_decode(map_standard_item* return_decoded_item, unsigned char* decode_buf, size_t decode_buf_size,
                        unsigned char print_level) {
    return j2735::decode_message(kMapForm, return_decoded_item, read, decode_buf, decode_buf_size, print_level);
}

// A null record is only logged. Since release passes the record's arrays to tx_freemem, they must
// come from that allocator, as after a decode; static or stack arrays set up for an encode must
// not be handed in.
void j2735r63_map_free_struct(map_standard_item* free_map_item) {
    if (free_map_item == nullptr) {
        line("[MAP] Error: j2735r63_map_free_struct() input is NULL");
        return;
    }
    j2735::free_message(kMapForm, free_map_item, release);
}

int dump_map(size_t size, unsigned char* dump_data) { return j2735::dump(size, dump_data); }
