// The personal safety message. Unlike the BSM core data it refuses out-of-range kinematics.
#include "j2735/psm.h"

#include <array>

#include <AccelerationSet4Way.h>
#include <PathHistory.h>
#include <PathPrediction.h>
#include <PersonalSafetyMessage.h>
#include <PropelledInformation.h>

#include "j2735/j2735_codec.h"
#include "j2735/j2735_ranges.h"

namespace {

// Shared by the encode, decode and free functions below, so all three work with the same message
// type and tag.
const j2735::message_form kPsmForm{32, &asn_DEF_PersonalSafetyMessage, "PSM", "psm", 0, true};
constexpr const char* kTag = "PSM";

int memory_fail() { return j2735::memory_fail(kTag); }

// The optional elements that are one checked value each, in the order they are handled: an
// integer (0..max), a BOOLEAN (0..1) or a bit string of nbits.
struct psm_field {
    const char* name;
    bool (*present)(const psm_standard_item&);
    long (*get)(const psm_standard_item&);
    // Sets the mask bit together with the value, so a decoded element cannot end up stored but
    // marked absent.
    void (*set)(psm_standard_item&, long);
    // For bit strings the encoder goes by nbits, and this merely repeats the same limit: 9 bits
    // give 511, 5 bits give 31.
    long max;
    unsigned nbits;
    // Each row sets exactly one of these three member pointers, and that choice decides how the
    // value is stored. A row with none set would end in the integer branch with a null member
    // pointer.
    long* PersonalSafetyMessage::*integer;
    BOOLEAN_t* PersonalSafetyMessage::*boolean;
    BIT_STRING_t* PersonalSafetyMessage::*bits;
};

// Produces the first four entries of a row from one name. It needs a member of that name and a
// matching mask_ bit in the item. The lambdas capture nothing, which lets them convert to plain
// function pointers.
#define PSM_ACCESS(field)                                                                  \
    #field, [](const psm_standard_item& p) { return p.mask_##field != 0; },                \
        [](const psm_standard_item& p) { return long(p.field); },                          \
        [](psm_standard_item& p, long v) { p.mask_##field = 1, p.field = static_cast<decltype(p.field)>(v); }

using M = PersonalSafetyMessage;
// The size has to match the rows. If a row is removed without lowering 13, the last entry is
// zero-filled and the loops call a null function pointer; an extra row does not compile.
const std::array<psm_field, 13> kFields{{
    {PSM_ACCESS(useState), 511, 9, nullptr, nullptr, &M::useState},
    {PSM_ACCESS(crossRequest), 1, 0, nullptr, &M::crossRequest, nullptr},
    {PSM_ACCESS(crossState), 1, 0, nullptr, &M::crossState, nullptr},
    {PSM_ACCESS(clusterSize), 3, 0, &M::clusterSize, nullptr, nullptr},
    {PSM_ACCESS(clusterRadius), 100, 0, &M::clusterRadius, nullptr, nullptr},
    {PSM_ACCESS(eventResponderType), 7, 0, &M::eventResponderType, nullptr, nullptr},
    {PSM_ACCESS(activityType), 63, 6, nullptr, nullptr, &M::activityType},
    {PSM_ACCESS(activitySubType), 127, 7, nullptr, nullptr, &M::activitySubType},
    {PSM_ACCESS(assistType), 63, 6, nullptr, nullptr, &M::assistType},
    {PSM_ACCESS(sizing), 31, 5, nullptr, nullptr, &M::sizing},
    {PSM_ACCESS(attachment), 6, 0, &M::attachment, nullptr, nullptr},
    {PSM_ACCESS(attachmentRadius), 200, 0, &M::attachmentRadius, nullptr, nullptr},
    {PSM_ACCESS(animalType), 3, 0, &M::animalType, nullptr, nullptr},
}};
#undef PSM_ACCESS

// Tests for a bit string, then a BOOLEAN, and treats the rest as integers. A clusterSize is thus
// checked against 0..3, while useState is checked by its width of 9 bits.
int field_encode(M* out, const psm_field& f, long v) {
    if (f.bits) return j2735::put_checked_bits(out->*f.bits, v, f.nbits, kTag, f.name);
    if (f.boolean) return j2735::put_checked(out->*f.boolean, v, 0, f.max, kTag, f.name);
    return j2735::put_checked(out->*f.integer, v, 0, f.max, kTag, f.name);
}

// Returns whether the element is present and stores its value on the way. The comma with true
// matters: without it, a crossState of 0 would count as absent. When the element is missing, *v is
// left alone.
bool field_decode(const M* in, const psm_field& f, long* v) {
    if (f.bits) return (in->*f.bits) && (*v = j2735::get_bits(*(in->*f.bits), f.nbits), true);
    if (f.boolean) return (in->*f.boolean) && (*v = *(in->*f.boolean), true);
    return (in->*f.integer) && (*v = *(in->*f.integer), true);
}

// The PSM's acceleration rules: longitudinal and lateral above 2001 are sent as 2001
// (unavailable), a vertical -128 as -127 (unavailable); the rest as the shared frame.
int accel_encode(AccelerationSet4Way_t* out, const acceleration_set_4way_item& in) {
    // Works on a copy, so the limits reach the message but not the caller's item.
    acceleration_set_4way_item a = in;
    if (a.longitude > 2001) a.longitude = 2001;
    if (a.lat > 2001) a.lat = 2001;
    if (a.vert < j2735::ranges::kVerticalAccelerationUnavailable) a.vert = j2735::ranges::kVerticalAccelerationUnavailable;
    return j2735r63_acceleration_set_4way_encode(out, &a, kTag, "accelSet");
}

// The present member tells the ASN.1 encoder which part of the union is valid, so it has to be set
// together with the value. The result is 0 in every case, which is why fill() does not test it.
int propulsion_encode(PropelledInformation_t* out, const propelled_information_item& in) {
    switch (in.propelled_information_choice) {
    case PROPELLED_INFORMATION_HUMAN: out->present = PropelledInformation_PR_human, out->choice.human = in.human; break;
    case PROPELLED_INFORMATION_ANIMAL: out->present = PropelledInformation_PR_animal, out->choice.animal = in.animal; break;
    case PROPELLED_INFORMATION_MOTOR: out->present = PropelledInformation_PR_motor, out->choice.motor = in.motor; break;
    default: break;  // left empty: the UPER encoder refuses the message
    }
    return 0;
}

// An unknown variant leaves the cleared record as it is, with choice 0 and no error.
void propulsion_decode(propelled_information_item* out, const PropelledInformation_t* in) {
    *out = {};
    switch (in->present) {
    case PropelledInformation_PR_human: out->propelled_information_choice = PROPELLED_INFORMATION_HUMAN, out->human = in->choice.human; break;
    case PropelledInformation_PR_animal: out->propelled_information_choice = PROPELLED_INFORMATION_ANIMAL, out->animal = in->choice.animal; break;
    case PropelledInformation_PR_motor: out->propelled_information_choice = PROPELLED_INFORMATION_MOTOR, out->motor = in->choice.motor; break;
    default: break;
    }
}

// Turns the item into the ASN.1 message: mandatory elements first, then the larger optional
// frames, then the table of single values. The first error ends it and is returned, with the parts
// built so far still attached to out.
int fill(M* out, psm_standard_item* in) {
    using j2735::check_range;
    int rc = check_range(in->basicType, 0, 4, kTag, "basicType");
    // Testing rc before each check keeps the first error; otherwise a later check that passes
    // would overwrite it with 0.
    if (rc == 0) rc = check_range(in->secMark, 0, 65535, kTag, "secMark");
    if (rc == 0) rc = check_range(in->msgCnt, 0, j2735::ranges::kMsgCountMax, kTag, "msgCnt");
    if (rc) return rc;
    out->basicType = in->basicType;
    out->secMark = in->secMark;
    out->msgCnt = in->msgCnt;
    // The number of bytes sent is the size of the id member itself, so its declared type in the
    // item sets the length.
    if (!j2735::put_octets(out->id, in->id, sizeof(in->id))) return memory_fail();
    if ((rc = j2735r63_position_3D_encode(&out->position, &in->position))) return rc;
    out->accuracy.semiMajor = in->accuracy.semi_major;
    out->accuracy.semiMinor = in->accuracy.semi_minor;
    out->accuracy.orientation = in->accuracy.orientation;
    // The || stops at the first non-zero code, so heading is checked only after speed has passed.
    // A speed of 8192 ends the encode here with an error, whereas a full position vector goes on
    // with what its range helper returns.
    if ((rc = check_range(in->speed, 0, 8191, kTag, "speed")) || (rc = check_range(in->heading, 0, 28800, kTag, "heading")))
        return rc;
    out->speed = in->speed;
    out->heading = in->heading;
    // The same pattern serves the optional frames below: allocate the member inside out, then let
    // the converter fill it. The converters write through the pointer, so the allocation must come
    // first.
    if (in->mask_accelSet) {
        if (!j2735::alloc_into(out->accelSet)) return memory_fail();
        if ((rc = accel_encode(out->accelSet, in->accelSet))) return rc;
    }
    // A set mask bit also demands a valid crumb list; an empty one refuses the whole message, not
    // just this frame.
    if (in->mask_pathHistory) {
        if (!j2735::alloc_into(out->pathHistory)) return memory_fail();
        if ((rc = j2735r63_path_history_encode(out->pathHistory, &in->pathHistory))) return rc;
    }
    if (in->mask_pathPrediction) {
        if (!j2735::alloc_into(out->pathPrediction)) return memory_fail();
        if ((rc = j2735r63_path_prediction_encode(out->pathPrediction, &in->pathPrediction, kTag, "pathPrediction"))) return rc;
    }
    if (in->mask_propulsion) {
        if (!j2735::alloc_into(out->propulsion)) return memory_fail();
        propulsion_encode(out->propulsion, in->propulsion);
    }
    for (const psm_field& f : kFields)
        if (f.present(*in) && (rc = field_encode(out, f, f.get(*in)))) return rc;
    return 0;
}

// Sets mask bits for what is present but clears none, so the item must arrive zeroed. Values are
// narrowed to the record's types without another range check.
int read(psm_standard_item* out, M* in) {
    out->basicType = static_cast<uint8_t>(in->basicType);
    out->secMark = static_cast<uint32_t>(in->secMark);
    out->msgCnt = static_cast<uint8_t>(in->msgCnt);
    // Bounded by both the 4 bytes read here and the received length. A shorter id leaves the
    // remaining bytes as they were.
    for (int i = 0; i < 4 && i < in->id.size; ++i) out->id[i] = in->id.buf[i];
    int rc = j2735r63_position_3D_decode(&out->position, &in->position);
    if (rc) return rc;
    out->accuracy = {static_cast<uint8_t>(in->accuracy.semiMajor), static_cast<uint8_t>(in->accuracy.semiMinor),
                     static_cast<uint16_t>(in->accuracy.orientation)};
    out->speed = static_cast<uint16_t>(in->speed);
    out->heading = static_cast<uint16_t>(in->heading);
    if (in->accelSet) out->mask_accelSet = 1, j2735r63_acceleration_set_4way_decode(&out->accelSet, in->accelSet);
    // An error returns at once, with the arrays decoded so far still in the item for release() to
    // free.
    if (in->pathHistory) {
        out->mask_pathHistory = 1;
        if ((rc = j2735r63_path_history_decode(&out->pathHistory, in->pathHistory))) return rc;
    }
    if (in->pathPrediction) out->mask_pathPrediction = 1, j2735r63_path_prediction_decode(&out->pathPrediction, in->pathPrediction);
    if (in->propulsion) out->mask_propulsion = 1, propulsion_decode(&out->propulsion, in->propulsion);
    for (const psm_field& f : kFields) {
        long v = 0;
        if (field_decode(in, f, &v)) f.set(*out, v);
    }
    return 0;
}

// Frees the parts of the item that own memory: the regional extensions, and the start position and
// points of the path history. It does not look at the mask bits, so the pointers of an absent path
// history have to be null.
void release(psm_standard_item* item) {
    j2735r63_position_3D_free_struct(&item->position);
    j2735r63_path_history_free_struct(&item->pathHistory);
}

}  // namespace

// Hands fill() to the shared encoder as the step that is specific to this message.
int j2735r63_psm_encode(psm_standard_item* encode_item, unsigned char* encode_buf, size_t input_buf_size,
                        size_t* output_buf_size, unsigned char print_level) {
    return j2735::encode_message(kPsmForm, encode_item, fill, encode_buf, input_buf_size, output_buf_size, print_level);
}

// Pair this with j2735r63_psm_free_struct(), because read() can leave allocated arrays in the
// item.
int j2735r63_psm_decode(psm_standard_item* return_decoded_item, unsigned char* decode_buf, size_t decode_buf_size,
                        unsigned char print_level) {
    return j2735::decode_message(kPsmForm, return_decoded_item, read, decode_buf, decode_buf_size, print_level);
}

void j2735r63_psm_free_struct(psm_standard_item* item) { j2735::free_message(kPsmForm, item, release); }
