// The description part that road side alerts and event descriptions share: a list of ITIS
// codes, a priority byte, a heading slice and an extent. Internal to the J2735 layer.
#pragma once

#include <cstdint>

#include "j2735/j2735_codec.h"

namespace j2735 {

// The parts to send (a part is sent when its flag is set) and the lines of the owner.
struct alert_description {
    bool has_codes, has_priority, has_heading, has_extent;
    const uint16_t* codes;
    unsigned code_count;
    uint8_t priority;
    uint16_t heading;
    uint8_t extent;
};

struct alert_lines {
    const char* list_error;   // codes missing or their count outside 1..8
    const char* append_fail;  // a code could not be appended
    const char* tag;          // "[BSM] " or "" before "Error: extent ..."
    int (*memory_fail)();
};

// Fills the description, priority, heading and extent of out (an asn1c structure with
// these four members) from in; 0 or the first failure's code.
template <typename Out>
int encode_alert_description(Out* out, const alert_description& in, const alert_lines& lines) {
    if (in.has_codes) {
        if (in.codes == nullptr || in.code_count < 1 || in.code_count > 8) {
            line("%s", lines.list_error);
            return -ENCODE_ERROR;
        }
        if (!alloc_into(out->description)) return lines.memory_fail();
        for (unsigned i = 0; i < in.code_count; ++i) {
            int rc = append_value(out->description->list, in.codes[i]);
            if (rc == -MEMORY_ALLOCATE_FAIL) return lines.memory_fail();
            if (rc) {
                line("%s", lines.append_fail);
                return rc;
            }
        }
    }
    if (in.has_priority && (!alloc_into(out->priority) || !put_octets(*out->priority, &in.priority, 1)))
        return lines.memory_fail();
    if (in.has_heading && (!alloc_into(out->heading) || !put_bits(*out->heading, in.heading, 16))) return lines.memory_fail();
    if (in.has_extent) {
        if (in.extent > 15) {
            line("%sError: extent is 0~15, but your input is %d\n", lines.tag, in.extent);
            return -ELEMENT_OUT_OF_RANGE;
        }
        if (!set_optional(out->extent, in.extent)) return lines.memory_fail();
    }
    return 0;
}

}  // namespace j2735
