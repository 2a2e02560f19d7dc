/*
 * Maps each curve number to its sizes, name and domain parameters, and converts values between the
 * system's fixed-width records and the big integers of the math layer. An operation checks its
 * curve first, then reads the curve's numbers or converts its inputs; the point conversions are
 * built on the scalar ones. The parameter sets live in constant tables, so callers share the
 * returned pointers and free nothing. The module and func arguments serve only the log, so that a
 * message carries the name of the calling operation.
 */
#include "tarvel/crypto/crypto_wipe.h"
#include "tarvel/crypto/crypto_ecc_curves.h"

#include <array>
#include <cstring>

#include "tarvel/crypto/crypto_fmt.h"
#include "tarvel/crypto/crypto_init.h"
#include "tarvel/crypto/crypto_rng.h"
#include "tarvel/log/log.h"

namespace crypto_ecc {
namespace {

// Width of a whole scalar record, not of one curve; both scalar conversions size their buffers
// with it, so values of shorter curves carry leading zeros.
constexpr size_t SCALAR_BYTES = sizeof(ecc_scalar_t::value);

// RFC 5639 domain parameters; the twisted (t1) sets leave A absent (a = -3).
const ltc_ecc_set_type brainpool_sets[] = {
    {32, "brainpoolP256t1",
     "A9FB57DBA1EEA9BC3E660A909D838D726E3BF623D52620282013481D1F6E5377",
     nullptr,
     "662C61C430D84EA4FE66A7733D0B76B7BF93EBC4AF2F49256AE58101FEE92B04",
     "A9FB57DBA1EEA9BC3E660A909D838D718C397AA3B561A6F7901E0E82974856A7",
     "A3E8EB3CC1CFE7B7732213B23A656149AFA142C47AAFBC2B79A191562E1305F4",
     "2D996C823439C56D7F7B22E14644417E69BCB6DE39D027001DABE8F35B25C9BE"},
    {32, "brainpoolP256r1",
     "A9FB57DBA1EEA9BC3E660A909D838D726E3BF623D52620282013481D1F6E5377",
     "7D5A0975FC2C3057EEF67530417AFFE7FB8055C126DC5C6CE94A4B44F330B5D9",
     "26DC5C6CE94A4B44F330B5D9BBD77CBF958416295CF7E1CE6BCCDC18FF8C07B6",
     "A9FB57DBA1EEA9BC3E660A909D838D718C397AA3B561A6F7901E0E82974856A7",
     "8BD2AEB9CB7E57CB2C4B482FFC81B7AFB9DE27E1E3BD23C23A4453BD9ACE3262",
     "547EF835C3DAC4FD97F8461A14611DC9C27745132DED8E545C1D54C72F046997"},
    {48, "brainpoolP384t1",
     "8CB91E82A3386D280F5D6F7E50E641DF152F7109ED5456B412B1DA197FB71123ACD3A729901D1A71874700133107EC53",
     nullptr,
     "7F519EADA7BDA81BD826DBA647910F8C4B9346ED8CCDC64E4B1ABD11756DCE1D2074AA263B88805CED70355A33B471EE",
     "8CB91E82A3386D280F5D6F7E50E641DF152F7109ED5456B31F166E6CAC0425A7CF3AB6AF6B7FC3103B883202E9046565",
     "18DE98B02DB9A306F2AFCD7235F72A819B80AB12EBD653172476FECD462AABFFC4FF191B946A5F54D8D0AA2F418808CC",
     "25AB056962D30651A114AFD2755AD336747F93475B7A1FCA3B88F2B6A208CCFE469408584DC2B2912675BF5B9E582928"},
    {48, "brainpoolP384r1",
     "8CB91E82A3386D280F5D6F7E50E641DF152F7109ED5456B412B1DA197FB71123ACD3A729901D1A71874700133107EC53",
     "7BC382C63D8C150C3C72080ACE05AFA0C2BEA28E4FB22787139165EFBA91F90F8AA5814A503AD4EB04A8C7DD22CE2826",
     "4A8C7DD22CE28268B39B55416F0447C2FB77DE107DCD2A62E880EA53EEB62D57CB4390295DBC9943AB78696FA504C11",
     "8CB91E82A3386D280F5D6F7E50E641DF152F7109ED5456B31F166E6CAC0425A7CF3AB6AF6B7FC3103B883202E9046565",
     "1D1C64F068CF45FFA2A63A81B7C13F6B8847A3E77EF14FE3DB7FCAFE0CBD10E8E826E03436D646AAEF87B2E247D4AF1E",
     "8ABE1D7520F9C2A45CB1EB8E95CFD55262B70B29FEEC5864E19C054FF99129280E4646217791811142820341263C5315"},
};

// size counts bytes and words counts 32-bit units, so size must stay four times words: 28 bytes
// are 7 words, 48 bytes are 12.
struct curve_info {
    size_t size;
    size_t words;
    const char* name;
    const ltc_ecc_set_type* own_set;  // null: the layer's built-in set of this size
};

// Indexed directly by the curve number, so the rows must keep the order of ecc_curve_t. The
// own_set pointers pick entries of brainpool_sets by position, so moving an entry there means
// changing its index here.
const std::array<curve_info, ECC_CURVE_COUNT> curve_table = {{
    {28, 7, "NIST P-224", nullptr},
    {32, 8, "NIST P-256", nullptr},
    {32, 8, "Brainpool P-256t1", &brainpool_sets[0]},
    {32, 8, "Brainpool P-256r1", &brainpool_sets[1]},
    {48, 12, "NIST P-384", nullptr},
    {48, 12, "Brainpool P-384t1", &brainpool_sets[2]},
    {48, 12, "Brainpool P-384r1", &brainpool_sets[3]},
}};

// Scans the layer's table up to the entry of size 0 that ends it and returns the first set of the
// wanted size, or null if there is none. The result points into that table.
const ltc_ecc_set_type* builtin_set(size_t size) {
    for (int i = 0; vltr::ltc::ltc_ecc_sets[i].size; ++i)
        if (static_cast<size_t>(vltr::ltc::ltc_ecc_sets[i].size) == size) return &vltr::ltc::ltc_ecc_sets[i];
    return nullptr;
}

}  // namespace

// ECC_CURVE_COUNT itself is refused, because the last usable index of curve_table is one below it.
bool ecc_curve_valid(ecc_curve_t curve) { return curve < ECC_CURVE_COUNT; }
size_t ecc_curve_size(ecc_curve_t curve) { return ecc_curve_valid(curve) ? curve_table[curve].size : 0; }
size_t ecc_curve_words(ecc_curve_t curve) { return ecc_curve_valid(curve) ? curve_table[curve].words : 0; }
const char* ecc_curve_name(ecc_curve_t curve) { return ecc_curve_valid(curve) ? curve_table[curve].name : "N/A"; }

const ltc_ecc_set_type* ecc_curve_dp(ecc_curve_t curve) {
    if (!ecc_curve_valid(curve)) return nullptr;
    const curve_info& info = curve_table[curve];
    // Size alone cannot tell P-256 from the two Brainpool curves that also have 32 bytes, so a
    // curve's own set comes first and the search by size serves only rows without one.
    return info.own_set ? info.own_set : builtin_set(info.size);
}

bool ecc_curve_check(const char* module, const char* func, ecc_curve_t curve) {
    if (ecc_curve_valid(curve)) return true;
    VLTR_LOG_AT(LOG_ERR, module, func, "Invalid elliptic curve %d", static_cast<int>(curve));
    return false;
}

// The curve must already have passed ecc_curve_check, because its parameter set is used at once.
// Reading stops at the first number that fails, so after an error c may be partly filled and must
// not be used.
vltr_rc_t ecc_curve_read(const char* module, const char* func, ecc_curve_t curve, curve_numbers* c) {
    const ltc_ecc_set_type* dp = ecc_curve_dp(curve);
    struct param {
        const char* text;
        mp_int* out;
        const char* what;
    };
    const param params[] = {
        {dp->prime, c->p, "Failed to read 'p' domain parameter for curve"},
        {dp->A, c->a, "Failed to read 'a' coefficient domain parameter for curve"},
        {dp->B, c->b, "Failed to read 'b' coefficient domain parameter for curve"},
        {dp->order, c->n, "Failed to read 'n' domain parameter for curve"},
        {dp->Gx, c->gx, "Failed to read generator X coordinate"},
        {dp->Gy, c->gy, "Failed to read generator Y coordinate"},
    };
    for (const param& p : params) {
        // A set may leave out A; its null text is skipped here and the value is filled in after
        // the loop.
        if (!p.text) continue;
        const int err = mp_read_radix(p.out, p.text, 16);
        if (err != MP_OKAY) {
            VLTR_LOG_AT(LOG_ERR, module, func, "%s: %s", p.what, mp_error_to_string(static_cast<mp_err>(err)));
            return mp_error_to_rc(err);
        }
    }
    // An absent A means -3, which is stored as p - 3 to keep it a non-negative residue: with p =
    // 23 it would be 20. has_a records whether the set gave A itself.
    c->has_a = dp->A != nullptr;
    if (!c->has_a) {
        mp_set(c->a, 3);
        const int err = mp_sub(c->p, c->a, c->a);
        if (err != MP_OKAY) {
            VLTR_LOG_AT(LOG_ERR, module, func, "Failed to set 'a' coefficient domain parameter for curve: %s",
                          mp_error_to_string(static_cast<mp_err>(err)));
            return mp_error_to_rc(err);
        }
    }
    return VLTR_OK;
}

// Converts the full record whatever the curve, since leading zero bytes do not change the value.
vltr_rc_t ecc_scalar_to_mp_int(const char* module, const char* func, const ecc_scalar_t* scalar, mp_int* out) {
    std::array<uint8_t, SCALAR_BYTES> be;
    fmt_i2osp(scalar->value, be.data(), ECC_SCALAR_WORDS);
    const int err = mp_from_ubin(out, be.data(), be.size());
    // The scalar can be a private key, so the byte copy is wiped before the result is examined,
    // which covers the failure path too.
    crypto_wipe(be.data(), be.size());
    if (err != MP_OKAY) {
        VLTR_LOG_AT(LOG_ERR, module, func, "Failed to load multiple precision integer: %s",
                      mp_error_to_string(static_cast<mp_err>(err)));
        return mp_error_to_rc(err);
    }
    return VLTR_OK;
}

// Writes the number right-aligned into a zeroed buffer and then turns the bytes into words. The
// scalar is touched only once the number is known to fit.
vltr_rc_t mp_int_to_ecc_scalar(const char* module, const char* func, const mp_int* in, ecc_scalar_t* scalar) {
    std::array<uint8_t, SCALAR_BYTES> be{};
    const size_t size = mp_ubin_size(in);
    // The byte count ignores the sign, so a negative number needs its own test. A number wider
    // than the buffer must stop here, or the offset computed below would wrap around.
    int err = size > be.size() || mp_isneg(in) ? MP_VAL : MP_OKAY;
    size_t written = 0;
    // In a 48-byte buffer, a 28-byte number starts at offset 48 - 28 = 20, behind 20 zero bytes.
    if (err == MP_OKAY) err = mp_to_ubin(in, be.data() + be.size() - size, size, &written);
    if (err != MP_OKAY) {
        crypto_wipe(be.data(), be.size());
        VLTR_LOG_AT(LOG_ERR, module, func, "Failed to store multiple precision integer: %s",
                      mp_error_to_string(static_cast<mp_err>(err)));
        return mp_error_to_rc(err);
    }
    fmt_os2ip(be.data(), scalar->value, ECC_SCALAR_WORDS);
    crypto_wipe(be.data(), be.size());
    return VLTR_OK;
}

vltr_rc_t ecc_point_to_ltc(const char* module, const char* func, const ecc_point_t* point, ltc_point* out) {
    if (point->point_type != ECC_POINT_UNCOMPRESSED) {
        VLTR_LOG_AT(LOG_ERR, module, func, "Currently only uncompressed ECC points are supported");
        return VLTR_ERR_NOT_SUPPORTED;
    }
    vltr_rc_t rc = ecc_scalar_to_mp_int(module, func, &point->x_coordinate, &out->x);
    if (rc == VLTR_OK) rc = ecc_scalar_to_mp_int(module, func, &point->y_coordinate, &out->y);
    // With z = 1 the projective triple stands for the affine point (x, y) itself.
    if (rc == VLTR_OK) mp_set(&out->z, 1);
    return rc;
}

vltr_rc_t ltc_to_ecc_point(const char* module, const char* func, const ltc_point* in, ecc_point_t* point) {
    // With any other z, the stored x and y are not the affine coordinates, so a projective result
    // must be mapped to affine form before it is passed in.
    if (mp_cmp_d(&in->z, 1) != MP_EQ) {
        VLTR_LOG_AT(LOG_ERR, module, func, "ECC point must be in affine coordinates");
        return VLTR_ERR_INVALID_ARG;
    }
    // Collected in a local record so that a failure on y cannot leave the caller's point with only
    // a new x.
    ecc_point_t out{};
    out.point_type = ECC_POINT_UNCOMPRESSED;
    vltr_rc_t rc = mp_int_to_ecc_scalar(module, func, &in->x, &out.x_coordinate);
    if (rc == VLTR_OK) rc = mp_int_to_ecc_scalar(module, func, &in->y, &out.y_coordinate);
    if (rc == VLTR_OK) *point = out;
    return rc;
}

// crypto_init comes before the lookup because find_prng finds only generators that are already
// registered. A missing generator is caught by BUG_ON as a programming error, not reported through
// a return code.
int ecc_prng_index() {
    crypto_init();
    const int prng_index = find_prng(rng_name_get());
    BUG_ON(prng_index == -1);
    return prng_index;
}

}  // namespace crypto_ecc
