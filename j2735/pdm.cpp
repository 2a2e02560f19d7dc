// The probe data management message.
#include "j2735/pdm.h"

#include <array>

#include <ProbeDataManagement.h>
#include <VehicleStatusRequest.h>
#include <VehicleStatusRequestList.h>

#include "j2735/j2735_codec.h"
#include "j2735/j2735_ranges.h"

using j2735::line;

namespace {

// The encode, decode and free entry points at the end all pass this one form, so a change here
// affects the three of them together.
const j2735::message_form kPdmForm{25, &asn_DEF_ProbeDataManagement, "PDM", "pdm", 0, true};
constexpr const char* kTag = "PDM";

int memory_fail() { return j2735::memory_fail(kTag); }

// One checked element of a snapshot choice: its record field and its slot.
template <typename Item, typename Asn>
struct snapshot_field {
    // The name is used only in the range check's message. No minimum is stored because
    // snapshot_encode checks every field from 0.
    const char* name;
    long max;
    // A pointer to member lets one loop write a different member of the ASN.1 struct for each
    // table row.
    long Asn::*slot;
    long (*get)(const Item&);
};

using ST = SnapshotTime;
using SD = SnapshotDistance;
// Row order is check order, and the first bad value ends the encode. With speed1 = 40 and time1 =
// 70, only speed1 is reported, since 40 is above 31 and time1 is never reached.
const std::array<snapshot_field<snapshot_time_item, ST>, 4> kTimeFields{{
    {"snapshot_time.speed1", 31, &ST::speed1, [](const snapshot_time_item& s) { return long(s.speed1); }},
    {"snapshot_time.time1", 61, &ST::time1, [](const snapshot_time_item& s) { return long(s.time1); }},
    {"snapshot_time.speed2", 31, &ST::speed2, [](const snapshot_time_item& s) { return long(s.speed2); }},
    {"snapshot_time.time2", 61, &ST::time2, [](const snapshot_time_item& s) { return long(s.time2); }},
}};
const std::array<snapshot_field<snapshot_distance_item, SD>, 4> kDistanceFields{{
    {"snapshot_distance.distance1", 1023, &SD::distance1, [](const snapshot_distance_item& s) { return long(s.distance1); }},
    {"snapshot_distance.speed1", 31, &SD::speed1, [](const snapshot_distance_item& s) { return long(s.speed1); }},
    {"snapshot_distance.distance2", 1023, &SD::distance2, [](const snapshot_distance_item& s) { return long(s.distance2); }},
    {"snapshot_distance.speed2", 31, &SD::speed2, [](const snapshot_distance_item& s) { return long(s.speed2); }},
}};

// Item, Asn and N are deduced from the arguments, so a table can't be paired with the wrong
// snapshot struct. The slots are plain numbers inside the message, so nothing is allocated and a
// range error is the only failure. Slots written before the failing one keep their values.
template <typename Item, typename Asn, size_t N>
int snapshot_encode(Asn& out, const Item& in, const std::array<snapshot_field<Item, Asn>, N>& fields) {
    for (const auto& f : fields) {
        long v = f.get(in);
        if (int rc = j2735::check_range(v, 0, f.max, kTag, f.name)) return rc;
        out.*f.slot = v;
    }
    return 0;
}

// Handles both choices of the message, term first, so a bad term hides a bad snapshot. In each
// branch, present must name the same union member that is written, because the ASN.1 encoder uses
// it to decide which member to read.
int term_encode(ProbeDataManagement_t* out, const pdm_standard_item* in) {
    int rc = 0;
    if (in->term_choice == PDM_TERM_TERM_TIME) {
        // Both term ranges start at 1: a term_time of 0 or 1801 is refused, while 1 and 1800 pass.
        if ((rc = j2735::check_range(in->term_time, 1, 1800, kTag, "term_time"))) return rc;
        out->term.present = ProbeDataManagement__term_PR_termtime;
        out->term.choice.termtime = in->term_time;
    } else if (in->term_choice == PDM_TERM_TERM_DISTANCE) {
        if ((rc = j2735::check_range(in->term_distance, 1, 30000, kTag, "term_distance"))) return rc;
        line("[PDM] termDistance= %d\n", in->term_distance);
        out->term.present = ProbeDataManagement__term_PR_termDistance;
        out->term.choice.termDistance = in->term_distance;
    }
    if (in->snapshot_choice == PDM_SNAPSHOT_SNAPSHOT_TIME) {
        // Setting present before the range checks does no harm: on a nonzero result fill returns
        // at once and passes the error up.
        out->snapshot.present = ProbeDataManagement__snapshot_PR_snapshotTime;
        rc = snapshot_encode(out->snapshot.choice.snapshotTime, in->snapshot_time, kTimeFields);
    } else if (in->snapshot_choice == PDM_SNAPSHOT_SNAPSHOT_DISTANCE) {
        out->snapshot.present = ProbeDataManagement__snapshot_PR_snapshotDistance;
        rc = snapshot_encode(out->snapshot.choice.snapshotDistance, in->snapshot_distance, kDistanceFields);
    }
    return rc;
}

// The checked elements of a vehicle status request, in the order they are handled.
struct request_field {
    const char* name;
    // Unlike the snapshot tables, a minimum is needed here: two of the elements accept negative
    // values and subType starts at 1.
    long min;
    long max;
    bool (*present)(const vehicle_status_request_item&);
    long (*get)(const vehicle_status_request_item&);
};

// These rows drive only the presence and range checks. Storing is done by separate lines in
// request_encode, so a new optional element needs a row here, a set_optional line there and a
// matching line in request_decode. dataType has no mask bit and is checked on its own.
const std::array<request_field, 4> kRequestFields{{
    {"subType", 1, 15, [](const vehicle_status_request_item& r) { return r.mask_subType != 0; },
     [](const vehicle_status_request_item& r) { return long(r.subType); }},
    {"sendOnLessThenValue", -32767, 32767, [](const vehicle_status_request_item& r) { return r.mask_sendOnLessThenValue != 0; },
     [](const vehicle_status_request_item& r) { return long(r.sendOnLessThenValue); }},
    {"sendOnMoreThenValue", -32767, 32767, [](const vehicle_status_request_item& r) { return r.mask_sendOnMoreThenValue != 0; },
     [](const vehicle_status_request_item& r) { return long(r.sendOnMoreThenValue); }},
    {"sendAll", 0, 1, [](const vehicle_status_request_item& r) { return r.mask_sendAll != 0; },
     [](const vehicle_status_request_item& r) { return long(r.sendAll); }},
}};

// The index is the request's position in the caller's array, counted from 0, so the printed line
// points at the exact entry to correct.
int request_refused(unsigned index, const char* name, long min, long max, long value) {
    line("[PDM] Error: data_elements[%u].%s's value is %ld~%ld, but your in put length is %ld\n", index, name, min, max, value);
    return -ELEMENT_OUT_OF_RANGE;
}

// Works in two passes: every present element is range checked before the first optional one is
// allocated. An element whose mask bit is clear is neither checked nor stored, so a subType of 0
// passes when unmasked but is refused when masked.
int request_encode(VehicleStatusRequest_t* out, const vehicle_status_request_item& in, unsigned index) {
    if (in.dataType > 28) return request_refused(index, "dataType", 0, 28, in.dataType);
    out->dataType = in.dataType;
    for (const request_field& f : kRequestFields) {
        if (!f.present(in)) continue;
        long v = f.get(in);
        if (v < f.min || v > f.max) return request_refused(index, f.name, f.min, f.max, v);
    }
    // Once one allocation fails, the && chain skips the later ones. Members already set stay
    // attached to the request, and requests_encode releases them with it.
    bool ok = true;
    if (in.mask_subType) ok = j2735::set_optional(out->subType, in.subType);
    if (in.mask_sendOnLessThenValue) ok = ok && j2735::set_optional(out->sendOnLessThenValue, in.sendOnLessThenValue);
    if (in.mask_sendOnMoreThenValue) ok = ok && j2735::set_optional(out->sendOnMoreThenValue, in.sendOnMoreThenValue);
    if (in.mask_sendAll) ok = ok && j2735::set_optional(out->sendAll, in.sendAll);
    return ok ? 0 : memory_fail();
}

// Runs only when mask_data_elements is set, so a null array or a count of 0 is an error here, not
// a way to leave the list out. Counts 1 to 32 pass; 33 is refused.
int requests_encode(ProbeDataManagement_t* out, const pdm_standard_item* in) {
    if (in->data_elements == nullptr || in->data_elements_num < 1 || in->data_elements_num > 32) {
        line("[PDM] Error: data_elements SEQUENCE OF input is error");
        return -ENCODE_ERROR;
    }
    if (!j2735::alloc_into(out->dataElements)) return memory_fail();
    for (unsigned i = 0; i < in->data_elements_num; ++i) {
        auto request = j2735::make<VehicleStatusRequest_t>();
        if (request == nullptr) return memory_fail();
        int rc = request_encode(request, in->data_elements[i], i);
        // After a successful add the list holds the pointer, so the request must not be freed here
        // any more. The add is skipped when request_encode has already failed.
        if (rc == 0 && ASN_SEQUENCE_ADD(&out->dataElements->list, request) != 0) {
            line("ASN_SEQUENCE_ADD: msgs Fail");
            rc = -ASN_SEQUENCE_ADD_ERROR;
        }
        if (rc) {
            // Only the current request is freed, since it never joined the list. Earlier ones
            // still belong to out and go when the whole message is freed.
            j2735::free_struct(&asn_DEF_VehicleStatusRequest, request);
            return rc;
        }
    }
    return 0;
}

// The callback that encode_message uses to build the message from the caller's item. It stops at
// the first failure and returns that code, leaving out partly filled.
int fill(ProbeDataManagement_t* out, pdm_standard_item* in) {
    int rc = 0;
    if (in->mask_time_stamp &&
        (rc = j2735::put_checked(out->timeStamp, in->time_stamp, 0, j2735::ranges::kMinuteOfTheYearMax, kTag, "time_stamp")))
        return rc;
    out->sample.sampleStart = in->sample.sample_start;
    out->sample.sampleEnd = in->sample.sample_end;
    // The width of 16 must match the get_bits call in read, or directions would not survive a
    // round trip.
    if (!j2735::put_bits(out->directions, in->directions, 16)) return memory_fail();
    if ((rc = term_encode(out, in))) return rc;
    if ((rc = j2735::check_range(in->tx_interval, 0, 61, kTag, "tx_interval"))) return rc;
    out->txInterval = in->tx_interval;
    // With the mask clear, dataElements is left untouched, so the optional list is not added.
    return in->mask_data_elements ? requests_encode(out, in) : 0;
}

// An optional element is a pointer that is null when absent. The comma operator puts both the mask
// and the value under the same if. An absent element leaves its mask bit as it was, so the item
// has to start zeroed.
void request_decode(vehicle_status_request_item* out, const VehicleStatusRequest_t* in) {
    out->dataType = static_cast<uint8_t>(in->dataType);
    if (in->subType) out->mask_subType = 1, out->subType = static_cast<uint8_t>(*in->subType);
    if (in->sendOnLessThenValue) out->mask_sendOnLessThenValue = 1, out->sendOnLessThenValue = static_cast<int32_t>(*in->sendOnLessThenValue);
    if (in->sendOnMoreThenValue) out->mask_sendOnMoreThenValue = 1, out->sendOnMoreThenValue = static_cast<int32_t>(*in->sendOnMoreThenValue);
    if (in->sendAll) out->mask_sendAll = 1, out->sendAll = static_cast<uint8_t>(*in->sendAll);
}

// The reverse of fill, used as decode_message's callback. Values are narrowed to the item's field
// types, and mask bits are only ever set here, never cleared.
int read(pdm_standard_item* out, ProbeDataManagement_t* in) {
    if (in->timeStamp) out->mask_time_stamp = 1, out->time_stamp = static_cast<uint32_t>(*in->timeStamp);
    out->sample = {static_cast<uint8_t>(in->sample.sampleStart), static_cast<uint8_t>(in->sample.sampleEnd)};
    out->directions = static_cast<uint16_t>(j2735::get_bits(in->directions, 16));
    if (in->term.present == ProbeDataManagement__term_PR_termtime) {
        out->term_choice = PDM_TERM_TERM_TIME;
        out->term_time = static_cast<uint16_t>(in->term.choice.termtime);
    } else if (in->term.present == ProbeDataManagement__term_PR_termDistance) {
        out->term_choice = PDM_TERM_TERM_DISTANCE;
        out->term_distance = static_cast<uint16_t>(in->term.choice.termDistance);
    }
    if (in->snapshot.present == ProbeDataManagement__snapshot_PR_snapshotTime) {
        out->snapshot_choice = PDM_SNAPSHOT_SNAPSHOT_TIME;
        const SnapshotTime_t& t = in->snapshot.choice.snapshotTime;
        // The braces fill the item by position, so this order has to follow the member order of
        // snapshot_time_item; swapping two members there would silently mix speeds and times.
        out->snapshot_time = {static_cast<uint8_t>(t.speed1), static_cast<uint8_t>(t.time1), static_cast<uint8_t>(t.speed2),
                              static_cast<uint8_t>(t.time2)};
    } else if (in->snapshot.present == ProbeDataManagement__snapshot_PR_snapshotDistance) {
        out->snapshot_choice = PDM_SNAPSHOT_SNAPSHOT_DISTANCE;
        const SnapshotDistance_t& d = in->snapshot.choice.snapshotDistance;
        out->snapshot_distance = {static_cast<uint16_t>(d.distance1), static_cast<uint8_t>(d.speed1),
                                  static_cast<uint16_t>(d.distance2), static_cast<uint8_t>(d.speed2)};
    }
    out->tx_interval = static_cast<uint8_t>(in->txInterval);
    // A missing list and an empty one end the same way: no array is allocated and the mask bit is
    // not set.
    if (in->dataElements == nullptr || in->dataElements->list.count == 0) return 0;
    int count = in->dataElements->list.count;
    out->data_elements = static_cast<vehicle_status_request_item*>(tx_alloc(count, sizeof(vehicle_status_request_item)));
    if (out->data_elements == nullptr) return j2735::memory_fail(nullptr);
    // The mask and count are set only after the allocation succeeds, so a failed decode never
    // announces elements that have no array behind them.
    out->mask_data_elements = 1;
    out->data_elements_num = static_cast<uint8_t>(count);
    // The ASN.1 list is an array of pointers, while the item keeps its requests by value in one
    // block, which is why release needs a single free.
    for (int i = 0; i < count; ++i) request_decode(&out->data_elements[i], in->dataElements->list.array[i]);
    return 0;
}

// data_elements is the only memory read allocates for the item; everything else is stored inside
// it.
void release(pdm_standard_item* item) { tx_freemem(item->data_elements); }

}  // namespace

int j2735r63_pdm_encode(pdm_standard_item* encode_item, unsigned char* encode_buf, size_t input_buf_size,
                        size_t* output_buf_size, unsigned char print_level) {
    return j2735::encode_message(kPdmForm, encode_item, fill, encode_buf, input_buf_size, output_buf_size, print_level);
}

// On success the item may own a data_elements array, so the caller should hand it to
// j2735r63_pdm_free_struct when done.
int j2735r63_pdm_decode(pdm_standard_item* return_decoded_item, unsigned char* decode_buf, size_t decode_buf_size,
                        unsigned char print_level) {
    return j2735::decode_message(kPdmForm, return_decoded_item, read, decode_buf, decode_buf_size, print_level);
}

void j2735r63_pdm_free_struct(pdm_standard_item* item) { j2735::free_message(kPdmForm, item, release); }
