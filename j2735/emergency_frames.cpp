/*
 * Converts the emergency details record to and from its ASN.1 structure, with the privileged
 * events as an optional nested part. Both rights values are refused above 31, while the siren,
 * lights, multi and response codes pass through zero_above with an upper limit and cause no range
 * error. Optional parts are allocated only when their mask bit is set, and decoding sets that bit
 * when the part is present. Encoding stops at the first failure and leaves what it has attached so
 * far in the output.
 */
#include "j2735/emergency_frames.h"

#include <EmergencyDetails.h>
#include <PrivilegedEvents.h>

#include "j2735/j2735_codec.h"
#include "j2735/j2735_ranges.h"

using j2735::line;
using namespace j2735::ranges;

namespace {

int ssp_refused(unsigned value) {
    line("[ED] Error: ssp_rights is 0~31, but your input is %d\n", value);
    return -ELEMENT_OUT_OF_RANGE;
}

int memory_fail() {
    line("[ED] Error: MEMORY_ALLOCATE_FAIL");
    return -MEMORY_ALLOCATE_FAIL;
}

}  // namespace

int j2735r63_emergency_details_encode(EmergencyDetails_t* out, emergency_details_item* in) {
    if (in->ssp_rights > 31) return ssp_refused(in->ssp_rights);
    out->sspRights = in->ssp_rights;
    out->sirenUse = zero_above(in->siren_use, 3);
    out->lightsUse = zero_above(in->lights_use, 7);
    out->multi = zero_above(in->multi, 3);
    if (in->mask_events) {
        // Tested before the allocation, so refused rights leave no half-filled events part behind.
        if (in->events.ssp_rights > 31) return ssp_refused(in->events.ssp_rights);
        if (!j2735::alloc_into(out->events)) return memory_fail();
        out->events->sspRights = in->events.ssp_rights;
        // The field is exactly as wide as the 16-bit string, so no value of it can be out of
        // range.
        if (!j2735::put_bits(out->events->event, in->events.event, 16)) return memory_fail();
    }
    if (in->mask_response_type && !j2735::set_optional(out->responseType, zero_above(in->response_type, 6)))
        return memory_fail();
    return 0;
}

int j2735r63_emergency_details_decode(emergency_details_item* out, EmergencyDetails_t* in) {
    *out = {};
    out->ssp_rights = static_cast<uint8_t>(in->sspRights);
    out->siren_use = static_cast<uint8_t>(in->sirenUse);
    out->lights_use = static_cast<uint8_t>(in->lightsUse);
    out->multi = static_cast<uint8_t>(in->multi);
    if (in->events) {
        out->mask_events = 1;
        out->events.ssp_rights = static_cast<uint8_t>(in->events->sspRights);
        out->events.event = static_cast<uint16_t>(j2735::get_bits(in->events->event, 16));
    }
    if (in->responseType) out->mask_response_type = 1, out->response_type = static_cast<uint8_t>(*in->responseType);
    return 0;
}
