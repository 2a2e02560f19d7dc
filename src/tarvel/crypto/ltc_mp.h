// LibTomMath helpers of the elliptic-curve layer: an owning integer and error translation.
#pragma once

#include "tarvel/crypto/ltc.h"

namespace vltr::ltc {

// LibTomMath result -> LibTomCrypt code.
constexpr int ltc_err(int mp_result) {
    return mp_result == MP_OKAY ? CRYPT_OK : mp_result == MP_MEM ? CRYPT_MEM : mp_result == MP_VAL ? CRYPT_INVALID_ARG : CRYPT_ERROR;
}

#define LTC_MP_TRY(expr)                                   \
    do {                                                   \
        const int mp_try_rc_ = (expr);                     \
        if (mp_try_rc_ != MP_OKAY) return ltc_err(mp_try_rc_); \
    } while (0)

#define LTC_TRY(expr)                                      \
    do {                                                   \
        const int ltc_try_rc_ = (expr);                    \
        if (ltc_try_rc_ != CRYPT_OK) return ltc_try_rc_;   \
    } while (0)

// An integer initialised on construction and cleared on destruction.
class mp_num {
public:
    // A failed set-up leaves an empty integer that later operations grow from nothing.
    mp_num() {
        if (mp_init(&v_) != MP_OKAY) v_ = mp_int{0, 0, MP_ZPOS, nullptr};
    }
    ~mp_num() { mp_clear(&v_); }
    mp_num(const mp_num&) = delete;
    mp_num& operator=(const mp_num&) = delete;
    mp_int* get() { return &v_; }
    const mp_int* get() const { return &v_; }
    operator mp_int*() { return &v_; }
    operator const mp_int*() const { return &v_; }

private:
    mp_int v_;
};

// Curve parameters read from a set's text.
struct curve_numbers {
    mp_num p, a, b, n, gx, gy;
    bool has_a = false;
    const mp_int* a_or_null() const { return has_a ? a.get() : nullptr; }
};

int curve_numbers_read(const struct ltc_ecc_set_type* dp, curve_numbers* c);

// The curve's base point, affine.
int curve_generator(const curve_numbers* c, struct ecc_point* G);

}  // namespace vltr::ltc
