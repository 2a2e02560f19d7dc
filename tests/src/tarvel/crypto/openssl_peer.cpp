/*
 * Runs elliptic-curve operations in libcrypto on values held in the system's records and hands the
 * results back as records. Each public call looks its curve up in one table, converts scalars and
 * points to libcrypto objects, does the arithmetic and converts back. No state outlives a call:
 * groups, contexts, numbers and keys are built afresh each time. A libcrypto step that fails under
 * check() throws std::runtime_error, so a broken setup is not mistaken for a wrong result.
 */
#include "openssl_peer.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/sha.h>

#include <array>
#include <cstring>
#include <stdexcept>

namespace openssl_peer {
namespace {

struct curve_info {
    const char* name;
    int nid;
    size_t bytes;
};

// Indexed by the value of ecc_curve_t, so the rows must stand in the enum's order. Lookups use
// at(), which throws std::out_of_range for a curve beyond the table.
const std::array<curve_info, ECC_CURVE_COUNT> kCurves = {{
    {"secp224r1", NID_secp224r1, 28},
    {"prime256v1", NID_X9_62_prime256v1, 32},
    {"brainpoolP256t1", NID_brainpoolP256t1, 32},
    {"brainpoolP256r1", NID_brainpoolP256r1, 32},
    {"secp384r1", NID_secp384r1, 48},
    {"brainpoolP384t1", NID_brainpoolP384t1, 48},
    {"brainpoolP384r1", NID_brainpoolP384r1, 48},
}};

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("openssl: ") + what);
}

// RAII holders for the few objects used here.
struct Bn {
    // These holders convert to the raw pointer, so they pass straight into libcrypto calls. Keep
    // them as locals and don't copy them: each destructor frees its pointer, and a copy would free
    // it again.
    BIGNUM* b = BN_new();
    ~Bn() { BN_free(b); }
    operator BIGNUM*() const { return b; }
};
struct Ctx {
    BN_CTX* c = BN_CTX_new();
    ~Ctx() { BN_CTX_free(c); }
    operator BN_CTX*() const { return c; }
};
struct Group {
    EC_GROUP* g;
    explicit Group(ecc_curve_t curve) : g(EC_GROUP_new_by_curve_name(kCurves.at(curve).nid)) { check(g, "group"); }
    ~Group() { EC_GROUP_free(g); }
    operator EC_GROUP*() const { return g; }
};
struct Point {
    EC_POINT* p;
    explicit Point(const EC_GROUP* g) : p(EC_POINT_new(g)) {}
    ~Point() { EC_POINT_free(p); }
    operator EC_POINT*() const { return p; }
};

// The record keeps its least significant word first while BN_bin2bn reads the most significant
// byte first, so value[11] fills be[0..3] and value[0] fills be[44..47]. A scalar of 1 has
// value[0] = 1 and becomes be[47] = 1.
void to_bn(const ecc_scalar_t& s, BIGNUM* out) {
    unsigned char be[48];
    for (size_t i = 0; i < 12; ++i) {
        const uint32_t w = s.value[11 - i];
        be[4 * i] = w >> 24, be[4 * i + 1] = w >> 16, be[4 * i + 2] = w >> 8, be[4 * i + 3] = w;
    }
    BN_bin2bn(be, sizeof be, out);
}

ecc_scalar_t from_bn(const BIGNUM* b) {
    unsigned char be[48];
    // Pads with leading zeros to the record's full 48 bytes, whatever the curve. A number that
    // needs more makes BN_bn2binpad return -1, and the check throws instead of cutting it short.
    check(BN_bn2binpad(b, be, sizeof be) == 48, "scalar size");
    ecc_scalar_t s{};
    for (size_t i = 0; i < 12; ++i)
        s.value[11 - i] = uint32_t(be[4 * i]) << 24 | uint32_t(be[4 * i + 1]) << 16 | uint32_t(be[4 * i + 2]) << 8 |
                          be[4 * i + 3];
    return s;
}

// Both coordinates are read whatever point_type says, so the caller must supply y. libcrypto
// refuses coordinates that are not on the curve, which ends in a throw here.
void to_point(const EC_GROUP* g, const ecc_point_t& p, EC_POINT* out, BN_CTX* ctx) {
    Bn x, y;
    to_bn(p.x_coordinate, x);
    to_bn(p.y_coordinate, y);
    check(EC_POINT_set_affine_coordinates(g, out, x, y, ctx), "point");
}

ecc_point_t from_point(const EC_GROUP* g, const EC_POINT* p, BN_CTX* ctx) {
    Bn x, y;
    // The point at infinity has no affine coordinates, so a result such as P + (-P) throws here.
    check(EC_POINT_get_affine_coordinates(g, p, x, y, ctx), "affine");
    ecc_point_t out{};
    out.point_type = ECC_POINT_UNCOMPRESSED;
    out.x_coordinate = from_bn(x);
    out.y_coordinate = from_bn(y);
    return out;
}

// Builds a key from whichever halves are given; a null d or Q leaves that half unset. The setters
// copy their arguments, so the local holders may go at the end of each block. The caller owns the
// returned key and frees it with EC_KEY_free.
EC_KEY* key_of(ecc_curve_t curve, const ecc_scalar_t* d, const ecc_point_t* Q) {
    EC_KEY* key = EC_KEY_new_by_curve_name(kCurves.at(curve).nid);
    check(key, "key");
    Ctx ctx;
    const EC_GROUP* g = EC_KEY_get0_group(key);
    if (d) {
        Bn b;
        to_bn(*d, b);
        check(EC_KEY_set_private_key(key, b), "private key");
    }
    if (Q) {
        Point p(g);
        to_point(g, *Q, p, ctx);
        check(EC_KEY_set_public_key(key, p), "public key");
    }
    return key;
}

}  // namespace

const char* curve_group_name(ecc_curve_t curve) { return kCurves.at(curve).name; }
size_t curve_bytes(ecc_curve_t curve) { return kCurves.at(curve).bytes; }

key_pair generate(ecc_curve_t curve) {
    EC_KEY* key = EC_KEY_new_by_curve_name(kCurves.at(curve).nid);
    check(key && EC_KEY_generate_key(key), "generate");
    Ctx ctx;
    key_pair kp{};
    // The get0 calls lend pointers into the key, so both halves are converted before it is freed.
    kp.private_key = from_bn(EC_KEY_get0_private_key(key));
    kp.public_key = from_point(EC_KEY_get0_group(key), EC_KEY_get0_public_key(key), ctx);
    EC_KEY_free(key);
    return kp;
}

sha_digest_t digest_for(ecc_curve_t curve, const std::string& message) {
    sha_digest_t d{};
    const auto* m = reinterpret_cast<const unsigned char*>(message.data());
    // secp224r1 also takes this test's SHA-256 side: its digest is 32 bytes against a 28-byte
    // order, and ECDSA uses only the leftmost 224 bits.
    if (curve_bytes(curve) > 32) {
        SHA384(m, message.size(), d.value);
        d.value_size = 48;
    } else {
        SHA256(m, message.size(), d.value);
        d.value_size = 32;
    }
    return d;
}

ecc_signature_t sign(ecc_curve_t curve, const ecc_scalar_t& private_key, const sha_digest_t& digest) {
    EC_KEY* key = key_of(curve, &private_key, nullptr);
    ECDSA_SIG* sig = ECDSA_do_sign(digest.value, static_cast<int>(digest.value_size), key);
    check(sig, "sign");
    ecc_signature_t out{};
    // r and s still belong to sig here, so they are copied out before ECDSA_SIG_free.
    out.r_scalar = from_bn(ECDSA_SIG_get0_r(sig));
    out.s_scalar = from_bn(ECDSA_SIG_get0_s(sig));
    ECDSA_SIG_free(sig);
    EC_KEY_free(key);
    return out;
}

bool verify(ecc_curve_t curve, const ecc_point_t& public_key, const sha_digest_t& digest, const ecc_scalar_t& r,
            const ecc_scalar_t& s) {
    EC_KEY* key = key_of(curve, nullptr, &public_key);
    ECDSA_SIG* sig = ECDSA_SIG_new();
    // Plain pointers instead of Bn holders, because ECDSA_SIG_set0 takes ownership of both and
    // ECDSA_SIG_free releases them.
    BIGNUM* br = BN_new();
    BIGNUM* bs = BN_new();
    to_bn(r, br);
    to_bn(s, bs);
    ECDSA_SIG_set0(sig, br, bs);
    const int ok = ECDSA_do_verify(digest.value, static_cast<int>(digest.value_size), sig, key);
    ECDSA_SIG_free(sig);
    EC_KEY_free(key);
    // ECDSA_do_verify gives 1 for a valid signature, 0 for an invalid one and -1 on an error; the
    // last two both become false. A public key off the curve throws earlier, in key_of.
    return ok == 1;
}

ecc_point_t multiply_add(ecc_curve_t curve, const ecc_point_t& P, const ecc_scalar_t& e, const ecc_point_t& R) {
    Group g(curve);
    Ctx ctx;
    Point p(g), r(g), q(g);
    to_point(g, P, p, ctx);
    to_point(g, R, r, ctx);
    Bn be;
    to_bn(e, be);
    // EC_POINT_mul computes n·G + m·P; the null n drops the generator term and leaves e·P in q, to
    // which R is then added.
    check(EC_POINT_mul(g, q, nullptr, p, be, ctx) && EC_POINT_add(g, q, q, r, ctx), "multiply-add");
    return from_point(g, q, ctx);
}

ecc_point_t multiply_base(ecc_curve_t curve, const ecc_scalar_t& k) {
    Group g(curve);
    Ctx ctx;
    Point q(g);
    Bn bk;
    to_bn(k, bk);
    check(EC_POINT_mul(g, q, bk, nullptr, nullptr, ctx), "k·G");
    return from_point(g, q, ctx);
}

ecc_scalar_t x_mod_order(ecc_curve_t curve, const ecc_point_t& R) {
    Group g(curve);
    Ctx ctx;
    Bn x, r;
    to_bn(R.x_coordinate, x);
    // The x-coordinate is a field element and may be larger than the group order, so it is reduced
    // to 0 .. n-1, as ECDSA does to form r.
    check(BN_nnmod(r, x, EC_GROUP_get0_order(g), ctx), "x mod n");
    return from_bn(r);
}

ecc_scalar_t mul_add_mod_order(ecc_curve_t curve, const ecc_scalar_t& a, const ecc_scalar_t& b,
                               const ecc_scalar_t& c) {
    Group g(curve);
    Ctx ctx;
    Bn ba, bb, bc, out;
    to_bn(a, ba);
    to_bn(b, bb);
    to_bn(c, bc);
    const BIGNUM* n = EC_GROUP_get0_order(g);
    // The product is reduced first, then c is added and the sum reduced again: a = 2, b = 3, c = 4
    // gives 6, then 10.
    check(BN_mod_mul(out, ba, bb, n, ctx) && BN_mod_add(out, out, bc, n, ctx), "mul-add mod n");
    return from_bn(out);
}

ecc_scalar_t random_scalar(ecc_curve_t curve) { return generate(curve).private_key; }

ecc_point_t compressed(const ecc_point_t& p) {
    ecc_point_t c{};
    // The parity of y is the lowest bit of its least significant word, so y = 5 selects LSB_Y_1.
    // The y of the result stays zero.
    c.point_type = (p.y_coordinate.value[0] & 1) ? ECC_POINT_COMPRESSED_LSB_Y_1 : ECC_POINT_COMPRESSED_LSB_Y_0;
    c.x_coordinate = p.x_coordinate;
    return c;
}

std::vector<uint8_t> ecdh_x(ecc_curve_t curve, const ecc_scalar_t& k, const ecc_point_t& P) {
    Group g(curve);
    Ctx ctx;
    Point p(g), q(g);
    to_point(g, P, p, ctx);
    Bn bk, x;
    to_bn(k, bk);
    check(EC_POINT_mul(g, q, nullptr, p, bk, ctx), "ecdh");
    check(EC_POINT_get_affine_coordinates(g, q, x, nullptr, ctx), "ecdh x");
    std::vector<uint8_t> out(curve_bytes(curve));
    // Padded to the curve's size, so an x with leading zero bytes still gives 32 bytes on
    // prime256v1, not fewer.
    BN_bn2binpad(x, out.data(), static_cast<int>(out.size()));
    return out;
}

}  // namespace openssl_peer
