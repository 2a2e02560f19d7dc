// The TIM message: its own fields and the encoding trace, the traveler data frame with its road
// sign identifier and content, and the ITIS codes-and-text item. Geographical paths are
// converted by their own frame converter, content items by the content item converter.
#include "j2735/tim.h"

#include <algorithm>
#include <cstring>

#include <ExitService-Item.h>
#include <GenericSignage-Item.h>
#include <GeographicalPath.h>
#include <ITIScodesAndText-Item.h>
#include <NodeXY.h>
#include <RegionalExtension.h>
#include <SpeedLimit-Item.h>
#include <TravelerDataFrame.h>
#include <TravelerInformation.h>
#include <WorkZone-Item.h>

#include "j2735/j2735_dump.h"
#include "j2735/j2735_ranges.h"
#include "j2735/list_codec.h"

using j2735::line;

namespace {

// Converts a traveler information message between the caller's structs and the ASN.1 structs, and
// traces what is encoded. fill and read handle the message's own fields and pass each data frame
// to the frame converter. That converter handles the frame's values, identifier, regions and one
// of five kinds of content, chosen by content_choice on one side and by the ASN.1 present member
// on the other. Optional parts follow mask bits. Decoding creates arrays inside each frame, and
// release walks the frames to give them back before it frees the frame array itself.
constexpr const char* kTag = "TIM";

// Declared ahead of its definition because kTimForm, just below, already needs its address.
void trace(const void* msg);

// The encoding's working buffer has the caller's size from the hooks; the decoding's lives on
// the calling thread's stack.
const j2735::message_form kTimForm{31, &asn_DEF_TravelerInformation, "TIM", "tim", 0, true, true, false, trace};

// A text of 1..max characters held in a field of capacity bytes, into an optional IA5String;
// a failed allocation prints the memory line of memory_tag.
template <typename Slot>
int put_text(Slot*& slot, const char* text, size_t capacity, size_t max, const char* label, const char* memory_tag = nullptr) {
    // The length is judged before anything is allocated, so a refused text leaves slot as it was.
    // With max 45, texts of 1 and 45 characters pass, while an empty one and one of 46 are
    // refused.
    size_t n = j2735::text_length(text, capacity);
    if (n < 1 || n > max) {
        line("Error: ELEMENT_OUT_OF_RANGE. %s: your input lenth is out of range %d (1~%d)\n", label, static_cast<int>(n),
             static_cast<int>(max));
        return -ELEMENT_OUT_OF_RANGE;
    }
    // Two allocations can fail, the string structure and its octets. If the second one does, the
    // structure stays linked to slot.
    if (!j2735::alloc_into(slot) || !j2735::put_octets(*slot, text, n)) return j2735::memory_fail(memory_tag);
    return 0;
}

// Received octets into a zeroed field, at most capacity bytes.
void get_octets(void* field, size_t capacity, const OCTET_STRING_t* in) {
    // Zeroing first pads short input, and the smaller of the two sizes limits the copy. With
    // capacity 8, 5 octets are followed by three zeros, while of 10 octets the first 8 are kept.
    // No terminator is added when the input fills the field.
    std::memset(field, 0, capacity);
    if (in && in->buf && in->size > 0) std::memcpy(field, in->buf, std::min<size_t>(static_cast<size_t>(in->size), capacity));
}

// The encoding trace: the message's own fields, then those of its first data frame. A field
// the message does not carry has no line.
void trace(const void* msg) {
    auto& tim = *static_cast<const TravelerInformation_t*>(msg);
    line("msgCnt=%d", static_cast<int>(tim.msgCnt));
    if (tim.timeStamp) line("timeStamp=%d", static_cast<int>(*tim.timeStamp));
    // The string is printed with its stored size, so the output does not depend on a terminating
    // zero.
    if (tim.urlB) line("urlB=%.*s", tim.urlB->size, reinterpret_cast<const char*>(tim.urlB->buf));
    // Everything below reads the first frame, so an empty list has to end the trace here.
    if (tim.dataFrames.list.count < 1) return;
    const TravelerDataFrame_t& f = *tim.dataFrames.list.array[0];
    line("sspTimRights=%d", static_cast<int>(f.sspTimRights));
    line("frameType=%d", static_cast<int>(f.frameType));
    // Each octet of the identifier gets its own line in hexadecimal; a road sign identifier is not
    // traced.
    if (f.msgId.present == TravelerDataFrame__msgId_PR_furtherInfoID)
        for (int i = 0; i < f.msgId.choice.furtherInfoID.size; ++i) line("furtherInfoID.buf=%x", f.msgId.choice.furtherInfoID.buf[i]);
    if (f.startYear) line("startYear=%d", static_cast<int>(*f.startYear));
    line("startTime=%d", static_cast<int>(f.startTime));
    line("duratonTime=%d", static_cast<int>(f.duratonTime));
    line("priority=%d", static_cast<int>(f.priority));
    line("sspLocationRights=%d", static_cast<int>(f.sspLocationRights));
    line("sspMsgRights2=%d", static_cast<int>(f.sspMsgRights2));
    if (f.regions.list.count > 0) {
        const GeographicalPath_t& r = *f.regions.list.array[0];
        if (r.name) line("regions.name.buf=%.*s", r.name->size, reinterpret_cast<const char*>(r.name->buf));
        // description is optional and its choice is a union, so the pointer and then present are
        // tested before path is read.
        if (r.description && r.description->present == GeographicalPath__description_PR_path) {
            const OffsetSystem_t& path = r.description->choice.path;
            if (path.scale) line("regions.path.scale=%d", static_cast<int>(*path.scale));
            // Three conditions in a fixed order: the offset is the xy kind, the xy kind is a list
            // of nodes, and the list has a first element. Each one makes the next access valid.
            if (path.offset.present == OffsetSystem__offset_PR_xy && path.offset.choice.xy.present == NodeListXY_PR_nodes &&
                path.offset.choice.xy.choice.nodes.list.count > 0) {
                const NodeOffsetPointXY_t& d = path.offset.choice.xy.choice.nodes.list.array[0]->delta;
                const long x[] = {d.choice.node_XY1.x, d.choice.node_XY2.x, d.choice.node_XY3.x,
                                  d.choice.node_XY4.x, d.choice.node_XY5.x, d.choice.node_XY6.x};
                // The first alternative has the number 1 and the array starts at 0, hence the
                // subtraction: for node_XY3 the line shows the number 3 and the value x[2].
                // Alternatives outside these six have no entry in the array and are not traced.
                if (d.present >= NodeOffsetPointXY_PR_node_XY1 && d.present <= NodeOffsetPointXY_PR_node_XY6)
                    line("delta.node_xy%d.x=%d", static_cast<int>(d.present), static_cast<int>(x[d.present - 1]));
            }
        }
    }
    if (f.url) line("url=%.*s", f.url->size, reinterpret_cast<const char*>(f.url->buf));
}

// Position and view angle are always written; the sign code and the checksum octets depend on
// their masks. The first error ends the work, with the parts done so far left in out.
int road_sign_encode(RoadSignID_t& out, road_sign_id_item& in) {
    int rc = j2735::position3d_encode(out.position, in.position);
    if (rc) return rc;
    if (!j2735::put_heading_slice(out.viewAngle, in.view_angle)) return j2735::memory_fail(nullptr);
    if (in.mask_mutcd_code) {
        // The check precedes the allocation, so a code of 7 is refused before out.mutcdCode is
        // touched.
        if ((rc = j2735::value_range(in.mutcd_code, 0, 6, "mutcd_code"))) return rc;
        if (!j2735::set_optional(out.mutcdCode, in.mutcd_code)) return j2735::memory_fail(nullptr);
    }
    // The octets are fixed in number: the whole field is sent, whatever it contains, so a zero
    // byte in it does not shorten it.
    if (in.mask_crc && (!j2735::alloc_into(out.crc) || !j2735::put_octets(*out.crc, in.crc, sizeof(in.crc))))
        return j2735::memory_fail(nullptr);
    return 0;
}

// Sets the two mask bits but does not clear them, so it relies on the frame decoder having zeroed
// the item.
void road_sign_decode(road_sign_id_item& out, const RoadSignID_t& in) {
    j2735::position3d_decode(out.position, in.position);
    out.view_angle = j2735::get_heading_slice(in.viewAngle);
    if (in.mutcdCode) out.mask_mutcd_code = 1, out.mutcd_code = static_cast<uint8_t>(*in.mutcdCode);
    if (in.crc) out.mask_crc = 1, get_octets(out.crc, sizeof(out.crc), in.crc);
}

// The four content alternatives whose elements are content items.
template <typename Element, typename List>
int content_items_encode(asn_TYPE_descriptor_t* td, List& list, content_item* items, unsigned count, const char* bad) {
    // The ASN.1 element types differ but each wraps its content in a member called item. The
    // lambda unwraps it, so one converter serves all four types, here with the bounds 1 and 16.
    return j2735::encode_list<Element>(
        td, list.list, items, count, 1, 16, [](Element* e, content_item* c) { return j2735r63_content_encode(&e->item, c); },
        {bad, "Error: content_item_encode error", "ASN_SEQUENCE_ADD: ContentItem Fail"});
}

// Element has to be named by the caller because no parameter reveals it, while List is deduced
// from the argument.
template <typename Element, typename List>
int content_items_decode(content_item*& items, uint8_t& count, List& list) {
    return j2735::decode_list(items, count, &list, [](content_item* c, Element* e) { return j2735r63_content_decode(c, &e->item); });
}

int content_encode(decltype(TravelerDataFrame_t::content)& out, traveler_data_frame_item& in) {
    auto& u = out.choice;
    switch (in.content_choice) {
        case CONTENT_ADVISORY:
            out.present = TravelerDataFrame__content_PR_advisory;
            // Advisories differ from the other kinds: their elements are codes or texts with a
            // converter of their own, and up to 100 are accepted instead of 16.
            return j2735::encode_list<ITIScodesAndText_Item_t>(
                &asn_DEF_ITIScodesAndText_Item, u.advisory.list, in.advisory, in.advisory_num, 1, 100,
                j2735r63_iti_scodes_and_text_encode,
                {"Error:dataFrames->content:advisory input is NULL", "Error: iti_scodes_and_text_member_encode error",
                 "ASN_SEQUENCE_ADD: ITIScodesAndText__Member Fail"});
        case CONTENT_WORKZONE:
            out.present = TravelerDataFrame__content_PR_workZone;
            return content_items_encode<WorkZone_Item_t>(&asn_DEF_WorkZone_Item, u.workZone, in.work_zone, in.work_zone_num,
                                                         "Error:dataFrames->content:work_zone input is NULL");
        case CONTENT_GENERICSIGN:
            out.present = TravelerDataFrame__content_PR_genericSign;
            return content_items_encode<GenericSignage_Item_t>(&asn_DEF_GenericSignage_Item, u.genericSign, in.generic_sign,
                                                               in.generic_sign_num,
                                                               "Error:dataFrames->content:generic_sign input is NULL");
        case CONTENT_SPEEDLIMIT:
            out.present = TravelerDataFrame__content_PR_speedLimit;
            return content_items_encode<SpeedLimit_Item_t>(&asn_DEF_SpeedLimit_Item, u.speedLimit, in.speed_limit,
                                                           in.speed_limit_num,
                                                           "Error:dataFrames->content:speed_limit input is NULL");
        case CONTENT_EXITSERVICE:
            out.present = TravelerDataFrame__content_PR_exitService;
            return content_items_encode<ExitService_Item_t>(&asn_DEF_ExitService_Item, u.exitService, in.exit_service,
                                                            in.exit_service_num,
                                                            "Error:dataFrames->content:exit_service input is NULL");
        default:
            return 0;
    }
}

// The reverse of content_encode. It fills one array and its count, while the other four pointers
// keep the null they got when the frame was cleared. With no known alternative present,
// content_choice keeps its cleared value.
int content_decode(traveler_data_frame_item& out, decltype(TravelerDataFrame_t::content)& in) {
    auto& u = in.choice;
    switch (in.present) {
        case TravelerDataFrame__content_PR_advisory:
            out.content_choice = CONTENT_ADVISORY;
            return j2735::decode_list(out.advisory, out.advisory_num, &u.advisory, j2735r63_iti_scodes_and_text_decode);
        case TravelerDataFrame__content_PR_workZone:
            out.content_choice = CONTENT_WORKZONE;
            return content_items_decode<WorkZone_Item_t>(out.work_zone, out.work_zone_num, u.workZone);
        case TravelerDataFrame__content_PR_genericSign:
            out.content_choice = CONTENT_GENERICSIGN;
            return content_items_decode<GenericSignage_Item_t>(out.generic_sign, out.generic_sign_num, u.genericSign);
        case TravelerDataFrame__content_PR_speedLimit:
            out.content_choice = CONTENT_SPEEDLIMIT;
            return content_items_decode<SpeedLimit_Item_t>(out.speed_limit, out.speed_limit_num, u.speedLimit);
        case TravelerDataFrame__content_PR_exitService:
            out.content_choice = CONTENT_EXITSERVICE;
            return content_items_decode<ExitService_Item_t>(out.exit_service, out.exit_service_num, u.exitService);
        default:
            return 0;
    }
}

// Writes the message's own fields, then the required frames, then the optional regional
// extensions, and returns at the first error. A new field needs a counterpart in read to survive a
// round trip.
int fill(TravelerInformation_t* out, tim_standard_item* in) {
    using namespace j2735::ranges;
    int rc = j2735::check_range(in->msg_cnt, 0, kMsgCountMax, kTag, "msg_cnt");
    if (rc) return rc;
    out->msgCnt = in->msg_cnt;
    if (in->mask_time_stamp && (rc = j2735::put_checked(out->timeStamp, in->time_stamp, 0, kMinuteOfTheYearMax, kTag, "time_stamp")))
        return rc;
    // The packet identifier is sent in its full field size, so the caller has to fill all of its
    // bytes.
    if (in->mask_packet_id &&
        (!j2735::alloc_into(out->packetID) || !j2735::put_octets(*out->packetID, in->packet_id, sizeof(in->packet_id))))
        return j2735::memory_fail(kTag);
    if (in->mask_url_b && (rc = put_text(out->urlB, in->url_b, sizeof(in->url_b), 45, "(4) urlB", kTag))) return rc;
    // The frames have no mask and must number 1 to 8. An error inside one frame ends the whole
    // encoding.
    if ((rc = j2735::encode_list<TravelerDataFrame_t>(
             &asn_DEF_TravelerDataFrame, out->dataFrames.list, in->data_frames, in->data_frames_num, 1, 8,
             j2735r63_traveler_data_frame_encode,
             {"[TIM] Error: dataFrames SEQUENCE OF input is error", "Error: traveler_data_frame_encode error",
              "ASN_SEQUENCE_ADD: TravelerDataFrame Fail", kTag})))
        return rc;
    // The extensions are an optional list behind a pointer, so the pointer variant of the list
    // helper is used, with the bounds 1 and 4. As the last step its result is returned directly.
    if (in->mask_regional)
        return j2735::encode_list_into<RegionalExtension_t>(
            &asn_DEF_RegionalExtension, out->regional, in->regional, in->regional_num, 1, 4, j2735r63_regional_extension_encode,
            {"[TIM] Error: regional SEQUENCE OF input is error", "Error: regional_extension_encode error",
             "ASN_SEQUENCE_ADD: RegionalExtension Fail", kTag});
    return 0;
}

// Fills the fields and sets the bits of the optional ones that were received, so out must arrive
// zeroed. The frames come last because their result decides the return value.
int read(tim_standard_item* out, TravelerInformation_t* in) {
    out->msg_cnt = static_cast<uint8_t>(in->msgCnt);
    if (in->timeStamp) out->mask_time_stamp = 1, out->time_stamp = static_cast<uint32_t>(*in->timeStamp);
    if (in->packetID) out->mask_packet_id = 1, get_octets(out->packet_id, sizeof(out->packet_id), in->packetID);
    if (in->urlB) out->mask_url_b = 1, j2735::get_name(out->url_b, sizeof(out->url_b), in->urlB);
    // The extensions go into an array within the item instead of a newly created one. The
    // resulting count sets the mask, so the bit is 1 only when at least one extension was stored.
    j2735::decode_into_array(out->regional, out->regional_num, in->regional, j2735r63_regional_extension_decode);
    out->mask_regional = out->regional_num > 0;
    return j2735::decode_list(out->data_frames, out->data_frames_num, &in->dataFrames, j2735r63_traveler_data_frame_decode);
}

// The regions own memory of their own, so their contents are released before the array. The
// content arrays are handed over without a loop. All five are passed on whatever content_choice
// says, so the unused pointers must be null, as the frame decoder leaves them.
void data_frame_free(traveler_data_frame_item& frame) {
    for (unsigned i = 0; frame.regions && i < frame.regions_num; ++i) j2735::geographical_path_free(&frame.regions[i]);
    tx_freemem(frame.regions);
    tx_freemem(frame.advisory);
    tx_freemem(frame.work_zone);
    tx_freemem(frame.generic_sign);
    tx_freemem(frame.speed_limit);
    tx_freemem(frame.exit_service);
}

void release(tim_standard_item* item) {
    // The frames' arrays can be reached only through the frame array, so it is freed last.
    for (unsigned i = 0; item->data_frames && i < item->data_frames_num; ++i) data_frame_free(item->data_frames[i]);
    tx_freemem(item->data_frames);
}

}  // namespace

// Encodes one advisory element, either a code or a text as itis_item_choice says. With any other
// choice nothing is written and 0 is returned.
int j2735r63_iti_scodes_and_text_encode(ITIScodesAndText_Item_t* out, iti_scodes_and_text_item* in) {
    if (in == nullptr || out == nullptr) {
        line("Error: ITIScodesAndText encode input is NULL...");
        return -FAIL;
    }
    if (in->itis_item_choice == ITIS_ITEM_ITIS) {
        // Only the upper limit needs a test because the value is unsigned: 65535 passes and 65536
        // is refused.
        if (in->itis > 65535) {
            line("Error: ELEMENT_OUT_OF_RANGE. itis: your input is out of range %u (0~65535)\n", in->itis);
            return -ELEMENT_OUT_OF_RANGE;
        }
        out->item.present = ITIScodesAndText_Item__item_PR_itis;
        out->item.choice.itis = in->itis;
    } else if (in->itis_item_choice == ITIS_ITEM_TEXT) {
        // The search for the end of the text is given the size of the field, so a text that fills
        // it needs no terminating zero. Only the empty text is refused here.
        size_t n = j2735::text_length(in->text, sizeof(in->text));
        if (n < 1) {
            line("Error: ELEMENT_OUT_OF_RANGE. text: your input lenth is out of range %d (1~500)\n", static_cast<int>(n));
            return -ELEMENT_OUT_OF_RANGE;
        }
        out->item.present = ITIScodesAndText_Item__item_PR_text;
        if (!j2735::put_octets(out->item.choice.text, in->text, n)) return j2735::memory_fail(nullptr);
    }
    return 0;
}

// Clears the item, then fills the member that matches the received alternative. For an unknown
// alternative the cleared item is returned with 0.
int j2735r63_iti_scodes_and_text_decode(iti_scodes_and_text_item* out, ITIScodesAndText_Item_t* in) {
    if (in == nullptr || out == nullptr) {
        line("Error: ITIScodesAndText decode input is NULL...");
        return -FAIL;
    }
    *out = {};
    if (in->item.present == ITIScodesAndText_Item__item_PR_itis) {
        out->itis_item_choice = ITIS_ITEM_ITIS;
        out->itis = static_cast<uint32_t>(in->item.choice.itis);
    } else if (in->item.present == ITIScodesAndText_Item__item_PR_text) {
        out->itis_item_choice = ITIS_ITEM_TEXT;
        get_octets(out->text, sizeof(out->text), &in->item.choice.text);
    }
    return 0;
}

// Writes one frame in a fixed sequence: rights and type, identifier, times, regions, content and
// finally the link. Each step returns its own error at once, and the parts already attached to out
// are not removed here.
int j2735r63_traveler_data_frame_encode(TravelerDataFrame_t* out, traveler_data_frame_item* in) {
    if (in == nullptr || out == nullptr) {
        line("Error: TravelerDataFrame encode input is NULL...");
        return -FAIL;
    }
    using namespace j2735::ranges;
    int rc = j2735::value_range(in->ssp_tim_rights, 0, 31, "ssp_tim_rights");
    // The second check runs only if the first one passed, so rc holds the earliest error and
    // neither value is stored before both are accepted.
    if (rc == 0) rc = j2735::value_range(in->frame_type, 0, 3, "frame_type");
    if (rc) return rc;
    out->sspTimRights = in->ssp_tim_rights;
    out->frameType = in->frame_type;
    // The identifier is a union, so present is set together with the member that is filled. The
    // further information octets have a fixed length and are copied whole.
    if (in->msg_id_choice == MSG_ID_FURTHER_INFO_ID) {
        out->msgId.present = TravelerDataFrame__msgId_PR_furtherInfoID;
        if (!j2735::put_octets(out->msgId.choice.furtherInfoID, in->further_info_id, sizeof(in->further_info_id)))
            return j2735::memory_fail(nullptr);
    } else if (in->msg_id_choice == MSG_ID_ROAD_SIGN_ID) {
        out->msgId.present = TravelerDataFrame__msgId_PR_roadSignID;
        if ((rc = road_sign_encode(out->msgId.choice.roadSignID, in->road_sign_id))) return rc;
    }
    if (in->mask_start_year) {
        // The year is checked only when its mask is set: 4095 passes and 4096 is refused.
        if ((rc = j2735::value_range(in->start_year, 0, 4095, "start_year"))) return rc;
        if (!j2735::set_optional(out->startYear, in->start_year)) return j2735::memory_fail(nullptr);
    }
    if ((rc = j2735::value_range(in->start_time, 0, kMinuteOfTheYearMax, "start_time"))) return rc;
    out->startTime = in->start_time;
    if ((rc = j2735::value_range(in->duraton_time, 0, 32000, "duraton_time"))) return rc;
    out->duratonTime = in->duraton_time;
    if ((rc = j2735::value_range(in->priority, 0, 7, "priority"))) return rc;
    out->priority = in->priority;
    if ((rc = j2735::value_range(in->ssp_location_rights, 0, 31, "ssp_location_rights"))) return rc;
    out->sspLocationRights = in->ssp_location_rights;
    // At least one region is required and at most 16 are accepted; there is no mask to leave the
    // list out.
    if ((rc = j2735::encode_list<GeographicalPath_t>(
             &asn_DEF_GeographicalPath, out->regions.list, in->regions, in->regions_num, 1, 16,
             j2735r63_geographical_path_encode,
             {"Error: regions SEQUENCE OF input is error", "Error: geographical_path_encode error",
              "ASN_SEQUENCE_ADD: GeographicalPath Fail"})))
        return rc;
    // The two rights are checked as a pair before either is stored, each within 0 to 31.
    if ((rc = j2735::value_range(in->ssp_msg_rights_1, 0, 31, "ssp_msg_rights_1"))) return rc;
    if ((rc = j2735::value_range(in->ssp_msg_rights_2, 0, 31, "ssp_msg_rights_2"))) return rc;
    out->sspMsgRights1 = in->ssp_msg_rights_1;
    out->sspMsgRights2 = in->ssp_msg_rights_2;
    if ((rc = content_encode(out->content, *in))) return rc;
    // The frame's link is limited to 15 characters, against 45 for the link of the message.
    // Without its mask the frame is complete at this point.
    return in->mask_url ? put_text(out->url, in->url, sizeof(in->url), 15, "url") : 0;
}

// Clears the frame, which makes all its array pointers null, and then copies the plain values.
// Arrays from an earlier decoding must have been released before, because the clearing forgets
// them.
int j2735r63_traveler_data_frame_decode(traveler_data_frame_item* out, TravelerDataFrame_t* in) {
    if (in == nullptr || out == nullptr) {
        line("Error: TravelerDataFrame decode input is NULL...");
        return -FAIL;
    }
    *out = {};
    out->ssp_tim_rights = static_cast<uint8_t>(in->sspTimRights);
    out->frame_type = static_cast<uint8_t>(in->frameType);
    if (in->msgId.present == TravelerDataFrame__msgId_PR_furtherInfoID) {
        out->msg_id_choice = MSG_ID_FURTHER_INFO_ID;
        get_octets(out->further_info_id, sizeof(out->further_info_id), &in->msgId.choice.furtherInfoID);
    } else if (in->msgId.present == TravelerDataFrame__msgId_PR_roadSignID) {
        out->msg_id_choice = MSG_ID_ROAD_SIGN_ID;
        road_sign_decode(out->road_sign_id, in->msgId.choice.roadSignID);
    }
    if (in->startYear) out->mask_start_year = 1, out->start_year = static_cast<uint16_t>(*in->startYear);
    out->start_time = static_cast<uint32_t>(in->startTime);
    out->duraton_time = static_cast<uint16_t>(in->duratonTime);
    out->priority = static_cast<uint8_t>(in->priority);
    out->ssp_location_rights = static_cast<uint8_t>(in->sspLocationRights);
    out->ssp_msg_rights_1 = static_cast<uint8_t>(in->sspMsgRights1);
    out->ssp_msg_rights_2 = static_cast<uint8_t>(in->sspMsgRights2);
    if (in->url) out->mask_url = 1, get_octets(out->url, sizeof(out->url), in->url);
    // The lists come after the plain values because they can fail. The content is decoded only if
    // the regions succeeded, and otherwise its pointers stay null. Arrays already attached to the
    // frame are left for data_frame_free.
    int rc = j2735::decode_list(out->regions, out->regions_num, &in->regions, j2735r63_geographical_path_decode);
    return rc ? rc : content_decode(*out, in->content);
}

// fill does the conversion, and the trace named in kTimForm is run by the shared codec on the
// filled message.
int j2735r63_tim_encode(tim_standard_item* encode_item, unsigned char* encode_buf, size_t input_buf_size,
                        size_t* output_buf_size, unsigned char print_level) {
    return j2735::encode_message(kTimForm, encode_item, fill, encode_buf, input_buf_size, output_buf_size, print_level);
}

int j2735r63_tim_decode(tim_standard_item* return_decoded_item, unsigned char* decode_buf, size_t decode_buf_size,
                        unsigned char print_level) {
    // This test stands before the dump, so a call without an output item prints its error and
    // dumps nothing.
    if (return_decoded_item == nullptr) {
        line("[TIM]: Error: output_item is NULL");
        return -DECODE_ERROR;
    }
    // The received bytes are dumped before decoding starts, so the dump is also there for a
    // message that then fails to decode. The size comes first in this call, the reverse of the
    // decoder's order.
    dump_tim(decode_buf_size, decode_buf);
    return j2735::decode_message(kTimForm, return_decoded_item, read, decode_buf, decode_buf_size, print_level);
}

// Has to follow a decoding once the item is no longer needed, as the frames and their lists are
// separate arrays.
void j2735r63_tim_free_struct(tim_standard_item* free_tim_item) { j2735::free_message(kTimForm, free_tim_item, release); }

// Gives callers outside this file the same dump that the decoding uses, and returns the helper's
// result unchanged.
int dump_tim(size_t size, unsigned char* dump_data) { return j2735::dump(size, dump_data); }
