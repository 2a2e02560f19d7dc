// The emergency vehicle alert message (EVA): a road side alert with the responding vehicle.
#include <EmergencyDetails.h>
#include <EmergencyVehicleAlert.h>

#include "j2735/j2735_codec.h"
#include "j2735/j2735_ranges.h"
#include "j2735/rsa_eva.h"

using j2735::line;

namespace {

// The inner encoding's working buffer is the caller's size, from the memory hooks.
const j2735::message_form kEvaForm{22, &asn_DEF_EmergencyVehicleAlert, "EVA", "eva", 0, true};

int memory_fail() { return j2735::memory_fail("EVA"); }

// The checked ITIS-coded fields of an EVA, in the order they are handled.
struct itis_field {
    const char* name;
    long min;
    long max;
    // Accessors are functions because a mask is a bit-field, and C++ has no pointer to a bit-field
    // member. Lambdas without captures convert to these plain pointers.
    bool (*present)(const eva_standard_item&);
    long (*get)(const eva_standard_item&);
    // Selects which optional member of the message receives the value, so one loop can serve all
    // rows.
    long* EmergencyVehicleAlert::*slot;
};

// A new row is enough for checking and encoding, but read has a separate statement for each field
// and needs one as well. The row order decides which error is reported when several values are out
// of range.
const itis_field kItisFields[] = {
    {"vehicleType", 9217, 9251, [](const eva_standard_item& e) { return e.mask_vehicleType != 0; },
     [](const eva_standard_item& e) { return long(e.vehicleType); }, &EmergencyVehicleAlert::vehicleType},
    {"responseEquip", 9985, 10114, [](const eva_standard_item& e) { return e.mask_responseEquip != 0; },
     [](const eva_standard_item& e) { return long(e.responseEquip); }, &EmergencyVehicleAlert::responseEquip},
    {"responderType", 9729, 9742, [](const eva_standard_item& e) { return e.mask_responderType != 0; },
     [](const eva_standard_item& e) { return long(e.responderType); }, &EmergencyVehicleAlert::responderType},
};

// Callback for encode_message. It returns the first error and leaves the parts already attached in
// out.
int fill(EmergencyVehicleAlert_t* out, eva_standard_item* in) {
    using j2735::ranges::zero_above;
    int rc = 0;
    if (in->mask_time_stamp &&
        (rc = j2735::put_checked(out->timeStamp, in->time_stamp, 0, j2735::ranges::kMinuteOfTheYearMax, "EVA", "time_stamp")))
        return rc;
    if (in->mask_id && (!j2735::alloc_into(out->id) || !j2735::put_octets(*out->id, in->id, sizeof(in->id)))) return memory_fail();
    // The road side alert has no mask bit, so it is encoded for each message. It goes straight
    // into the member embedded in out and needs no allocation here.
    if ((rc = j2735r63_road_side_alert_encode(&out->rsaMsg, in->rsaMsg))) return rc;
    // The response type goes through zero_above with limit 6 and raises no range error, whereas
    // basicType below is refused when it is too large.
    if (in->mask_responseType && !j2735::set_optional(out->responseType, zero_above(in->responseType, 6))) return memory_fail();
    if (in->mask_details) {
        // The details are optional in the message and need a block of their own, although the
        // record embeds them.
        if (!j2735::alloc_into(out->details)) return memory_fail();
        if ((rc = j2735r63_emergency_details_encode(out->details, &in->details))) return rc;
    }
    if (in->mask_mass && !j2735::set_optional(out->mass, in->mass)) return memory_fail();
    if (in->mask_basicType) {
        if (in->basicType > 15) {
            line("[EVA] Error: basicType is 0~15, but your input is %d\n", in->basicType);
            return -ELEMENT_OUT_OF_RANGE;
        }
        if (!j2735::set_optional(out->basicType, in->basicType)) return memory_fail();
    }
    for (const itis_field& f : kItisFields) {
        if (!f.present(*in)) continue;
        long v = f.get(*in);
        // Both bounds are inclusive: a vehicleType of 9217 or 9251 passes, 9252 is refused. The
        // test comes before set_optional, so a refused value allocates nothing.
        if (v < f.min || v > f.max) {
            line("[EVA] Error: %s is %ld to %ld, but your input is %ld\n", f.name, f.min, f.max, v);
            return -ELEMENT_OUT_OF_RANGE;
        }
        // The expression yields the pointer member itself and not the value behind it, which lets
        // set_optional attach a new value there.
        if (!j2735::set_optional(out->*f.slot, v)) return memory_fail();
    }
    return 0;
}

// Callback for decode_message and the reverse of fill. Each optional field sets its mask bit
// together with its value, so the two cannot disagree.
int read(eva_standard_item* out, EmergencyVehicleAlert_t* in) {
    if (in->timeStamp) out->mask_time_stamp = 1, out->time_stamp = static_cast<uint32_t>(*in->timeStamp);
    if (in->id) {
        out->mask_id = 1;
        // Takes at most four bytes and fewer when the received string is shorter, which keeps both
        // arrays within bounds.
        for (int i = 0; i < 4 && i < in->id->size; ++i) out->id[i] = in->id->buf[i];
    }
    // The alert is a separate block owned by the record. It is attached before decoding, so
    // release can still find it when the decode below fails.
    out->rsaMsg = j2735::make<rsa_standard_item>();
    if (out->rsaMsg == nullptr) {
        line("Error: MEMORY_ALLOCATE_FAIL");
        return -MEMORY_ALLOCATE_FAIL;
    }
    int rc = j2735r63_road_side_alert_decode(out->rsaMsg, &in->rsaMsg);
    if (rc) return rc;
    if (in->responseType) out->mask_responseType = 1, out->responseType = static_cast<uint8_t>(*in->responseType);
    if (in->details) {
        out->mask_details = 1;
        // The details are decoded into the record itself, so they add nothing for release to free.
        if ((rc = j2735r63_emergency_details_decode(&out->details, in->details))) return rc;
    }
    if (in->mass) out->mask_mass = 1, out->mass = static_cast<uint8_t>(*in->mass);
    if (in->basicType) out->mask_basicType = 1, out->basicType = static_cast<uint8_t>(*in->basicType);
    if (in->vehicleType) out->mask_vehicleType = 1, out->vehicleType = static_cast<uint16_t>(*in->vehicleType);
    if (in->responseEquip) out->mask_responseEquip = 1, out->responseEquip = static_cast<uint16_t>(*in->responseEquip);
    if (in->responderType) out->mask_responderType = 1, out->responderType = static_cast<uint16_t>(*in->responderType);
    return 0;
}

// The alert's own contents are freed first, because they can be reached only through the block
// that goes next. A record without an alert has nothing to free.
void release(eva_standard_item* item) {
    if (item->rsaMsg == nullptr) return;
    j2735r63_road_side_alert_free_struct(item->rsaMsg);
    tx_freemem(item->rsaMsg);
}

}  // namespace

int j2735r63_eva_encode(eva_standard_item* encode_item, unsigned char* encode_buf, size_t input_buf_size,
                        size_t* output_buf_size, unsigned char print_level) {
    return j2735::encode_message(kEvaForm, encode_item, fill, encode_buf, input_buf_size, output_buf_size, print_level);
}

int j2735r63_eva_decode(eva_standard_item* return_decoded_item, unsigned char* decode_buf, size_t decode_buf_size,
                        unsigned char print_level) {
    return j2735::decode_message(kEvaForm, return_decoded_item, read, decode_buf, decode_buf_size, print_level);
}

// Uses the same form as encoding and decoding, and passes release to free the nested alert.
void j2735r63_eva_free_struct(eva_standard_item* item) { j2735::free_message(kEvaForm, item, release); }
