// Jacobian point arithmetic in Montgomery form with a general curve coefficient a.
#include <array>
#include <new>

#include "tarvel/crypto/ltc_ecc.h"
#include "tarvel/crypto/ltc_mp.h"
#include "tarvel/libc/fw_malloc.h"

namespace vltr::ltc {
namespace {

// Arithmetic modulo p on Montgomery-form values.
struct field {
    const mp_int* p;
    mp_digit mp;

    int mul(mp_int* r, const mp_int* a, const mp_int* b) const {
        LTC_MP_TRY(mp_mul(a, b, r));
        return ltc_err(mp_montgomery_reduce(r, p, mp));
    }
    int sqr(mp_int* r, const mp_int* a) const {
        LTC_MP_TRY(mp_sqr(a, r));
        return ltc_err(mp_montgomery_reduce(r, p, mp));
    }
    int add(mp_int* r, const mp_int* a, const mp_int* b) const {
        LTC_MP_TRY(mp_add(a, b, r));
        if (mp_cmp(r, p) != MP_LT) LTC_MP_TRY(mp_sub(r, p, r));
        return CRYPT_OK;
    }
    int sub(mp_int* r, const mp_int* a, const mp_int* b) const {
        LTC_MP_TRY(mp_sub(a, b, r));
        if (mp_cmp_d(r, 0) == MP_LT) LTC_MP_TRY(mp_add(r, p, r));
        return CRYPT_OK;
    }
};

int point_copy(const ecc_point* from, ecc_point* to) {
    if (from == to) return CRYPT_OK;
    LTC_MP_TRY(mp_copy(&from->x, &to->x));
    LTC_MP_TRY(mp_copy(&from->y, &to->y));
    return ltc_err(mp_copy(&from->z, &to->z));
}

void set_infinity(ecc_point* R) {
    mp_set(&R->x, 1);
    mp_set(&R->y, 1);
    mp_zero(&R->z);
}

bool is_infinity(const ecc_point* P) { return mp_iszero(&P->z); }

// Temporaries of the point formulas, made once per thread: the formulas run hundreds of times per
// multiplication, and a heap round trip per temporary costs more than their arithmetic. The
// doubling takes the first five, the addition (which may end in a doubling) the others.
struct formula_scratch {
    std::array<mp_int, 17> v;
    bool ready = false;
    formula_scratch() { ready = mp_init_multi(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9], &v[10],
                                          &v[11], &v[12], &v[13], &v[14], &v[15], &v[16], nullptr) == MP_OKAY; }
    ~formula_scratch() {
        if (ready)
            for (mp_int& x : v) mp_clear(&x);
    }
};

formula_scratch* scratch() {
    thread_local formula_scratch s;
    return s.ready ? &s : nullptr;
}

// a·R mod p, Montgomery form of the coefficient a, for the last (a, p) of this thread: one
// Montgomery product per doubling in place of a division.
const mp_int* coefficient_montgomery(const mp_int* a, const mp_int* modulus) {
    struct entry {
        mp_num a, p, a_mont;
        bool valid = false;
    };
    thread_local entry e;
    if (e.valid && mp_cmp(a, e.a) == MP_EQ && mp_cmp(modulus, e.p) == MP_EQ) return e.a_mont;
    e.valid = false;
    mp_num mu;
    if (mp_montgomery_calc_normalization(mu, modulus) != MP_OKAY || mp_mulmod(a, mu, modulus, e.a_mont) != MP_OKAY ||
        mp_copy(a, e.a) != MP_OKAY || mp_copy(modulus, e.p) != MP_OKAY)
        return nullptr;
    e.valid = true;
    return e.a_mont;
}

}  // namespace

ecc_point* ltc_ecc_new_point() {
    auto p = fw::make_unique<ecc_point>();
    if (mp_init_multi(&p->x, &p->y, &p->z, nullptr) != MP_OKAY) return nullptr;
    return p.release();
}

void ltc_ecc_del_point(ecc_point* p) {
    if (!p) return;
    mp_clear_multi(&p->x, &p->y, &p->z, nullptr);
    fw::heap_delete<ecc_point>{}(p);
}

int ltc_ecc_is_valid_idx(int n) {
    int count = 0;
    while (ltc_ecc_sets[count].size != 0) ++count;
    return n >= -1 && n < count;
}

int ltc_ecc_projective_dbl_point(const ecc_point* P, ecc_point* R, const mp_int* a, const mp_int* modulus,
                                 mp_digit mp) {
    LTC_ARGCHK(P != NULL);
    LTC_ARGCHK(R != NULL);
    LTC_ARGCHK(modulus != NULL);
    if (is_infinity(P) || mp_iszero(&P->y)) {  // 2·O = O; a point with y = 0 has order 2
        set_infinity(R);
        return CRYPT_OK;
    }
    const field f{modulus, mp};
    formula_scratch* sc = scratch();
    if (!sc) return CRYPT_MEM;
    mp_int *t1 = &sc->v[0], *t2 = &sc->v[1], *m = &sc->v[2], *s = &sc->v[3], *y2 = &sc->v[4];
    LTC_TRY(f.sqr(t1, &P->z));                      // Z²
    LTC_TRY(f.mul(t2, &P->y, &P->z));
    LTC_TRY(f.add(&R->z, t2, t2));                  // Z' = 2YZ (P.z no longer needed)
    if (a) {
        const mp_int* a_mont = coefficient_montgomery(a, modulus);
        if (!a_mont) return CRYPT_MEM;
        LTC_TRY(f.sqr(t2, t1));                     // Z⁴
        LTC_TRY(f.mul(t2, t2, a_mont));             // a·Z⁴: the same value as Z⁴·a mod p
        LTC_TRY(f.sqr(m, &P->x));
        LTC_TRY(f.add(t1, m, m));
        LTC_TRY(f.add(m, t1, m));                   // 3X²
        LTC_TRY(f.add(m, m, t2));                   // M = 3X² + a·Z⁴
    } else {
        LTC_TRY(f.sub(t2, &P->x, t1));
        LTC_TRY(f.add(t1, &P->x, t1));
        LTC_TRY(f.mul(t2, t1, t2));
        LTC_TRY(f.add(m, t2, t2));
        LTC_TRY(f.add(m, m, t2));                   // M = 3(X - Z²)(X + Z²)
    }
    LTC_TRY(f.add(y2, &P->y, &P->y));
    LTC_TRY(f.sqr(y2, y2));                         // Y2 = (2Y)²
    LTC_TRY(f.sqr(t2, y2));
    if (mp_isodd(t2)) LTC_MP_TRY(mp_add(t2, modulus, t2));
    LTC_MP_TRY(mp_div_2(t2, t2));                   // T2 = Y2² / 2
    LTC_TRY(f.mul(s, y2, &P->x));                   // S = Y2·X
    LTC_TRY(f.sqr(t1, m));
    LTC_TRY(f.sub(t1, t1, s));
    LTC_TRY(f.sub(&R->x, t1, s));                   // X' = M² - 2S
    LTC_TRY(f.sub(s, s, &R->x));
    LTC_TRY(f.mul(s, m, s));
    return f.sub(&R->y, s, t2);                     // Y' = M(S - X') - T2
}

int ltc_ecc_projective_add_point(const ecc_point* P, const ecc_point* Q, ecc_point* R, const mp_int* a,
                                 const mp_int* modulus, mp_digit mp) {
    LTC_ARGCHK(P != NULL);
    LTC_ARGCHK(Q != NULL);
    LTC_ARGCHK(R != NULL);
    LTC_ARGCHK(modulus != NULL);
    if (is_infinity(P)) return point_copy(Q, R);
    if (is_infinity(Q)) return point_copy(P, R);

    const field f{modulus, mp};
    formula_scratch* sc = scratch();
    if (!sc) return CRYPT_MEM;
    mp_int *z1z1 = &sc->v[5], *z2z2 = &sc->v[6], *u1 = &sc->v[7], *u2 = &sc->v[8], *s1 = &sc->v[9],
           *s2 = &sc->v[10], *h = &sc->v[11], *r = &sc->v[12], *t = &sc->v[13];
    LTC_TRY(f.sqr(z1z1, &P->z));
    LTC_TRY(f.sqr(z2z2, &Q->z));
    LTC_TRY(f.mul(u1, &P->x, z2z2));  // U1 = X1·Z2²
    LTC_TRY(f.mul(u2, &Q->x, z1z1));  // U2 = X2·Z1²
    LTC_TRY(f.mul(s1, &P->y, z2z2));
    LTC_TRY(f.mul(s1, s1, &Q->z));    // S1 = Y1·Z2³
    LTC_TRY(f.mul(s2, &Q->y, z1z1));
    LTC_TRY(f.mul(s2, s2, &P->z));    // S2 = Y2·Z1³
    LTC_TRY(f.sub(h, u2, u1));
    LTC_TRY(f.sub(r, s2, s1));
    if (mp_iszero(h)) {
        // Same x: the same point doubles, a point and its negative sum to infinity.
        if (mp_iszero(r)) return ltc_ecc_projective_dbl_point(P, R, a, modulus, mp);
        set_infinity(R);
        return CRYPT_OK;
    }
    mp_int *hh = &sc->v[14], *hhh = &sc->v[15], *v = &sc->v[16];
    LTC_TRY(f.sqr(hh, h));
    LTC_TRY(f.mul(hhh, h, hh));
    LTC_TRY(f.mul(v, u1, hh));        // V = U1·H²
    LTC_TRY(f.mul(t, &P->z, &Q->z));
    LTC_TRY(f.mul(&R->z, t, h));      // Z3 = Z1·Z2·H
    LTC_TRY(f.sqr(t, r));
    LTC_TRY(f.sub(t, t, hhh));
    LTC_TRY(f.sub(t, t, v));
    LTC_TRY(f.sub(&R->x, t, v));      // X3 = r² - H³ - 2V
    LTC_TRY(f.sub(v, v, &R->x));
    LTC_TRY(f.mul(v, r, v));
    LTC_TRY(f.mul(s1, s1, hhh));
    return f.sub(&R->y, v, s1);       // Y3 = r(V - X3) - S1·H³
}

int ltc_ecc_map(ecc_point* P, const mp_int* modulus, mp_digit mp) {
    LTC_ARGCHK(P != NULL);
    LTC_ARGCHK(modulus != NULL);
    if (is_infinity(P)) return ECC_POINT_AT_INFINITY;
    mp_num zi, t;
    LTC_MP_TRY(mp_copy(&P->z, zi));
    LTC_MP_TRY(mp_montgomery_reduce(zi, modulus, mp));  // Z out of Montgomery form
    LTC_MP_TRY(mp_invmod(zi, modulus, zi));
    LTC_MP_TRY(mp_sqrmod(zi, modulus, t));              // Z⁻²
    LTC_MP_TRY(mp_montgomery_reduce(&P->x, modulus, mp));
    LTC_MP_TRY(mp_mulmod(&P->x, t, modulus, &P->x));
    LTC_MP_TRY(mp_mulmod(t, zi, modulus, t));           // Z⁻³
    LTC_MP_TRY(mp_montgomery_reduce(&P->y, modulus, mp));
    LTC_MP_TRY(mp_mulmod(&P->y, t, modulus, &P->y));
    mp_set(&P->z, 1);
    return CRYPT_OK;
}

namespace {

// The numbers of one curve read from its text.
int curve_numbers_parse(const ltc_ecc_set_type* dp, curve_numbers* c) {
    LTC_MP_TRY(mp_read_radix(c->p, dp->prime, 16));
    LTC_MP_TRY(mp_read_radix(c->b, dp->B, 16));
    LTC_MP_TRY(mp_read_radix(c->n, dp->order, 16));
    LTC_MP_TRY(mp_read_radix(c->gx, dp->Gx, 16));
    LTC_MP_TRY(mp_read_radix(c->gy, dp->Gy, 16));
    c->has_a = dp->A != nullptr;
    if (c->has_a) {
        LTC_MP_TRY(mp_read_radix(c->a, dp->A, 16));
    } else {
        mp_set(c->a, 3);
        LTC_MP_TRY(mp_sub(c->p, c->a, c->a));  // -3 mod p, for formulas that need a value
    }
    return CRYPT_OK;
}

}  // namespace

// Parsing six hexadecimal numbers costs more than a point addition: the last few curves of this
// thread are kept parsed and copied out.
int curve_numbers_read(const ltc_ecc_set_type* dp, curve_numbers* c) {
    struct entry {
        const ltc_ecc_set_type* dp = nullptr;
        const char* prime = nullptr;   // the record's texts, in case another record takes its place
        const char* A = nullptr;
        curve_numbers numbers;
    };
    thread_local std::array<entry, 4> cache;
    thread_local size_t next = 0;
    entry* hit = nullptr;
    for (entry& e : cache)
        if (e.dp == dp && e.prime == dp->prime && e.A == dp->A) hit = &e;
    if (!hit) {
        hit = &cache[next];
        next = (next + 1) % cache.size();
        hit->dp = nullptr;
        LTC_TRY(curve_numbers_parse(dp, &hit->numbers));
        hit->dp = dp;
        hit->prime = dp->prime;
        hit->A = dp->A;
    }
    const curve_numbers& from = hit->numbers;
    LTC_MP_TRY(mp_copy(from.p, c->p));
    LTC_MP_TRY(mp_copy(from.a, c->a));
    LTC_MP_TRY(mp_copy(from.b, c->b));
    LTC_MP_TRY(mp_copy(from.n, c->n));
    LTC_MP_TRY(mp_copy(from.gx, c->gx));
    LTC_MP_TRY(mp_copy(from.gy, c->gy));
    c->has_a = from.has_a;
    return CRYPT_OK;
}

int curve_generator(const curve_numbers* c, ecc_point* G) {
    LTC_MP_TRY(mp_copy(c->gx, &G->x));
    LTC_MP_TRY(mp_copy(c->gy, &G->y));
    mp_set(&G->z, 1);
    return CRYPT_OK;
}

}  // namespace vltr::ltc
