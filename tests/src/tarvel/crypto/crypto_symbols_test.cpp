// LibTomCrypt exports ECC and CCM functions under the names of the system's own: a binary that
// uses the crypto services must define them itself and import none of the library's.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "crypto_test_support.h"
#include "tarvel/crypto/crypto_aes.h"
#include "tarvel/crypto/crypto_ecc.h"
#include "tarvel/crypto/crypto_ecdsa.h"
#include "tarvel/crypto/crypto_ecies.h"

using namespace crypto_test;

namespace {

const char* const own_names[] = {
    "ccm_memory",      "ltc_ecc_mulmod",   "ltc_ecc_mul2add", "ltc_ecc_map",   "ltc_ecc_projective_add_point",
    "ltc_ecc_projective_dbl_point",        "ltc_ecc_new_point", "ltc_ecc_del_point", "ltc_ecc_is_valid_idx",
    "ecc_make_key_ex", "ecc_import_ex",    "ecc_sign_hash",   "ecc_verify_hash", "ecc_free",
    "ltc_ecc_sets",
};

// Symbol names (demangled, without parameter lists) that nm lists with one of the given types.
std::set<std::string> symbols(const std::string& nm_options) {
    const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
    std::istringstream in(run("nm -C " + nm_options + " " + exe));
    std::set<std::string> out;
    for (std::string line; std::getline(in, line);) {
        std::string name = line.size() > 19 ? line.substr(19) : line.substr(line.find_last_of(' ') + 1);
        if (const auto paren = name.find('('); paren != std::string::npos) name.resize(paren);
        if (const auto at = name.find('@'); at != std::string::npos) name.resize(at);
        out.insert(name);
    }
    return out;
}

}  // namespace

TEST(CryptoSymbols, NoEccOrCcmFunctionResolvesToTheLibrary) {
    // Use the services so that their code is linked into this binary.
    aes_key_t key{};
    aes_ccm_nonce_t nonce{};
    aes_ccm_authentication_tag_t tag;
    uint8_t data[16] = {}, out[16];
    size_t size = sizeof out;
    ASSERT_EQ(aes_ccm_encrypt(&key, &nonce, data, sizeof data, out, &size, &tag), 0u);
    ecc_scalar_t d;
    ecc_point_t Q;
    ASSERT_EQ(ecc_generate_key_pair(ECC_CURVE_BRAINPOOL_P256r1, &d, &Q), 0u);
    sha_digest_t digest{};
    digest.value_size = 32;
    ecc_fast_verification_signature_t fv;
    ASSERT_EQ(ecdsa_digest_sign(ECC_CURVE_BRAINPOOL_P256r1, &d, &digest, &fv), 0u);
    ecc_signature_t sig;
    ASSERT_EQ(ecdsa_signature_convert(ECC_CURVE_BRAINPOOL_P256r1, &fv, &sig), 0u);
    ecc_rc_t result;
    ASSERT_EQ(ecdsa_digest_verify(ECC_CURVE_BRAINPOOL_P256r1, &Q, &digest, &sig, &result), 0u);
    EXPECT_EQ(result, ECC_OK);

    const auto undefined = symbols("--undefined-only");
    const auto defined = symbols("--defined-only");
    ASSERT_FALSE(defined.empty());
    for (const char* name : own_names) {
        EXPECT_EQ(undefined.count(name), 0u) << name << " is taken from the library";
        EXPECT_EQ(defined.count(name), 0u) << name << " is defined outside the system's namespace";
        EXPECT_EQ(defined.count(std::string("vltr::ltc::") + name), 1u) << name << " is not the system's own";
    }
}
