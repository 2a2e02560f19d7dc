// The vehicle identity frame (VehicleIdent); its lines carry the probe data message's tag.
#include <algorithm>
#include <cstring>

#include <VehicleID.h>
#include <VehicleIdent.h>

#include "j2735/j2735_codec.h"
#include "j2735/vehicle_status.h"

using j2735::line;

namespace {

// Returns the negated code, so a caller can log and fail in one return statement.
int memory_fail() {
    line("[PVD] Error: -MEMORY_ALLOCATE_FAIL");
    return -MEMORY_ALLOCATE_FAIL;
}

// A text of 1 to capacity - 1 characters, sent as an octet string of its length.
int put_text(OCTET_STRING_t*& slot, const char* text, size_t capacity, int number, const char* name) {
    // The capacity bounds the search, which matters for a text that fills its array without a
    // terminator.
    size_t length = j2735::text_length(text, capacity);
    // The last byte is kept for the terminator: a 32-byte array allows 1 to 31 characters. An
    // empty text is refused too, so a caller with no text must clear the mask bit instead.
    if (length < 1 || length > capacity - 1) {
        line("[PVD] Error: (%d) %s's length is 1~%d, but your input length is %d\n", number, name,
             static_cast<int>(capacity - 1), static_cast<int>(length));
        return -ELEMENT_OUT_OF_RANGE;
    }
    if (!j2735::alloc_into(slot) || !j2735::put_octets(*slot, text, length)) return memory_fail();
    return 0;
}

// Clears the whole array first and copies at most capacity - 1 bytes, so the result is terminated
// whatever length arrived. A longer string is cut without an error, and a missing buffer gives an
// empty text.
void get_text(char* text, size_t capacity, const OCTET_STRING_t* in) {
    std::memset(text, 0, capacity);
    if (in && in->buf) std::memcpy(text, in->buf, std::min<size_t>(static_cast<size_t>(in->size), capacity - 1));
}

// The vehicle class choices and the ITIS codes each accepts.
struct class_choice {
    // One row per choice: the name for the error line, the inclusive code range, and the selector
    // that marks the choice in the ASN.1 structure.
    const char* name;
    long min;
    long max;
    VehicleIdent__vehicleClass_PR present;
};

// Row order matters. The encoder reads row choice - 1 and the decoder returns row index + 1, so
// moving a row changes what the record's choice number means.
const class_choice kClassChoices[] = {
    {"vGroup", 9217, 9251, VehicleIdent__vehicleClass_PR_vGroup},
    {"rGroup", 9729, 9742, VehicleIdent__vehicleClass_PR_rGroup},
    {"rEquip", 9985, 10114, VehicleIdent__vehicleClass_PR_rEquip},
};

}  // namespace

// Stops at the first element that fails and returns its negative code. Whatever was attached to
// out before that stays there for the caller to release.
int j2735r63_vehicle_ident_encode(VehicleIdent_t* out, vehicle_ident_item* in) {
    int rc;
    // The mask is tested first, so put_text runs only for a present text. sizeof gives the
    // capacity because the texts are arrays inside the record; with pointers it would give the
    // pointer size.
    if (in->mask_name && (rc = put_text(out->name, in->name, sizeof(in->name), 1, "name"))) return rc;
    if (in->mask_vin && (rc = put_text(out->vin, in->vin, sizeof(in->vin), 2, "vin"))) return rc;
    if (in->mask_owner_code && (rc = put_text(out->ownerCode, in->owner_code, sizeof(in->owner_code), 3, "owner_code")))
        return rc;
    if (in->mask_id) {
        if (!j2735::alloc_into(out->id) || !j2735::vehicle_id_encode(*out->id, in->id)) return memory_fail();
    }
    if (in->mask_vehicle_type) {
        if (in->vehicle_type > 15) {
            line("[PVD] Error: (5) vehicleType is 0~15, but your input is %d\n", in->vehicle_type);
            return -ELEMENT_OUT_OF_RANGE;
        }
        if (!j2735::set_optional(out->vehicleType, in->vehicle_type)) return memory_fail();
    }
    if (in->mask_vehicle_class) {
        if (!j2735::alloc_into(out->vehicleClass)) return memory_fail();
        unsigned choice = in->vehicle_class_choice;
        if (choice >= VEHICLE_CLASS_VGROUP && choice <= VEHICLE_CLASS_REQUIP) {
            const class_choice& c = kClassChoices[choice - 1];
            long v = static_cast<long>(in->vehicle_class);
            // Both ends are accepted: for rGroup, 9742 passes and 9743 is refused.
            if (v < c.min || v > c.max) {
                line("[PVD] Error: (choice of vehicleClass is %s, range:%ld~%ld) %ld is -ELEMENT_OUT_OF_RANGE\n", c.name, c.min,
                     c.max, v);
                return -ELEMENT_OUT_OF_RANGE;
            }
            out->vehicleClass->present = c.present;
            out->vehicleClass->choice.vGroup = v;  // the three alternatives share one integer slot
        }
    }
    return 0;
}

// The record is cleared first, so absent elements keep a zero mask and value. No ranges are
// checked here; values are narrowed by casts.
int j2735r63_vehicle_ident_decode(vehicle_ident_item* out, VehicleIdent_t* in) {
    *out = {};
    if (in->name) out->mask_name = 1, get_text(out->name, sizeof(out->name), in->name);
    if (in->vin) out->mask_vin = 1, get_text(out->vin, sizeof(out->vin), in->vin);
    if (in->ownerCode) out->mask_owner_code = 1, get_text(out->owner_code, sizeof(out->owner_code), in->ownerCode);
    if (in->id) {
        out->mask_id = 1;
        j2735::vehicle_id_decode(out->id, *in->id);
    }
    if (in->vehicleType) out->mask_vehicle_type = 1, out->vehicle_type = static_cast<uint8_t>(*in->vehicleType);
    if (in->vehicleClass) {
        out->mask_vehicle_class = 1;
        // Turns the selector back into the 1-based choice number. A selector that matches no row
        // leaves the choice at the 0 set by the clearing above.
        for (unsigned i = 0; i < 3; ++i)
            if (in->vehicleClass->present == kClassChoices[i].present) out->vehicle_class_choice = static_cast<uint8_t>(i + 1);
        out->vehicle_class = static_cast<uint32_t>(in->vehicleClass->choice.vGroup);
    }
    return 0;
}

// Does nothing, as the texts are arrays within the record. The vehicle status frame frees its
// identity record without calling this, so a pointer added to the record would need work in both
// places.
void j2735r63_vehicle_ident_free_struct(vehicle_ident_item*) {}
