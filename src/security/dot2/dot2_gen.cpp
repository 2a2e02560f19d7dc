// Certificate generation: a new handle, a P-256 key and an explicit certificate for one PSID.
#include <array>
#include <cstring>

#include "security/dot2/dot2_cmh.h"
#include "security/dot2/dot2_coer.h"
#include "security/dot2/dot2_crypto.h"
#include "security/dot2/dot2_lock.h"
#include "tarvel/timer/timestd.h"

namespace {

constexpr uint16_t kCrlSeries = 70;
constexpr uint16_t kValidityYears = 5;

}  // namespace

dot2_rc_t dot2_generate_cert(uint32_t psid, uint32_t* cmh_out, uint32_t* cert_len, uint8_t* cert) {
    if (!cmh_out || !cert_len || !cert) return DOT2_E_INVALID_ARG;
    dot2::Lock lock;
    uint32_t cmh = 0;
    if (cmh_new(&cmh) != DOT2_OK) return DOT2_E_FAIL;
    dot2_cert_rec_t rec{};
    std::array<uint8_t, 33> key{};
    if (cmh_gen_key_pair(cmh, DOT2_ALG_ECDSA_NIST_P256, 0, key.data()) != DOT2_OK) {
        cmh_del(cmh);
        return DOT2_E_FAIL;
    }
    uint32_t issuer = 0;
    if (cmh_get_self_signed_cert_cmh(&issuer) == DOT2_OK) {
        std::array<uint8_t, 32> issuer_hash{};
        if (cmh_get_cert_hashid(issuer, issuer_hash.data()) != DOT2_OK) {
            cmh_del(cmh);
            return DOT2_E_FAIL;
        }
        rec.issuer_kind = DOT2_ISSUER_DIGEST;
        std::memcpy(rec.issuer_id, issuer_hash.data() + 24, 8);
        rec.signer_cmh = issuer;
    } else {
        rec.issuer_kind = DOT2_ISSUER_SELF;
        rec.signer_cmh = cmh;
    }
    rec.version = 3;
    rec.type = DOT2_CERT_EXPLICIT;
    rec.id_kind = DOT2_ID_NONE;
    rec.crl_series = kCrlSeries;
    // A certificate made before the time is known would have expired long ago if it started
    // then: it starts now once the system time is set.
    rec.validity_start = nav_sys_time_status_get() == MIB_navSysTimeStatus_set ? dot2_time32_now()
                                                                               : DOT2_DEFAULT_VALIDITY_START;
    // An issued certificate lies inside its issuer's validity: it starts no earlier, and when
    // its five years would end after the issuer (an issuer of five years itself), it runs with
    // the issuer, or its chain would never verify.
    if (rec.issuer_kind == DOT2_ISSUER_DIGEST) {
        dot2_cert_rec_t issuer_rec{};
        double issuer_end_us = 0;
        if (cmh_get_cert_ptr(rec.issuer_id, &issuer_rec) != DOT2_OK || get_expiry(&issuer_rec, &issuer_end_us) != DOT2_OK) {
            cmh_del(cmh);
            return DOT2_E_FAIL;
        }
        const double end_s = double(rec.validity_start) + double(kValidityYears) * DOT2_YEAR_SECONDS;
        if (rec.validity_start < issuer_rec.validity_start || end_s > issuer_end_us / 1e6)
            rec.validity_start = issuer_rec.validity_start;
    }
    rec.duration_kind = DOT2_DURATION_YEARS;
    rec.duration = kValidityYears;
    rec.region_kind = DOT2_REGION_NONE;
    rec.perm_count = 1;
    rec.perm_psid[0] = psid;
    rec.verify_key_alg = DOT2_ALG_ECDSA_NIST_P256;
    std::memcpy(rec.verify_key, key.data(), key.size());
    std::memset(cert, 0, *cert_len);
    uint32_t len = *cert_len;
    if (cert_encode(&rec, cert, &len) != DOT2_OK) {
        cmh_del(cmh);
        return DOT2_E_FAIL;
    }
    const dot2_rc_t rc = cmh_store_cert(cmh, len, cert, nullptr);
    if (rc != DOT2_OK) {
        cmh_del(cmh);
        return rc;
    }
    *cert_len = len;
    *cmh_out = cmh;
    return DOT2_OK;
}
