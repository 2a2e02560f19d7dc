// The 3-D position frame (Position3D) with its regional extensions. Unlike the other position
// frames it refuses values outside their range.
#include <Position3D.h>
#include <RegionalExtension.h>

#include "j2735/j2735_codec.h"
#include "j2735/position_frames.h"

using j2735::line;

namespace {

// Inclusive limits of one coordinate. The number and name serve only the error line.
struct coordinate_check {
    int number;
    const char* name;
    long min;
    long max;
};

// Returns 0 when the value lies within both inclusive limits, otherwise logs it and returns a
// negative code. An elevation of 61439 passes, for example, and 61440 is refused.
int refuse_outside(const coordinate_check& c, long value) {
    if (value >= c.min && value <= c.max) return 0;
    line("Error: ELEMENT_OUT_OF_RANGE. (%d)%s: your input is out of range %ld (%ld~%ld)\n", c.number, c.name, value, c.min, c.max);
    return -ELEMENT_OUT_OF_RANGE;
}

// The longitude check starts one below the Longitude element; -1800000000 passes it and the
// UPER encoder refuses the message.
constexpr coordinate_check kLatitude{1, "lat", -900000000, 900000001};
constexpr coordinate_check kLongitude{2, "long", -1800000000, 1800000001};
constexpr coordinate_check kElevation{3, "elevation", -4096, 61439};

}  // namespace

// Checks latitude, longitude and then elevation, and stops at the first failure, before anything
// is written to out. An elevation whose mask bit is clear is not looked at, so it may hold any
// value.
int j2735r63_position_3D_encode(Position3D_t* out, position3d_2_item* in) {
    int rc = refuse_outside(kLatitude, in->lat);
    if (rc == 0) rc = refuse_outside(kLongitude, in->longitude);
    if (rc == 0 && in->mask_elevation) rc = refuse_outside(kElevation, in->elevation);
    if (rc) return rc;
    return j2735::position_3D_fill(out, in);
}

// Does the writing for the encoder above without its range checks. On an error, parts already
// attached to out stay there, so whoever owns out has to free them.
int j2735::position_3D_fill(Position3D_t* out, position3d_2_item* in) {
    out->lat = in->lat;
    out->Long = in->longitude;
    if (in->mask_elevation && !j2735::set_optional(out->elevation, in->elevation)) {
        line("Error: MEMORY_ALLOCATE_FAIL");
        return -MEMORY_ALLOCATE_FAIL;
    }
    if (!in->mask_regional) return 0;
    // A set mask bit promises 1 to 4 extensions. A null array, a count of 0 or a count of 5 is an
    // error here, not a silently dropped list.
    if (in->regional == nullptr || in->regional_num < 1 || in->regional_num > 4) {
        line("Error: regional SEQUENCE OF input is error");
        return -ENCODE_ERROR;
    }
    if (!j2735::alloc_into(out->regional)) {
        line("Error: MEMORY_ALLOCATE_FAIL");
        return -MEMORY_ALLOCATE_FAIL;
    }
    for (unsigned i = 0; i < in->regional_num; ++i) {
        auto ext = j2735::make<RegionalExtension_t>();
        if (ext == nullptr) {
            line("Error: MEMORY_ALLOCATE_FAIL");
            return -MEMORY_ALLOCATE_FAIL;
        }
        // Until it is added to the list, ext belongs to this loop, so both failure paths must free
        // it. After a successful add it is reached through out and must not be freed here.
        if (j2735r63_reg_position3d_encode(ext, &in->regional[i]) != 0) {
            j2735::free_struct(&asn_DEF_RegionalExtension, ext);
            line("Error: regional_encode error");
            return -ENCODE_ERROR;
        }
        if (ASN_SEQUENCE_ADD(&out->regional->list, ext) != 0) {
            j2735::free_struct(&asn_DEF_RegionalExtension, ext);
            line("ASN_SEQUENCE_ADD: regional Fail");
            return -ASN_SEQUENCE_ADD_ERROR;
        }
    }
    return 0;
}

// Clears out first, so elements missing from the message read as mask 0 and value 0. If an
// extension fails to decode, the array stays in out->regional for the free function to release.
int j2735r63_position_3D_decode(position3d_2_item* out, Position3D_t* in) {
    *out = {};
    out->lat = static_cast<int32_t>(in->lat);
    out->longitude = static_cast<int32_t>(in->Long);
    if (in->elevation) out->mask_elevation = 1, out->elevation = static_cast<int32_t>(*in->elevation);
    // An empty list is treated like a missing one: success, with mask_regional left at 0.
    if (in->regional == nullptr || in->regional->list.count == 0) return 0;
    int count = in->regional->list.count;
    out->regional = static_cast<reg_position3d_item*>(tx_alloc(count, sizeof(reg_position3d_item)));
    if (out->regional == nullptr) {
        line("Error: MEMORY_ALLOCATE_FAIL");
        return -MEMORY_ALLOCATE_FAIL;
    }
    out->mask_regional = 1;
    out->regional_num = static_cast<uint8_t>(count);
    for (int i = 0; i < count; ++i) {
        int rc = j2735r63_reg_position3d_decode(&out->regional[i], in->regional->list.array[i]);
        if (rc) return rc;
    }
    return 0;
}

// Releases the extension array but not the item itself, which stays with the caller. The pointer
// is reset so the item no longer refers to freed memory; mask_regional and regional_num keep their
// old values.
void j2735r63_position_3D_free_struct(position3d_2_item* item) {
    if (item == nullptr) return;
    tx_freemem(item->regional);
    item->regional = nullptr;
}
