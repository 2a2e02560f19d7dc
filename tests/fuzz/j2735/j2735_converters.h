// The J2735 layer's message converters, one row each, for the fuzz target and its seed maker.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "j2735/bsm.h"
#include "j2735/corrections.h"
#include "j2735/csr.h"
#include "j2735/ica.h"
#include "j2735/map.h"
#include "j2735/pdm.h"
#include "j2735/psm.h"
#include "j2735/pvd.h"
#include "j2735/rsa_eva.h"
#include "j2735/spat.h"
#include "j2735/srm.h"
#include "j2735/ssm.h"
#include "j2735/tim.h"

namespace j2735_fuzz {

struct converter {
    const char* name;
    // Decodes the frame into a record from the memory hooks, encodes the record into `out` (its
    // size in *out_size) and frees the record: 0 when both succeeded.
    int (*reencode)(unsigned char* frame, size_t size, unsigned char* out, size_t capacity, size_t* out_size);
};

template <typename Record, int (*Decode)(Record*, unsigned char*, size_t, unsigned char),
          int (*Encode)(Record*, unsigned char*, size_t, size_t*, unsigned char), void (*Free)(Record*)>
int reencode(unsigned char* frame, size_t size, unsigned char* out, size_t capacity, size_t* out_size) {
    auto* record = static_cast<Record*>(tx_alloc(1, sizeof(Record)));
    if (!record) return -1;
    int rc = Decode(record, frame, size, 0);
    if (rc == 0) rc = Encode(record, out, capacity, out_size, 0);
    Free(record);
    return rc;
}

#define J2735_FUZZ_ROW(name, record)                                                                      \
    converter {                                                                                           \
        #name, reencode<record, j2735r63_##name##_decode, j2735r63_##name##_encode, j2735r63_##name##_free_struct> \
    }

inline constexpr std::array<converter, 15> kConverters = {
    J2735_FUZZ_ROW(bsm, bsm_standard_item),   J2735_FUZZ_ROW(pvd, pvd_standard_item),
    J2735_FUZZ_ROW(psm, psm_standard_item),   J2735_FUZZ_ROW(pdm, pdm_standard_item),
    J2735_FUZZ_ROW(ica, ica_standard_item),   J2735_FUZZ_ROW(csr, csr_standard_item),
    J2735_FUZZ_ROW(nmea, nmea_standard_item), J2735_FUZZ_ROW(rtcm, rtcm_standard_item),
    J2735_FUZZ_ROW(rsa, rsa_standard_item),   J2735_FUZZ_ROW(eva, eva_standard_item),
    J2735_FUZZ_ROW(map, map_standard_item),   J2735_FUZZ_ROW(spat, spat_standard_item),
    J2735_FUZZ_ROW(tim, tim_standard_item),   J2735_FUZZ_ROW(srm, srm_standard_item),
    J2735_FUZZ_ROW(ssm, ssm_standard_item),
};

#undef J2735_FUZZ_ROW

}  // namespace j2735_fuzz
