// Scalar multiplication (sliding window) and Shamir's double multiplication.
#include <array>

#include "tarvel/crypto/ltc_ecc.h"
#include "tarvel/crypto/ltc_mp.h"

namespace vltr::ltc {
namespace {

constexpr int WINSIZE = 4;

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

int bit_of(const mp_int* k, int i) { return static_cast<int>((k->dp[i / MP_DIGIT_BIT] >> (i % MP_DIGIT_BIT)) & 1u); }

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
                   int map) {
    LTC_ARGCHK(k != NULL);
    LTC_ARGCHK(G != NULL);
    LTC_ARGCHK(R != NULL);
    LTC_ARGCHK(modulus != NULL);
    montgomery m;
    LTC_TRY(m.setup(modulus));

    // M[i] = (8 + i)·G, tG = G, tR the running result.
    std::array<ecc_point_ptr, 8> M;
    std::array<ecc_point_ptr, 2> work;
    if (!allocate(M) || !allocate(work)) return CRYPT_MEM;
    ecc_point* tG = work[0].get();
    ecc_point* tR = work[1].get();
    LTC_TRY(m.to_montgomery(G, tG, modulus));
    LTC_TRY(ltc_ecc_projective_dbl_point(tG, M[0].get(), a, modulus, m.mp));
    LTC_TRY(ltc_ecc_projective_dbl_point(M[0].get(), M[0].get(), a, modulus, m.mp));
    LTC_TRY(ltc_ecc_projective_dbl_point(M[0].get(), M[0].get(), a, modulus, m.mp));
    for (size_t i = 1; i < M.size(); ++i)
        LTC_TRY(ltc_ecc_projective_add_point(M[i - 1].get(), tG, M[i].get(), a, modulus, m.mp));

    // Left to right: leading zeros skipped, lone zeros doubled, windows of 4 bits starting with a
    // one added from the table.
    set_infinity(tR);
    enum { SKIP, DOUBLE, COLLECT } mode = SKIP;
    int bitcpy = 0, bitbuf = 0;
    for (int i = mp_count_bits(k) - 1; i >= 0; --i) {
        const int bit = bit_of(k, i);
        if (mode == SKIP && bit == 0) continue;
        if (mode == DOUBLE && bit == 0) {
            LTC_TRY(ltc_ecc_projective_dbl_point(tR, tR, a, modulus, m.mp));
            continue;
        }
        bitbuf |= bit << (WINSIZE - ++bitcpy);
        mode = COLLECT;
        if (bitcpy == WINSIZE) {
            for (int j = 0; j < WINSIZE; ++j) LTC_TRY(ltc_ecc_projective_dbl_point(tR, tR, a, modulus, m.mp));
            LTC_TRY(ltc_ecc_projective_add_point(tR, M[bitbuf - 8].get(), tR, a, modulus, m.mp));
            bitcpy = bitbuf = 0;
            mode = DOUBLE;
        }
    }
    // A window left unfinished: its bits one by one.
    for (int j = 0; mode == COLLECT && j < bitcpy; ++j) {
        LTC_TRY(ltc_ecc_projective_dbl_point(tR, tR, a, modulus, m.mp));
        bitbuf <<= 1;
        if (bitbuf & (1 << WINSIZE)) LTC_TRY(ltc_ecc_projective_add_point(tR, tG, tR, a, modulus, m.mp));
    }

    LTC_MP_TRY(mp_copy(&tR->x, &R->x));
    LTC_MP_TRY(mp_copy(&tR->y, &R->y));
    LTC_MP_TRY(mp_copy(&tR->z, &R->z));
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

}  // namespace vltr::ltc
