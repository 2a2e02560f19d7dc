// Scalar multiplication by a secret scalar (a Montgomery ladder of fixed length) and Shamir's
// double multiplication of public scalars.
#include <algorithm>
#include <array>

#include "tarvel/crypto/ltc_ecc.h"
#include "tarvel/crypto/ltc_ecc_fe256.h"
#include "tarvel/crypto/ltc_mp.h"

namespace vltr::ltc {
namespace {


// Montgomery constant and R mod p of a modulus.
struct montgomery {
    mp_digit mp = 0;
    mp_num mu;
    int setup(const mp_int* modulus) {
        LTC_MP_TRY(mp_montgomery_setup(modulus, &mp));
        return ltc_err(mp_montgomery_calc_normalization(mu, modulus));
    }
    // An affine point into Montgomery Jacobian form.
    int to_montgomery(const ecc_point* P, ecc_point* R, const mp_int* modulus) const {
        LTC_MP_TRY(mp_mulmod(&P->x, mu, modulus, &R->x));
        LTC_MP_TRY(mp_mulmod(&P->y, mu, modulus, &R->y));
        return ltc_err(mp_mulmod(&P->z, mu, modulus, &R->z));
    }
};

int bit_of(const mp_int* k, int i) {
    return i / MP_DIGIT_BIT < k->used ? static_cast<int>((k->dp[i / MP_DIGIT_BIT] >> (i % MP_DIGIT_BIT)) & 1u) : 0;
}

// All ones for bit 1, zero for bit 0.
mp_digit digit_mask(int bit) { return static_cast<mp_digit>(0) - static_cast<mp_digit>(bit); }

// Exchanges a and b when mask is all ones and leaves them when it is zero, touching the same
// digits either way (both are first grown to one size, which depends on no secret).
int ct_swap(mp_int* a, mp_int* b, mp_digit mask) {
    const int size = std::max(a->alloc, b->alloc);
    LTC_MP_TRY(mp_grow(a, size));
    LTC_MP_TRY(mp_grow(b, size));
    for (int i = 0; i < size; ++i) {
        const mp_digit t = (a->dp[i] ^ b->dp[i]) & mask;
        a->dp[i] ^= t;
        b->dp[i] ^= t;
    }
    const int imask = static_cast<int>(mask & 1u) * -1;
    const int used = (a->used ^ b->used) & imask;
    a->used ^= used;
    b->used ^= used;
    const int sign = (static_cast<int>(a->sign) ^ static_cast<int>(b->sign)) & imask;
    a->sign = static_cast<mp_sign>(static_cast<int>(a->sign) ^ sign);
    b->sign = static_cast<mp_sign>(static_cast<int>(b->sign) ^ sign);
    return CRYPT_OK;
}

int ct_swap_point(ecc_point* P, ecc_point* Q, mp_digit mask) {
    LTC_TRY(ct_swap(&P->x, &Q->x, mask));
    LTC_TRY(ct_swap(&P->y, &Q->y, mask));
    return ct_swap(&P->z, &Q->z, mask);
}

void set_infinity(ecc_point* R) {
    mp_set(&R->x, 1);
    mp_set(&R->y, 1);
    mp_zero(&R->z);
}

template <size_t N>
bool allocate(std::array<ecc_point_ptr, N>& points) {
    for (auto& p : points) {
        p.reset(ltc_ecc_new_point());
        if (!p) return false;
    }
    return true;
}

}  // namespace

int ltc_ecc_mulmod(const mp_int* k, const ecc_point* G, ecc_point* R, const mp_int* a, const mp_int* modulus,
                   const mp_int* order, int map) {
    LTC_ARGCHK(k != NULL);
    LTC_ARGCHK(G != NULL);
    LTC_ARGCHK(R != NULL);
    LTC_ARGCHK(modulus != NULL);
    LTC_ARGCHK(order != NULL);
    if (map && fe256_fits(modulus)) return fe256_mulmod(k, G, R, a, modulus, order);
    montgomery m;
    LTC_TRY(m.setup(modulus));

    // k' = k + n, or k + 2n when k + n is shorter than n: the same point, and always exactly
    // bits(n) + 1 bits long, so the ladder below runs the same steps for every k.
    const int nbits = mp_count_bits(order);
    mp_num k1, k2;
    LTC_MP_TRY(mp_add(k, order, k1));
    LTC_MP_TRY(mp_add(k1, order, k2));
    LTC_TRY(ct_swap(k1, k2, digit_mask(1 ^ bit_of(k1, nbits))));

    // Montgomery ladder: R0 = j·G, R1 = (j + 1)·G for the bits of k' seen so far; one addition
    // and one doubling per bit whatever its value, the operands exchanged without a branch.
    std::array<ecc_point_ptr, 2> L;
    if (!allocate(L)) return CRYPT_MEM;
    ecc_point* R0 = L[0].get();
    ecc_point* R1 = L[1].get();
    LTC_TRY(m.to_montgomery(G, R0, modulus));
    LTC_TRY(ltc_ecc_projective_dbl_point(R0, R1, a, modulus, m.mp));
    for (int i = nbits - 1; i >= 0; --i) {
        const mp_digit mask = digit_mask(bit_of(k1, i));
        LTC_TRY(ct_swap_point(R0, R1, mask));
        LTC_TRY(ltc_ecc_projective_add_point(R0, R1, R1, a, modulus, m.mp));
        LTC_TRY(ltc_ecc_projective_dbl_point(R0, R0, a, modulus, m.mp));
        LTC_TRY(ct_swap_point(R0, R1, mask));
    }

    LTC_MP_TRY(mp_copy(&R0->x, &R->x));
    LTC_MP_TRY(mp_copy(&R0->y, &R->y));
    LTC_MP_TRY(mp_copy(&R0->z, &R->z));
    return map ? ltc_ecc_map(R, modulus, m.mp) : CRYPT_OK;
}

int ltc_ecc_mul2add(const ecc_point* A, const mp_int* kA, const ecc_point* B, const mp_int* kB, ecc_point* C,
                    const mp_int* a, const mp_int* modulus) {
    LTC_ARGCHK(A != NULL);
    LTC_ARGCHK(B != NULL);
    LTC_ARGCHK(C != NULL);
    LTC_ARGCHK(kA != NULL);
    LTC_ARGCHK(kB != NULL);
    LTC_ARGCHK(modulus != NULL);
    if (fe256_fits(modulus) && mp_count_bits(kA) <= 256 && mp_count_bits(kB) <= 256)
        return fe256_mul2add(A, kA, B, kB, C, a, modulus);
    montgomery m;
    LTC_TRY(m.setup(modulus));

    // T[4i + j] = i·A + j·B for i, j in 0..3; T[0] is the point at infinity.
    std::array<ecc_point_ptr, 16> T;
    if (!allocate(T)) return CRYPT_MEM;
    set_infinity(T[0].get());
    LTC_TRY(m.to_montgomery(A, T[4].get(), modulus));
    LTC_TRY(m.to_montgomery(B, T[1].get(), modulus));
    LTC_TRY(ltc_ecc_projective_dbl_point(T[4].get(), T[8].get(), a, modulus, m.mp));
    LTC_TRY(ltc_ecc_projective_add_point(T[8].get(), T[4].get(), T[12].get(), a, modulus, m.mp));
    LTC_TRY(ltc_ecc_projective_dbl_point(T[1].get(), T[2].get(), a, modulus, m.mp));
    LTC_TRY(ltc_ecc_projective_add_point(T[2].get(), T[1].get(), T[3].get(), a, modulus, m.mp));
    for (int i = 1; i < 4; ++i)
        for (int j = 1; j < 4; ++j)
            LTC_TRY(ltc_ecc_projective_add_point(T[4 * i].get(), T[j].get(), T[4 * i + j].get(), a, modulus, m.mp));

    // Two bits of each scalar at a time, from the top.
    set_infinity(C);
    int bits = std::max(mp_count_bits(kA), mp_count_bits(kB));
    bits += bits & 1;
    for (int i = bits - 2; i >= 0; i -= 2) {
        LTC_TRY(ltc_ecc_projective_dbl_point(C, C, a, modulus, m.mp));
        LTC_TRY(ltc_ecc_projective_dbl_point(C, C, a, modulus, m.mp));
        auto pair = [i](const mp_int* k) {
            return (i + 1 < mp_count_bits(k) ? bit_of(k, i + 1) << 1 : 0) | (i < mp_count_bits(k) ? bit_of(k, i) : 0);
        };
        const int d = pair(kA) * 4 + pair(kB);
        if (d) LTC_TRY(ltc_ecc_projective_add_point(C, T[d].get(), C, a, modulus, m.mp));
    }
    return ltc_ecc_map(C, modulus, m.mp);
}

int ltc_ecc_mul2add_base(const ecc_point* G, const mp_int* kG, const ecc_point* Q, const mp_int* kQ, ecc_point* C,
                         const mp_int* a, const mp_int* modulus) {
    LTC_ARGCHK(G != NULL);
    LTC_ARGCHK(kG != NULL);
    LTC_ARGCHK(kQ != NULL);
    LTC_ARGCHK(modulus != NULL);
    if (fe256_fits(modulus) && mp_count_bits(kG) <= 256 && mp_count_bits(kQ) <= 256)
        return fe256_mul2add_base(G, kG, Q, kQ, C, a, modulus);
    return ltc_ecc_mul2add(G, kG, Q, kQ, C, a, modulus);
}

}  // namespace vltr::ltc
