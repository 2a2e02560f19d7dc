// The intersection reference frame.
#include "j2735/intersection_reference.h"

#include <IntersectionReferenceID.h>

#include "j2735/j2735_codec.h"

using j2735::line;

namespace {

// The limit itself passes: 65535 gives 0, 65536 is printed and refused. The record's fields are 32
// bits wide, so larger input arrives here uncut.
int refuse_above_65535(const char* name, uint32_t value) {
    if (value <= 65535) return 0;
    line("Error: ELEMENT_OUT_OF_RANGE. %s: your input is out of range %u (0~65535)\n", name, value);
    return -ELEMENT_OUT_OF_RANGE;
}

}  // namespace

int j2735r63_intersection_reference_id_encode(IntersectionReferenceID_t* out, const intersection_reference_id_item* in) {
    // Both numbers are checked before out is touched, so refused input leaves it unchanged. An
    // absent region is not checked.
    int rc = in->mask_region ? refuse_above_65535("region", in->region) : 0;
    if (rc == 0) rc = refuse_above_65535("id", in->id);
    if (rc) return rc;
    if (in->mask_region && !j2735::set_optional(out->region, in->region)) return j2735::memory_fail(nullptr);
    out->id = in->id;
    return 0;
}

void j2735r63_intersection_reference_id_decode(intersection_reference_id_item* out, const IntersectionReferenceID_t* in) {
    *out = {};
    // The region is copied only when present; otherwise the cleared record keeps mask and value at
    // zero.
    if (in->region) out->mask_region = 1, out->region = static_cast<uint32_t>(*in->region);
    out->id = static_cast<uint32_t>(in->id);
}
