/*
 * Turns certificate bytes into a dot2_cert_rec_t and back, derives the keys of implicit
 * certificates, and keeps learned certificates in a fixed array searched by the last 8 bytes of
 * their hash. Parsing runs through parse_with, which hands one Reader down the decode_ functions
 * in the order of the encoding. The cache, its counters and the learning mark are guarded by
 * dot2::Lock, which has to be recursive: reconstruct_pub_key holds it while cm_get_cert_ptr takes
 * it again. Use in verified chains, reported through cm_note_verified, decides which certificates
 * stay when the cache is full.
 */
#include "security/dot2/dot2_cert.h"

#include <array>
#include <cstring>

#include "security/dot2/dot2_cache_shed.h"
#include "security/dot2/dot2_cmh.h"
#include "security/dot2/dot2_coer.h"
#include "security/dot2/dot2_crypto.h"
#include "security/dot2/dot2_lock.h"
#include "security/dot2/dot2_reader.h"

namespace {

using dot2::Reader;

dot2_rc_t parse_with(Reader& r, uint32_t* len_out, dot2_cert_rec_t* rec);

// Duration units in seconds, by tag 0x80 (microseconds) .. 0x86 (years); the two sub-second
// kinds end at the start.
constexpr std::array<uint64_t, 7> kDurationSeconds = {0, 0, 1, 60, 3600, 216000, DOT2_YEAR_SECONDS};
// The same units in microseconds, for get_expiry, where the two sub-second kinds keep their
// length.
constexpr std::array<double, 7> kDurationMicroseconds = {1, 1e3, 1e6, 60e6, 3600e6, 216000e9, DOT2_YEAR_SECONDS * 1e6};

// One cache slot; the other fields mean something only while used is set. The key is the last 8
// bytes of cert_hash, and cm_add_cert keeps it unique.
struct cache_entry {
    uint8_t used;
    uint8_t cert_hash[32];
    uint32_t validity_end;
    uint8_t cert[DOT2_CERT_MAX];
    uint32_t cert_len;
    dot2_cert_rec_t rec;
    uint64_t arrival;         // order of learning
    uint64_t last_verified;   // the use of the last verified message in its chain; 0 never
};
std::array<cache_entry, DOT2_CERT_CACHE_ENTRIES> cert_cache;
// Both counters run on when the cache is cleared, so an arrival number is not handed out twice and
// learning_from stays comparable.
uint64_t cache_arrivals;
// Raised before it is stored, so the first use is 1 and 0 stays free for "never".
uint64_t cache_uses;
// While a message's certificates are learned, the ones it brought first (arrival from here on)
// stay: a chain learned together is checked together.
bool learning;
uint64_t learning_from;

// The entry a newcomer takes in a cache of valid certificates: the least recently used, one
// never in the chain of a verified message before any that was (anyone can send certificates
// that chain to a trusted root, so being checked says nothing), the oldest learned first.
cache_entry* least_recently_used() {
    // Doesn't look at used, because cm_add_cert calls it only once every slot holds a valid
    // certificate. The result is null when all of them arrived since learning_from.
    cache_entry* lru = nullptr;
    for (cache_entry& e : cert_cache) {
        if (learning && e.arrival >= learning_from) continue;
        // With A (last_verified 0, arrival 9), B (0, arrival 4) and C (7, arrival 1), B goes: C is
        // the oldest but was in a verified chain, and B was learned before A.
        if (!lru || e.last_verified < lru->last_verified ||
            (e.last_verified == lru->last_verified && e.arrival < lru->arrival))
            lru = &e;
    }
    return lru;
}

// A curve point: 0x82 / 0x83 + x, or 0x84 + x + y, kept compressed in out33.
dot2_rc_t read_point(Reader& r, uint8_t alg, uint8_t* out33) {
    const uint8_t tag = r.u8();
    if (!r.ok) return DOT2_E_MALFORMED;
    if (tag == 0x82 || tag == 0x83) {
        // 0x82 and 0x83 become 2 and 3, the usual prefixes of a compressed point, so out33 has one
        // form whichever way the point was sent.
        out33[0] = tag - 0x80;
        r.bytes(out33 + 1, 32);
        return r.ok ? DOT2_OK : DOT2_E_MALFORMED;
    }
    if (tag != 0x84) return DOT2_E_MALFORMED;
    std::array<uint8_t, 65> point{};
    // The conversion takes the usual uncompressed form, a 4 followed by x and y, so the encoding's
    // own tag is replaced.
    point[0] = 4;
    r.bytes(point.data() + 1, 64);
    if (!r.ok || ec_point_uncompress2compress(alg, point.data(), out33) != DOT2_OK) return DOT2_E_MALFORMED;
    return DOT2_OK;
}

dot2_rc_t decode_cert_id(Reader& r, dot2_cert_rec_t* rec) {
    const uint8_t tag = r.u8();
    switch (tag) {
    case 0x80: {
        const uint8_t preamble = r.u8();
        rec->i_cert = uint16_t(r.be(2));
        r.bytes(rec->linkage_value, 9);
        if (preamble & 0x40) {
            r.bytes(rec->j_value, 4);
            r.bytes(rec->group_linkage_value, 9);
        }
        break;
    }
    case 0x81:
    case 0x82: {
        uint32_t len = 0;
        len = r.var_len();
        if (!r.ok) return DOT2_E_MALFORMED;
        // A name or binary id is read over and not kept; the reader still has to move past it to
        // reach the next field. id_kind records which one it was.
        r.bytes(nullptr, len);
        break;
    }
    case 0x83: break;
    default: return DOT2_E_MALFORMED;
    }
    rec->id_kind = tag - 0x80;
    return r.ok ? DOT2_OK : DOT2_E_MALFORMED;
}

dot2_rc_t decode_validity_period(Reader& r, dot2_cert_rec_t* rec) {
    rec->validity_start = r.be(4);
    rec->duration_kind = r.u8();
    rec->duration = uint16_t(r.be(2));
    // Must come before the table lookup, since the kind less 0x80 is the index and the tables have
    // seven entries.
    if (!r.ok || rec->duration_kind < 0x80 || rec->duration_kind > 0x86) return DOT2_E_MALFORMED;
    // Start 1000 with kind 0x84 and duration 2 ends at 1000 + 2 * 3600 = 8200. The sum is taken in
    // 64 bits and capped, because a wrapped end would make a long-lived certificate look expired.
    const uint64_t end = rec->validity_start + uint64_t(rec->duration) * kDurationSeconds[rec->duration_kind - 0x80];
    rec->validity_end = end > UINT32_MAX ? UINT32_MAX : uint32_t(end);
    return DOT2_OK;
}

dot2_rc_t decode_region(Reader& r, dot2_cert_rec_t* rec) {
    const uint8_t tag = r.u8();
    switch (tag) {
    case 0x80:
        rec->centre_latitude = int32_t(r.be(4));
        rec->centre_longitude = int32_t(r.be(4));
        rec->radius = uint16_t(r.be(2));
        rec->region_count = 1;
        break;
    case 0x81:
    case 0x82: {
        const uint32_t n = r.count();
        // The count comes from the input and the arrays in rec are fixed, so it is bounded before
        // the first write.
        if (n > DOT2_LIST_MAX) return DOT2_E_MALFORMED;
        // A rectangle is two corners, four numbers; a polygon point is one latitude and longitude
        // pair, two numbers.
        for (uint32_t i = 0; i < n; ++i)
            for (uint32_t k = 0; k < (tag == 0x81 ? 4u : 2u); ++k) rec->points[i][k] = int32_t(r.be(4));
        rec->region_count = uint8_t(n);
        break;
    }
    case 0x83: {
        const uint32_t n = r.count();
        if (n > DOT2_LIST_MAX) return DOT2_E_MALFORMED;
        for (uint32_t i = 0; i < n && r.ok; ++i) {
            const uint8_t kind = r.u8();
            rec->country_codes[i] = uint16_t(r.be(2));
            // Only the country code is kept. Region lists (one byte an element) and subregion
            // lists (two bytes an element, hence 2 * count) are read over so that the next entry
            // starts in the right place.
            if (kind == 0x81) {
                r.bytes(nullptr, r.count());
            } else if (kind == 0x82) {
                const uint32_t subs = r.count();
                for (uint32_t k = 0; k < subs && r.ok; ++k) {
                    r.u8();
                    r.bytes(nullptr, 2 * r.count());
                }
            } else if (kind != 0x80) {
                return DOT2_E_MALFORMED;
            }
        }
        rec->region_count = uint8_t(n);
        break;
    }
    default: return DOT2_E_MALFORMED;
    }
    rec->region_kind = tag - 0x80;
    return r.ok ? DOT2_OK : DOT2_E_MALFORMED;
}

dot2_rc_t decode_app_permissions(Reader& r, dot2_cert_rec_t* rec) {
    const uint32_t n = r.count();
    if (!r.ok || n > DOT2_LIST_MAX) return DOT2_E_MALFORMED;
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t preamble = r.u8();
        rec->perm_psid[i] = r.psid();
        rec->perm_ssp_len[i] = 0;
        if (preamble & 0xC0) {
            r.u8();   // opaque or bitmap SSP
            uint32_t len = 0;
            if (r.ok) len = r.var_len();
            // Checked before the copy, because perm_ssp has fixed room for each entry.
            if (!r.ok || len > DOT2_SSP_MAX)
                return DOT2_E_MALFORMED;
            r.bytes(rec->perm_ssp[i], len);
            rec->perm_ssp_len[i] = uint8_t(len);
        }
        if (!r.ok) return DOT2_E_MALFORMED;
    }
    rec->perm_count = n;
    return DOT2_OK;
}

// Issue or request permission groups: each explicit range's PSID, or 0 for a group of every
// PSID, goes into the permission list (8 at most).
dot2_rc_t decode_sequence_psid_group_permissions(Reader& r, dot2_cert_rec_t* rec) {
    const uint32_t groups = r.count();
    if (!r.ok || groups > DOT2_LIST_MAX) return DOT2_E_MALFORMED;
    uint32_t listed = 0;
    auto add = [&](uint32_t psid) {
        if (listed >= DOT2_LIST_MAX) return false;
        // The slot may hold an SSP length from application permissions decoded earlier into the
        // same list, so it is cleared.
        rec->perm_ssp_len[listed] = 0;
        rec->perm_psid[listed++] = psid;
        return true;
    };
    for (uint32_t g = 0; g < groups; ++g) {
        const uint8_t preamble = r.u8();
        const uint8_t subject = r.u8();
        if (subject == 0x80) {
            const uint32_t ranges = r.count();
            if (ranges > DOT2_LIST_MAX) return DOT2_E_MALFORMED;
            for (uint32_t i = 0; i < ranges && r.ok; ++i) {
                const uint8_t range_preamble = r.u8();
                const uint32_t psid = r.psid();
                // A PSID that no longer fits makes the certificate malformed instead of being
                // dropped silently.
                if (r.ok && !add(psid)) return DOT2_E_MALFORMED;
                // The SSP range isn't kept; its strings are stepped over one by one, since each
                // has its own length.
                if (range_preamble & 0xC0) {
                    if (r.u8() == 0x80) {
                        const uint32_t strings = r.count();
                        for (uint32_t k = 0; k < strings && r.ok; ++k) {
                            uint32_t len = 0;
                            len = r.var_len();
        if (!r.ok) return DOT2_E_MALFORMED;
                            r.bytes(nullptr, len);
                        }
                    }
                }
            }
        } else if (subject == 0x81) {
            if (!add(0)) return DOT2_E_MALFORMED;
        } else {
            return DOT2_E_MALFORMED;
        }
        for (uint8_t bit : {0x40, 0x20, 0x10})
            if (preamble & bit) r.u8();
        if (!r.ok) return DOT2_E_MALFORMED;
    }
    rec->perm_count = listed;
    return DOT2_OK;
}

dot2_rc_t decode_enc_key(Reader& r, dot2_cert_rec_t* rec) {
    const uint8_t symmetric = r.u8();
    const uint8_t curve = r.u8();
    if (!r.ok) return DOT2_E_MALFORMED;
    // A key of another algorithm gets its own code, so callers can tell it from broken bytes.
    if (symmetric != 0 || (curve != 0x80 && curve != 0x81)) return DOT2_E_ENC_KEY_ALG;
    // Encryption keys are numbered 2 and 3 by curve, where explicit verification keys get 0 and 1
    // from the same two tags.
    rec->enc_key_alg = curve == 0x80 ? 2 : 3;
    return read_point(r, rec->enc_key_alg, rec->enc_key);
}

dot2_rc_t decode_verify_key_ind(Reader& r, dot2_cert_rec_t* rec) {
    const uint8_t tag = r.u8();
    if (!r.ok) return DOT2_E_MALFORMED;
    // Needs rec->type, which parse_with sets beforehand. An explicit certificate must carry a key
    // and an implicit one a reconstruction value; the other pairing is malformed. For an implicit
    // certificate verify_key stays zero until reconstruct_pub_key fills it.
    if (rec->type == DOT2_CERT_EXPLICIT) {
        if (tag != 0x80) return DOT2_E_MALFORMED;
        const uint8_t curve = r.u8();
        if (curve != 0x80 && curve != 0x81) return DOT2_E_MALFORMED;
        rec->verify_key_alg = curve - 0x80;
        return read_point(r, rec->verify_key_alg, rec->verify_key);
    }
    if (tag != 0x81) return DOT2_E_MALFORMED;
    rec->verify_key_alg = DOT2_ALG_ECDSA_NIST_P256;
    return read_point(r, DOT2_ALG_ECDSA_NIST_P256, rec->reconstruction_value);
}

dot2_rc_t decode_tbs_cert(Reader& r, dot2_cert_rec_t* rec) {
    // Its bits announce the optional fields, which follow in this fixed order, so no call below
    // can be moved. Bit 0x02 needs no step: it stands for a NULL, which takes no bytes.
    const uint8_t preamble = r.u8();
    dot2_rc_t rc = decode_cert_id(r, rec);
    if (rc != DOT2_OK) return rc;
    r.bytes(rec->craca_id, 3);
    rec->crl_series = uint16_t(r.be(2));
    if ((rc = decode_validity_period(r, rec)) != DOT2_OK) return rc;
    rec->region_kind = DOT2_REGION_NONE;
    if ((preamble & 0x40) && (rc = decode_region(r, rec)) != DOT2_OK) return rc;
    if (preamble & 0x20) rec->assurance = r.u8();
    // This list and the two after it fill the same perm_ arrays from index 0 and set perm_count
    // anew, so the last one present is the one that stands.
    if ((preamble & 0x10) && (rc = decode_app_permissions(r, rec)) != DOT2_OK) return rc;
    if ((preamble & 0x08) && (rc = decode_sequence_psid_group_permissions(r, rec)) != DOT2_OK) return rc;
    if ((preamble & 0x04) && (rc = decode_sequence_psid_group_permissions(r, rec)) != DOT2_OK) return rc;
    if ((preamble & 0x01) && (rc = decode_enc_key(r, rec)) != DOT2_OK) return rc;
    return decode_verify_key_ind(r, rec);
}

// Writing with a room check on every field.
struct Writer {
    uint8_t* out;
    uint32_t size;
    uint32_t pos = 0;
    bool ok = true;

    void u8(uint8_t v) { bytes(&v, 1); }
    void be(uint32_t v, uint32_t n) {
        // Highest byte first: be(0x0102, 2) writes 01, then 02.
        for (uint32_t i = n; i-- > 0;) u8(uint8_t(v >> (8 * i)));
    }
    void bytes(const uint8_t* p, uint32_t n) {
        // Once a write fails, ok stays false and later ones do nothing, so cert_encode can test it
        // after a run of fields. pos is compared with size first because encode_psid and
        // encode_sig get it directly, and size - pos must not wrap.
        if (!ok || pos > size || size - pos < n) {
            ok = false;
            return;
        }
        std::memcpy(out + pos, p, n);
        pos += n;
    }
};

// The bytes that give e and the issuer's public key of an implicit certificate.
dot2_rc_t implicit_e_input(const uint8_t* cert, uint32_t cert_len, const dot2_cert_rec_t& rec, uint8_t* input64,
                           uint8_t* issuer_key33) {
    // Preamble, version, type and issuer tag are 4 bytes, the issuer's digest 8 more: 12 in all.
    constexpr uint32_t kTbsStart = 12;   // an implicit certificate is issued by digest
    if (rec.type != DOT2_CERT_IMPLICIT || rec.issuer_kind == DOT2_ISSUER_SELF || cert_len <= kTbsStart)
        return DOT2_E_FAIL;
    // An implicit certificate has no signature at its end, so everything from kTbsStart on belongs
    // to the hashed part.
    if (HASH_sha256(cert + kTbsStart, cert_len - kTbsStart, input64) != DOT2_OK) return DOT2_E_FAIL;
    uint32_t issuer = 0;
    std::array<uint8_t, DOT2_CERT_MAX> issuer_cert{};
    uint32_t issuer_len = issuer_cert.size();
    dot2_cert_rec_t issuer_rec{};
    // The issuer is looked for among the library's own handles first, then in the cache of learned
    // certificates. If neither has it, no key can be derived.
    if (cmh_get_cmh(rec.issuer_id, &issuer) == DOT2_OK) {
        if (cmh_get_cert_ptr(rec.issuer_id, &issuer_rec) != DOT2_OK ||
            cmh_get_cert_str(issuer, &issuer_len, issuer_cert.data()) != DOT2_OK ||
            cmh_get_ecdsa_pub_key(issuer, issuer_key33) != DOT2_OK)
            return DOT2_E_FAIL;
    } else {
        if (cm_get_cert_ptr(rec.issuer_id, &issuer_rec) != DOT2_OK ||
            cm_get_cert_str(rec.issuer_id, &issuer_len, issuer_cert.data()) != DOT2_OK)
            return DOT2_E_FAIL;
        std::memcpy(issuer_key33, issuer_rec.verify_key, 33);
    }
    // The 64 bytes are the hash of the to-be-signed part followed by the issuer certificate's
    // canonical hash, in that order. An issuer whose signature can't be hashed canonically fails
    // here too.
    return cert_canonical_hash(issuer_cert.data(), issuer_len, issuer_rec.signature.form, input64 + 32) == DOT2_OK
               ? DOT2_OK
               : DOT2_E_FAIL;
}

}  // namespace

dot2_rc_t cert_canonical_hash(const uint8_t* cert, uint32_t len, uint8_t sig_form, uint8_t* hash_out32) {
    if (!cert || !hash_out32 || len > DOT2_CERT_MAX) return DOT2_E_INVALID_ARG;
    // The hash is taken over a copy, since the tag of r is rewritten for it and the caller's bytes
    // must stay as received.
    std::array<uint8_t, DOT2_CERT_MAX> copy{};
    std::memcpy(copy.data(), cert, len);
    dot2_rc_t rc = DOT2_OK;
    // Without the signature bit there is no r to normalise, and the bytes are hashed as they
    // stand.
    if (len > 0 && (cert[0] & 0x80)) {
        // The signature closes the certificate: curve tag, r's point tag, x, [y,] s; the tag is
        // read where r begins.
        const uint32_t from_end = sig_form == DOT2_SIG_FORM_UNCOMPRESSED ? 97 : 65;
        // Counted from the end, r's tag, x and s are 1 + 32 + 32 = 65 bytes, and y adds 32 to make
        // 97. For 140 bytes with a compressed r the tag is at 75. The length test keeps the
        // subtraction from wrapping.
        if (len <= from_end) return DOT2_E_MALFORMED;
        const uint32_t tag_at = len - from_end;
        // 0x82 and 0x83 differ only in the hint about y, so both become the x-only tag and one
        // certificate has one hash. Any other tag is left alone and reported through rc, but the
        // hash is still written.
        if (copy[tag_at] == 0x82 || copy[tag_at] == 0x83) copy[tag_at] = 0x80;
        else if (copy[tag_at] != 0x80) rc = DOT2_E_UNHASHABLE_SIG;
    }
    if (HASH_sha256(copy.data(), len, hash_out32) != DOT2_OK) return DOT2_E_FAIL;
    return rc;
}

dot2_rc_t cert_parse(const uint8_t* cert, uint32_t size, uint32_t* len_out, dot2_cert_rec_t* rec) {
    Reader r{cert, size, 0};
    return parse_with(r, len_out, rec);
}

dot2_rc_t cert_parse_prefix(const uint8_t* cert, uint32_t size, uint32_t* len_out, dot2_cert_rec_t* rec) {
    Reader r{cert, size, 0};
    const dot2_rc_t rc = parse_with(r, len_out, rec);
    // Separates input that merely ended too early from input that is wrong: only the first, marked
    // by ran_out, changes its code.
    return rc == DOT2_E_MALFORMED && r.ran_out ? DOT2_E_UNSUPPORTED : rc;
}

namespace {

dot2_rc_t parse_with(Reader& r, uint32_t* len_out, dot2_cert_rec_t* rec) {
    const uint8_t* cert = r.in;
    const uint32_t size = r.size;
    if (!cert || !len_out || !rec) return DOT2_E_INVALID_ARG;
    dot2::Lock lock;
    *len_out = 0;
    // Filled aside and copied to rec at the end, so a failed parse leaves the caller's record
    // untouched and the length at 0.
    dot2_cert_rec_t out{};
    const uint8_t preamble = r.u8();
    out.version = r.u8();
    out.type = r.u8();
    const uint8_t issuer = r.u8();
    // Apart from the signature bit the preamble must be zero, the version 3, and the type 0
    // (explicit) or 1 (implicit).
    if (!r.ok || (preamble & 0x7F) || out.version != 3 || out.type > 1 || (issuer != 0x80 && issuer != 0x81))
        return DOT2_E_MALFORMED;
    if (issuer == 0x81) {
        if (r.u8() != 0x00) return DOT2_E_MALFORMED;
        out.issuer_kind = DOT2_ISSUER_SELF;
    } else {
        r.bytes(out.issuer_id, 8);
        out.issuer_kind = DOT2_ISSUER_DIGEST;
    }
    const uint32_t tbs_start = r.pos;
    dot2_rc_t rc = decode_tbs_cert(r, &out);
    if (rc != DOT2_OK) return rc;
    if (!r.ok) return DOT2_E_MALFORMED;
    const uint32_t tbs_end = r.pos;
    if (preamble & 0x80) {
        rc = decode_sig(cert, size, &r.pos, &out.signature);
        if (rc != DOT2_OK) {
            // decode_sig moves the position without the Reader noticing a shortage, so ran_out is
            // worked out here. A signature needs a curve tag and 65 bytes, 66 in all, or 98 when r
            // carries y as well. Testing for 2 bytes first keeps the look at r's tag within the
            // input.
            r.ran_out = r.left() < 2 || r.left() < (cert[r.pos + 1] == 0x84 ? 98u : 66u);
            return rc;
        }
    }
    if (HASH_sha256(cert + tbs_start, tbs_end - tbs_start, out.tbs_hash) != DOT2_OK) return DOT2_E_FAIL;
    out.sig_state = 0;
    rc = cert_canonical_hash(cert, r.pos, out.signature.form, out.cert_hash);
    // An unhashable signature doesn't stop the parse: the record and length are handed out along
    // with that code, so callers must not take it for an empty result.
    if (rc != DOT2_OK && rc != DOT2_E_UNHASHABLE_SIG) return rc;
    *rec = out;
    *len_out = r.pos;
    return rc;
}

}  // namespace

dot2_rc_t cert_encode(dot2_cert_rec_t* rec, uint8_t* out, uint32_t* len) {
    if (!rec || !out || !len) return DOT2_E_INVALID_ARG;
    if (*len < 12) return DOT2_E_NO_ROOM;
    if (rec->type > 1) return DOT2_E_INVALID_ARG;
    dot2::Lock lock;
    Writer w{out, *len};
    // Only an explicit certificate carries a signature; an implicit one ends after its
    // reconstruction value.
    const bool explicit_cert = rec->type == DOT2_CERT_EXPLICIT;
    w.u8(explicit_cert ? 0x80 : 0x00);
    w.u8(3);
    w.u8(rec->type);
    if (rec->issuer_kind == DOT2_ISSUER_SELF) {
        w.u8(0x81);
        w.u8(0x00);
    } else {
        w.u8(0x80);
        w.bytes(rec->issuer_id, 8);
    }
    const uint32_t tbs_start = w.pos;
    w.u8(0x10);   // application permissions only
    w.u8(uint8_t(0x80 + rec->id_kind));
    if (rec->id_kind == DOT2_ID_LINKAGE) {
        w.u8(0x40);
        w.be(rec->i_cert, 2);
        w.bytes(rec->linkage_value, 9);
        w.bytes(rec->j_value, 4);
        w.bytes(rec->group_linkage_value, 9);
    } else if (rec->id_kind != DOT2_ID_NONE) {
        // A zero length: the name or binary id is written empty.
        w.u8(0x00);
    }
    w.bytes(rec->craca_id, 3);
    w.be(rec->crl_series, 2);
    w.be(rec->validity_start, 4);
    w.u8(rec->duration_kind);
    w.be(rec->duration, 2);
    if (rec->perm_count > DOT2_LIST_MAX) return DOT2_E_INVALID_ARG;
    w.u8(0x01);
    w.u8(uint8_t(rec->perm_count));
    for (uint32_t i = 0; i < rec->perm_count && w.ok; ++i) {
        w.u8(0x00);
        if (encode_psid(rec->perm_psid[i], out, &w.pos, w.size) != DOT2_OK) return DOT2_E_NO_ROOM;
    }
    // The type doubles as the tag: 0x80 announces a verification key, 0x81 a reconstruction value,
    // as decode_verify_key_ind expects.
    w.u8(uint8_t(0x80 + rec->type));
    if (explicit_cert) {
        w.u8(uint8_t(0x80 + rec->verify_key_alg));
        // Reverses read_point: a stored prefix of 2 or 3 becomes 0x82 or 0x83.
        w.u8(uint8_t(0x80 + rec->verify_key[0]));
        w.bytes(rec->verify_key + 1, 32);
    } else {
        w.u8(uint8_t(0x80 + rec->reconstruction_value[0]));
        w.bytes(rec->reconstruction_value + 1, 32);
    }
    // Has to be tested before signing, or the signature would cover a cut-off certificate.
    if (!w.ok) return DOT2_E_NO_ROOM;
    if (explicit_cert) {
        dot2_signature_t sig{};
        // Signs only the bytes from tbs_start on, so the header stays outside the signed data.
        dot2_rc_t rc = gen_sig(rec->signer_cmh, rec->issuer_kind, 0, out + tbs_start, w.pos - tbs_start, &sig);
        if (rc != DOT2_OK) return rc;
        rc = encode_sig(&sig, out, &w.pos, w.size);
        if (rc != DOT2_OK) return rc;
        rec->signature = sig;
    }
    *len = w.pos;
    return DOT2_OK;
}

dot2_rc_t reconstruct_pri_key(uint32_t cmh, const dot2_cert_rec_t* rec, const uint8_t* r32, uint32_t* cell_out) {
    if (!rec || !r32 || !cell_out) return DOT2_E_FAIL;
    dot2::Lock lock;
    std::array<uint8_t, DOT2_CERT_MAX> cert{};
    uint32_t cert_len = cert.size();
    uint32_t k_cell = 0;
    std::array<uint8_t, 64> input{};
    std::array<uint8_t, 33> issuer_key{};
    // The certificate is read back from the handle, so it must be stored there before this call.
    // Both the input key and the result are cell numbers; the key bytes don't pass through here.
    if (cmh_get_cert_str(cmh, &cert_len, cert.data()) != DOT2_OK || cmh_get_ecdsa_pri_key(cmh, &k_cell) != DOT2_OK ||
        implicit_e_input(cert.data(), cert_len, *rec, input.data(), issuer_key.data()) != DOT2_OK)
        return DOT2_E_FAIL;
    return reconstruct_ec_p256_pri_key(0, input.size(), input.data(), k_cell, r32, cell_out) == DOT2_OK ? DOT2_OK
                                                                                                         : DOT2_E_FAIL;
}

dot2_rc_t reconstruct_pub_key(const uint8_t* cert, uint32_t cert_len, dot2_cert_rec_t* rec, uint8_t* key_out33) {
    if (!cert || !rec || !key_out33) return DOT2_E_FAIL;
    dot2::Lock lock;
    std::array<uint8_t, 64> input{};
    std::array<uint8_t, 33> issuer_key{};
    std::array<uint8_t, 33> key{};
    if (implicit_e_input(cert, cert_len, *rec, input.data(), issuer_key.data()) != DOT2_OK ||
        reconstruct_ec_p256_pub_key(0, input.size(), input.data(), rec->reconstruction_value, issuer_key.data(),
                                    key.data()) != DOT2_OK)
        return DOT2_E_FAIL;
    // Written only after success. The record needs its verify_key before it goes into the cache,
    // because implicit_e_input takes a cached issuer's key from there.
    std::memcpy(key_out33, key.data(), key.size());
    std::memcpy(rec->verify_key, key.data(), key.size());
    return DOT2_OK;
}

dot2_rc_t get_ssp(const dot2_cert_rec_t* rec, uint32_t psid, uint8_t* len_out, uint8_t* ssp_out) {
    if (!rec || !len_out || !ssp_out) return DOT2_E_INVALID_ARG;
    *len_out = 0;
    for (uint32_t i = 0; i < rec->perm_count && i < DOT2_LIST_MAX; ++i) {
        // Only an exact match counts here, unlike in get_psid_index, where a listed 0 fits too.
        // Without a match the length stays 0.
        if (rec->perm_psid[i] != psid) continue;
        *len_out = rec->perm_ssp_len[i];
        std::memcpy(ssp_out, rec->perm_ssp[i], rec->perm_ssp_len[i]);
        return DOT2_OK;
    }
    return DOT2_E_FAIL;
}

dot2_rc_t get_psid_index(const dot2_cert_rec_t* rec, uint32_t psid, uint32_t* index_out) {
    if (!rec || !index_out) return DOT2_E_INVALID_ARG;
    // A certificate that lists no permissions succeeds without setting index_out, so the caller
    // must give it a value beforehand.
    if (rec->perm_count == 0) return DOT2_OK;
    for (uint32_t i = 0; i < rec->perm_count && i < DOT2_LIST_MAX; ++i) {
        // 0 is what decode_sequence_psid_group_permissions lists for a group of every PSID, so it
        // matches whichever PSID is asked for.
        if (rec->perm_psid[i] == psid || rec->perm_psid[i] == 0) {
            *index_out = i;
            return DOT2_OK;
        }
    }
    return DOT2_E_FAIL;
}

dot2_rc_t get_expiry(const dot2_cert_rec_t* rec, double* end_out) {
    if (!rec || !end_out) return DOT2_E_INVALID_ARG;
    // Guards the table index. Start 1000 with kind 0x81 and duration 500 gives 1000500000 us,
    // where validity_end would be just 1000 s.
    if (rec->duration_kind < 0x80 || rec->duration_kind > 0x86) return DOT2_E_UNSUPPORTED;
    *end_out = rec->validity_start * 1e6 + rec->duration * kDurationMicroseconds[rec->duration_kind - 0x80];
    return DOT2_OK;
}

dot2_rc_t cm_add_cert(const uint8_t* cert, uint32_t len, const dot2_cert_rec_t* rec) {
    if (!cert || !rec || len > DOT2_CERT_MAX) return DOT2_E_MISSING;
    dot2::Lock lock;
    std::array<uint8_t, 32> hash{};
    if (len < 3 || (cert[0] != 0x80 && cert[0] != 0x00)) return DOT2_E_MALFORMED;
    const dot2_rc_t rc = cert_canonical_hash(cert, len, rec->signature.form, hash.data());
    // A certificate without a canonical hash is refused, since its digest would be no dependable
    // key.
    if (rc != DOT2_OK) return rc;
    // A known certificate counts as success and keeps its arrival, signature state and last use.
    for (const cache_entry& e : cert_cache)
        if (e.used && std::memcmp(e.cert_hash + 24, hash.data() + 24, 8) == 0) return DOT2_OK;
    const uint32_t now = dot2_time32_now();
    cache_entry* slot = nullptr;
    for (cache_entry& e : cert_cache) {
        // A free or expired slot is taken before anything valid is pushed out, and this isn't
        // counted as shed. A certificate ending exactly now is still valid.
        if (e.used && e.validity_end >= now) continue;
        slot = &e;
        break;
    }
    if (!slot) {
        slot = least_recently_used();
        if (!slot) return DOT2_E_CACHE_FULL;   // only were every entry this message's own
        // Must run before the slot is overwritten, because last_verified still belongs to the
        // certificate that leaves.
        cm_cache_shed_count(slot->last_verified != 0);
    }
    cache_entry& e = *slot;
    e.used = 1;
    std::memcpy(e.cert_hash, hash.data(), hash.size());
    e.validity_end = rec->validity_end;
    std::memcpy(e.cert, cert, len);
    e.cert_len = len;
    e.rec = *rec;
    e.arrival = cache_arrivals++;
    e.last_verified = 0;
    return DOT2_OK;
}

void cm_learning_begin() {
    dot2::Lock lock;
    learning = true;
    // Entries added from now on have an arrival of at least this number and can't be pushed out
    // while valid. Without cm_learning_end they would stay protected, and a full cache would come
    // to refuse newcomers.
    learning_from = cache_arrivals;
}

void cm_learning_end() {
    dot2::Lock lock;
    learning = false;
}

void cm_note_verified(const uint8_t* hashid8) {
    if (!hashid8) return;
    dot2::Lock lock;
    for (cache_entry& e : cert_cache)
        if (e.used && std::memcmp(e.cert_hash + 24, hashid8, 8) == 0) e.last_verified = ++cache_uses;
}


dot2_rc_t cm_get_cert_ptr(const uint8_t* hashid8, dot2_cert_rec_t* rec_out) {
    if (!hashid8 || !rec_out) return DOT2_E_FAIL;
    dot2::Lock lock;
    for (const cache_entry& e : cert_cache) {
        if (!e.used || std::memcmp(e.cert_hash + 24, hashid8, 8) != 0) continue;
        *rec_out = e.rec;
        return DOT2_OK;
    }
    return DOT2_E_FAIL;
}

dot2_rc_t cm_get_cert_str(const uint8_t* hashid8, uint32_t* len, uint8_t* out) {
    if (!hashid8 || !len || !out) return DOT2_E_FAIL;
    dot2::Lock lock;
    for (const cache_entry& e : cert_cache) {
        if (!e.used || std::memcmp(e.cert_hash + 24, hashid8, 8) != 0) continue;
        // len holds the room on entry and the certificate's length on success; it is left alone
        // when the room is too small.
        if (e.cert_len > *len) return DOT2_E_NO_ROOM;
        std::memcpy(out, e.cert, e.cert_len);
        *len = e.cert_len;
        return DOT2_OK;
    }
    return DOT2_E_FAIL;
}

void cm_set_sig_state(const uint8_t* hashid8, uint8_t state) {
    if (!hashid8) return;
    dot2::Lock lock;
    // Changes the cached record only; copies handed out earlier by cm_get_cert_ptr keep their old
    // state.
    for (cache_entry& e : cert_cache)
        if (e.used && std::memcmp(e.cert_hash + 24, hashid8, 8) == 0) e.rec.sig_state = state;
}

void cm_clear_cert_cache() {
    dot2::Lock lock;
    for (cache_entry& e : cert_cache) e = cache_entry{};
    // The shed counts describe the cache since its last clearing, so they start again with it.
    cm_cache_shed_reset();
}
