/*
 * Converts regional extensions between plain records and the ASN.1 RegionalExtension, whose
 * content is an octet string. The generic pair carries a single byte in it. The Position3D pair
 * puts a complete UPER encoding of the altitude inside, so it runs a second encode or decode
 * within the outer one. Both pairs refuse null arguments with -FAIL.
 */
#include "j2735/regional.h"

#include <Position3D-addGrpC.h>
#include <RegionalExtension.h>

#include "j2735/j2735_codec.h"

using j2735::line;

namespace {
// Work size given to both the inner encode and the inner decode, so the two directions share one
// limit.
constexpr size_t kPosition3DWorkSize = 256;
}

int j2735r63_regional_extension_encode(RegionalExtension_t* out, regional_extension_item* in) {
    if (in == nullptr || out == nullptr) {
        line("Error: RegionalExtension encode input is NULL...");
        return -FAIL;
    }
    out->regionId = in->region_id;
    if (!j2735::put_octets(out->regExtValue, &in->reg_ext_value, 1)) {
        line("[regional_extension] Error: MEMORY_ALLOCATE_FAIL");
        return -MEMORY_ALLOCATE_FAIL;
    }
    return 0;
}

int j2735r63_regional_extension_decode(regional_extension_item* out, RegionalExtension_t* in) {
    if (in == nullptr || out == nullptr) {
        line("Error: RegionalExtension decode input is NULL...");
        return -FAIL;
    }
    out->region_id = static_cast<uint8_t>(in->regionId);
    // Only the first byte is kept: content 05 06 07 gives 5. Empty content gives 0, which can't be
    // told apart from a real zero byte.
    out->reg_ext_value = in->regExtValue.size > 0 ? in->regExtValue.buf[0] : 0;
    return 0;
}

int j2735r63_reg_position3d_encode(RegionalExtension_t* out, reg_position3d_item* in) {
    if (in == nullptr || out == nullptr) {
        line("Error: j2735r63_reg_position3d_encode input is NULL...");
        return -FAIL;
    }
    out->regionId = in->region_id;
    // Group B succeeds with the region id alone; regExtValue is left as it was and the altitude is
    // ignored.
    if (in->region_id == ADD_GRP_B) return 0;
    if (in->region_id != ADD_GRP_C) {
        line("Error: reg_position3d->region_id is 2 or 3, but your input is %d\n", in->region_id);
        return -FAIL;
    }
    // The value is in centimetres, so -100000 is 1 km below the reference and 800000 is 8 km above
    // it. Both limits are accepted.
    if (in->altitude.value < -100000 || in->altitude.value > 800001) {
        line("Error: altitude.value is -100000~800001, but your input is %d\n", in->altitude.value);
        return -ELEMENT_OUT_OF_RANGE;
    }
    if (in->altitude.confidence > 15) {
        line("Error: altitude.confidence is 0~15, but your input is %d\n", in->altitude.confidence);
        return -ELEMENT_OUT_OF_RANGE;
    }
    auto ext = j2735::make<Position3D_addGrpC_t>();
    if (ext == nullptr) {
        line("Error: MEMORY_ALLOCATE_FAIL");
        return -MEMORY_ALLOCATE_FAIL;
    }
    ext->altitude.value = in->altitude.value;
    ext->altitude.confidence = in->altitude.confidence;
    // ext is only a temporary: its encoded bytes go into regExtValue, and the structure is freed
    // next whether or not the encoding worked.
    int rc = j2735::uper_to_octets(&asn_DEF_Position3D_addGrpC, ext, out->regExtValue, kPosition3DWorkSize, "", "");
    j2735::free_struct(&asn_DEF_Position3D_addGrpC, ext);
    return rc;
}

int j2735r63_reg_position3d_decode(reg_position3d_item* out, RegionalExtension_t* in) {
    if (in == nullptr || out == nullptr) {
        line("Error: j2735r63_reg_position3d_decode input is NULL...");
        return -FAIL;
    }
    *out = {};
    out->region_id = static_cast<uint8_t>(in->regionId);
    // A region other than group C is no error here, unlike in the encoder: the caller gets its id
    // and a zeroed altitude.
    if (in->regionId != ADD_GRP_C) return 0;
    // Group C without content is an error, because the altitude is the reason for the extension.
    if (in->regExtValue.size <= 0) return -DECODE_ERROR;
    j2735::transient_parts scope;   // the content's structure lives until it is read
    Position3D_addGrpC_t* ext = nullptr;
    // ext starts as null so that the decoder creates the structure itself. Its fields are read
    // only when rc is 0.
    int rc = j2735::uper_from_octets(&asn_DEF_Position3D_addGrpC, reinterpret_cast<void**>(&ext), in->regExtValue,
                                     kPosition3DWorkSize, "", "");
    if (rc == 0) {
        out->altitude.value = static_cast<int32_t>(ext->altitude.value);
        out->altitude.confidence = static_cast<uint8_t>(ext->altitude.confidence);
    }
    j2735::free_struct(&asn_DEF_Position3D_addGrpC, ext);
    return rc;
}
