/*
 * Decides whether a signed message is accepted, and holds the certificate lookup, geometry and
 * replay cache this takes. verify_dot2_sign_msg tests the message's own fields first and leaves
 * chain and signature work to the end; the first failure gives the result. Certificates go by
 * 8-byte id: each chain check looks the signer up itself and climbs from issuer to issuer until a
 * self-signed certificate. The replay cache and the signature states stored with certificates
 * outlive a call. Verification only reads the cache, so a message's hash has to be added by a
 * separate call.
 */
#include "security/dot2/dot2_verify.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "security/dot2/dot2_cmh.h"
#include "security/dot2/dot2_coer.h"
#include "security/dot2/dot2_crypto.h"
#include "security/dot2/dot2_lock.h"
#include "security/dot2/dot2_trust.h"
#include "tarvel/timer/timestd.h"

namespace {

constexpr uint32_t kReplayEntries = 20;
std::array<std::array<uint8_t, 32>, kReplayEntries> replay_cache;
// The slot written next, which holds the oldest entry once the ring is full.
uint32_t replay_next;

constexpr uint64_t kUs = 1000000;
// The climbs refuse at depth > 8, so depths 0 to 8 allow nine steps to an issuer.
constexpr uint32_t kMaxChainDepth = 8;   // a chain that loops ends here
constexpr double kDegToRad = 0.0174532925;
constexpr double kEarthRadiusM = 6356755.0;
// 360 degrees in units of a ten-millionth of a degree, the unit of all coordinates here. It does
// not fit a signed 32-bit number.
constexpr int64_t kFullTurn = 3600000000LL;

enum : uint8_t { kSigUnchecked = 0, kSigValid = 1, kSigInvalid = 2 };

bool located(int32_t lat, int32_t lon, uint16_t elevation) {
    return lat != DOT2_LATITUDE_NA && lon != DOT2_LONGITUDE_NA && elevation != DOT2_ELEVATION_NA;
}

// Gives a gap in the chain a code of its own, apart from the DOT2_E_CERT_NOT_FOUND that the checks
// return for the signer itself.
dot2_rc_t issuer_of(const dot2_cert_rec_t& cert, dot2_cert_rec_t* issuer) {
    return dot2_find_cert(cert.issuer_id, issuer) == DOT2_OK ? DOT2_OK : DOT2_E_NO_ISSUER;
}

dot2_rc_t end_of(const dot2_cert_rec_t& cert, double* end) {
    return get_expiry(&cert, end) == DOT2_OK ? DOT2_OK : DOT2_E_NO_ISSUER;
}

// The 64-byte input hashed once more and checked by the signature's form.
dot2_rc_t verify_input(uint8_t alg, const uint8_t* key33, const uint8_t* input64, const dot2_signature_t& sig) {
    dot2_rc_t rc = DOT2_E_FAIL;
    std::array<uint8_t, 65> R{};
    // Forms 2, 3 and 4 are also the standard first octets of an encoded point, so the form serves
    // as the prefix: form 3 gives 03 || x. The x-only case passes x as r and leaves R unused.
    R[0] = sig.form;
    std::memcpy(R.data() + 1, sig.x, 32);
    switch (sig.form) {
    case DOT2_SIG_FORM_X_ONLY: rc = ecdsa_p256_with_sha256_verify(alg, key33, input64, 64, sig.x, sig.s); break;
    case 2:
    case 3: rc = ecdsa_p256_with_sha256_verify_R(alg, key33, input64, 64, R.data(), sig.s); break;
    case DOT2_SIG_FORM_UNCOMPRESSED:
        std::memcpy(R.data() + 33, sig.y, 32);
        rc = ecdsa_p256_with_sha256_verify_R_unr(alg, key33, input64, 64, R.data(), sig.s);
        break;
    default: return DOT2_E_BAD_SIGNATURE;
    }
    // A signature that does not match and a crypto call that fails look the same to the caller.
    return rc == DOT2_OK ? DOT2_OK : DOT2_E_BAD_SIGNATURE;
}

// A certificate's signature, checked once per record: the state stays with the record.
dot2_rc_t checked_sig(const dot2_cert_rec_t& cert) {
    if (cert.sig_state == kSigValid) return DOT2_OK;
    if (cert.sig_state == kSigInvalid) return DOT2_E_BAD_SIGNATURE;
    const dot2_rc_t rc = check_cert_sig(cert);
    const uint8_t state = rc == DOT2_OK ? kSigValid : kSigInvalid;
    // cert is the caller's copy, so the state is written by id to both stores that may hold the
    // record. The copy itself keeps its old state.
    cm_set_sig_state(cert.cert_hash + 24, state);
    cmh_set_sig_state(cert.cert_hash + 24, state);
    return rc == DOT2_OK ? DOT2_OK : DOT2_E_BAD_SIGNATURE;
}

// A message verified: the certificates of its chain are in use (the cache keeps those used
// last). A checked chain alone says nothing: anyone can send certificates of real peers.
void note_chain_in_use(const uint8_t* signer_id) {
    // The id is copied because the climb overwrites it with each issuer's id, and signer_id
    // belongs to the caller.
    std::array<uint8_t, 8> id{};
    std::memcpy(id.data(), signer_id, id.size());
    dot2_cert_rec_t cert{};
    // A missing issuer just ends the loop: the message has been accepted already, and only the
    // marks of use are at stake.
    for (uint32_t depth = 0; depth <= kMaxChainDepth && dot2_find_cert(id.data(), &cert) == DOT2_OK; ++depth) {
        cm_note_verified(id.data());
        if (cert.issuer_kind == DOT2_ISSUER_SELF) return;
        std::memcpy(id.data(), cert.issuer_id, id.size());
    }
}

}  // namespace

void add_replay_cache(const uint8_t* data, uint32_t len) {
    if (!data) return;
    std::array<uint8_t, 32> hash{};
    // If hashing fails, the cache stays as it was.
    if (HASH_sha256(data, len, hash.data()) == DOT2_OK) add_replay_hash(hash.data());
}

void add_replay_hash(const uint8_t* hash32) {
    dot2::Lock lock;
    std::memcpy(replay_cache[replay_next].data(), hash32, 32);
    // After slot 19 comes slot 0, so the twenty-first hash replaces the first.
    replay_next = (replay_next + 1) % kReplayEntries;
}

dot2_rc_t check_replay(const uint8_t* hash32) {
    dot2::Lock lock;
    for (const auto& e : replay_cache)
        if (std::memcmp(e.data(), hash32, 32) == 0) return DOT2_E_REPLAY;
    return DOT2_OK;
}

dot2_rc_t dot2_find_cert(const uint8_t* hashid8, dot2_cert_rec_t* rec_out) {
    if (!hashid8 || !rec_out) return DOT2_E_CERT_NOT_FOUND;
    dot2::Lock lock;
    // The order sets which record is returned when several stores know the id: the cm store, then
    // the unit's handles, then the listed roots.
    if (cm_get_cert_ptr(hashid8, rec_out) == DOT2_OK || cmh_get_cert_ptr(hashid8, rec_out) == DOT2_OK ||
        dot2_trust_get_cert_ptr(hashid8, rec_out) == DOT2_OK)
        return DOT2_OK;
    return DOT2_E_CERT_NOT_FOUND;
}

// Finds the public key that belongs to a certificate, from the first source that applies: a handle
// of the unit, the key in the record, or a reconstruction from the encoded certificate.
dot2_rc_t dot2_cert_verify_key(const uint8_t* hashid8, const dot2_cert_rec_t& rec, uint8_t* key_out33) {
    dot2::Lock lock;
    uint32_t cmh = 0;
    // Once a handle matches, its answer is final; a handle that cannot give its key does not fall
    // through to the record.
    if (cmh_get_cmh(hashid8, &cmh) == DOT2_OK)
        return cmh_get_ecdsa_pub_key(cmh, key_out33) == DOT2_OK ? DOT2_OK : DOT2_E_CERT_NOT_FOUND;
    if (rec.type != DOT2_CERT_IMPLICIT) {
        std::memcpy(key_out33, rec.verify_key, 33);
        return DOT2_OK;
    }
    std::array<uint8_t, DOT2_CERT_MAX> cert{};
    uint32_t len = cert.size();
    dot2_cert_rec_t copy = rec;
    // An implicit certificate does not state its key outright; it has to be computed from the
    // encoded bytes. Only the cm store is asked for them: handles were tried above, and listed
    // roots are explicit.
    if (cm_get_cert_str(hashid8, &len, cert.data()) != DOT2_OK ||
        reconstruct_pub_key(cert.data(), len, &copy, key_out33) != DOT2_OK)
        return DOT2_E_CERT_NOT_FOUND;
    return DOT2_OK;
}

// 0 means in range, 1 out of range; the geometry functions below likewise return 0 for yes.
// Longitude starts just above -180 degrees, so the 180 degree meridian has a single value,
// +1800000000.
int check_coordinate(int32_t lat, int32_t lon) {
    return lat >= -900000000 && lat <= 900000000 && lon >= -1799999999 && lon <= 1800000000 ? 0 : 1;
}

int cal_distance(int32_t lat1, int32_t lon1, int32_t lat2, int32_t lon2, double* distance_out) {
    if (!distance_out || check_coordinate(lat1, lon1) || check_coordinate(lat2, lon2)) return 1;
    // Equal points give exactly 0, free of the rounding in the formula below.
    if (lat1 == lat2 && lon1 == lon2) {
        *distance_out = 0.0;
        return 0;
    }
    const double p1 = lat1 / 1e7 * kDegToRad, p2 = lat2 / 1e7 * kDegToRad;
    const double l1 = lon1 / 1e7 * kDegToRad, l2 = lon2 / 1e7 * kDegToRad;
    // Spherical law of cosines. Rounding can push c slightly past 1, where acos gives NaN, and a
    // NaN distance would pass the d > max_distance_m test in check_loc_in_dis; hence the clamp.
    // One degree of latitude comes out at about 110.9 km.
    const double c = std::sin(p1) * std::sin(p2) + std::cos(p1) * std::cos(p2) * std::cos(l1 - l2);
    *distance_out = std::acos(std::fmax(-1.0, std::fmin(1.0, c))) * kEarthRadiusM;
    return 0;
}

int inside_circle(const dot2_point_t* point, const dot2_point_t* centre, double radius_m) {
    if (!point || !centre) return 1;
    double d = 0;
    if (cal_distance(point->latitude, point->longitude, centre->latitude, centre->longitude, &d)) return 1;
    // A point exactly on the circle is inside.
    return d <= radius_m ? 0 : 1;
}

int inside_rec(const dot2_point_t* point, uint32_t count, const int32_t (*rects)[4]) {
    if (!point || !rects) return 1;
    for (uint32_t i = 0; i < count; ++i) {
        const int32_t* r = rects[i];
        // Each rectangle is its north-west corner, then its south-east one: latitude, longitude,
        // latitude, longitude. A corner out of range ends the search as outside, even if a later
        // rectangle would hold the point.
        if (check_coordinate(r[0], r[1]) || check_coordinate(r[2], r[3])) return 1;
        if (r[2] <= point->latitude && point->latitude <= r[0] && r[1] <= point->longitude &&
            point->longitude <= r[3])
            return 0;
    }
    return 1;
}

int inside_pol(const dot2_point_t* point, uint32_t count, const dot2_point_t* v) {
    if (!point || !v || count < 3 || count > DOT2_LIST_MAX) return 1;
    for (uint32_t i = 0; i < count; ++i)
        if (check_coordinate(v[i].latitude, v[i].longitude)) return 1;
    // A polygon with an edge across the 180° meridian is measured in 0..360°: every negative
    // longitude, the point's too, moves up a full turn, so all edges share one scale.
    bool wraps = false;
    for (uint32_t i = 0; i < count; ++i) {
        const int64_t a = v[i].longitude, b = v[(i + 1) % count].longitude;
        // The modulo closes the polygon from its last point to its first. An edge from 179 to -179
        // degrees differs by 358, more than half a turn, and so crosses the 180 degree meridian;
        // one from 1 to -1 differs by 2 and does not.
        if (((a < 0 && b > 0) || (a > 0 && b < 0)) && (a - b < -1799999999 || a - b > 1800000000)) wraps = true;
    }
    // With wraps set, -179 degrees becomes 181, two degrees from 179.
    auto lon = [wraps](int32_t l) { return wraps && l < 0 ? int64_t(l) + kFullTurn : int64_t(l); };
    const int64_t px = lon(point->longitude);
    // Counts the edges that lie east of the point on its latitude; an odd count means inside.
    uint32_t crossings = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const dot2_point_t& a = v[i];
        const dot2_point_t& b = v[(i + 1) % count];
        // An edge along a parallel has no single crossing, and its latitude difference of 0 would
        // be the divisor below.
        if (a.latitude == b.latitude) continue;
        const int32_t lo = std::min(a.latitude, b.latitude), hi = std::max(a.latitude, b.latitude);
        if (point->latitude < lo || point->latitude > hi) continue;
        // The edge's longitude at the point's latitude. For an edge from latitude 0, longitude 10
        // to latitude 10, longitude 20 and a point at latitude 5, x is 5 * 10 / 10 + 10 = 15, so a
        // point at longitude 12 counts it and one at 17 does not.
        const double x = double(point->latitude - a.latitude) * double(lon(b.longitude) - lon(a.longitude)) /
                             double(b.latitude - a.latitude) +
                         double(lon(a.longitude));
        if (x > double(px)) ++crossings;
    }
    return crossings % 2 ? 0 : 1;
}

dot2_rc_t check_loc_in_cert(const dot2_location_t& location, const uint8_t* signer_id) {
    dot2_cert_rec_t cert{};
    if (dot2_find_cert(signer_id, &cert) != DOT2_OK) return DOT2_E_CERT_NOT_FOUND;
    const dot2_point_t p{location.latitude, location.longitude};
    switch (cert.region_kind) {
    case DOT2_REGION_CIRCLE: {
        const dot2_point_t c{cert.centre_latitude, cert.centre_longitude};
        return inside_circle(&p, &c, cert.radius) ? DOT2_E_OUTSIDE_REGION : DOT2_OK;
    }
    case DOT2_REGION_RECTANGLES:
        // The count is capped at the array's size, so a larger region_count in the record cannot
        // lead past the stored points.
        return inside_rec(&p, std::min<uint32_t>(cert.region_count, DOT2_LIST_MAX), cert.points) ? DOT2_E_OUTSIDE_REGION
                                                                                                  : DOT2_OK;
    case DOT2_REGION_POLYGON: {
        std::array<dot2_point_t, DOT2_LIST_MAX> v{};
        const uint32_t n = std::min<uint32_t>(cert.region_count, DOT2_LIST_MAX);
        for (uint32_t i = 0; i < n; ++i) v[i] = {cert.points[i][0], cert.points[i][1]};
        return inside_pol(&p, n, v.data()) ? DOT2_E_OUTSIDE_REGION : DOT2_OK;
    }
    case DOT2_REGION_IDENTIFIED:
    case DOT2_REGION_NONE: return DOT2_OK;
    default: return DOT2_E_UNSUPPORTED;
    }
}

dot2_rc_t check_loc_in_dis(const dot2_location_t& location, double max_distance_m) {
    dot2_location_t own{};
    // Without a position of its own the unit cannot measure the distance, and the message is
    // refused, not let through.
    if (get_gps_loc(&own) != DOT2_OK || own.latitude == DOT2_LATITUDE_NA || own.longitude == DOT2_LONGITUDE_NA)
        return DOT2_E_NO_OWN_POSITION;
    double d = 0;
    if (cal_distance(own.latitude, own.longitude, location.latitude, location.longitude, &d)) return DOT2_E_FAIL;
    return d > max_distance_m ? DOT2_E_TOO_FAR : DOT2_OK;
}

// Tests the message's times against the signer's validity, then each certificate's validity
// against its issuer's. As each must lie within the next, a time that suits the signer suits the
// whole chain. The second parameter is not used, and exp 0 means no expiry.
dot2_rc_t check_cert_chain_time(const uint8_t* signer_id, uint32_t, uint64_t gen, uint64_t exp) {
    dot2_cert_rec_t cert{};
    if (dot2_find_cert(signer_id, &cert) != DOT2_OK) return DOT2_E_CERT_NOT_FOUND;
    // validity_start is in seconds and is widened before the multiplication, which would overflow
    // 32 bits.
    const uint64_t start = uint64_t(cert.validity_start) * kUs;
    if (gen < start) return DOT2_E_BEFORE_SIGNER_START;
    if (exp != 0 && exp < start) return DOT2_E_EXPIRES_BEFORE_SIGNER_START;
    double end = 0;
    if (end_of(cert, &end) != DOT2_OK) return DOT2_E_NO_ISSUER;
    if (end < double(gen)) return DOT2_E_SIGNER_ENDED;
    if (exp != 0 && end < double(exp)) return DOT2_E_SIGNER_ENDS_BEFORE_EXPIRY;
    for (uint32_t depth = 0; cert.issuer_kind != DOT2_ISSUER_SELF; ++depth) {
        dot2_cert_rec_t issuer{};
        if (depth > kMaxChainDepth || issuer_of(cert, &issuer) != DOT2_OK) return DOT2_E_NO_ISSUER;
        // Equal starts are allowed, as are equal ends below.
        if (issuer.validity_start > cert.validity_start) return DOT2_E_STARTS_BEFORE_ISSUER;
        double issuer_end = 0;
        if (end_of(cert, &end) != DOT2_OK || end_of(issuer, &issuer_end) != DOT2_OK) return DOT2_E_NO_ISSUER;
        if (end > issuer_end) return DOT2_E_ENDS_AFTER_ISSUER;
        cert = issuer;
    }
    return DOT2_OK;
}

dot2_rc_t check_cert_chain_loc() { return DOT2_OK; }

// The signer must list the message's PSID, and each certificate's PSIDs must be found at its
// issuer.
dot2_rc_t check_cert_chain_permission(const uint8_t* signer_id, uint32_t psid) {
    dot2_cert_rec_t cert{};
    if (dot2_find_cert(signer_id, &cert) != DOT2_OK) return DOT2_E_CERT_NOT_FOUND;
    uint32_t index = 0;
    // Only the return code matters here; index is just the place the call needs for its result.
    if (get_psid_index(&cert, psid, &index) != DOT2_OK) return DOT2_E_PSID_NOT_PERMITTED;
    for (uint32_t depth = 0; cert.issuer_kind != DOT2_ISSUER_SELF; ++depth) {
        dot2_cert_rec_t issuer{};
        if (depth > kMaxChainDepth || issuer_of(cert, &issuer) != DOT2_OK) return DOT2_E_NO_ISSUER;
        bool all = true;
        // One PSID the issuer lacks is enough to refuse the chain. The second bound keeps the loop
        // within the stored list.
        for (uint32_t i = 0; i < cert.perm_count && i < DOT2_LIST_MAX; ++i)
            if (get_psid_index(&issuer, cert.perm_psid[i], &index) != DOT2_OK) all = false;
        if (!all) return DOT2_E_ISSUER_PSID;
        cert = issuer;
    }
    return DOT2_OK;
}

dot2_rc_t check_cert_chain_sig(const uint8_t* signer_id) {
    dot2_cert_rec_t cert{};
    if (dot2_find_cert(signer_id, &cert) != DOT2_OK) return DOT2_E_CERT_NOT_FOUND;
    // The chain must end in a trusted root before any of its signatures is worth a check.
    dot2_cert_rec_t root = cert;
    for (uint32_t depth = 0; root.issuer_kind != DOT2_ISSUER_SELF; ++depth) {
        dot2_cert_rec_t issuer{};
        if (depth > kMaxChainDepth || issuer_of(root, &issuer) != DOT2_OK) return DOT2_E_NO_ISSUER;
        root = issuer;
    }
    // A root is trusted when the trust list holds it, or when the unit holds it under a handle
    // of its own (a root it made itself, with its key): nothing received can put one there.
    uint32_t own = 0;
    if (dot2_trusted_root(root.cert_hash) != DOT2_OK && cmh_get_cmh(root.cert_hash + 24, &own) != DOT2_OK)
        return DOT2_E_UNKNOWN_SIGNER;
    // The second climb checks each signature from the signer up to and including the root.
    // checked_sig remembers results, so later messages with the same chain can skip most of this
    // work.
    for (uint32_t depth = 0;; ++depth) {
        const dot2_rc_t rc = checked_sig(cert);
        if (rc != DOT2_OK) return rc;
        if (cert.issuer_kind == DOT2_ISSUER_SELF) return DOT2_OK;
        dot2_cert_rec_t issuer{};
        if (depth > kMaxChainDepth || issuer_of(cert, &issuer) != DOT2_OK) return DOT2_E_NO_ISSUER;
        cert = issuer;
    }
}

dot2_rc_t check_cert_sig(const dot2_cert_rec_t& cert) {
    // An implicit certificate carries no signature to check. A forged one shows later, when the
    // message's signature fails under the reconstructed key.
    if (cert.type == DOT2_CERT_IMPLICIT) return DOT2_OK;
    dot2::Lock lock;
    std::array<uint8_t, 33> key{};
    std::array<uint8_t, 64> input{};
    // The record already holds the hash of the signed part, so the input is put together here in
    // the layout of dot2_signing_input without hashing the certificate again.
    std::memcpy(input.data(), cert.tbs_hash, 32);
    uint8_t alg = cert.verify_key_alg;
    if (cert.issuer_kind == DOT2_ISSUER_SELF) {
        std::memcpy(key.data(), cert.verify_key, 33);
        static constexpr uint8_t kEmpty = 0;
        if (HASH_sha256(&kEmpty, 0, input.data() + 32) != DOT2_OK) return DOT2_E_FAIL;
    } else {
        // The issuer's key, wherever its certificate was found.
        dot2_cert_rec_t issuer{};
        if (dot2_find_cert(cert.issuer_id, &issuer) != DOT2_OK ||
            dot2_cert_verify_key(cert.issuer_id, issuer, key.data()) != DOT2_OK)
            return DOT2_E_CERT_NOT_FOUND;
        // The algorithm must go with the key that signed: the issuer's here, the certificate's own
        // when self-signed.
        alg = issuer.verify_key_alg;
        std::memcpy(input.data() + 32, issuer.cert_hash, 32);
    }
    return verify_input(alg, key.data(), input.data(), cert.signature);
}

dot2_rc_t check_msg_sig(const uint8_t* signer_id, const uint8_t* tbs, uint32_t tbs_len, const dot2_signature_t& sig) {
    dot2::Lock lock;
    dot2_cert_rec_t signer{};
    std::array<uint8_t, 33> key{};
    if (dot2_find_cert(signer_id, &signer) != DOT2_OK || dot2_cert_verify_key(signer_id, signer, key.data()) != DOT2_OK)
        return DOT2_E_CERT_NOT_FOUND;
    std::array<uint8_t, 64> input{};
    // The signer's certificate hash is the second half, as in gen_sig for signer kind 1. A
    // signature made under one certificate therefore fails under another, even with the same key.
    if (dot2_signing_input(tbs, tbs_len, signer.cert_hash, input.data()) != DOT2_OK) return DOT2_E_FAIL;
    return verify_input(signer.verify_key_alg, key.data(), input.data(), sig);
}

// Each optional check runs only when its flag is exactly 1. The permission, chain signature and
// message signature checks have no flag.
dot2_rc_t verify_dot2_sign_msg(sec_data_ctx_t* ctx) {
    if (!ctx || !ctx->tbs) return DOT2_E_INVALID_ARG;
    dot2::Lock lock;
    const uint64_t now = dot2_time64_now();
    // Without the time of day there is nothing to measure an age against.
    const bool time_set = nav_sys_time_status_get() == MIB_navSysTimeStatus_set;
    if (ctx->replay_check == 1 && check_replay(ctx->msg_hash) != DOT2_OK) return DOT2_E_REPLAY;
    if (ctx->check_age == 1 && time_set) {
        if (ctx->generation_time == 0) return DOT2_E_NO_GEN_TIME;
        const uint64_t max_age = uint64_t(ctx->max_age_s) * kUs;
        // The first condition keeps the subtraction from wrapping when the clock reads less than
        // the allowed age. With a clock of 100 s and a limit of 5 s, a message generated at 95 s
        // still passes.
        if (now > max_age && ctx->generation_time < now - max_age) return DOT2_E_TOO_OLD;
    }
    if (ctx->check_future == 1 && time_set) {
        if (ctx->generation_time == 0) return DOT2_E_NO_GEN_TIME;
        if (ctx->generation_time > now + uint64_t(ctx->max_future_s) * kUs) return DOT2_E_FUTURE;
    }
    if (ctx->check_expiry == 1) {
        // This comparison needs no clock, so it runs even when the time of day is not set. An
        // expiry of 0 with a generation time above 0 fails here.
        if (ctx->expiry_time < ctx->generation_time) return DOT2_E_EXPIRY_BEFORE_GEN;
        if (time_set && ctx->expiry_time < now) return DOT2_E_EXPIRED;
    }
    const dot2_location_t loc{ctx->latitude, ctx->longitude, ctx->elevation};
    if (ctx->check_region == 1) {
        // All three parts of the position must be present, though the region test uses only
        // latitude and longitude.
        if (!located(loc.latitude, loc.longitude, loc.elevation)) return DOT2_E_NO_GEN_LOCATION;
        const dot2_rc_t rc = check_loc_in_cert(loc, ctx->signer_id);
        if (rc != DOT2_OK) return rc;
    }
    if (ctx->check_distance == 1) {
        if (!located(loc.latitude, loc.longitude, loc.elevation)) return DOT2_E_NO_GEN_LOCATION;
        const dot2_rc_t rc = check_loc_in_dis(loc, ctx->max_distance_m);
        if (rc != DOT2_OK) return rc;
    }
    dot2_rc_t rc = DOT2_OK;
    if (ctx->check_chain_time == 1) rc = check_cert_chain_time(ctx->signer_id, 0, ctx->generation_time, ctx->expiry_time);
    // The chain must pass before the message's signature is tried, so the key used there belongs
    // to a certificate already accepted.
    if (rc == DOT2_OK) rc = check_cert_chain_permission(ctx->signer_id, ctx->verify_psid);
    if (rc == DOT2_OK) rc = check_cert_chain_sig(ctx->signer_id);
    if (rc == DOT2_OK) rc = check_msg_sig(ctx->signer_id, ctx->tbs, ctx->tbs_len, ctx->signature);
    if (rc == DOT2_OK) note_chain_in_use(ctx->signer_id);
    return rc;
}
