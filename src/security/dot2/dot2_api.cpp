/*
 * Wraps payloads through dot2_encode_msg and unwraps them through dot2_decode_msg, which can also
 * check a signed message by limits picked from the PSID. Signing passes through
 * get_signer_id_type, which decides between the whole certificate and its digest from a record of
 * what each handle last sent. That record and the intervals are shared state, so they are touched
 * under dot2::Lock. The sec_ forwarders call the layers below directly and leave the record and
 * the profiles out.
 */
#include "security/dot2/dot2_api.h"

#include <array>
#include <cstring>

#include "security/dot2/dot2_cmh.h"
#include "security/dot2/dot2_coer.h"
#include "security/dot2/dot2_lock.h"
#include "security/dot2/dot2_verify.h"

namespace {

// Starts at 0, and no elapsed time is below 0, so each signed message asks for the whole
// certificate until an interval is set.
uint32_t attach_cert_interval_ms;
uint32_t change_cert_interval_ms;

// When each signing handle last sent its certificate, and which certificate: another PSID
// signed under another handle, or a new certificate under the same one, starts afresh.
struct attach_record {
    bool sent;
    uint8_t hashid8[8];
    uint64_t time_us;
};
std::array<attach_record, DOT2_USER_HANDLES> last_attach_cert;

struct profile {
    uint8_t check_age;
    uint32_t max_age_s;
    uint8_t check_future;
    uint32_t max_future_s;
    uint8_t check_expiry;
    uint8_t check_region;
    uint8_t check_distance;
    double max_distance_m;
};

constexpr profile kBsmProfile{1, 5, 1, 1, 0, 0, 0, 0.0};
constexpr profile kWsaProfile{1, 60, 1, 60, 1, 1, 1, 500.0};
// With all flags zero, other PSIDs get no age, future, expiry, region or distance limit, but
// dot2_decode_msg still asks for the chain's times.
constexpr profile kOtherProfile{};

const profile& profile_of(uint32_t psid) {
    return psid == DOT2_PSID_BSM ? kBsmProfile : psid == DOT2_PSID_WSA ? kWsaProfile : kOtherProfile;
}

// 1 attaches the certificate, 0 names it by digest.
uint8_t get_signer_id_type(uint32_t psid, uint32_t cmh, uint64_t now) {
    std::array<uint8_t, 32> hash{};
    // The range test comes first because cmh indexes last_attach_cert below. Without a digest to
    // name, the certificate is asked for.
    if (cmh >= DOT2_USER_HANDLES || cmh_get_cert_hashid(cmh, hash.data()) != DOT2_OK) return 1;
    attach_record& last = last_attach_cert[cmh];
    const bool same_cert = last.sent && std::memcmp(last.hashid8, hash.data() + 24, 8) == 0;
    if (psid != DOT2_PSID_WSA && same_cert) {
        // A clock that stepped back counts as no time passed instead of wrapping to a huge
        // difference. With 500 ms the limit is 500000 us: 499999 us after the last sending gives
        // the digest, 500000 us the certificate. The product is taken in 64 bits because 32 would
        // overflow above 4294967 ms.
        const uint64_t elapsed = now > last.time_us ? now - last.time_us : 0;
        if (elapsed < uint64_t(attach_cert_interval_ms) * 1000) return 0;
    }
    last.sent = true;
    std::memcpy(last.hashid8, hash.data() + 24, 8);
    last.time_us = now;
    return 1;
}

dot2_rc_t encode_unsecured(dot2_encode_req_t& req) {
    // Two header bytes and at least one length byte, summed in 64 bits so that a data_len near the
    // 32-bit limit can't wrap.
    if (uint64_t(req.out_len) < uint64_t(req.data_len) + 3) return DOT2_E_NO_ROOM;
    uint32_t pos = 0;
    req.out[pos++] = 0x03;
    req.out[pos++] = 0x80;
    if (encode_var_len(req.data_len, req.out, &pos, req.out_len) != DOT2_OK) return DOT2_E_FAIL;
    // Lengths above 127 need more than one length byte: 200 bytes of data take 2 + 2 + 200 = 204,
    // so 203 bytes of room pass the first test but not this one.
    if (uint64_t(pos) + req.data_len > req.out_len) return DOT2_E_NO_ROOM;
    std::memcpy(req.out + pos, req.data, req.data_len);
    req.out_len = pos + req.data_len;
    return DOT2_OK;
}

dot2_rc_t encode_signed(uint32_t psid, dot2_encode_req_t& req) {
    const uint64_t now = dot2_time64_now();
    const bool bsm = psid == DOT2_PSID_BSM;
    sec_sign_req_t sign{};
    sign.cmh = req.cmh;
    sign.data_len = req.data_len;
    sign.data = req.data;
    sign.payload_kind = 0;
    sign.psid = psid;
    sign.gen_time_present = 1;
    sign.gen_location_present = bsm ? 0 : 1;
    sign.lifetime_ms = bsm ? 0 : req.lifetime_ms;
    sign.cert_count = 1;
    sign.max_chain_len = 2;
    sign.sig_form = 1;
    sign.selector = 1;
    sign.out_len = req.out_len;
    sign.out = req.out;
    sign.now = now;
    sign.signer_type = get_signer_id_type(psid, req.cmh, now);
    const dot2_rc_t rc = encode_dot2_sign_msg(&sign);
    if (rc != DOT2_OK) return rc;
    req.out_len = sign.out_len;
    return DOT2_OK;
}

}  // namespace

dot2_rc_t dot2_encode_msg(uint32_t psid, dot2_encode_req_t* req) {
    if (!req) return DOT2_E_MISSING;
    if (!req->data || !req->out) {
        req->out_len = 0;
        return DOT2_E_MISSING;
    }
    dot2::Lock lock;
    const dot2_rc_t rc = req->sign ? encode_signed(psid, *req) : encode_unsecured(*req);
    if (rc != DOT2_OK) req->out_len = 0;
    return rc;
}

dot2_rc_t dot2_decode_msg(uint32_t psid, dot2_decode_req_t* req) {
    if (!req) return DOT2_E_MISSING;
    // Clears the outputs so that a failed decoding leaves no stale length or time. A failed
    // verification doesn't come through here and keeps the payload and its times.
    auto fail = [req](dot2_rc_t rc) {
        req->payload_len = 0;
        req->generation_time = req->expiry_time = 0;
        req->reserved = 0;
        return rc;
    };
    if (!req->in || !req->payload) return fail(DOT2_E_MISSING);
    dot2::Lock lock;
    sec_data_ctx_t ctx{};
    ctx.in = req->in;
    ctx.in_len = req->in_len;
    ctx.payload = req->payload;
    ctx.payload_len = req->payload_len;
    const dot2_rc_t rc = decode_dot2_msg(&ctx);
    if (rc != DOT2_OK) return fail(rc);
    req->payload_len = ctx.payload_len;
    req->generation_time = ctx.generation_time;
    req->expiry_time = ctx.expiry_time;
    // Unsecured content succeeds even with verify set, so a caller that needs a signature must
    // look at reserved as well as the return code.
    if (ctx.content_type != DOT2_CONTENT_SIGNED) {
        req->reserved = DOT2_DATA_UNSECURED;
        return DOT2_OK;
    }
    if (!req->verify) {
        req->reserved = DOT2_DATA_NOT_VERIFIED;
        return DOT2_OK;
    }
    const profile& p = profile_of(psid);
    ctx.check_age = p.check_age;
    ctx.max_age_s = p.max_age_s;
    ctx.check_future = p.check_future;
    ctx.max_future_s = p.max_future_s;
    ctx.check_expiry = p.check_expiry;
    ctx.check_region = p.check_region;
    ctx.check_distance = p.check_distance;
    ctx.max_distance_m = p.max_distance_m;
    ctx.check_chain_time = 1;
    ctx.replay_check = 0;
    const dot2_rc_t verified = verify_dot2_sign_msg(&ctx);
    // 0 equals DOT2_DATA_UNSECURED, so reserved has a meaning only together with DOT2_OK.
    req->reserved = verified == DOT2_OK ? DOT2_DATA_VERIFIED : 0;
    return verified;
}

void dot2_set_attach_cert_interval_ms(uint32_t ms) {
    dot2::Lock lock;
    attach_cert_interval_ms = ms;
}

void dot2_set_change_cert_interval_ms(uint32_t ms) {
    dot2::Lock lock;
    change_cert_interval_ms = ms;
}

dot2_rc_t sec_cmh_new(uint32_t* cmh_out) { return cmh_new(cmh_out); }
dot2_rc_t sec_cmh_gen_key_pair(uint32_t cmh, uint8_t alg, uint8_t ma_input, uint8_t* public_key_out33) {
    return cmh_gen_key_pair(cmh, alg, ma_input, public_key_out33);
}
dot2_rc_t sec_cmh_store_key_pair(uint32_t cmh, uint8_t alg, const uint8_t* public_key33, const uint8_t* private_key32) {
    return cmh_store_key_pair(cmh, alg, public_key33, private_key32);
}
dot2_rc_t sec_cmh_store_cert(uint32_t cmh, uint32_t cert_len, const uint8_t* cert, const uint8_t* reconstruction_value) {
    return cmh_store_cert(cmh, cert_len, cert, reconstruction_value);
}
dot2_rc_t sec_cmh_store_cert_and_key(uint32_t cmh, uint32_t cert_len, const uint8_t* cert, const uint8_t* private_key) {
    return cmh_store_cert_and_key(cmh, cert_len, cert, private_key);
}
dot2_rc_t sec_cmh_store_ca_cert(uint32_t cert_len, const uint8_t* cert) { return cmh_store_ca_cert(cert_len, cert); }
dot2_rc_t sec_cmh_del(uint32_t cmh) { return cmh_del(cmh); }
dot2_rc_t sec_scmh_new(uint8_t key_type, uint8_t random, const uint8_t* key16, uint32_t* scmh_out) {
    return scmh_new(key_type, random, key16, scmh_out);
}
dot2_rc_t sec_scmh_hashid8(uint32_t scmh, uint8_t* hashid8_out) { return scmh_hashid8(scmh, hashid8_out); }
dot2_rc_t sec_scmh_del(uint32_t scmh) { return scmh_del(scmh); }
// The caller chooses signer_type itself here; the attach record is neither read nor renewed.
dot2_rc_t sec_sign(sec_sign_req_t* sign_req) { return encode_dot2_sign_msg(sign_req); }
dot2_rc_t sec_sec_data_preprocessing(sec_data_ctx_t* data_ctx) { return decode_dot2_msg(data_ctx); }
// Works on a context that sec_sec_data_preprocessing has filled, with the check_ fields set in
// between, as dot2_decode_msg does.
dot2_rc_t sec_sec_data_verification(sec_data_ctx_t* data_ctx) { return verify_dot2_sign_msg(data_ctx); }

dot2_rc_t sec_encrypt() { return DOT2_OK; }
dot2_rc_t sec_decrypt(sec_decrypt_req_t*) { return DOT2_OK; }
