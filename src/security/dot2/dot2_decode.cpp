/*
 * Decodes one secured message from ctx->in into the fields of the same context, front to back,
 * through one Reader whose position all the helpers share. The entry point takes the library lock,
 * reads the version and content tag, then branches on the content type. For signed content the
 * order is fixed: payload, header, signer, signature, because the signer's SSP is looked up with
 * the PSID that the header supplied. Certificates carried in the message go into the shared cache
 * before that lookup. The signature is only extracted here, and a complete signed message leaves
 * its hash for replay detection.
 */
#include "security/dot2/dot2_decode.h"

#include <cstring>

#include "security/dot2/dot2_api.h"
#include "security/dot2/dot2_cert.h"
#include "security/dot2/dot2_cmh.h"
#include "security/dot2/dot2_crypto.h"
#include "security/dot2/dot2_lock.h"
#include "security/dot2/dot2_reader.h"
#include "security/dot2/dot2_verify.h"

namespace {

using dot2::Reader;

// A read that ran past the end is a structure that is not complete.
dot2_rc_t ended(const Reader& r) { return r.ok ? DOT2_OK : DOT2_E_UNSUPPORTED; }

dot2_rc_t read_payload(sec_data_ctx_t& ctx, Reader& r) {
    uint32_t len = 0;
    if (decode_var_len(r.in, r.size, &r.pos, &len) != DOT2_OK) return DOT2_E_UNSUPPORTED;
    // On entry payload_len is the buffer's capacity, so this must come before it is overwritten:
    // with 100 on entry, a length of 100 fits and 101 gives DOT2_E_NO_ROOM. A caller that reuses
    // the context has to set the capacity again.
    if (len > ctx.payload_len) return DOT2_E_NO_ROOM;
    if (!r.has(len)) return DOT2_E_UNSUPPORTED;
    r.bytes(ctx.payload, len);
    ctx.payload_len = len;
    return DOT2_OK;
}

dot2_rc_t decode_header_info(sec_data_ctx_t& ctx, Reader& r) {
    // Each preamble bit announces an optional field, and the fields follow in descending bit
    // order. With 0x50, for instance, 8 bytes of generation time come first and then 10 bytes of
    // position (4 + 4 + 2). Fields that are not kept must still be consumed, or later ones would
    // be read from the wrong offset.
    const uint8_t preamble = r.u8();
    ctx.generation_time = ctx.expiry_time = 0;
    ctx.latitude = DOT2_LATITUDE_NA;
    ctx.longitude = DOT2_LONGITUDE_NA;
    ctx.elevation = DOT2_ELEVATION_NA;
    if (!r.ok) return DOT2_E_UNSUPPORTED;
    ctx.psid = r.psid();
    // Separates a PSID cut off by the end of input from one whose encoding is bad.
    if (!r.ok) return r.ran_out ? DOT2_E_UNSUPPORTED : DOT2_E_MALFORMED;
    ctx.verify_psid = ctx.psid;
    if (preamble & 0x40) ctx.generation_time = uint64_t(r.be(4)) << 32 | r.be(4);
    if (preamble & 0x20) ctx.expiry_time = uint64_t(r.be(4)) << 32 | r.be(4);
    if (preamble & 0x10) {
        ctx.latitude = int32_t(r.be(4));
        ctx.longitude = int32_t(r.be(4));
        ctx.elevation = uint16_t(r.be(2));
    }
    if (preamble & 0x08) r.bytes(nullptr, 3);   // p2pcdLearningRequest: a HashedId3
    if (preamble & 0x04) r.bytes(nullptr, 6);   // missingCrlIdentifier: a HashedId3 and a CRL series
    if (preamble & 0x02) {
        const uint8_t tag = r.u8();
        if (tag == 0x81) {
            if (r.u8() != 0x80 && r.ok) return DOT2_E_UNSUPPORTED;
            r.bytes(nullptr, 16);
        } else if (tag == 0x80) {
            const uint8_t alg = r.u8();
            const uint8_t curve = r.u8();
            const uint8_t point = r.u8();
            if (!r.ok) return DOT2_E_UNSUPPORTED;
            if (alg != 0x00 || (curve != 0x80 && curve != 0x81)) return DOT2_E_UNSUPPORTED;
            // The point's tag fixes how many bytes to skip: 32 for a single coordinate, 64 for
            // both.
            if (point == 0x80 || point == 0x82 || point == 0x83) r.bytes(nullptr, 32);
            else if (point == 0x84) r.bytes(nullptr, 64);
            else return DOT2_E_UNSUPPORTED;
        } else if (r.ok) {
            return DOT2_E_UNSUPPORTED;
        }
    }
    return ended(r);
}

dot2_rc_t decode_tbsigned_data(sec_data_ctx_t& ctx, Reader& r) {
    const uint8_t preamble = r.u8();
    if (!r.ok) return DOT2_E_UNSUPPORTED;
    if (preamble & 0x40) {
        const uint8_t version = r.u8(), content = r.u8();
        if (!r.ok) return DOT2_E_UNSUPPORTED;
        // Only an unsecured payload may be nested in signed data, so decoding never recurses.
        if (version != 0x03 || content != 0x80) return DOT2_E_UNSUPPORTED;
        const dot2_rc_t rc = read_payload(ctx, r);
        if (rc != DOT2_OK) return rc;
    } else {
        ctx.payload_len = 0;
    }
    if (preamble & 0x20) {
        const uint8_t tag = r.u8();
        if (!r.ok) return DOT2_E_UNSUPPORTED;
        if (tag != 0x80) return DOT2_E_UNSUPPORTED;
        r.bytes(ctx.ext_data_hash, 32);
        if (!r.ok) return DOT2_E_UNSUPPORTED;
    }
    return decode_header_info(ctx, r);
}

dot2_rc_t decode_signer_id(sec_data_ctx_t& ctx, Reader& r) {
    const uint8_t tag = r.u8();
    if (!r.ok) return DOT2_E_UNSUPPORTED;
    if (tag == 0x80) {
        r.bytes(ctx.signer_id, 8);
        if (!r.ok) return DOT2_E_UNSUPPORTED;
    } else if (tag == 0x81) {
        r.u8();   // the count's length
        const uint8_t count = r.u8();
        if (!r.ok) return DOT2_E_UNSUPPORTED;
        if (count > DOT2_MAX_SIGNER_CERTS) return DOT2_E_TOO_MANY_SIGNER_CERTS;
        // An empty list would leave signer_id without a value from this message.
        if (count == 0) return DOT2_E_MALFORMED;
        // The message's certificates stay in the cache together until it is checked.
        struct learning_scope {
            learning_scope() { cm_learning_begin(); }
            // The destructor ends learning on every way out of this branch, early returns
            // included, and before the signer lookup below.
            ~learning_scope() { cm_learning_end(); }
        } learning;
        for (uint8_t i = 0; i < count; ++i) {
            dot2_cert_rec_t rec{};
            uint32_t len = 0;
            const dot2_rc_t rc = cert_parse_prefix(r.in + r.pos, r.size - r.pos, &len, &rec);
            if (rc != DOT2_OK) return rc;
            // The first certificate is the signer's; its id is the last 8 bytes of the 32-byte
            // hash.
            if (i == 0) std::memcpy(ctx.signer_id, rec.cert_hash + 24, 8);
            cm_add_cert(r.in + r.pos, len, &rec);   // a full cache is no error here
            r.pos += len;
        }
    } else {
        return DOT2_E_UNSUPPORTED;
    }
    // A signer is known when its certificate was learned (the public cache) or is held under a
    // handle; its SSP comes from that certificate.
    dot2_cert_rec_t signer{};
    if (dot2_find_cert(ctx.signer_id, &signer) != DOT2_OK) return DOT2_E_UNKNOWN_SIGNER;
    // A missing SSP is accepted as length 0 as long as the PSID itself is found in the
    // certificate; otherwise decoding fails.
    if (get_ssp(&signer, ctx.psid, &ctx.ssp_len, ctx.ssp) != DOT2_OK) {
        uint32_t index = 0;
        if (get_psid_index(&signer, ctx.psid, &index) != DOT2_OK) return DOT2_E_FAIL;
        ctx.ssp_len = 0;
    }
    return DOT2_OK;
}

dot2_rc_t decode_dot2_sign_msg(sec_data_ctx_t& ctx, Reader& r) {
    const uint8_t hash_alg = r.u8();
    if (!r.ok || hash_alg != 0x00) return DOT2_E_UNSUPPORTED;
    const uint32_t tbs_start = r.pos;
    dot2_rc_t rc = decode_tbsigned_data(ctx, r);
    if (rc != DOT2_OK) return rc;
    // This points into the caller's input, which must outlive any use of tbs.
    ctx.tbs = r.in + tbs_start;
    ctx.tbs_len = r.pos - tbs_start;
    rc = decode_signer_id(ctx, r);
    if (rc != DOT2_OK) return rc;
    if (r.pos >= r.size) return DOT2_E_UNSUPPORTED;
    rc = decode_sig(r.in, r.size, &r.pos, &ctx.signature);
    // A signature cut short is incomplete input; a wrong tag is a malformed one.
    if (rc == DOT2_E_MALFORMED && r.size - r.pos >= 2) {
        const uint8_t c = r.in[r.pos], p = r.in[r.pos + 1];
        if ((c == 0x80 || c == 0x81) && (p == 0x80 || (p >= 0x82 && p <= 0x84))) return DOT2_E_UNSUPPORTED;
    } else if (rc == DOT2_E_MALFORMED) {
        return DOT2_E_UNSUPPORTED;
    }
    return rc;
}

}  // namespace

dot2_rc_t decode_dot2_msg(sec_data_ctx_t* ctx) {
    if (!ctx || !ctx->payload || !ctx->in) return DOT2_E_INVALID_ARG;
    dot2::Lock lock;
    Reader r{ctx->in, ctx->in_len, 0};
    const uint8_t version = r.u8();
    if (!r.ok || version != 3) return DOT2_E_UNSUPPORTED;
    ctx->content_tag = r.u8();
    if (!r.ok) return DOT2_E_UNSUPPORTED;
    // Flipping the top bit maps 0x80..0x83 to 0..3. A tag without that bit, such as 0x01, becomes
    // 0x81 and fails the range check.
    ctx->content_type = uint8_t(ctx->content_tag ^ 0x80);
    if (ctx->content_type > DOT2_CONTENT_CERT_REQUEST) return DOT2_E_UNSUPPORTED;
    dot2_rc_t rc = DOT2_OK;
    switch (ctx->content_type) {
    case DOT2_CONTENT_UNSECURED:
    case DOT2_CONTENT_CERT_REQUEST: rc = read_payload(*ctx, r); break;
    case DOT2_CONTENT_SIGNED:
        rc = decode_dot2_sign_msg(*ctx, r);
        // The hash is computed even when decoding failed, but the decoding error takes precedence
        // over a hash failure.
        if (HASH_sha256(ctx->in + 2, ctx->in_len - 2, ctx->msg_hash) != DOT2_OK && rc == DOT2_OK) rc = DOT2_E_FAIL;
        break;
    default: {
        // Nothing is decrypted: no byte is consumed, so the content ends up refused below.
        sec_decrypt_req_t request{ctx->in, ctx->in_len, ctx->payload, ctx->payload_len};
        rc = sec_decrypt(&request);
        break;
    }
    }
    if (rc != DOT2_OK) return rc;
    if (r.pos != ctx->in_len) return DOT2_E_UNSUPPORTED;
    // Reached only when every byte was consumed, so a refused message is not recorded.
    if (ctx->content_type == DOT2_CONTENT_SIGNED) add_replay_hash(ctx->msg_hash);   // SHA-256(in + 2)
    return DOT2_OK;
}
