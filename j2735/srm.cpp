// The SRM message: its own fields, the signal request package and the requestor's
// description. No regional extension is sent or kept.
#include "j2735/srm.h"

#include <IntersectionAccessPoint.h>
#include <Position3D.h>
#include <RequestorPositionVector.h>
#include <RequestorType.h>
#include <SignalRequestList.h>
#include <SignalRequestMessage.h>
#include <SignalRequestPackage.h>
#include <TransmissionAndSpeed.h>

#include "j2735/j2735_ranges.h"
#include "j2735/list_codec.h"

namespace {

// Converts a signal request between the caller's plain structs and the ASN.1 structs of
// SignalRequestMessage, in both directions. The exported message functions pass fill, read or
// release to the shared message codec together with kSrmForm. fill and read handle the message's
// own fields, run a list helper with the package converter over the requests, and finish with the
// requestor. Mask bits carry presence: encoding skips an optional field whose bit is 0, and
// decoding sets the bit when the optional pointer is there. Encoding stops at the first error and
// leaves what is already attached to the output in place.
constexpr const char* kTag = "SRM";
constexpr const char* kPackageTag = "SignalRequestPackage";

// The encoding's working buffer has the caller's size on the calling thread's stack; the
// decoding's comes from the hooks.
const j2735::message_form kSrmForm{29, &asn_DEF_SignalRequestMessage, "SRM", "srm", 0, true, false, true};

// The position is required inside the vector and goes first; heading and speed are optional. In
// the header's unit of 0.0125 degree the bound 28800 is 360 degrees, so a heading of 7200 is 90
// degrees and 28801 is refused.
int requestor_position_encode(RequestorPositionVector_t& out, requestor_position_vector_item& in) {
    if (j2735r63_position_3D_encode(&out.position, &in.position) != 0) return -ENCODE_ERROR;
    int rc = in.mask_heading ? j2735::put_checked(out.heading, in.heading, 0, 28800, kTag, "requestor.position.heading") : 0;
    // One exit serves two cases: a failed heading returns its error, and an absent speed returns
    // the 0 that rc then holds.
    if (rc || !in.mask_speed) return rc;
    if (!j2735::alloc_into(out.speed)) return j2735::memory_fail(nullptr);
    // Both values go through clamp_above with a limit instead of a range check, so neither can end
    // the encoding with an error.
    out.speed->transmisson = j2735::ranges::clamp_above(in.speed.transmission_state, 7);
    out.speed->speed = j2735::ranges::clamp_above(in.speed.speed, 8191);
    return 0;
}

// Each optional sub-structure is allocated before its converter runs, because the converter writes
// through that pointer. Nothing is freed here on failure: the part is already linked to out and
// stays there.
int requestor_encode(RequestorDescription_t& out, requestor_description_item& in) {
    if (!j2735::vehicle_id_encode(out.id, in.id)) return j2735::memory_fail(kTag);
    int rc = 0;
    if (in.mask_type) {
        if (!j2735::alloc_into(out.type)) return j2735::memory_fail(kTag);
        if (j2735r63_requestor_type_encode(out.type, &in.type) != 0) return -ENCODE_ERROR;
    }
    if (in.mask_position) {
        if (!j2735::alloc_into(out.position)) return j2735::memory_fail(kTag);
        if ((rc = requestor_position_encode(*out.position, in.position))) return rc;
    }
    if (in.mask_name && (rc = j2735::put_name(out.name, in.name, "name"))) return rc;
    if (in.mask_routeName && (rc = j2735::put_name(out.routeName, in.routeName, "name"))) return rc;
    if (in.mask_transitStatus && (rc = j2735::put_checked_bits(out.transitStatus, in.transitStatus, 8, kTag, "requestor.transitStatus")))
        return rc;
    if (in.mask_transitOccupancy &&
        (rc = j2735::put_checked(out.transitOccupancy, in.transitOccupancy, 0, 7, kTag, "requestor.transitOccupancy")))
        return rc;
    // The schedule is signed and counts steps of 10 s: 12 stands for 120 s, and -123 falls below
    // the lower bound.
    if (in.mask_transitSchedule &&
        (rc = j2735::put_checked(out.transitSchedule, in.transitSchedule, -122, 121, kTag, "requestor.transitSchedule")))
        return rc;
    return 0;
}

// Sets the mask bit of each part that is present but does not clear the bits of absent ones, so
// out must arrive zeroed.
int requestor_decode(requestor_description_item& out, const RequestorDescription_t& in) {
    j2735::vehicle_id_decode(out.id, in.id);
    if (in.type) out.mask_type = 1, j2735r63_requestor_type_decode(&out.type, in.type);
    if (in.name) out.mask_name = 1, j2735::get_name(out.name, sizeof(out.name), in.name);
    if (in.routeName) out.mask_routeName = 1, j2735::get_name(out.routeName, sizeof(out.routeName), in.routeName);
    // The first bit of the string is the most significant one, so a string with only that bit set
    // gives 0x80.
    if (in.transitStatus) out.mask_transitStatus = 1, out.transitStatus = static_cast<uint8_t>(j2735::get_bits(*in.transitStatus, 8));
    if (in.transitOccupancy) out.mask_transitOccupancy = 1, out.transitOccupancy = static_cast<uint8_t>(*in.transitOccupancy);
    if (in.transitSchedule) out.mask_transitSchedule = 1, out.transitSchedule = static_cast<int8_t>(*in.transitSchedule);
    out.mask_regional = 0;
    // The position comes last because its converter's result becomes the result of the whole
    // function; without a position there is nothing left that can fail.
    if (in.position == nullptr) return 0;
    out.mask_position = 1;
    requestor_position_vector_item& p = out.position;
    if (in.position->heading) p.mask_heading = 1, p.heading = static_cast<uint32_t>(*in.position->heading);
    if (in.position->speed) {
        p.mask_speed = 1;
        p.speed.transmission_state = static_cast<uint8_t>(in.position->speed->transmisson);
        p.speed.speed = static_cast<uint16_t>(in.position->speed->speed);
    }
    return j2735r63_position_3D_decode(&p.position, &in.position->position);
}

// Each condition tests the mask before it assigns rc, so a field whose bit is 0 is neither checked
// nor stored. A value left over in such a field does no harm to the encoding.
int fill(SignalRequestMessage_t* out, srm_standard_item* in) {
    using namespace j2735::ranges;
    int rc = 0;
    if (in->mask_time_stamp && (rc = j2735::put_checked(out->timeStamp, in->time_stamp, 0, kMinuteOfTheYearMax, kTag, "time_stamp")))
        return rc;
    // This field has 16 bits and cannot exceed 65535, so it is copied without a check, unlike the
    // 32-bit second of a package.
    out->second = in->second;
    if (in->mask_sequence_number &&
        (rc = j2735::put_checked(out->sequenceNumber, in->sequence_number, 0, kMsgCountMax, kTag, "sequenceNumber")))
        return rc;
    // The list itself is optional, so it is reached through a pointer in the ASN.1 struct. When it
    // is sent, it is encoded with the bounds 1 and 32.
    if (in->mask_requests &&
        (rc = j2735::encode_list_into<SignalRequestPackage_t>(
             &asn_DEF_SignalRequestPackage, out->requests, in->requests, in->requests_num, 1, 32,
             j2735r63_signal_request_package_encode,
             {"[SRM] Error: Requests input is error", nullptr, "ASN_SEQUENCE_ADD: signal_request_package Fail", kTag})))
        return rc;
    return requestor_encode(out->requestor, in->requestor);
}

int read(srm_standard_item* out, SignalRequestMessage_t* in) {
    if (in->timeStamp) out->mask_time_stamp = 1, out->time_stamp = static_cast<uint32_t>(*in->timeStamp);
    out->second = static_cast<uint16_t>(in->second);
    if (in->sequenceNumber) out->mask_sequence_number = 1, out->sequence_number = static_cast<uint8_t>(*in->sequenceNumber);
    out->mask_regional = 0;
    int rc = j2735::decode_list(out->requests, out->requests_num, in->requests, j2735r63_signal_request_package_decode);
    // The bit follows the decoded array, not the received pointer, and is set before rc is looked
    // at. It therefore agrees with requests even when the list fails.
    out->mask_requests = out->requests != nullptr;
    return rc ? rc : requestor_decode(out->requestor, in->requestor);
}

// The elements are visited before their array is released, since they live inside it. The position
// is released whatever its mask bit says.
void release(srm_standard_item* item) {
    for (unsigned i = 0; item->requests && i < item->requests_num; ++i) j2735r63_signal_request_package_free_struct(&item->requests[i]);
    tx_freemem(item->requests);
    j2735r63_position_3D_free_struct(&item->requestor.position.position);
}

}  // namespace

// Both parts of the intersection identifier are checked before anything is written to out. A
// region without its mask bit is ignored, whatever it holds.
int j2735r63_signal_request_package_encode(SignalRequestPackage_t* out, signal_request_package_item* in) {
    signal_request_item& r = in->request;
    int rc = r.id.mask_region ? j2735::check_range(r.id.region, 0, 65535, kPackageTag, "id.region") : 0;
    if (rc == 0) rc = j2735::check_range(r.id.id, 0, 65535, kPackageTag, "id.id");
    if (rc) return rc;
    if (r.id.mask_region && !j2735::set_optional(out->request.id.region, r.id.region)) return j2735::memory_fail(kPackageTag);
    out->request.id.id = r.id.id;
    // The request number is copied unchecked, as its 8-bit field cannot hold more than 255.
    out->request.requestID = r.request_ID;
    if ((rc = j2735::check_range(r.request_type, 0, 3, kPackageTag, "request_type"))) return rc;
    out->request.requestType = r.request_type;
    if (j2735r63_intersection_access_point_encode(&out->request.inBoundLane, &r.inBoundLane) != 0) return -ENCODE_ERROR;
    if (r.mask_outBoundLane) {
        if (!j2735::alloc_into(out->request.outBoundLane)) return j2735::memory_fail(kPackageTag);
        if (j2735r63_intersection_access_point_encode(out->request.outBoundLane, &r.outBoundLane) != 0) return -ENCODE_ERROR;
    }
    using j2735::ranges::kMinuteOfTheYearMax;
    // The three times are 32-bit fields and can hold more than the message allows, hence the
    // checks: a duration of 65535 passes and 65536 is refused.
    if (in->mask_minute && (rc = j2735::put_checked(out->minute, in->minute, 0, kMinuteOfTheYearMax, kPackageTag, "minute")))
        return rc;
    if (in->mask_second && (rc = j2735::put_checked(out->second, in->second, 0, 65535, kPackageTag, "second"))) return rc;
    if (in->mask_duration && (rc = j2735::put_checked(out->duration, in->duration, 0, 65535, kPackageTag, "duration")))
        return rc;
    return 0;
}

// Clears the whole item first, so absent parts read as mask 0 and value 0. Anything the item
// pointed to before is lost, so release it beforehand. The result is always 0.
int j2735r63_signal_request_package_decode(signal_request_package_item* out, SignalRequestPackage_t* in) {
    *out = {};
    signal_request_item& r = out->request;
    if (in->request.id.region) r.id.mask_region = 1, r.id.region = static_cast<uint32_t>(*in->request.id.region);
    r.id.id = static_cast<uint32_t>(in->request.id.id);
    r.request_ID = static_cast<uint8_t>(in->request.requestID);
    r.request_type = static_cast<uint8_t>(in->request.requestType);
    j2735r63_intersection_access_point_decode(&r.inBoundLane, &in->request.inBoundLane);
    if (in->request.outBoundLane)
        r.mask_outBoundLane = 1, j2735r63_intersection_access_point_decode(&r.outBoundLane, in->request.outBoundLane);
    if (in->minute) out->mask_minute = 1, out->minute = static_cast<uint32_t>(*in->minute);
    if (in->second) out->mask_second = 1, out->second = static_cast<uint32_t>(*in->second);
    if (in->duration) out->mask_duration = 1, out->duration = static_cast<uint32_t>(*in->duration);
    return 0;
}

// Releases nothing. release still calls it for each element, so a package member that comes to own
// memory would be freed here.
void j2735r63_signal_request_package_free_struct(signal_request_package_item*) {}

// fill does the field work, and the buffer and its sizes are passed on unchanged.
int j2735r63_srm_encode(srm_standard_item* input_item, unsigned char* output_buf, size_t input_buf_size,
                        size_t* output_buf_size, unsigned char print_level) {
    return j2735::encode_message(kSrmForm, input_item, fill, output_buf, input_buf_size, output_buf_size, print_level);
}

int j2735r63_srm_decode(srm_standard_item* return_decoded_item, unsigned char* decode_buf, size_t decode_buf_size,
                        unsigned char print_level) {
    return j2735::decode_message(kSrmForm, return_decoded_item, read, decode_buf, decode_buf_size, print_level);
}

// release frees what the item points to, such as the array of requests that read obtained.
void j2735r63_srm_free_struct(srm_standard_item* free_item) { j2735::free_message(kSrmForm, free_item, release); }
