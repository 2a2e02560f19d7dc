// Scalar multiplication on curves of up to 256 bits with field elements of four 64-bit words in
// Montgomery form (R = 2^256), in place of LibTomMath's general integers: the same formulas as
// ltc_ecc_points.cpp, a few times faster. Only the edges convert to and from mp_int.
#include "tarvel/crypto/ltc_ecc_fe256.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "tarvel/crypto/crypto_wipe.h"
#include "tarvel/crypto/ltc_mp.h"

namespace vltr::ltc {

#if defined(__SIZEOF_INT128__)

namespace {

using u64 = uint64_t;
using u128 = unsigned __int128;

struct fe {
    std::array<u64, 4> v{};
};

// r = x - y over four words (no reduction); the borrow out.
u64 sub_words(fe& r, const fe& x, const fe& y) {
    u64 borrow = 0;
    for (int j = 0; j < 4; ++j) {
        const u128 s = u128(x.v[j]) - y.v[j] - borrow;
        r.v[j] = u64(s);
        borrow = u64(s >> 64) & 1;
    }
    return borrow;
}

// P-256's prime, whose words (one of them zero) and -p⁻¹ = 1 the compiler folds into the
// reduction.
constexpr std::array<u64, 4> kP256 = {0xFFFFFFFFFFFFFFFFull, 0x00000000FFFFFFFFull, 0, 0xFFFFFFFF00000001ull};

// Word addition and subtraction with carry in and out: the processor's carry flag on x86-64
// (add/adc chains), 128-bit sums elsewhere.
#if defined(__x86_64__)
inline unsigned char add_c(unsigned char c, u64 a, u64 b, u64& out) {
    unsigned long long o;
    c = _addcarry_u64(c, a, b, &o);
    out = o;
    return c;
}
inline unsigned char sub_b(unsigned char c, u64 a, u64 b, u64& out) {
    unsigned long long o;
    c = _subborrow_u64(c, a, b, &o);
    out = o;
    return c;
}
#else
inline unsigned char add_c(unsigned char c, u64 a, u64 b, u64& out) {
    const u128 s = u128(a) + b + c;
    out = u64(s);
    return static_cast<unsigned char>(s >> 64);
}
inline unsigned char sub_b(unsigned char c, u64 a, u64 b, u64& out) {
    const u128 s = u128(a) - b - c;
    out = u64(s);
    return static_cast<unsigned char>((s >> 64) & 1);
}
#endif

// (c2:c1:c0) += a·b.
inline void mul_acc(u64& c0, u64& c1, u64& c2, u64 a, u64 b) {
    const u128 m = u128(a) * b;
    unsigned char c = add_c(0, c0, u64(m), c0);
    c = add_c(c, c1, u64(m >> 64), c1);
    c2 += c;
}
// (c2:c1:c0) += 2·a·b.
inline void mul_acc2(u64& c0, u64& c1, u64& c2, u64 a, u64 b) {
    const u128 m = u128(a) * b;
    const u64 lo = u64(m), hi = u64(m >> 64);
    unsigned char c = add_c(0, c0, lo, c0);
    c = add_c(c, c1, hi, c1);
    c2 += c;
    c = add_c(0, c0, lo, c0);
    c = add_c(c, c1, hi, c1);
    c2 += c;
}

// t (eight words) ·R⁻¹ mod P-256's p, for t < p·R. With -p⁻¹ = 1 a step's multiple m of p is the
// low word itself, and m·p = m·2^256 - m·2^224 + m·2^192 + m·2^96 - m cancels that word, adds
// m·2^32 one word up and m·(2^64 - 2^32 + 1) three words up: one product per step.
inline void p256_reduce(fe& r, const u64* t) {
    u64 w[8] = {t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7]};
    u64 pending = 0;   // the carry out of the previous step, owed to this step's top word
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
        const u64 m = w[i];
        const u128 q = u128(m) * kP256[3];
        unsigned char c = add_c(0, w[i + 1], m << 32, w[i + 1]);
        c = add_c(c, w[i + 2], m >> 32, w[i + 2]);
        c = add_c(c, w[i + 3], u64(q), w[i + 3]);
        c = add_c(c, w[i + 4], u64(q >> 64) + pending, w[i + 4]);   // the high word is below 2^64 - 1
        pending = c;
    }
    // w[4..7] + pending·2^256 < 2p: subtract p once when it is at least p.
    u64 d[4];
    unsigned char b = sub_b(0, w[4], kP256[0], d[0]);
    b = sub_b(b, w[5], kP256[1], d[1]);
    b = sub_b(b, w[6], kP256[2], d[2]);
    b = sub_b(b, w[7], kP256[3], d[3]);
    const u64 keep_d = u64(0) - u64((pending != 0) | (b == 0));
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) r.v[j] = (d[j] & keep_d) | (w[4 + j] & ~keep_d);
}

// x·y·R⁻¹ mod P-256's p: the product column by column, then the reduction.
inline void p256_mul(fe& r, const fe& x, const fe& y) {
    const u64 *a = x.v.data(), *b = y.v.data();
    u64 t[8];
    u64 c0 = 0, c1 = 0, c2 = 0;
    mul_acc(c0, c1, c2, a[0], b[0]);
    t[0] = c0, c0 = c1, c1 = c2, c2 = 0;
    mul_acc(c0, c1, c2, a[0], b[1]);
    mul_acc(c0, c1, c2, a[1], b[0]);
    t[1] = c0, c0 = c1, c1 = c2, c2 = 0;
    mul_acc(c0, c1, c2, a[0], b[2]);
    mul_acc(c0, c1, c2, a[1], b[1]);
    mul_acc(c0, c1, c2, a[2], b[0]);
    t[2] = c0, c0 = c1, c1 = c2, c2 = 0;
    mul_acc(c0, c1, c2, a[0], b[3]);
    mul_acc(c0, c1, c2, a[1], b[2]);
    mul_acc(c0, c1, c2, a[2], b[1]);
    mul_acc(c0, c1, c2, a[3], b[0]);
    t[3] = c0, c0 = c1, c1 = c2, c2 = 0;
    mul_acc(c0, c1, c2, a[1], b[3]);
    mul_acc(c0, c1, c2, a[2], b[2]);
    mul_acc(c0, c1, c2, a[3], b[1]);
    t[4] = c0, c0 = c1, c1 = c2, c2 = 0;
    mul_acc(c0, c1, c2, a[2], b[3]);
    mul_acc(c0, c1, c2, a[3], b[2]);
    t[5] = c0, c0 = c1, c1 = c2, c2 = 0;
    mul_acc(c0, c1, c2, a[3], b[3]);
    t[6] = c0, t[7] = c1;
    p256_reduce(r, t);
}

// x²·R⁻¹ mod P-256's p: each cross product once, counted twice.
inline void p256_sqr(fe& r, const fe& x) {
    const u64* a = x.v.data();
    u64 t[8];
    u64 c0 = 0, c1 = 0, c2 = 0;
    mul_acc(c0, c1, c2, a[0], a[0]);
    t[0] = c0, c0 = c1, c1 = c2, c2 = 0;
    mul_acc2(c0, c1, c2, a[0], a[1]);
    t[1] = c0, c0 = c1, c1 = c2, c2 = 0;
    mul_acc2(c0, c1, c2, a[0], a[2]);
    mul_acc(c0, c1, c2, a[1], a[1]);
    t[2] = c0, c0 = c1, c1 = c2, c2 = 0;
    mul_acc2(c0, c1, c2, a[0], a[3]);
    mul_acc2(c0, c1, c2, a[1], a[2]);
    t[3] = c0, c0 = c1, c1 = c2, c2 = 0;
    mul_acc2(c0, c1, c2, a[1], a[3]);
    mul_acc(c0, c1, c2, a[2], a[2]);
    t[4] = c0, c0 = c1, c1 = c2, c2 = 0;
    mul_acc2(c0, c1, c2, a[2], a[3]);
    t[5] = c0, c0 = c1, c1 = c2, c2 = 0;
    mul_acc(c0, c1, c2, a[3], a[3]);
    t[6] = c0, t[7] = c1;
    p256_reduce(r, t);
}

// The field: p, -p⁻¹ mod 2^64, R² mod p, and the coefficient a (Montgomery form) when given;
// `nist_p256` fixes p at compile time.
template <bool nist_p256>
struct field {
    fe p;
    u64 n0 = 0;
    fe r2;
    fe a;
    bool has_a = false;

    // r = a·b·R⁻¹ mod p (CIOS).
    void mul(fe& r, const fe& x, const fe& y) const {
        if constexpr (nist_p256) {
            p256_mul(r, x, y);
            return;
        }
        const std::array<u64, 4>& pw = nist_p256 ? kP256 : p.v;
        const u64 n0w = nist_p256 ? 1 : n0;
        u64 t[6] = {};
#pragma GCC unroll 4
        for (int i = 0; i < 4; ++i) {
            u64 carry = 0;
#pragma GCC unroll 4
            for (int j = 0; j < 4; ++j) {
                const u128 s = u128(x.v[j]) * y.v[i] + t[j] + carry;
                t[j] = u64(s);
                carry = u64(s >> 64);
            }
            u128 s = u128(t[4]) + carry;
            t[4] = u64(s);
            t[5] = u64(s >> 64);
            const u64 m = t[0] * n0w;
            s = u128(m) * pw[0] + t[0];
            carry = u64(s >> 64);
#pragma GCC unroll 3
            for (int j = 1; j < 4; ++j) {
                s = u128(m) * pw[j] + t[j] + carry;
                t[j - 1] = u64(s);
                carry = u64(s >> 64);
            }
            s = u128(t[4]) + carry;
            t[3] = u64(s);
            t[4] = t[5] + u64(s >> 64);
        }
        reduce_once(r, t, t[4]);
    }
    // r = x²·R⁻¹ mod p: each cross product once, doubled, the squares added, then word by word
    // reduction (ten word products in place of a product's sixteen). No branch on the value.
    void sqr(fe& r, const fe& x) const {
        if constexpr (nist_p256) {
            p256_sqr(r, x);
            return;
        }
        const std::array<u64, 4>& pw = nist_p256 ? kP256 : p.v;
        const u64 n0w = nist_p256 ? 1 : n0;
        u64 t[9] = {};
#pragma GCC unroll 3
        for (int i = 0; i < 3; ++i) {
            u64 carry = 0;
#pragma GCC unroll 3
            for (int j = i + 1; j < 4; ++j) {
                const u128 s = u128(x.v[i]) * x.v[j] + t[i + j] + carry;
                t[i + j] = u64(s);
                carry = u64(s >> 64);
            }
            t[i + 4] = carry;
        }
        t[7] = t[6] >> 63;
#pragma GCC unroll 6
        for (int k = 6; k > 0; --k) t[k] = (t[k] << 1) | (t[k - 1] >> 63);   // t[0] is zero
        u64 carry = 0;
#pragma GCC unroll 4
        for (int i = 0; i < 4; ++i) {
            const u128 s = u128(x.v[i]) * x.v[i] + t[2 * i] + carry;
            t[2 * i] = u64(s);
            const u128 h = (s >> 64) + t[2 * i + 1];
            t[2 * i + 1] = u64(h);
            carry = u64(h >> 64);
        }
#pragma GCC unroll 4
        for (int i = 0; i < 4; ++i) {
            const u64 m = t[i] * n0w;
            u64 c = 0;
#pragma GCC unroll 4
            for (int j = 0; j < 4; ++j) {
                const u128 s = u128(m) * pw[j] + t[i + j] + c;
                t[i + j] = u64(s);
                c = u64(s >> 64);
            }
#pragma GCC unroll 5
            for (int k = i + 4; k < 9; ++k) {
                const u128 s = u128(t[k]) + c;
                t[k] = u64(s);
                c = u64(s >> 64);
            }
        }
        reduce_once(r, t + 4, t[8]);
    }

    // The modulus' words: constants for P-256.
    const std::array<u64, 4>& pw() const { return nist_p256 ? kP256 : p.v; }

    // r = t - p when t (with its carry word) is at least p, else t; without a branch.
    void reduce_once(fe& r, const u64* t, u64 top) const {
        const std::array<u64, 4>& m = pw();
        u64 d[4];
        unsigned char b = sub_b(0, t[0], m[0], d[0]);
        b = sub_b(b, t[1], m[1], d[1]);
        b = sub_b(b, t[2], m[2], d[2]);
        b = sub_b(b, t[3], m[3], d[3]);
        // Keep d when there was a carry out, or no borrow.
        const u64 keep_d = u64(0) - u64((top != 0) | (b == 0));
#pragma GCC unroll 4
        for (int j = 0; j < 4; ++j) r.v[j] = (d[j] & keep_d) | (t[j] & ~keep_d);
    }
    void add(fe& r, const fe& x, const fe& y) const {
        u64 t[4];
        unsigned char c = add_c(0, x.v[0], y.v[0], t[0]);
        c = add_c(c, x.v[1], y.v[1], t[1]);
        c = add_c(c, x.v[2], y.v[2], t[2]);
        c = add_c(c, x.v[3], y.v[3], t[3]);
        reduce_once(r, t, c);
    }
    void sub(fe& r, const fe& x, const fe& y) const {
        const std::array<u64, 4>& m = pw();
        u64 t[4];
        unsigned char b = sub_b(0, x.v[0], y.v[0], t[0]);
        b = sub_b(b, x.v[1], y.v[1], t[1]);
        b = sub_b(b, x.v[2], y.v[2], t[2]);
        b = sub_b(b, x.v[3], y.v[3], t[3]);
        const u64 mask = u64(0) - u64(b);   // add p back after a borrow
        unsigned char c = add_c(0, t[0], m[0] & mask, r.v[0]);
        c = add_c(c, t[1], m[1] & mask, r.v[1]);
        c = add_c(c, t[2], m[2] & mask, r.v[2]);
        add_c(c, t[3], m[3] & mask, r.v[3]);
    }
    // r = x / 2 mod p.
    void half(fe& r, const fe& x) const {
        const std::array<u64, 4>& m = pw();
        const u64 mask = u64(0) - (x.v[0] & 1);
        u64 t[4];
        unsigned char c = add_c(0, x.v[0], m[0] & mask, t[0]);
        c = add_c(c, x.v[1], m[1] & mask, t[1]);
        c = add_c(c, x.v[2], m[2] & mask, t[2]);
        c = add_c(c, x.v[3], m[3] & mask, t[3]);
#pragma GCC unroll 3
        for (int j = 0; j < 3; ++j) r.v[j] = (t[j] >> 1) | (t[j + 1] << 63);
        r.v[3] = (t[3] >> 1) | (u64(c) << 63);
    }
    void to_mont(fe& r, const fe& x) const { mul(r, x, r2); }
    void from_mont(fe& r, const fe& x) const {
        fe one;
        one.v[0] = 1;
        mul(r, x, one);
    }
    // x^(p-2): the inverse of x (Montgomery form in and out); p is public.
    void invert(fe& r, const fe& x) const {
        fe two;
        two.v[0] = 2;
        fe e;
        sub_words(e, p, two);   // p - 2 (P-224's low word is 1: the borrow runs on)
        fe acc;
        to_mont(acc, fe{{1, 0, 0, 0}});
        for (int i = 255; i >= 0; --i) {
            sqr(acc, acc);
            if ((e.v[i / 64] >> (i % 64)) & 1) mul(acc, acc, x);
        }
        r = acc;
    }
};

bool is_zero(const fe& x) { return (x.v[0] | x.v[1] | x.v[2] | x.v[3]) == 0; }

struct point {
    fe x, y, z;   // Jacobian, Montgomery form; z = 0 is the point at infinity
};

// Between mp_int's digits (MP_DIGIT_BIT bits each) and four words, bit by bit in place of the
// byte strings of mp_to_ubin and mp_from_ubin (a shift of the whole integer per byte).
constexpr int kDigitBits = MP_DIGIT_BIT;
constexpr int kDigits = (256 + kDigitBits - 1) / kDigitBits;
constexpr mp_digit kDigitMask = (mp_digit(1) << kDigitBits) - 1;

int from_mp(const mp_int* a, fe* out) {
    // At most 256 bits: no digit beyond the words, and the last one's top bits clear (a test of
    // the digits, not a count of the bits, whose time would follow a secret's size).
    if (mp_isneg(a) || a->used > kDigits) return CRYPT_INVALID_ARG;
    if (a->used == kDigits && (u64(a->dp[kDigits - 1]) >> (256 - (kDigits - 1) * kDigitBits)) != 0)
        return CRYPT_INVALID_ARG;
    fe x;
    for (int i = 0; i < a->used; ++i) {
        const u64 d = u64(a->dp[i]);
        const int at = i * kDigitBits;
        const int word = at / 64, shift = at % 64;
        x.v[word] |= d << shift;
        if (shift + kDigitBits > 64 && word + 1 < 4) x.v[word + 1] |= d >> (64 - shift);
    }
    *out = x;
    crypto_wipe_object(x);
    return CRYPT_OK;
}

int to_mp(const fe& x, mp_int* out) {
    LTC_MP_TRY(mp_grow(out, kDigits));
    for (int i = 0; i < kDigits; ++i) {
        const int at = i * kDigitBits;
        const int word = at / 64, shift = at % 64;
        u64 d = x.v[word] >> shift;
        if (shift + kDigitBits > 64 && word + 1 < 4) d |= x.v[word + 1] << (64 - shift);
        out->dp[i] = mp_digit(d) & kDigitMask;
    }
    for (int i = kDigits; i < out->used; ++i) out->dp[i] = 0;
    out->used = kDigits;
    out->sign = MP_ZPOS;
    mp_clamp(out);
    return CRYPT_OK;
}

// p's word constants: -p⁻¹ mod 2^64 and R² mod p.
struct field_constants {
    fe p;
    u64 n0 = 0;
    fe r2;
    bool ready = false;
};

int field_constants_make(const mp_int* modulus, field_constants* c) {
    LTC_TRY(from_mp(modulus, &c->p));
    u64 inv = 1;   // p⁻¹ mod 2^64 by Newton's iteration
    for (int i = 0; i < 6; ++i) inv *= 2 - c->p.v[0] * inv;
    c->n0 = u64(0) - inv;
    mp_num r2;
    LTC_MP_TRY(mp_2expt(r2, 512));
    LTC_MP_TRY(mp_mod(r2, modulus, r2));
    return from_mp(r2, &c->r2);
}

// R² mod p takes a division: the last few moduli of this thread keep their constants (a
// verification sets up the prime and the order, a key check the prime).
int field_constants_for(const mp_int* modulus, const field_constants** out) {
    thread_local std::array<field_constants, 6> kept;
    thread_local unsigned next = 0;
    fe p;
    LTC_TRY(from_mp(modulus, &p));
    for (const field_constants& c : kept)
        if (c.ready && c.p.v == p.v) {
            *out = &c;
            return CRYPT_OK;
        }
    field_constants made;
    LTC_TRY(field_constants_make(modulus, &made));
    made.ready = true;
    field_constants& slot = kept[next++ % kept.size()];
    slot = made;
    *out = &slot;
    return CRYPT_OK;
}

template <class F>
int field_setup(const mp_int* modulus, const mp_int* a, F* f) {
    const field_constants* c = nullptr;
    LTC_TRY(field_constants_for(modulus, &c));
    f->p = c->p;
    f->n0 = c->n0;
    f->r2 = c->r2;
    f->has_a = a != nullptr;
    if (a) {
        fe plain;
        LTC_TRY(from_mp(a, &plain));
        f->to_mont(f->a, plain);
    }
    return CRYPT_OK;
}

template <class F>
int point_in(const F& f, const ecc_point* P, point* out) {
    fe x, y, z;
    LTC_TRY(from_mp(&P->x, &x));
    LTC_TRY(from_mp(&P->y, &y));
    LTC_TRY(from_mp(&P->z, &z));
    f.to_mont(out->x, x);
    f.to_mont(out->y, y);
    f.to_mont(out->z, z);
    return CRYPT_OK;
}

// Z⁻¹ of a public point by LibTomMath's inversion (faster than the exponentiation, and not
// constant-time: public points only).
template <class F>
int invert_public(const F& f, const mp_int* modulus, const fe& z, fe* zi) {
    fe plain;
    f.from_mont(plain, z);
    mp_num t;
    LTC_TRY(to_mp(plain, t));
    LTC_MP_TRY(mp_invmod(t, modulus, t));
    LTC_TRY(from_mp(t, &plain));
    f.to_mont(*zi, plain);
    return CRYPT_OK;
}

// Back to affine plain coordinates; ECC_POINT_AT_INFINITY for the point at infinity. With a
// modulus, Z is inverted as a public value.
template <class F>
int point_out(const F& f, const point& P, ecc_point* R, const mp_int* public_modulus = nullptr) {
    if (is_zero(P.z)) {
        mp_set(&R->x, 1);
        mp_set(&R->y, 1);
        mp_zero(&R->z);
        return ECC_POINT_AT_INFINITY;
    }
    fe zi, zi2, x, y;
    if (public_modulus)
        LTC_TRY(invert_public(f, public_modulus, P.z, &zi));
    else
        f.invert(zi, P.z);
    f.sqr(zi2, zi);
    f.mul(x, P.x, zi2);
    f.mul(zi2, zi2, zi);
    f.mul(y, P.y, zi2);
    f.from_mont(x, x);
    f.from_mont(y, y);
    LTC_TRY(to_mp(x, &R->x));
    LTC_TRY(to_mp(y, &R->y));
    mp_set(&R->z, 1);
    return CRYPT_OK;
}

template <class F>
void set_infinity(const F& f, point* R) {
    f.to_mont(R->x, fe{{1, 0, 0, 0}});
    R->y = R->x;
    R->z = fe{};
}

template <class F>
void dbl(const F& f, const point& P, point& R) {
    if (is_zero(P.z) || is_zero(P.y)) {
        set_infinity(f, &R);
        return;
    }
    fe t1, t2, m, s, y2, z3;
    f.sqr(t1, P.z);                 // Z²
    f.mul(t2, P.y, P.z);
    f.add(z3, t2, t2);              // Z' = 2YZ
    if (f.has_a) {
        f.sqr(t2, t1);              // Z⁴
        f.mul(t2, t2, f.a);         // a·Z⁴
        f.sqr(m, P.x);
        f.add(t1, m, m);
        f.add(m, t1, m);            // 3X²
        f.add(m, m, t2);            // M = 3X² + a·Z⁴
    } else {
        f.sub(t2, P.x, t1);
        f.add(t1, P.x, t1);
        f.mul(t2, t1, t2);
        f.add(m, t2, t2);
        f.add(m, m, t2);            // M = 3(X - Z²)(X + Z²)
    }
    f.add(y2, P.y, P.y);
    f.sqr(y2, y2);                  // Y2 = (2Y)²
    f.sqr(t2, y2);
    f.half(t2, t2);                 // T2 = Y2² / 2
    f.mul(s, y2, P.x);              // S = Y2·X
    f.sqr(t1, m);
    f.sub(t1, t1, s);
    f.sub(R.x, t1, s);              // X' = M² - 2S
    f.sub(s, s, R.x);
    f.mul(s, m, s);
    f.sub(R.y, s, t2);              // Y' = M(S - X') - T2
    R.z = z3;
}

// The sum of two points with the same x (H = 0): the doubling when they are equal (r = 0), else the
// point at infinity. False when the x differ.
template <class F>
bool same_x_sum(const F& f, const point& P, const fe& h, const fe& r, point& R) {
    if (!is_zero(h)) return false;
    if (is_zero(r)) {
        const point copy = P;
        dbl(f, copy, R);
    } else {
        set_infinity(f, &R);
    }
    return true;
}

template <class F>
void add(const F& f, const point& P, const point& Q, point& R) {
    if (is_zero(P.z)) {
        R = Q;
        return;
    }
    if (is_zero(Q.z)) {
        R = P;
        return;
    }
    fe z1z1, z2z2, u1, u2, s1, s2, h, r, t;
    f.sqr(z1z1, P.z);
    f.sqr(z2z2, Q.z);
    f.mul(u1, P.x, z2z2);
    f.mul(u2, Q.x, z1z1);
    f.mul(s1, P.y, z2z2);
    f.mul(s1, s1, Q.z);
    f.mul(s2, Q.y, z1z1);
    f.mul(s2, s2, P.z);
    f.sub(h, u2, u1);
    f.sub(r, s2, s1);
    if (same_x_sum(f, P, h, r, R)) return;
    fe hh, hhh, v, x3, z3;
    f.sqr(hh, h);
    f.mul(hhh, h, hh);
    f.mul(v, u1, hh);
    f.mul(t, P.z, Q.z);
    f.mul(z3, t, h);                // Z3 = Z1·Z2·H
    f.sqr(t, r);
    f.sub(t, t, hhh);
    f.sub(t, t, v);
    f.sub(x3, t, v);                // X3 = r² - H³ - 2V
    f.sub(v, v, x3);
    f.mul(v, r, v);
    f.mul(s1, s1, hhh);
    f.sub(R.y, v, s1);              // Y3 = r(V - X3) - S1·H³
    R.x = x3;
    R.z = z3;
}

// R = P + Q with Q affine (its z is one): eleven products in place of sixteen.
template <class F>
void add_affine(const F& f, const point& P, const fe& qx, const fe& qy, point& R) {
    if (is_zero(P.z)) {
        R.x = qx;
        R.y = qy;
        f.to_mont(R.z, fe{{1, 0, 0, 0}});
        return;
    }
    fe z1z1, u2, s2, h, r, hh, hhh, v, x3, z3, t;
    f.sqr(z1z1, P.z);
    f.mul(u2, qx, z1z1);
    f.mul(s2, qy, P.z);
    f.mul(s2, s2, z1z1);
    f.sub(h, u2, P.x);
    f.sub(r, s2, P.y);
    if (same_x_sum(f, P, h, r, R)) return;
    f.sqr(hh, h);
    f.mul(hhh, h, hh);
    f.mul(v, P.x, hh);
    f.mul(z3, P.z, h);
    f.sqr(t, r);
    f.sub(t, t, hhh);
    f.sub(t, t, v);
    f.sub(x3, t, v);
    f.sub(v, v, x3);
    f.mul(v, r, v);
    f.mul(t, P.y, hhh);
    f.sub(R.y, v, t);
    R.x = x3;
    R.z = z3;
}

void ct_swap(point& P, point& Q, u64 mask) {
    fe* a[3] = {&P.x, &P.y, &P.z};
    fe* b[3] = {&Q.x, &Q.y, &Q.z};
    for (int c = 0; c < 3; ++c)
        for (int j = 0; j < 4; ++j) {
            const u64 t = (a[c]->v[j] ^ b[c]->v[j]) & mask;
            a[c]->v[j] ^= t;
            b[c]->v[j] ^= t;
        }
}

int bit_of(const fe& k, int i) { return static_cast<int>((k.v[i / 64] >> (i % 64)) & 1); }

}  // namespace

bool fe256_fits(const mp_int* modulus) { return mp_count_bits(modulus) <= 256; }

namespace {

template <class F>
int mulmod_on(const mp_int* k, const ecc_point* G, ecc_point* R, const mp_int* a, const mp_int* modulus,
              const mp_int* order) {
    F f;
    LTC_TRY(field_setup(modulus, a, &f));
    // k' = k + n or k + 2n, of bits(n) + 1 bits (up to 257: the top bit is implied).
    const int nbits = mp_count_bits(order);
    mp_num k1, k2;
    LTC_MP_TRY(mp_add(k, order, k1));
    LTC_MP_TRY(mp_add(k1, order, k2));
    // The choice between them is a mask on k + n's top bit, not a branch.
    fe low1, low2;
    {
        mp_num t;
        LTC_MP_TRY(mp_mod_2d(k1, nbits, t));
        LTC_TRY(from_mp(t, &low1));
        LTC_MP_TRY(mp_mod_2d(k2, nbits, t));
        LTC_TRY(from_mp(t, &low2));
    }
    const mp_int* k1i = k1.get();
    const int top = nbits / MP_DIGIT_BIT < k1i->used ? int((k1i->dp[nbits / MP_DIGIT_BIT] >> (nbits % MP_DIGIT_BIT)) & 1) : 0;
    const u64 take1 = u64(0) - u64(top);
    fe kk;
    for (int j = 0; j < 4; ++j) kk.v[j] = (low1.v[j] & take1) | (low2.v[j] & ~take1);
    crypto_wipe_object(low1);
    crypto_wipe_object(low2);
    point P, R0, R1;
    LTC_TRY(point_in(f, G, &P));
    R0 = P;
    dbl(f, P, R1);
    for (int i = nbits - 1; i >= 0; --i) {
        const u64 mask = u64(0) - u64(bit_of(kk, i));
        ct_swap(R0, R1, mask);
        add(f, R0, R1, R1);
        dbl(f, R0, R0);
        ct_swap(R0, R1, mask);
    }
    crypto_wipe_object(kk);
    const int err = point_out(f, R0, R);
    crypto_wipe_object(R0);
    crypto_wipe_object(R1);
    return err;
}

// The affine coordinates of n public points none of which is the point at infinity, with one
// inversion for all (Montgomery's trick).
template <class F>
int batch_affine(const F& f, const mp_int* modulus, const point* T, int n, fe* x, fe* y) {
    std::array<fe, 32> prefix;
    if (n < 1 || n > int(prefix.size())) return CRYPT_INVALID_ARG;
    prefix[0] = T[0].z;
    for (int i = 1; i < n; ++i) f.mul(prefix[i], prefix[i - 1], T[i].z);
    fe inv;
    LTC_TRY(invert_public(f, modulus, prefix[n - 1], &inv));
    for (int i = n - 1; i >= 0; --i) {
        fe zi, zi2;
        if (i > 0) {
            f.mul(zi, inv, prefix[i - 1]);
            f.mul(inv, inv, T[i].z);
        } else {
            zi = inv;
        }
        f.sqr(zi2, zi);
        f.mul(x[i], T[i].x, zi2);
        f.mul(zi2, zi2, zi);
        f.mul(y[i], T[i].y, zi2);
    }
    return CRYPT_OK;
}

// The field and two public scalars of at most 256 bits, as every double multiplication starts.
template <class F>
int pair_setup(const mp_int* modulus, const mp_int* a, const mp_int* kA, const mp_int* kB, F* f, fe* ka, fe* kb) {
    LTC_TRY(field_setup(modulus, a, f));
    if (mp_count_bits(kA) > 256 || mp_count_bits(kB) > 256) return CRYPT_INVALID_ARG;
    LTC_TRY(from_mp(kA, ka));
    return from_mp(kB, kb);
}

template <class F>
int mul2add_on(const ecc_point* A, const mp_int* kA, const ecc_point* B, const mp_int* kB, ecc_point* C,
               const mp_int* a, const mp_int* modulus) {
    F f;
    fe ka, kb;
    LTC_TRY(pair_setup(modulus, a, kA, kB, &f, &ka, &kb));
    // T[4i + j] = i·A + j·B.
    std::array<point, 16> T;
    set_infinity(f, &T[0]);
    LTC_TRY(point_in(f, A, &T[4]));
    LTC_TRY(point_in(f, B, &T[1]));
    dbl(f, T[4], T[8]);
    add(f, T[8], T[4], T[12]);
    dbl(f, T[1], T[2]);
    add(f, T[2], T[1], T[3]);
    for (int i = 1; i < 4; ++i)
        for (int j = 1; j < 4; ++j) add(f, T[4 * i], T[j], T[4 * i + j]);
    // The table made affine with one inversion (Montgomery's trick), so that the loop adds with
    // mixed coordinates; a table with the point at infinity in it (B = -A and the like) stays
    // Jacobian.
    std::array<fe, 16> ax, ay;
    bool affine = true;
    for (int d = 1; d < 16; ++d) affine = affine && !is_zero(T[d].z);
    if (affine) LTC_TRY(batch_affine(f, modulus, T.data() + 1, 15, ax.data() + 1, ay.data() + 1));
    point acc;
    set_infinity(f, &acc);
    for (int i = 254; i >= 0; i -= 2) {
        dbl(f, acc, acc);
        dbl(f, acc, acc);
        const int d = (bit_of(ka, i + 1) << 1 | bit_of(ka, i)) * 4 + (bit_of(kb, i + 1) << 1 | bit_of(kb, i));
        if (!d) continue;
        if (affine)
            add_affine(f, acc, ax[d], ay[d], acc);
        else
            add(f, acc, T[d], acc);
    }
    return point_out(f, acc, C, modulus);
}

// The signed digits of k's width-w NAF, least significant first (each zero or odd, below
// 2^(w-1) in size, at most one non-zero in any w in a row); their count. k is public.
int wnaf(const fe& k, int w, std::array<int8_t, 258>& digits) {
    u64 d[5] = {k.v[0], k.v[1], k.v[2], k.v[3], 0};
    const int window = 1 << w;
    int n = 0;
    while ((d[0] | d[1] | d[2] | d[3] | d[4]) != 0) {
        int digit = 0;
        if (d[0] & 1) {
            digit = static_cast<int>(d[0] & u64(window - 1));
            if (digit >= window / 2) digit -= window;
            // d -= digit clears the low w bits: a positive digit is those bits (no borrow), a
            // negative one adds up to the next multiple of 2^w (a carry may run up).
            if (digit > 0) {
                d[0] -= u64(digit);
            } else {
                const u64 before = d[0];
                d[0] += u64(-digit);
                bool carry = d[0] < before;
                for (int j = 1; carry && j < 5; ++j) carry = ++d[j] == 0;
            }
        }
        digits[n++] = static_cast<int8_t>(digit);
        for (int j = 0; j < 4; ++j) d[j] = (d[j] >> 1) | (d[j + 1] << 63);
        d[4] >>= 1;
    }
    return n;
}

constexpr int kBaseWidth = 7;
constexpr int kBaseOdd = 1 << (kBaseWidth - 2);    // G, 3G, ..., 63G
constexpr int kPointWidth = 5;
constexpr int kPointOdd = 1 << (kPointWidth - 2);  // B, 3B, ..., 15B

// A base point's odd multiples, affine, in Montgomery form, with what they belong to: the prime,
// the coefficient and the base point (plain).
struct base_table {
    bool ready = false;
    fe p, a, gx, gy;
    bool has_a = false;
    std::array<fe, kBaseOdd> x, y;
};

// The table of base point G of the field f: made at its first use on each thread (one addition
// per entry and one inversion), then kept; a few curves at a time.
template <class F>
int base_table_for(const F& f, const mp_int* modulus, const ecc_point* G, const base_table** out) {
    thread_local std::array<base_table, 4> tables;
    thread_local unsigned next = 0;
    fe gx, gy;
    LTC_TRY(from_mp(&G->x, &gx));
    LTC_TRY(from_mp(&G->y, &gy));
    for (const base_table& t : tables)
        if (t.ready && t.p.v == f.p.v && t.has_a == f.has_a && (!f.has_a || t.a.v == f.a.v) && t.gx.v == gx.v &&
            t.gy.v == gy.v) {
            *out = &t;
            return CRYPT_OK;
        }
    std::array<point, kBaseOdd> T;
    LTC_TRY(point_in(f, G, &T[0]));
    point g2;
    dbl(f, T[0], g2);
    for (int i = 1; i < kBaseOdd; ++i) add(f, T[i - 1], g2, T[i]);
    for (const point& P : T)
        if (is_zero(P.z)) return CRYPT_INVALID_ARG;   // G of small order: no table
    base_table& t = tables[next++ % tables.size()];
    t.ready = false;
    LTC_TRY(batch_affine(f, modulus, T.data(), kBaseOdd, t.x.data(), t.y.data()));
    t.p = f.p;
    t.has_a = f.has_a;
    t.a = f.a;
    t.gx = gx;
    t.gy = gy;
    t.ready = true;
    *out = &t;
    return CRYPT_OK;
}

// acc = kg·G + kb·B (Jacobian), G's multiples from its table.
template <class F>
int base_sum(const F& f, const mp_int* modulus, const ecc_point* G, const fe& kg, const ecc_point* B, const fe& kb,
             point* acc) {
    const base_table* table = nullptr;
    LTC_TRY(base_table_for(f, modulus, G, &table));
    // B's odd multiples, Jacobian.
    std::array<point, kPointOdd> T;
    LTC_TRY(point_in(f, B, &T[0]));
    point b2;
    dbl(f, T[0], b2);
    for (int i = 1; i < kPointOdd; ++i) add(f, T[i - 1], b2, T[i]);
    std::array<int8_t, 258> ng{}, nb{};
    const int lg = wnaf(kg, kBaseWidth, ng);
    const int lb = wnaf(kb, kPointWidth, nb);
    set_infinity(f, acc);
    for (int i = std::max(lg, lb) - 1; i >= 0; --i) {
        dbl(f, *acc, *acc);
        if (const int d = ng[i]) {
            fe y = table->y[std::abs(d) / 2];
            if (d < 0) f.sub(y, fe{}, y);
            add_affine(f, *acc, table->x[std::abs(d) / 2], y, *acc);
        }
        if (const int d = nb[i]) {
            point P = T[std::abs(d) / 2];
            if (d < 0) f.sub(P.y, fe{}, P.y);
            add(f, *acc, P, *acc);
        }
    }
    return CRYPT_OK;
}

template <class F>
int mul2add_base_on(const ecc_point* G, const mp_int* kG, const ecc_point* B, const mp_int* kB, ecc_point* C,
                    const mp_int* a, const mp_int* modulus) {
    F f;
    fe kg, kb;
    LTC_TRY(pair_setup(modulus, a, kG, kB, &f, &kg, &kb));
    point acc;
    if (base_sum(f, modulus, G, kg, B, kb, &acc) != CRYPT_OK) return mul2add_on<F>(G, kG, B, kB, C, a, modulus);
    return point_out(f, acc, C, modulus);
}

// x⁻¹ mod m (m the field's odd modulus) of a public 0 < x < m by the binary extended Euclid over
// words (its time depends on x); false when x has no inverse.
template <class M>
bool invert_words(const M& m, const fe& x, fe* out) {
    const fe one{{1, 0, 0, 0}};
    // Invariants: x1·x = u and x2·x = v (mod m).
    fe u = x, v = m.p, x1 = one, x2{};
    auto halve = [](fe& w) {
        for (int j = 0; j < 3; ++j) w.v[j] = (w.v[j] >> 1) | (w.v[j + 1] << 63);
        w.v[3] >>= 1;
    };
    while (u.v != one.v && v.v != one.v) {
        if (is_zero(u) || is_zero(v)) return false;   // a common factor
        while (!(u.v[0] & 1)) {
            halve(u);
            m.half(x1, x1);
        }
        while (!(v.v[0] & 1)) {
            halve(v);
            m.half(x2, x2);
        }
        fe d;
        if (sub_words(d, u, v) == 0) {
            u = d;
            m.sub(x1, x1, x2);
        } else {
            sub_words(v, v, u);
            m.sub(x2, x2, x1);
        }
    }
    *out = u.v == one.v ? x1 : x2;
    return true;
}

// An ECDSA verification: w = s⁻¹, u1 = e·w, u2 = r·w (mod n) in words, then
// x(u1·G + u2·B) mod n = r without going back to affine: X = x·Z², so the test is X = r·Z², or
// X = (r + n)·Z² when r + n is below p (x < p < 2n).
template <class F>
int verify_on(const ecc_point* G, const ecc_point* B, const mp_int* e, const mp_int* r, const mp_int* s,
              const mp_int* a, const mp_int* modulus, const mp_int* order, bool* equal) {
    *equal = false;
    F f;
    field<false> nf;
    LTC_TRY(field_setup(modulus, a, &f));
    LTC_TRY(field_setup(order, nullptr, &nf));
    fe ev, rv, sv;
    LTC_TRY(from_mp(e, &ev));
    LTC_TRY(from_mp(r, &rv));
    LTC_TRY(from_mp(s, &sv));
    // e has at most bits(n) bits, so e < 2n: one subtraction reduces it.
    nf.reduce_once(ev, ev.v.data(), 0);
    fe w, u1, u2;
    if (!invert_words(nf, sv, &w)) return CRYPT_INVALID_ARG;
    nf.mul(u1, ev, w);   // e·w·R⁻¹
    nf.mul(u1, u1, nf.r2);
    nf.mul(u2, rv, w);
    nf.mul(u2, u2, nf.r2);
    point acc;
    LTC_TRY(base_sum(f, modulus, G, u1, B, u2, &acc));
    if (is_zero(acc.z)) return CRYPT_OK;
    fe z2;
    f.sqr(z2, acc.z);
    fe r_plus_n;
    u64 carry = 0;
    for (int j = 0; j < 4; ++j) {
        const u128 t = u128(rv.v[j]) + nf.p.v[j] + carry;
        r_plus_n.v[j] = u64(t);
        carry = u64(t >> 64);
    }
    for (const fe* x : {&rv, &r_plus_n}) {
        fe d;
        if (x == &r_plus_n && carry) continue;
        if (sub_words(d, *x, f.p) == 0) continue;   // not below p
        fe xz2;
        f.to_mont(xz2, *x);
        f.mul(xz2, xz2, z2);
        *equal = *equal || xz2.v == acc.x.v;
    }
    return CRYPT_OK;
}

bool is_p256(const mp_int* modulus) {
    fe p;
    return from_mp(modulus, &p) == CRYPT_OK && p.v == kP256;
}

}  // namespace

int fe256_mulmod(const mp_int* k, const ecc_point* G, ecc_point* R, const mp_int* a, const mp_int* modulus,
                 const mp_int* order) {
    return is_p256(modulus) ? mulmod_on<field<true>>(k, G, R, a, modulus, order)
                            : mulmod_on<field<false>>(k, G, R, a, modulus, order);
}

int fe256_mul2add(const ecc_point* A, const mp_int* kA, const ecc_point* B, const mp_int* kB, ecc_point* C,
                  const mp_int* a, const mp_int* modulus) {
    return is_p256(modulus) ? mul2add_on<field<true>>(A, kA, B, kB, C, a, modulus)
                            : mul2add_on<field<false>>(A, kA, B, kB, C, a, modulus);
}

int fe256_mul2add_base(const ecc_point* G, const mp_int* kG, const ecc_point* B, const mp_int* kB, ecc_point* C,
                       const mp_int* a, const mp_int* modulus) {
    return is_p256(modulus) ? mul2add_base_on<field<true>>(G, kG, B, kB, C, a, modulus)
                            : mul2add_base_on<field<false>>(G, kG, B, kB, C, a, modulus);
}

int fe256_verify(const ecc_point* G, const ecc_point* B, const mp_int* e, const mp_int* r, const mp_int* s,
                 const mp_int* a, const mp_int* modulus, const mp_int* order, bool* equal) {
    if (!fe256_fits(order) || mp_iseven(order)) return CRYPT_INVALID_ARG;
    return is_p256(modulus) ? verify_on<field<true>>(G, B, e, r, s, a, modulus, order, equal)
                            : verify_on<field<false>>(G, B, e, r, s, a, modulus, order, equal);
}

int fe256_on_curve(const mp_int* x, const mp_int* y, const mp_int* a, const mp_int* b, const mp_int* modulus,
                   bool* on_curve) {
    field<false> f;
    LTC_TRY(field_setup(modulus, nullptr, &f));
    fe v[4];
    const mp_int* in[4] = {x, y, a, b};
    for (int i = 0; i < 4; ++i) {
        fe plain;
        LTC_TRY(from_mp(in[i], &plain));
        f.to_mont(v[i], plain);
    }
    fe lhs, t;
    f.sqr(lhs, v[1]);        // y²
    f.sqr(t, v[0]);
    f.mul(t, t, v[0]);       // x³
    f.sub(lhs, lhs, t);
    f.mul(t, v[2], v[0]);    // a·x
    f.sub(lhs, lhs, t);
    f.sub(lhs, lhs, v[3]);   // - b
    *on_curve = is_zero(lhs);
    return CRYPT_OK;
}

#else   // no 128-bit products: every curve stays on LibTomMath

bool fe256_fits(const mp_int*) { return false; }
int fe256_mulmod(const mp_int*, const ecc_point*, ecc_point*, const mp_int*, const mp_int*, const mp_int*) {
    return CRYPT_INVALID_ARG;
}
int fe256_mul2add(const ecc_point*, const mp_int*, const ecc_point*, const mp_int*, ecc_point*, const mp_int*,
                  const mp_int*) {
    return CRYPT_INVALID_ARG;
}
int fe256_mul2add_base(const ecc_point*, const mp_int*, const ecc_point*, const mp_int*, ecc_point*, const mp_int*,
                       const mp_int*) {
    return CRYPT_INVALID_ARG;
}
int fe256_verify(const ecc_point*, const ecc_point*, const mp_int*, const mp_int*, const mp_int*, const mp_int*,
                 const mp_int*, const mp_int*, bool*) {
    return CRYPT_INVALID_ARG;
}
int fe256_on_curve(const mp_int*, const mp_int*, const mp_int*, const mp_int*, const mp_int*, bool*) {
    return CRYPT_INVALID_ARG;
}

#endif

}  // namespace vltr::ltc
