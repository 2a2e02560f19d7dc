/*
 * Turns data into a signature record and moves such records to and from bytes. gen_sig reads the
 * handle's certificate hash, key cell and algorithm in separate calls, so it holds the library
 * lock across them; the two codec functions touch only their arguments and take no lock. The
 * record is the common ground: whatever gen_sig puts in its curve and form is what encode_sig
 * turns into tag bytes and decode_sig restores. On failure the caller's record and position stay
 * as they were.
 */
#include "security/dot2/dot2_sig.h"

#include <array>
#include <cstring>

#include "security/dot2/dot2_cmh.h"
#include "security/dot2/dot2_crypto.h"
#include "security/dot2/dot2_lock.h"

// A null h2 selects the self-signed case. The 64 bytes are not the digest yet: the signing and
// verifying calls hash them once more.
dot2_rc_t dot2_signing_input(const uint8_t* data, uint32_t len, const uint8_t* h2, uint8_t* input_out64) {
    static constexpr uint8_t kEmpty = 0;
    // With length 0 the hash gets the address of a real byte, so data may be null in that case.
    if (HASH_sha256(len ? data : &kEmpty, len, input_out64) != DOT2_OK) return DOT2_E_FAIL;
    if (h2) {
        std::memcpy(input_out64 + 32, h2, 32);
        return DOT2_OK;
    }
    return HASH_sha256(&kEmpty, 0, input_out64 + 32) == DOT2_OK ? DOT2_OK : DOT2_E_FAIL;
}

dot2_rc_t gen_sig(uint32_t cmh, uint8_t signer_kind, uint8_t form, const uint8_t* data, uint32_t len,
                  dot2_signature_t* sig) {
    if (!data || !sig || signer_kind > 2) return DOT2_E_INVALID_ARG;
    dot2::Lock lock;
    std::array<uint8_t, 32> cert_hash{};
    // A self-signed request skips this lookup, so it does not need a certificate hash from the
    // handle.
    if (signer_kind != 2) {
        const dot2_rc_t rc = cmh_get_cert_hashid(cmh, cert_hash.data());
        if (rc != DOT2_OK) return rc;
    }
    std::array<uint8_t, 64> input{};
    if (dot2_signing_input(data, len, signer_kind == 2 ? nullptr : cert_hash.data(), input.data()) != DOT2_OK)
        return DOT2_E_FAIL;
    uint32_t cell = 0;
    uint8_t alg = 0;
    dot2_rc_t rc = cmh_get_ecdsa_pri_key(cmh, &cell);
    if (rc != DOT2_OK) return rc;
    rc = cmh_get_ecdsa_alg(cmh, &alg);
    if (rc != DOT2_OK) return rc;
    // The algorithm number becomes the record's curve, so numbers past the last ECDSA one stop
    // here.
    if (alg > DOT2_ALG_ECDSA_BRAINPOOL_P256R1) return DOT2_E_FAIL;
    dot2_signature_t out{};
    out.curve = alg;
    switch (form) {
    case 0:
        out.form = DOT2_SIG_FORM_X_ONLY;
        rc = ecdsa_p256_with_sha256_sign(alg, cell, input.data(), input.size(), out.x, out.s);
        break;
    case 1: {
        std::array<uint8_t, 33> R{};
        rc = ecdsa_p256_with_sha256_sign_R(alg, cell, input.data(), input.size(), R.data(), out.s);
        // R's first byte is 2 or 3 by the parity of y and becomes the form: 3 is later written as
        // tag 0x83.
        out.form = R[0];
        std::memcpy(out.x, R.data() + 1, 32);
        break;
    }
    case 2: {
        std::array<uint8_t, 65> R{};
        rc = ecdsa_p256_with_sha256_sign_R_un(alg, cell, input.data(), input.size(), R.data(), out.s);
        out.form = DOT2_SIG_FORM_UNCOMPRESSED;
        // Byte 0 is the point's prefix, x starts at 1 and y at 33.
        std::memcpy(out.x, R.data() + 1, 32);
        std::memcpy(out.y, R.data() + 33, 32);
        break;
    }
    default: return DOT2_E_INVALID_ARG;
    }
    if (rc != DOT2_OK) return DOT2_E_FAIL;
    *sig = out;
    return DOT2_OK;
}

dot2_rc_t encode_sig(const dot2_signature_t* sig, uint8_t* out, uint32_t* pos, uint32_t size) {
    if (!sig || !out || !pos || sig->curve > 1) return DOT2_E_INVALID_ARG;
    // Form 1 exists only as a request to gen_sig; a finished record says 2 or 3 instead.
    if (sig->form == 1 || sig->form > DOT2_SIG_FORM_UNCOMPRESSED) return DOT2_E_INVALID_ARG;
    if (*pos > size || size - *pos < 2) return DOT2_E_NO_ROOM;
    const uint32_t body = sig->form == DOT2_SIG_FORM_UNCOMPRESSED ? 96 : 64;
    // The check above keeps this subtraction from wrapping. With 65 bytes left, 63 < 64 is
    // refused; 66 just fit an x-only signature. Nothing has been written so far.
    if (size - *pos - 2 < body) return DOT2_E_NO_ROOM;
    out[(*pos)++] = uint8_t(0x80 + sig->curve);
    out[(*pos)++] = uint8_t(0x80 + sig->form);
    std::memcpy(out + *pos, sig->x, 32);
    *pos += 32;
    if (sig->form == DOT2_SIG_FORM_UNCOMPRESSED) {
        std::memcpy(out + *pos, sig->y, 32);
        *pos += 32;
    }
    std::memcpy(out + *pos, sig->s, 32);
    *pos += 32;
    return DOT2_OK;
}

dot2_rc_t decode_sig(const uint8_t* in, uint32_t size, uint32_t* pos, dot2_signature_t* sig) {
    if (!in || !pos || !sig) return DOT2_E_INVALID_ARG;
    // The position is compared first, since size - *pos would wrap for a position past the end.
    if (*pos > size || size - *pos < 2) return DOT2_E_MALFORMED;
    const uint8_t curve_tag = in[*pos], point_tag = in[*pos + 1];
    if (curve_tag != 0x80 && curve_tag != 0x81) return DOT2_E_MALFORMED;
    if (point_tag != 0x80 && point_tag != 0x82 && point_tag != 0x83 && point_tag != 0x84) return DOT2_E_MALFORMED;
    const uint8_t form = point_tag - 0x80;
    const uint32_t body = form == DOT2_SIG_FORM_UNCOMPRESSED ? 96 : 64;
    if (size - *pos - 2 < body) return DOT2_E_MALFORMED;
    dot2_signature_t out{};
    out.curve = curve_tag - 0x80;
    out.form = form;
    uint32_t p = *pos + 2;
    std::memcpy(out.x, in + p, 32);
    p += 32;
    if (form == DOT2_SIG_FORM_UNCOMPRESSED) {
        std::memcpy(out.y, in + p, 32);
        p += 32;
    }
    std::memcpy(out.s, in + p, 32);
    *pos = p + 32;
    *sig = out;
    return DOT2_OK;
}
