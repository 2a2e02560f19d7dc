// The SSM message: its own fields, the signal status, the status package and the requester
// info. No regional extension is sent or kept.
#include "j2735/ssm.h"

#include <IntersectionAccessPoint.h>
#include <RequestorType.h>
#include <SignalRequesterInfo.h>
#include <SignalStatus.h>
#include <SignalStatusMessage.h>
#include <SignalStatusPackage.h>

#include "j2735/j2735_ranges.h"
#include "j2735/list_codec.h"

using j2735::line;

namespace {

// Converts a signal status message between the caller's structs and the ASN.1 structs. The data is
// nested: the message holds a list of intersection statuses, each holds a list of packages, and a
// package may hold requester info. Encoding and decoding descend through these levels by giving
// each level's converter to a list helper, and an encoding error comes back up and ends the work.
// Releasing takes the same path and must reach the inner arrays before the outer one is freed.
constexpr const char* kTag = "SSM";
constexpr const char* kStatusTag = "SignalStatus";
// Two tags serve one package: its range errors are printed under kTag, its allocation failures
// under this one.
constexpr const char* kPackageMemoryTag = "SSP";
constexpr const char* kRequesterTag = "SRI";

// The encoding's working buffer has the caller's size on the calling thread's stack; the
// decoding's comes from the hooks.
const j2735::message_form kSsmForm{30, &asn_DEF_SignalStatusMessage, "SSM", "ssm", 0, true, false, true};

// An optional value checked with the range line of tag whose allocation failure prints the
// memory line of memory_tag.
template <typename T>
int put_checked_as(T*& slot, long value, long min, long max, const char* tag, const char* name, const char* memory_tag) {
    // The check comes before the allocation, so a refused value leaves slot untouched.
    int rc = j2735::check_range(value, min, max, tag, name);
    if (rc) return rc;
    return j2735::set_optional(slot, value) ? 0 : j2735::memory_fail(memory_tag);
}

// Handles the message's own fields and then the required list of statuses, whose result becomes
// the result of the function.
int fill(SignalStatusMessage_t* out, ssm_standard_item* in) {
    using namespace j2735::ranges;
    int rc = 0;
    if (in->mask_time_stamp && (rc = j2735::put_checked(out->timeStamp, in->time_stamp, 0, kMinuteOfTheYearMax, kTag, "time_stamp")))
        return rc;
    // second is wider than 16 bits in this item, so it has to be checked: 65535 passes and 65536
    // is refused.
    if ((rc = j2735::check_range(in->second, 0, 65535, kTag, "second"))) return rc;
    out->second = in->second;
    if (in->mask_sequence_number &&
        (rc = j2735::put_checked(out->sequenceNumber, in->sequence_number, 0, kMsgCountMax, kTag, "sequence_number")))
        return rc;
    // No mask guards the statuses, as the message cannot go without them; the bounds are 1 and 32.
    return j2735::encode_list<SignalStatus_t>(&asn_DEF_SignalStatus, out->status.list, in->status, in->status_num, 1, 32,
                                              j2735r63_signal_status_encode,
                                              {"[SSM] Error: RequestedItem SEQUENCE OF input is error", nullptr,
                                               "ASN_SEQUENCE_ADD: status Fail", kTag});
}

// Only sets the presence bits, apart from the regional one, so out must arrive zeroed. The list is
// decoded last because its result is the one returned.
int read(ssm_standard_item* out, SignalStatusMessage_t* in) {
    if (in->timeStamp) out->mask_time_stamp = 1, out->time_stamp = static_cast<uint32_t>(*in->timeStamp);
    out->second = static_cast<uint32_t>(in->second);
    if (in->sequenceNumber) out->mask_sequence_number = 1, out->sequence_number = static_cast<uint8_t>(*in->sequenceNumber);
    out->mask_regional = 0;
    return j2735::decode_list(out->status, out->status_num, &in->status, j2735r63_signal_status_decode);
}

// Each status owns an array of packages that can only be reached through the outer array, so the
// elements are released before it.
void release(ssm_standard_item* item) {
    for (unsigned i = 0; item->status && i < item->status_num; ++i) j2735r63_signal_status_free_struct(&item->status[i]);
    tx_freemem(item->status);
}

}  // namespace

// Writes the identifier first, then the plain values, then the optional role and type. The request
// number is copied unchecked because its 8-bit field stays within 0 to 255.
int j2735r63_signal_requester_info_encode(SignalRequesterInfo_t* out, signal_requester_info_item* in) {
    if (!j2735::vehicle_id_encode(out->id, in->id)) return j2735::memory_fail(kRequesterTag);
    int rc = 0;
    out->request = in->request;
    // An 8-bit field can hold 255 but the counter ends at 127, so 128 is refused here.
    if ((rc = j2735::check_range(in->sequence_number, 0, 127, kStatusTag, "requester.sequence_number"))) return rc;
    out->sequenceNumber = in->sequence_number;
    if (in->mask_role && (rc = j2735::put_checked(out->role, in->role, 0, 22, kRequesterTag, "requester.role"))) return rc;
    if (!in->mask_type_data) return 0;
    if (!j2735::alloc_into(out->typeData)) return j2735::memory_fail(kRequesterTag);
    // Any failure of the type converter is reported as the one general encoding error, so its own
    // code is not passed on.
    return j2735r63_requestor_type_encode(out->typeData, &in->type_data) ? -ENCODE_ERROR : 0;
}

// The item is cleared first, so mask_role and mask_type_data stay 0 for absent parts. The free
// function below depends on that.
int j2735r63_signal_requester_info_decode(signal_requester_info_item* out, SignalRequesterInfo_t* in) {
    *out = {};
    j2735::vehicle_id_decode(out->id, in->id);
    out->request = static_cast<uint8_t>(in->request);
    out->sequence_number = static_cast<uint8_t>(in->sequenceNumber);
    if (in->role) out->mask_role = 1, out->role = static_cast<uint8_t>(*in->role);
    if (in->typeData) out->mask_type_data = 1, j2735r63_requestor_type_decode(&out->type_data, in->typeData);
    return 0;
}

void j2735r63_signal_requester_info_free_struct(signal_requester_info_item* item) {
    // The bit set by the decoding decides whether the type is released, so do not clear it in
    // between.
    if (item->mask_type_data) j2735r63_requestor_type_free_struct(&item->type_data);
}

// Writes the parts from requester to status and stops at the first failure. An optional structure
// is allocated and linked to out before its converter fills it.
int j2735r63_signal_status_package_encode(SignalStatusPackage_t* out, signal_status_package_item* in) {
    if (in->mask_requester) {
        if (!j2735::alloc_into(out->requester)) return j2735::memory_fail(kPackageMemoryTag);
        if (j2735r63_signal_requester_info_encode(out->requester, &in->requester) != 0) return -ENCODE_ERROR;
    }
    if (j2735r63_intersection_access_point_encode(&out->inboundOn, &in->inboundOn) != 0) return -ENCODE_ERROR;
    if (in->mask_outboundOn) {
        if (!j2735::alloc_into(out->outboundOn)) return j2735::memory_fail(kPackageMemoryTag);
        if (j2735r63_intersection_access_point_encode(out->outboundOn, &in->outboundOn) != 0) return -ENCODE_ERROR;
    }
    int rc = 0;
    if (in->mask_minute &&
        (rc = put_checked_as(out->minute, in->minute, 0, j2735::ranges::kMinuteOfTheYearMax, kTag, "minute", kPackageMemoryTag)))
        return rc;
    if (in->mask_second && (rc = put_checked_as(out->second, in->second, 0, 65535, kTag, "second", kPackageMemoryTag)))
        return rc;
    if (in->mask_duration && (rc = put_checked_as(out->duration, in->duration, 0, 65535, kTag, "duration", kPackageMemoryTag)))
        return rc;
    // The status is required and has no mask, so it is checked for each package: 7 passes and 8 is
    // refused.
    if ((rc = j2735::check_range(in->status, 0, 7, kTag, "status"))) return rc;
    out->status = in->status;
    return 0;
}

// Starts from a cleared item, which drops earlier contents without releasing them. The nested
// converters' results are not used, so it returns 0.
int j2735r63_signal_status_package_decode(signal_status_package_item* out, SignalStatusPackage_t* in) {
    *out = {};
    if (in->requester) out->mask_requester = 1, j2735r63_signal_requester_info_decode(&out->requester, in->requester);
    j2735r63_intersection_access_point_decode(&out->inboundOn, &in->inboundOn);
    if (in->outboundOn) out->mask_outboundOn = 1, j2735r63_intersection_access_point_decode(&out->outboundOn, in->outboundOn);
    if (in->minute) out->mask_minute = 1, out->minute = static_cast<uint32_t>(*in->minute);
    if (in->second) out->mask_second = 1, out->second = static_cast<uint32_t>(*in->second);
    if (in->duration) out->mask_duration = 1, out->duration = static_cast<uint32_t>(*in->duration);
    out->status = static_cast<uint8_t>(in->status);
    return 0;
}

void j2735r63_signal_status_package_free_struct(signal_status_package_item* item) {
    // The requester can hold a type with memory of its own, so the release has to pass through
    // this level.
    if (item->mask_requester) j2735r63_signal_requester_info_free_struct(&item->requester);
}

// Checks the three numbers before writing any of them. The tests on rc keep the first error: with
// a sequence number of 200 the identifier is not looked at.
int j2735r63_signal_status_encode(SignalStatus_t* out, signal_status_item* in) {
    int rc = j2735::check_range(in->sequence_number, 0, 127, kStatusTag, "sequence_number");
    if (rc == 0 && in->id.mask_region) rc = j2735::check_range(in->id.region, 0, 65535, kStatusTag, "id.region");
    if (rc == 0) rc = j2735::check_range(in->id.id, 0, 65535, kStatusTag, "id.id");
    if (rc) return rc;
    out->sequenceNumber = in->sequence_number;
    if (in->id.mask_region && !j2735::set_optional(out->id.region, in->id.region)) return j2735::memory_fail(kStatusTag);
    out->id.id = in->id.id;
    // The inner list has the same bounds as the outer one, 1 and 32, so a status without packages
    // is not accepted.
    return j2735::encode_list<SignalStatusPackage_t>(&asn_DEF_SignalStatusPackage, out->sigStatus.list, in->sig_status,
                                                     in->sig_status_num, 1, 32, j2735r63_signal_status_package_encode,
                                                     {"[SignalStatus] Error: sig_status_num is error", nullptr,
                                                      "ASN_SEQUENCE_ADD: sig_status Fail", kStatusTag});
}

// Clearing the item first makes sig_status null, so a pointer still held from an earlier decoding
// must be released before this call.
int j2735r63_signal_status_decode(signal_status_item* out, SignalStatus_t* in) {
    *out = {};
    out->sequence_number = static_cast<uint8_t>(in->sequenceNumber);
    j2735r63_intersection_reference_id_decode(&out->id, &in->id);
    return j2735::decode_list(out->sig_status, out->sig_status_num, &in->sigStatus, j2735r63_signal_status_package_decode);
}

// Releases the packages' contents, then their array. With the pointer set to null, a second call
// skips the loop even though sig_status_num keeps its old count.
void j2735r63_signal_status_free_struct(signal_status_item* item) {
    for (unsigned i = 0; item->sig_status && i < item->sig_status_num; ++i)
        j2735r63_signal_status_package_free_struct(&item->sig_status[i]);
    tx_freemem(item->sig_status);
    item->sig_status = nullptr;
}

int j2735r63_ssm_encode(ssm_standard_item* input_item, unsigned char* output_buf, size_t input_buf_size,
                        size_t* output_buf_size, unsigned char print_level) {
    return j2735::encode_message(kSsmForm, input_item, fill, output_buf, input_buf_size, output_buf_size, print_level);
}

int j2735r63_ssm_decode(ssm_standard_item* return_decoded_item, unsigned char* decode_buf, size_t decode_buf_size,
                        unsigned char print_level) {
    return j2735::decode_message(kSsmForm, return_decoded_item, read, decode_buf, decode_buf_size, print_level);
}

void j2735r63_ssm_free_struct(ssm_standard_item* free_item) {
    // A null item gets a printed line here and does not reach the shared release.
    if (free_item == nullptr) {
        line("[SSM] Error: free_struct() input is NULL");
        return;
    }
    j2735::free_message(kSsmForm, free_item, release);
}
