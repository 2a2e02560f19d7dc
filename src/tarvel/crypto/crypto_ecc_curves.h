// Curves of ecc_curve_t for the software elliptic-curve services: tables, parameter sets and the
// conversion between the system's records and the elliptic-curve layer's integers and points.
#pragma once

#include <cstddef>

#include "tarvel/crypto/crypto_types.h"
#include "tarvel/crypto/ltc_ecc.h"
#include "tarvel/crypto/ltc_mp.h"
#include "tarvel/platform/vltr_rc.h"

namespace crypto_ecc {

using vltr::ltc::curve_numbers;
using ltc_point = vltr::ltc::ecc_point;
using vltr::ltc::ecc_point_ptr;
using vltr::ltc::ltc_ecc_set_type;
using vltr::ltc::mp_num;

bool ecc_curve_valid(ecc_curve_t curve);
size_t ecc_curve_size(ecc_curve_t curve);   // bytes: 28, 32 or 48 (0 for an invalid curve)
size_t ecc_curve_words(ecc_curve_t curve);  // 32-bit words: 7, 8 or 12 (0 for an invalid curve)
const char* ecc_curve_name(ecc_curve_t curve);  // display name, "N/A" outside the table
const ltc_ecc_set_type* ecc_curve_dp(ecc_curve_t curve);

// The curve check every operation starts with: "Invalid elliptic curve %d" on behalf of func.
bool ecc_curve_check(const char* module, const char* func, ecc_curve_t curve);

// The curve's numbers (p, a, b, n, G), each failure logged on behalf of func.
vltr_rc_t ecc_curve_read(const char* module, const char* func, ecc_curve_t curve, curve_numbers* c);

vltr_rc_t ecc_scalar_to_mp_int(const char* module, const char* func, const ecc_scalar_t* scalar, mp_int* out);
vltr_rc_t mp_int_to_ecc_scalar(const char* module, const char* func, const mp_int* in, ecc_scalar_t* scalar);
// Only uncompressed points; z = 1.
vltr_rc_t ecc_point_to_ltc(const char* module, const char* func, const ecc_point_t* point, ltc_point* out);
// Only affine points (z = 1); writes an uncompressed point.
vltr_rc_t ltc_to_ecc_point(const char* module, const char* func, const ltc_point* in, ecc_point_t* point);

// The index of the services' PRNG in the library's table.
int ecc_prng_index();

}  // namespace crypto_ecc
