/*
 * Writes a signed message into the caller's buffer in one forward pass: a three-byte head, the
 * payload and header fields, the signer's identity, then the signature. The steps share one Out
 * cursor, and the first that fails ends the pass with its code. The signature is computed over
 * bytes already in the buffer, so payload and header must be complete before gen_sig runs. The
 * library lock is held from the first byte to the last, so that the identity written and the key
 * used belong to the same state of the handle.
 */
#include "security/dot2/dot2_sign.h"

#include <array>
#include <cstring>

#include "security/dot2/dot2_cmh.h"
#include "security/dot2/dot2_coer.h"
#include "security/dot2/dot2_lock.h"
#include "security/dot2/dot2_sig.h"

namespace {

// The write methods do not check bounds: callers test room() first. room() gives 0 rather than a
// wrapped number when pos lies past size.
struct Out {
    uint8_t* p;
    uint32_t size;
    uint32_t pos;
    uint32_t room() const { return pos <= size ? size - pos : 0; }
    void u8(uint8_t v) { p[pos++] = v; }
    void be64(uint64_t v) {
        for (int i = 7; i >= 0; --i) u8(uint8_t(v >> (8 * i)));
    }
    void be32(uint32_t v) {
        for (int i = 3; i >= 0; --i) u8(uint8_t(v >> (8 * i)));
    }
};

dot2_rc_t encode_signed_data_payload(const sec_sign_req_t& req, Out& o) {
    // Kind 0 wraps the payload in a nested structure with its own version and content tag, two
    // bytes more than kind 1.
    const uint32_t head = req.payload_kind == 0 ? 3 : 1;
    if (o.room() < head) return DOT2_E_NO_ROOM;
    o.u8(0x40);
    if (req.payload_kind == 0) {
        o.u8(0x03);
        o.u8(0x80);
    }
    const dot2_rc_t rc = encode_var_len(req.data_len, o.p, &o.pos, o.size);
    if (rc != DOT2_OK) return rc;
    // Measured again because the length field has just used some of the room.
    if (o.room() < req.data_len) return DOT2_E_NO_ROOM;
    std::memcpy(o.p + o.pos, req.data, req.data_len);
    o.pos += req.data_len;
    return DOT2_OK;
}

dot2_rc_t encode_header_info(const sec_sign_req_t& req, Out& o) {
    if (o.room() < 1) return DOT2_E_NO_ROOM;
    // One bit for each optional field; generation time and lifetime without location give 0x60.
    // The fields follow the PSID in the same order as the bits.
    o.u8(uint8_t((req.gen_time_present ? 0x40 : 0) | (req.lifetime_ms ? 0x20 : 0) |
                 (req.gen_location_present ? 0x10 : 0)));
    // Read once, so that generation time and expiry count from the same instant.
    const uint64_t now = req.now ? req.now : dot2_time64_now();
    dot2_rc_t rc = encode_psid(req.psid, o.p, &o.pos, o.size);
    if (rc != DOT2_OK) return rc;
    if (req.gen_time_present) {
        if (o.room() < 8) return DOT2_E_NO_ROOM;
        o.be64(now);
    }
    if (req.lifetime_ms) {
        // In 64 bits: any lifetime the request can hold is an expiry after the generation.
        if (o.room() < 8) return DOT2_E_NO_ROOM;
        // Times are in microseconds, so a lifetime of 500 ms adds 500000.
        o.be64(now + uint64_t(req.lifetime_ms) * 1000);
    }
    if (req.gen_location_present) {
        if (o.room() < 10) return DOT2_E_NO_ROOM;
        dot2_location_t loc{};
        get_gps_loc(&loc);
        o.be32(uint32_t(loc.latitude));
        o.be32(uint32_t(loc.longitude));
        o.u8(uint8_t(loc.elevation >> 8));
        o.u8(uint8_t(loc.elevation));
    }
    return DOT2_OK;
}

// The signer's certificate, then its issuers found among the handles, cert_count in all; a
// chain that ends before the count is refused.
dot2_rc_t encode_cert_chain(uint32_t cmh, uint8_t count, Out& o) {
    uint32_t current = cmh;
    for (uint8_t i = 0; i < count; ++i) {
        // len goes in as the room left and comes back as the certificate's length.
        uint32_t len = o.room();
        const dot2_rc_t rc = cmh_get_cert_str(current, &len, o.p + o.pos);
        if (rc == DOT2_E_NO_ROOM) return rc;
        // A failure on the first certificate concerns the signer's own handle and keeps its code;
        // a later one means the chain is shorter than asked.
        if (rc != DOT2_OK) return i == 0 ? rc : DOT2_E_CHAIN_TOO_LONG;
        o.pos += len;
        if (i + 1 == count) break;
        dot2_cert_rec_t rec{};
        std::array<uint8_t, 32> hash{};
        // From certificate to issuer's handle: the last 8 of the 32 hash bytes find the record,
        // whose issuer_id finds the handle. A self-signed certificate has no issuer to go on to.
        if (cmh_get_cert_hashid(current, hash.data()) != DOT2_OK || cmh_get_cert_ptr(hash.data() + 24, &rec) != DOT2_OK ||
            rec.issuer_kind == DOT2_ISSUER_SELF || cmh_get_cmh(rec.issuer_id, &current) != DOT2_OK)
            return DOT2_E_CHAIN_TOO_LONG;
    }
    return DOT2_OK;
}

dot2_rc_t encode_signer(const sec_sign_req_t& req, Out& o) {
    if (o.room() < 1) return DOT2_E_NO_ROOM;
    if (req.signer_type == 0) {
        if (o.room() < 9) return DOT2_E_NO_ROOM;
        std::array<uint8_t, 32> hash{};
        const dot2_rc_t rc = cmh_get_cert_hashid(req.cmh, hash.data());
        if (rc != DOT2_OK) return rc;
        o.u8(0x80);
        std::memcpy(o.p + o.pos, hash.data() + 24, 8);
        o.pos += 8;
        return DOT2_OK;
    }
    if (req.signer_type != 1) return DOT2_E_SIGNER_TYPE;
    // The order of these checks picks the code: 5 certificates with a max_chain_len of 3 are too
    // long a chain, with a max_chain_len of 8 too many certificates.
    if (req.cert_count > req.max_chain_len) return DOT2_E_CHAIN_TOO_LONG;
    if (o.room() < 3) return DOT2_E_NO_ROOM;
    if (req.cert_count > DOT2_MAX_SIGNER_CERTS) return DOT2_E_TOO_MANY_CERTS;
    if (req.cert_count == 0) return DOT2_E_INVALID_ARG;
    o.u8(0x81);
    // The count is written as a length octet of 1 and one count octet, the form Reader::count()
    // reads.
    o.u8(0x01);
    o.u8(req.cert_count);
    return encode_cert_chain(req.cmh, req.cert_count, o);
}

}  // namespace

dot2_rc_t encode_dot2_sign_msg(sec_sign_req_t* req) {
    if (!req || !req->data || !req->out || req->payload_kind > 1 || req->signer_type > 1 || req->sig_form > 2 ||
        req->selector > 2)
        return DOT2_E_INVALID_ARG;
    if (req->out_len < 3) return DOT2_E_NO_ROOM;
    dot2::Lock lock;
    Out o{req->out, req->out_len, 0};
    o.u8(0x03);
    o.u8(0x81);
    o.u8(0x00);
    dot2_rc_t rc = encode_signed_data_payload(*req, o);
    if (rc == DOT2_OK) rc = encode_header_info(*req, o);
    if (rc != DOT2_OK) return rc;
    // The signed bytes run from offset 3 to here. With tbs_end 40 the signature covers 37 bytes,
    // without the head and without the signer field.
    const uint32_t tbs_end = o.pos;
    rc = encode_signer(*req, o);
    if (rc != DOT2_OK) return rc;
    dot2_signature_t sig{};
    // Kind 1 mixes the certificate's hash into the digest even when only the 8-byte digest is
    // sent.
    rc = gen_sig(req->cmh, 1, req->sig_form, req->out + 3, tbs_end - 3, &sig);
    if (rc != DOT2_OK) return rc;
    rc = encode_sig(&sig, o.p, &o.pos, o.size);
    if (rc != DOT2_OK) return rc;
    // Set on success only; after a failure the buffer may hold a partial message.
    req->out_len = o.pos;
    return DOT2_OK;
}
