// The software HSM through the dispatch functions, on the ECC service (cores' model and
// software curves), with the RAM and the file key stores; keys, signatures and derivations
// checked against openssl.
#include <gtest/gtest.h>
#include <openssl/cmac.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstring>
#include <string>
#include <vector>

#include "ecc_service_start.h"
#include "memory_scan.h"
#include "openssl_peer.h"
#include "signing_nonce.h"
#include "security/hsm/emulator/hsm_emulator.h"
#include "security/hsm/emulator/hsm_emulator_storage.h"
#include "sim/chip/crypto/crypto_models.h"
#include "tx_api.h"
#include "tests/src/tarvel/libc/mem_fs.h"

namespace {

using namespace openssl_peer;

// Size of one cell record, the unit of every file offset below. The fields touched in these tests
// end at byte 156: y starts at 108 and has twelve 4-byte words.
constexpr size_t kCell = sizeof(hsm_emulator_storage_cell_t);

// The values are filled in by position (curve, key type, algorithm), so the order of the struct's
// members matters here.
hsm_ecc_private_key_info_t info(ecc_curve_t c, hsm_private_key_type_t t, hsm_public_key_algorithm_t a) {
    return {c, t, a};
}

// Compares the whole struct, point type and unused high words included. On a 256-bit curve, words
// 8 to 11 of both coordinates must therefore agree as well, which holds when both sides keep them
// zero.
bool point_eq(const ecc_point_t& a, const ecc_point_t& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// openssl accepts a fast-verification signature of the digest under the key.
bool accepted(ecc_curve_t curve, const ecc_point_t& key, const sha_digest_t& digest,
              const ecc_fast_verification_signature_t& sig) {
    // The signature carries the point R instead of the usual scalar r. ECDSA defines r as the
    // x-coordinate of R modulo the group order, so it is reduced here before openssl sees it.
    return verify(curve, key, digest, x_mod_order(curve, sig.R_point), sig.s_scalar);
}

// Hashes with SHA-384 or SHA-256. The result starts zeroed, so with SHA-256 the bytes after the
// first 32 stay zero, and value_size tells how many count.
sha_digest_t sha(bool sha384, const std::vector<uint8_t>& data) {
    sha_digest_t d{};
    if (sha384) {
        SHA384(data.data(), data.size(), d.value);
        d.value_size = 48;
    } else {
        SHA256(data.data(), data.size(), d.value);
        d.value_size = 32;
    }
    return d;
}

// Shared set-up for the emulator tests. Result codes are compared as plain numbers: 0 is success,
// 1 the timed-out signature, 2 a refused argument or key use, 3 a size or count over its limit, 4
// a file store with no file open, 5 an empty cell, 17 a cell index out of range and 20 stored data
// that cannot be used.
class HsmEmulator : public ::testing::Test {
protected:
    // googletest calls this once per test suite, and the parameterised suite derived from this
    // class inherits it, so it can run more than once in a process. The static flag keeps the file
    // system registration to a single run, while the ECC service start is called each time.
    static void SetUpTestSuite() {
        ecc_test::ecc_service_start();
        static bool fs_registered = false;
        if (fs_registered) return;
        fs_registered = true;
        posix_file_system_init();
        fs_control_init();
        posix_fs_register(&memfs::kOps);
    }

    // Builds an emulator on the default ECC service; a null path means no key file. The checks are
    // EXPECT because ASSERT cannot be used in a function that returns a value, so after a failure
    // the result may be null. The caller ends the service with hsm_service_delete.
    hsm_service_t* create(const char* path) {
        hsm_emulator_config_t config{};
        EXPECT_EQ(ecc_default_service_get(&config.ecc_service_ptr), 0u);
        config.nvm_file_path = path;
        config.host_nvm_authentication_key = hsm_emulator_host_nvm_authentication_key_default;
        config.host_nvm_encryption_key = hsm_emulator_host_nvm_encryption_key_default;
        hsm_service_t* service = nullptr;
        EXPECT_EQ(hsm_emulator_create(&config, &service), 0u);
        return service;
    }

    // Asks the service itself for its cell count, so a test sees what the store reported and not
    // what it asked for.
    uint32_t cells(hsm_service_t* s) {
        hsm_capability_info_t cap{};
        EXPECT_EQ(hsm_capability_info_get(s, &cap), 0u);
        return cap.current_num_of_cells;
    }
};

TEST_F(HsmEmulator, CreationCapabilitiesAndCellCount) {
    hsm_service_t* s = create(nullptr);
    ASSERT_NE(s, nullptr);
    hsm_capability_info_t cap{};
    ASSERT_EQ(hsm_capability_info_get(s, &cap), 0u);
    EXPECT_EQ(cap.max_num_of_cells, 10436u);
    EXPECT_EQ(cap.current_num_of_cells, 0u);
    EXPECT_EQ(cap.max_num_of_cell_ranges_for_csr, 16u);
    EXPECT_EQ(cap.max_ecies_key_size, 256u);
    EXPECT_EQ(cap.max_ecies_kdf_param_size, 64u);
    EXPECT_EQ(hsm_capability_info_get(s, nullptr), 2u);

    const auto key = info(ECC_CURVE_NIST_P256, HSM_PRIVATE_KEY_TYPE_ISOLATED, HSM_PUBLIC_KEY_ALGORITHM_ECDSA);
    EXPECT_EQ(hsm_ecc_private_key_create(s, 0, &key), 17u);   // no cells before nvm_init
    // One cell above the reported maximum of 10436: refused, while the maximum itself is accepted
    // just below.
    hsm_nvm_config_t nvm{10437};
    EXPECT_EQ(hsm_nvm_init(s, &nvm), 2u);
    nvm.num_of_cells = 10436;
    EXPECT_EQ(hsm_nvm_init(s, &nvm), 0u);
    EXPECT_EQ(cells(s), 10436u);
    // A second init may also shrink the store. With 4 cells the valid indexes are 0 to 3, so
    // creation works in cell 3 and gives 17 in cell 4.
    nvm.num_of_cells = 4;
    EXPECT_EQ(hsm_nvm_init(s, &nvm), 0u);
    EXPECT_EQ(hsm_ecc_private_key_create(s, 3, &key), 0u);
    EXPECT_EQ(hsm_ecc_private_key_create(s, 4, &key), 17u);
    ecc_point_t pub{};
    EXPECT_EQ(hsm_ecc_public_key_get(s, 2, &pub), 5u);   // empty cell
    // nvm_init is a full erase.
    EXPECT_EQ(hsm_nvm_init(s, &nvm), 0u);
    // Cell 3 held a key before the second init with the same count. Code 5 instead of 17 shows
    // that the cell still exists but is empty.
    EXPECT_EQ(hsm_ecc_public_key_get(s, 3, &pub), 5u);
    EXPECT_EQ(hsm_service_delete(s), 0u);

    hsm_emulator_config_t config{};
    hsm_service_t* out = nullptr;
    EXPECT_EQ(hsm_emulator_create(nullptr, &out), 2u);
    EXPECT_EQ(hsm_emulator_create(&config, nullptr), 2u);
    EXPECT_EQ(hsm_emulator_create(&config, &out), 2u);   // no ECC service
}

class HsmEmulatorCurves : public HsmEmulator, public ::testing::WithParamInterface<ecc_curve_t> {};

// Runs one curve through each way a key gets into a cell (create, import, multiply-add) and then
// through signing and key derivation. Cells 1 to 5 are filled in turn and keep their keys, because
// later steps reuse earlier ones, such as the ECDSA key in cell 1 for the ECIES refusal.
TEST_P(HsmEmulatorCurves, CreatedAndImportedKeysSignForOpenssl) {
    const ecc_curve_t curve = GetParam();
    hsm_service_t* s = create(nullptr);
    hsm_nvm_config_t nvm{8};
    ASSERT_EQ(hsm_nvm_init(s, &nvm), 0u);
    const sha_digest_t digest = digest_for(curve, "hsm " + std::to_string(curve));

    const auto ecdsa = info(curve, HSM_PRIVATE_KEY_TYPE_ISOLATED, HSM_PUBLIC_KEY_ALGORITHM_ECDSA);
    ASSERT_EQ(hsm_ecc_private_key_create(s, 1, &ecdsa), 0u);
    ecc_point_t pub{};
    ASSERT_EQ(hsm_ecc_public_key_get(s, 1, &pub), 0u);
    EXPECT_EQ(pub.point_type, ECC_POINT_UNCOMPRESSED);
    ecc_fast_verification_signature_t sig{};
    ASSERT_EQ(hsm_ecdsa_sign(s, 1, &digest, &sig), 0u);
    // The private key never leaves the emulator, so the check rests on the public key read back
    // from the cell: openssl accepts the signature only if both belong together.
    EXPECT_TRUE(accepted(curve, pub, digest, sig));
    hsm_ecc_private_key_info_t got{};
    ASSERT_EQ(hsm_ecc_private_key_info_get(s, 1, &got), 0u);
    // The stored attributes must come back exactly as given at creation.
    EXPECT_EQ(std::memcmp(&got, &ecdsa, sizeof got), 0);

    // An openssl key imported: the derived public key is openssl's.
    const key_pair kp = generate(curve);
    ASSERT_EQ(hsm_ecc_private_key_import(s, 2, &ecdsa, &kp.private_key), 0u);
    ASSERT_EQ(hsm_ecc_public_key_get(s, 2, &pub), 0u);
    EXPECT_TRUE(point_eq(pub, kp.public_key));
    ASSERT_EQ(hsm_ecdsa_sign(s, 2, &digest, &sig), 0u);
    EXPECT_TRUE(accepted(curve, kp.public_key, digest, sig));

    // Multiply-add: (k·m + a)·G = m·Q + a·G, an MA_OUTPUT key that signs.
    const auto ma_in = info(curve, HSM_PRIVATE_KEY_TYPE_MA_INPUT, HSM_PUBLIC_KEY_ALGORITHM_ECDSA);
    ASSERT_EQ(hsm_ecc_private_key_create(s, 3, &ma_in), 0u);
    ecc_point_t q_in{};
    ASSERT_EQ(hsm_ecc_public_key_get(s, 3, &q_in), 0u);
    const ecc_scalar_t m = random_scalar(curve), a = random_scalar(curve);
    // The arguments are input cell, output cell, addend, then multiplier. With k = 3, m = 5 and a
    // = 2 the new key is 3·5 + 2 = 17, and the public side gives 5·(3·G) + 2·G = 17·G, which is
    // what openssl computes below from the input's public key alone.
    ASSERT_EQ(hsm_ecc_private_key_multiply_add(s, 3, 4, &a, &m), 0u);
    ecc_point_t q_out{};
    ASSERT_EQ(hsm_ecc_public_key_get(s, 4, &q_out), 0u);
    EXPECT_TRUE(point_eq(q_out, multiply_add(curve, q_in, m, multiply_base(curve, a))));
    ASSERT_EQ(hsm_ecc_private_key_info_get(s, 4, &got), 0u);
    // The caller never passes a type for cell 4; the operation itself marks its result as
    // MA_OUTPUT.
    EXPECT_EQ(got.key_type, HSM_PRIVATE_KEY_TYPE_MA_OUTPUT);
    ASSERT_EQ(hsm_ecdsa_sign(s, 4, &digest, &sig), 0u);
    EXPECT_TRUE(accepted(curve, q_out, digest, sig));
    EXPECT_EQ(hsm_ecdsa_sign(s, 3, &digest, &sig), 2u);   // an MA_INPUT key does not sign

    // ECIES: KDF2 over the ECDH x-coordinate, as openssl computes it; P-224 is refused.
    const auto ecies = info(curve, HSM_PRIVATE_KEY_TYPE_ISOLATED, HSM_PUBLIC_KEY_ALGORITHM_ECIES);
    // The same private key as in cell 2, now marked for ECIES. It comes from openssl, so the test
    // knows it and can compute the shared secret on its own.
    ASSERT_EQ(hsm_ecc_private_key_import(s, 5, &ecies, &kp.private_key), 0u);
    const key_pair peer = generate(curve);
    uint8_t kdf_param[] = {1, 2, 3, 4, 5, 6, 7, 8};
    // 48 bytes are one whole SHA-384 block but one and a half SHA-256 blocks, so the 256-bit
    // curves also exercise the second counter value and the cut at the end.
    std::vector<uint8_t> key(48);
    const vltr_rc_t rc = hsm_ecies_key_derive(s, 5, &peer.public_key, key.data(), key.size(), kdf_param, sizeof kdf_param);
    if (curve == ECC_CURVE_NIST_P224) {
        EXPECT_EQ(rc, 2u);
    } else {
        ASSERT_EQ(rc, 0u);
        // The hash follows the curve size: SHA-384 for 48-byte coordinates, otherwise SHA-256.
        const bool big = curve_bytes(curve) == 48;
        std::vector<uint8_t> expected;
        // Each block hashes x ‖ counter ‖ parameter, with the counter as four big-endian bytes
        // starting at 1. For a 256-bit curve, counters 1 and 2 give 64 bytes, and the resize below
        // cuts them to 48.
        for (uint8_t counter = 1; expected.size() < key.size(); ++counter) {
            std::vector<uint8_t> block = ecdh_x(curve, kp.private_key, peer.public_key);
            block.insert(block.end(), {0, 0, 0, counter});
            block.insert(block.end(), kdf_param, kdf_param + sizeof kdf_param);
            const sha_digest_t h = sha(big, block);
            expected.insert(expected.end(), h.value, h.value + h.value_size);
        }
        expected.resize(key.size());
        EXPECT_EQ(key, expected);
    }
    EXPECT_EQ(hsm_ecies_key_derive(s, 1, &peer.public_key, key.data(), 16, nullptr, 0), 2u);   // an ECDSA key
    EXPECT_EQ(hsm_ecdsa_sign(s, 5, &digest, &sig), 2u);                                    // an ECIES key
    EXPECT_EQ(hsm_service_delete(s), 0u);
}

// Each curve becomes a test of its own. The list covers 224, 256 and 384 bits, so both hash
// choices and the P-224 refusal are reached.
INSTANTIATE_TEST_SUITE_P(AllCurves, HsmEmulatorCurves,
                         ::testing::Values(ECC_CURVE_NIST_P224, ECC_CURVE_NIST_P256, ECC_CURVE_BRAINPOOL_P256t1,
                                           ECC_CURVE_BRAINPOOL_P256r1, ECC_CURVE_NIST_P384,
                                           ECC_CURVE_BRAINPOOL_P384t1, ECC_CURVE_BRAINPOOL_P384r1));

// Goes through calls that must fail and checks that the cells they aimed at stay empty. The
// refused creations and imports all target cell 0, so a single read after them proves that none of
// them stored anything.
TEST_F(HsmEmulator, RefusalsLeaveTheStoreUnchanged) {
    hsm_service_t* s = create(nullptr);
    hsm_nvm_config_t nvm{4};
    ASSERT_EQ(hsm_nvm_init(s, &nvm), 0u);
    const key_pair kp = generate(ECC_CURVE_NIST_P256);
    auto i = info(ECC_CURVE_NIST_P256, HSM_PRIVATE_KEY_TYPE_MA_INPUT, HSM_PUBLIC_KEY_ALGORITHM_ECDSA);
    // An MA_INPUT key can be created inside the HSM but not imported.
    EXPECT_EQ(hsm_ecc_private_key_import(s, 0, &i, &kp.private_key), 2u);
    i.key_type = HSM_PRIVATE_KEY_TYPE_MA_OUTPUT;
    // An MA_OUTPUT key cannot be created directly; it comes only out of multiply-add.
    EXPECT_EQ(hsm_ecc_private_key_create(s, 0, &i), 2u);
    i = info(static_cast<ecc_curve_t>(7), HSM_PRIVATE_KEY_TYPE_ISOLATED, HSM_PUBLIC_KEY_ALGORITHM_ECDSA);
    EXPECT_EQ(hsm_ecc_private_key_create(s, 0, &i), 2u);
    i = info(ECC_CURVE_NIST_P256, HSM_PRIVATE_KEY_TYPE_ISOLATED, static_cast<hsm_public_key_algorithm_t>(2));
    EXPECT_EQ(hsm_ecc_private_key_create(s, 0, &i), 2u);
    i = info(ECC_CURVE_NIST_P224, HSM_PRIVATE_KEY_TYPE_CSR_SIGNER, HSM_PUBLIC_KEY_ALGORITHM_ECDSA);
    // P-224 is refused for a CSR signer, and so is the ECIES algorithm on an accepted curve in the
    // next case.
    EXPECT_EQ(hsm_ecc_private_key_create(s, 0, &i), 2u);
    i = info(ECC_CURVE_NIST_P256, HSM_PRIVATE_KEY_TYPE_CSR_SIGNER, HSM_PUBLIC_KEY_ALGORITHM_ECIES);
    EXPECT_EQ(hsm_ecc_private_key_create(s, 0, &i), 2u);
    // An invalid private key (zero) is refused by the public-key derivation.
    i = info(ECC_CURVE_NIST_P256, HSM_PRIVATE_KEY_TYPE_ISOLATED, HSM_PUBLIC_KEY_ALGORITHM_ECDSA);
    const ecc_scalar_t zero{};
    // Only failure is required here, not a certain code, because the error comes from the key
    // derivation.
    EXPECT_NE(hsm_ecc_private_key_import(s, 0, &i, &zero), 0u);
    ecc_point_t pub{};
    EXPECT_EQ(hsm_ecc_public_key_get(s, 0, &pub), 5u);

    // Cell 0 now gets a valid ISOLATED key, so the refusals that follow are due to the arguments
    // or the key type and not to an empty cell.
    ASSERT_EQ(hsm_ecc_private_key_create(s, 0, &i), 0u);
    sha_digest_t long_digest{};
    // One byte more than the 48 of a SHA-384 digest.
    long_digest.value_size = 49;
    ecc_fast_verification_signature_t sig{};
    EXPECT_EQ(hsm_ecdsa_sign(s, 0, &long_digest, &sig), 2u);
    EXPECT_EQ(hsm_ecdsa_sign(s, 0, nullptr, &sig), 2u);
    const ecc_scalar_t one = random_scalar(ECC_CURVE_NIST_P256);
    // Cell 1 is empty, yet the answer is 2 and not 5: equal cells are refused before the input
    // cell's content counts. The same goes for the output index 9 below, which gives 17 although
    // the input cell is empty.
    EXPECT_EQ(hsm_ecc_private_key_multiply_add(s, 1, 1, &one, &one), 2u);   // same cell
    EXPECT_EQ(hsm_ecc_private_key_multiply_add(s, 9, 1, &one, &one), 17u);
    EXPECT_EQ(hsm_ecc_private_key_multiply_add(s, 1, 9, &one, &one), 17u);
    EXPECT_EQ(hsm_ecc_private_key_multiply_add(s, 1, 2, &one, &one), 5u);    // empty input
    EXPECT_EQ(hsm_ecc_private_key_multiply_add(s, 0, 2, &one, &one), 2u);    // not MA_INPUT
    // The output cell of the two failed calls is still empty.
    EXPECT_EQ(hsm_ecc_public_key_get(s, 2, &pub), 5u);
    std::vector<uint8_t> key(300);
    // 257 is one above the reported maximum key size of 256. Cell 0 holds an ECDSA key, which
    // alone would give 2, so code 3 shows that the length is checked first. The buffer has 300
    // bytes, enough for the requested length.
    EXPECT_EQ(hsm_ecies_key_derive(s, 0, &pub, key.data(), 257, nullptr, 0), 3u);
    EXPECT_EQ(hsm_ecies_key_derive(s, 0, &pub, key.data(), 0, nullptr, 0), 2u);
    EXPECT_EQ(hsm_service_delete(s), 0u);
}

// Rebuilds the signed message of both request kinds outside the emulator and lets openssl check
// the signature. Cell 0 holds the signer, cells 2, 3 and 5 the listed keys, and cell 4 stays empty
// for a refusal further down.
TEST_F(HsmEmulator, CertificateRequestSignatures) {
    hsm_service_t* s = create(nullptr);
    hsm_nvm_config_t nvm{8};
    ASSERT_EQ(hsm_nvm_init(s, &nvm), 0u);
    const auto signer = info(ECC_CURVE_NIST_P384, HSM_PRIVATE_KEY_TYPE_CSR_SIGNER, HSM_PUBLIC_KEY_ALGORITHM_ECDSA);
    ASSERT_EQ(hsm_ecc_private_key_create(s, 0, &signer), 0u);
    ecc_point_t signer_pub{};
    ASSERT_EQ(hsm_ecc_public_key_get(s, 0, &signer_pub), 0u);

    // External digest: e = SHA-384(external prefix ‖ random prefix ‖ digest), fresh each time.
    const sha_digest_t digest = digest_for(ECC_CURVE_NIST_P256, "certificate request");
    hsm_csr_random_prefix_t prefix[2]{};
    ecc_fast_verification_signature_t sig[2]{};
    // The same digest is signed twice, so any difference between the two results comes from fresh
    // randomness. Each round rebuilds the message with the prefix that its own call returned.
    for (int n = 0; n < 2; ++n) {
        ASSERT_EQ(hsm_csr_ecdsa_external_sign(s, 0, &digest, &prefix[n], &sig[n]), 0u);
        std::vector<uint8_t> m(HSM_EMULATOR_CSR_EXTERNAL_PREFIX, HSM_EMULATOR_CSR_EXTERNAL_PREFIX + 16);
        m.insert(m.end(), prefix[n].value, prefix[n].value + 16);
        m.insert(m.end(), digest.value, digest.value + digest.value_size);
        EXPECT_TRUE(accepted(ECC_CURVE_NIST_P384, signer_pub, sha(true, m), sig[n]));
    }
    EXPECT_NE(std::memcmp(prefix[0].value, prefix[1].value, 16), 0);
    EXPECT_NE(std::memcmp(&sig[0], &sig[1], sizeof sig[0]), 0);

    // Listed keys: P-256 members in cells 2..3 and 5.
    const auto member = info(ECC_CURVE_NIST_P256, HSM_PRIVATE_KEY_TYPE_CSR_MEMBER, HSM_PUBLIC_KEY_ALGORITHM_ECDSA);
    // Collects the public keys in the order in which the ranges name their cells. The order is
    // part of the hash, so cells 2, 3 and 5 must be appended in this sequence: 64 bytes each, 192
    // in all.
    std::vector<uint8_t> listed;
    for (hsm_cell_index_t c : {2u, 3u, 5u}) {
        ASSERT_EQ(hsm_ecc_private_key_create(s, c, &member), 0u);
        ecc_point_t q{};
        ASSERT_EQ(hsm_ecc_public_key_get(s, c, &q), 0u);
        // Words are stored least significant first, while the hash takes big-endian numbers. So
        // word 7 goes first, and each word is written from its top byte down: 0x01020304 becomes
        // 01 02 03 04.
        for (const ecc_scalar_t* v : {&q.x_coordinate, &q.y_coordinate})
            for (int w = 7; w >= 0; --w)
                for (int b = 3; b >= 0; --b) listed.push_back(uint8_t(v->value[w] >> (8 * b)));
    }
    // Each range is a first cell and a count: {2, 2} covers cells 2 and 3, {5, 1} covers cell 5.
    const hsm_cell_range_t ranges[] = {{2, 2}, {5, 1}};
    ecc_fast_verification_signature_t s2{};
    hsm_csr_random_prefix_t p2{};
    ASSERT_EQ(hsm_csr_ecdsa_public_keys_sign(s, 0, ranges, 2, &p2, &s2), 0u);
    // Hashed in two steps: first the listed keys to 48 bytes, then fixed prefix ‖ random prefix ‖
    // that hash, 16 + 16 + 48 = 80 bytes. This request kind uses its own fixed prefix constant.
    const sha_digest_t h1 = sha(true, listed);
    std::vector<uint8_t> m(HSM_EMULATOR_CSR_INTERNAL_PREFIX, HSM_EMULATOR_CSR_INTERNAL_PREFIX + 16);
    m.insert(m.end(), p2.value, p2.value + 16);
    m.insert(m.end(), h1.value, h1.value + h1.value_size);
    EXPECT_TRUE(accepted(ECC_CURVE_NIST_P384, signer_pub, sha(true, m), s2));

    // One range more than the reported limit of 16. Every range names the filled cell 2, so the
    // count is the only thing left to refuse.
    std::vector<hsm_cell_range_t> seventeen(17, {2, 1});
    EXPECT_EQ(hsm_csr_ecdsa_public_keys_sign(s, 0, seventeen.data(), 17, &p2, &s2), 3u);
    const hsm_cell_range_t to_empty[] = {{2, 3}};   // cell 4 is empty
    EXPECT_EQ(hsm_csr_ecdsa_public_keys_sign(s, 0, to_empty, 1, &p2, &s2), 5u);
    // The signer's own cell is not a CSR member, so it cannot be listed.
    const hsm_cell_range_t signer_listed[] = {{0, 1}};
    EXPECT_EQ(hsm_csr_ecdsa_public_keys_sign(s, 0, signer_listed, 1, &p2, &s2), 2u);
    EXPECT_EQ(hsm_csr_ecdsa_external_sign(s, 2, &digest, &p2, &s2), 2u);   // not the CSR signer
    EXPECT_EQ(hsm_service_delete(s), 0u);
}

TEST_F(HsmEmulator, HostStorageAesWithTheConfiguredKeys) {
    hsm_service_t* s = create(nullptr);
    uint8_t plain[32], cipher[32], back[32];
    // Gives 0, 7, 14 up to 217: no two bytes are equal, so a swapped or repeated byte would show.
    // The 32 bytes are two whole AES blocks and need no padding.
    for (int i = 0; i < 32; ++i) plain[i] = uint8_t(i * 7);
    aes_cbc_iv_t iv{};
    size_t cipher_size = sizeof cipher, back_size = sizeof back;
    // The IV is read back after the call, so both decryptions below start from the value that the
    // encryption left there.
    ASSERT_EQ(hsm_host_nvm_aes_cbc_encrypt(s, plain, 32, &iv, cipher, &cipher_size), 0u);
    // The refused call gets the same output buffer, and the decryptions below still use it, so a
    // refusal must leave the ciphertext as it was.
    EXPECT_EQ(hsm_host_nvm_aes_cbc_encrypt(s, plain, 32, nullptr, cipher, &cipher_size), 2u);
    // openssl decrypts it with the zero default key.
    const aes_key_t& key = hsm_emulator_host_nvm_encryption_key_default;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0, m = 0;
    EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key.value, iv.value);
    // The data carries no padding. With padding left on, openssl would read the last plaintext
    // bytes as padding and the final step would fail.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    // openssl may write up to one block more than its input in an update, hence 32 + 16 bytes.
    uint8_t out[48];
    EVP_DecryptUpdate(ctx, out, &n, cipher, 32);
    EVP_DecryptFinal_ex(ctx, out + n, &m);
    EVP_CIPHER_CTX_free(ctx);
    ASSERT_EQ(n + m, 32);
    EXPECT_EQ(std::memcmp(out, plain, 32), 0);
    ASSERT_EQ(hsm_host_nvm_aes_cbc_decrypt(s, &iv, cipher, 32, back, &back_size), 0u);
    EXPECT_EQ(std::memcmp(back, plain, 32), 0);

    aes_cmac_tag_t tag{};
    ASSERT_EQ(hsm_host_nvm_aes_cmac_compute(s, plain, 32, &tag), 0u);
    uint8_t expected[16];
    size_t len = 0;
    CMAC_CTX* cmac = CMAC_CTX_new();
    // openssl's CMAC takes the CBC form of the cipher. The tag is made with the authentication key
    // of the configuration, not with the encryption key.
    CMAC_Init(cmac, hsm_emulator_host_nvm_authentication_key_default.value, 16, EVP_aes_128_cbc(), nullptr);
    CMAC_Update(cmac, plain, 32);
    CMAC_Final(cmac, expected, &len);
    CMAC_CTX_free(cmac);
    EXPECT_EQ(std::memcmp(tag.value, expected, 16), 0);
    EXPECT_EQ(hsm_service_delete(s), 0u);
}

// The key file: the file back end alone, then an emulator whose keys outlive it.
TEST_F(HsmEmulator, KeyFilePersistsCells) {
    // The memory file system is one object shared by the tests, so it is emptied first; files of
    // an earlier test would otherwise be found here.
    memfs::Fs& fs = memfs::Fs::get();
    fs.reset();
    const hsm_emulator_storage_vtable_t* file = nullptr;
    ASSERT_EQ(hsm_emulator_storage_file_vtable_get(&file), 0u);
    // The count works in both directions. A nonzero value makes init write a new file with that
    // many empty cells; zero makes it open what is there and return the number of cells found.
    uint32_t count = 3;
    ASSERT_EQ(file->init("B:/cells.bin", &count), 0u);
    const std::string& bytes = fs.files["B:/cells.bin"];
    ASSERT_EQ(bytes.size(), 3 * kCell);
    // An empty cell is all zeros except byte 56, the point type of its public key, which is 4 for
    // an uncompressed point.
    for (size_t i = 0; i < bytes.size(); ++i) EXPECT_EQ(uint8_t(bytes[i]), i % kCell == 56 ? 4 : 0) << i;
    hsm_emulator_storage_cell_t cell{};
    EXPECT_EQ(file->cell_read(3, &cell), 17u);
    count = 0;
    ASSERT_EQ(file->init("B:/cells.bin", &count), 0u);
    EXPECT_EQ(count, 3u);
    // Not a whole number of cells: three records of 156 bytes make 468, and two bytes are left
    // over.
    fs.files["B:/odd.bin"] = std::string(470, '\0');
    count = 0;
    EXPECT_EQ(file->init("B:/odd.bin", &count), 20u);
    // The failed init also leaves the earlier file closed, so a read reaches no cells at all.
    EXPECT_EQ(file->cell_read(0, &cell), 4u);   // no file open
    count = 0;
    // A missing file is no error when opened with zero; it counts as a store with no cells.
    EXPECT_EQ(file->init("B:/missing.bin", &count), 0u);
    EXPECT_EQ(count, 0u);

    // Keys written through an emulator come back in a fresh one over the same file.
    hsm_service_t* s = create("B:/keys.bin");
    EXPECT_EQ(cells(s), 0u);
    hsm_nvm_config_t nvm{8};
    ASSERT_EQ(hsm_nvm_init(s, &nvm), 0u);
    EXPECT_EQ(fs.files["B:/keys.bin"].size(), 8 * kCell);
    const auto key = info(ECC_CURVE_BRAINPOOL_P256t1, HSM_PRIVATE_KEY_TYPE_ISOLATED, HSM_PUBLIC_KEY_ALGORITHM_ECDSA);
    ASSERT_EQ(hsm_ecc_private_key_create(s, 5, &key), 0u);
    ecc_point_t pub{};
    ASSERT_EQ(hsm_ecc_public_key_get(s, 5, &pub), 0u);
    // The record of cell 5 starts at five times the cell size. The raw bytes are checked because
    // files already written depend on this layout.
    const std::string record = fs.files["B:/keys.bin"].substr(5 * kCell, kCell);
    EXPECT_EQ(uint8_t(record[0]), 1);                         // used
    EXPECT_EQ(uint8_t(record[4]), ECC_CURVE_BRAINPOOL_P256t1);
    EXPECT_EQ(uint8_t(record[56]), 4);
    // 48 bytes cover all twelve words of x, including the four that a 256-bit curve leaves zero.
    EXPECT_EQ(std::memcmp(record.data() + 60, &pub.x_coordinate, 48), 0);
    EXPECT_EQ(hsm_service_delete(s), 0u);

    s = create("B:/keys.bin");
    // No init was called on this second emulator, so the 8 cells can only come from the size of
    // the file.
    EXPECT_EQ(cells(s), 8u);
    ecc_point_t again{};
    ASSERT_EQ(hsm_ecc_public_key_get(s, 5, &again), 0u);
    EXPECT_TRUE(point_eq(again, pub));
    const sha_digest_t digest = digest_for(ECC_CURVE_BRAINPOOL_P256t1, "after reset");
    ecc_fast_verification_signature_t sig{};
    // Reading the public key shows only half of the record; signing shows that the private key
    // came back too.
    ASSERT_EQ(hsm_ecdsa_sign(s, 5, &digest, &sig), 0u);
    EXPECT_TRUE(accepted(ECC_CURVE_BRAINPOOL_P256t1, pub, digest, sig));
    EXPECT_EQ(hsm_service_delete(s), 0u);

    // A key file that cannot be used: creation reports it.
    fs.files["B:/bad.bin"] = std::string(157, '\0');
    hsm_emulator_config_t config{};
    // The ECC service has to be set here, because creation without one already ends with 2 and the
    // key file's code 20 would not be seen.
    ecc_default_service_get(&config.ecc_service_ptr);
    config.nvm_file_path = "B:/bad.bin";
    hsm_service_t* out = nullptr;
    EXPECT_EQ(hsm_emulator_create(&config, &out), 20u);
}

// A damaged key file: every field of a cell is checked before use, so a bad cell is refused with
// 20 by each operation that reaches it, and the other cells go on serving.
TEST_F(HsmEmulator, CorruptedKeyCellsAreRefused) {
    memfs::Fs& fs = memfs::Fs::get();
    fs.reset();
    hsm_service_t* s = create("B:/keys.bin");
    hsm_nvm_config_t nvm{3};
    ASSERT_EQ(hsm_nvm_init(s, &nvm), 0u);
    const auto signer = info(ECC_CURVE_NIST_P256, HSM_PRIVATE_KEY_TYPE_CSR_SIGNER, HSM_PUBLIC_KEY_ALGORITHM_ECDSA);
    const auto member = info(ECC_CURVE_NIST_P256, HSM_PRIVATE_KEY_TYPE_CSR_MEMBER, HSM_PUBLIC_KEY_ALGORITHM_ECDSA);
    ASSERT_EQ(hsm_ecc_private_key_create(s, 0, &signer), 0u);
    ASSERT_EQ(hsm_ecc_private_key_create(s, 1, &member), 0u);
    ASSERT_EQ(hsm_ecc_private_key_create(s, 2, &member), 0u);
    ASSERT_EQ(hsm_service_delete(s), 0u);
    // Taken after the service is deleted. Every round starts from this copy, so only one byte is
    // wrong at a time.
    const std::string good = fs.files["B:/keys.bin"];

    struct Damage {
        size_t offset;   // in cell 1
        uint8_t value;
    };
    // Offsets count from the start of the cell: private key at 8, point type at 56, x at 60, y at
    // 108, each number twelve 4-byte words with the lowest first. So 8 + 4·11 = 52 is the top
    // private key word, 60 + 4·8 = 92 the first x word that P-256 does not use, and 108 + 4·11 + 3
    // = 155 the last byte of y.
    const Damage damages[] = {
        {4, 7}, {4, 200},   // curve
        {5, 9},             // key type
        {6, 5},             // algorithm
        {56, 2},            // public key's point type
        {8 + 4 * 11, 1},    // private key word beyond P-256's eight
        {60 + 4 * 8, 1},    // x word beyond P-256's eight
        {108 + 4 * 11 + 3, 0x80},   // y word beyond P-256's eight
    };
    const sha_digest_t digest = digest_for(ECC_CURVE_NIST_P256, "damaged");
    for (const auto& d : damages) {
        std::string bytes = good;
        bytes[kCell + d.offset] = static_cast<char>(d.value);
        fs.files["B:/keys.bin"] = bytes;
        s = create("B:/keys.bin");
        // Opening still succeeds with all three cells: the damage is found when a cell is used,
        // not at creation.
        ASSERT_EQ(cells(s), 3u);
        ecc_point_t pub{};
        hsm_ecc_private_key_info_t got{};
        ecc_fast_verification_signature_t sig{};
        hsm_csr_random_prefix_t prefix{};
        // Covers cells 1 and 2. A single damaged member must fail the whole request, although the
        // signer and the other member are sound.
        const hsm_cell_range_t listed[] = {{1, 2}};
        EXPECT_EQ(hsm_ecc_public_key_get(s, 1, &pub), 20u) << d.offset;
        EXPECT_EQ(hsm_ecc_private_key_info_get(s, 1, &got), 20u) << d.offset;
        EXPECT_EQ(hsm_ecdsa_sign(s, 1, &digest, &sig), 20u) << d.offset;
        EXPECT_EQ(hsm_csr_ecdsa_public_keys_sign(s, 0, listed, 1, &prefix, &sig), 20u) << d.offset;
        const ecc_scalar_t one{{1}};
        // Cell 1 holds a CSR member, which would give 2 as the wrong type for multiply-add. Code
        // 20 shows that the cell's fields are checked before its type is judged. Output cell 2
        // must keep its key, as it is used just below.
        EXPECT_EQ(hsm_ecc_private_key_multiply_add(s, 1, 2, &one, &one), 20u) << d.offset;
        // The sound cells still serve.
        ASSERT_EQ(hsm_ecc_public_key_get(s, 2, &pub), 0u);
        ASSERT_EQ(hsm_ecdsa_sign(s, 2, &digest, &sig), 0u);
        EXPECT_TRUE(accepted(ECC_CURVE_NIST_P256, pub, digest, sig));
        EXPECT_EQ(hsm_service_delete(s), 0u);
    }
}

// An imported key, used on the cores and in software and then erased by a new key store, leaves
// no copy anywhere: not in the old cell table, the emulator's cells and requests on the stack,
// the ECC service's tasks or freed big numbers; nor does the nonce of its signature.
TEST_F(HsmEmulator, ErasedKeysLeaveNoCopyBehind) {
    if (!memory_scan::kAvailable) GTEST_SKIP() << memory_scan::kUnavailable;
    for (ecc_curve_t curve : {ECC_CURVE_NIST_P256, ECC_CURVE_BRAINPOOL_P256r1}) {
        SCOPED_TRACE("curve " + std::to_string(curve));
        ecc_scalar_t d{};
        // Gives words that are unlikely to occur in memory by chance. For w = 0 this is
        // 0x2B3C4D5E·5 = 0xD82D82D6 plus the curve number; from w = 1 on the product wraps at 32
        // bits, which does no harm.
        for (unsigned w = 0; w < 8; ++w) d.value[w] = 0x2B3C4D5Eu * (w + 5) + curve;
        // Word 7 is the most significant. The order of P-256 starts with FFFFFFFF and that of
        // brainpoolP256r1 with A9FB57DB, so this key is valid on both.
        d.value[7] = 0x4E0F1A2B;   // below both orders
        // The test's own variable d stays alive to the end, so its address range is handed over as
        // a place where the key may be found. Without that, the last check could not come out
        // empty.
        const memory_scan::secret_traces traces(d, {{&d, sizeof d}});
        hsm_service_t* s = create(nullptr);
        hsm_nvm_config_t nvm{4};
        ASSERT_EQ(hsm_nvm_init(s, &nvm), 0u);
        const auto key = info(curve, HSM_PRIVATE_KEY_TYPE_ISOLATED, HSM_PUBLIC_KEY_ALGORITHM_ECDSA);
        ASSERT_EQ(hsm_ecc_private_key_import(s, 1, &key, &d), 0u);
        const sha_digest_t digest = digest_for(curve, "erased");
        ecc_fast_verification_signature_t sig{};
        ASSERT_EQ(hsm_ecdsa_sign(s, 1, &digest, &sig), 0u);
        // Proves that the scan can find the key at all. If it found nothing here, the empty result
        // at the end would mean nothing.
        EXPECT_NE(traces.fresh(), "");   // the key is in its cell
        ecc_scalar_t k{};
        // ECDSA has s = (e + r·d) / k modulo the order, so whoever knows d can work out the nonce
        // k from the digest and the signature. That is how the test learns a value which the
        // emulator never returns.
        ASSERT_TRUE(signing_nonce::recover(curve, d, digest, x_mod_order(curve, sig.R_point), sig.s_scalar, &k));
        // The nonce must be gone as soon as the signature is done, while the key itself is still
        // in its cell. Only the test's own k is exempt.
        EXPECT_EQ(memory_scan::traces_of(k, {{&k, sizeof k}}), "");
        // The init comes before the delete because it is the step that must wipe the old cells;
        // the scan for the key follows both.
        ASSERT_EQ(hsm_nvm_init(s, &nvm), 0u);
        EXPECT_EQ(hsm_service_delete(s), 0u);
        EXPECT_EQ(traces.fresh(), "");
    }
}

// Uses the RAM back end directly, without an emulator. As with the file store, a nonzero count
// makes new cells, while zero keeps those that exist. The functions take no instance, so the cells
// belong to the back end and not to a caller.
TEST_F(HsmEmulator, RamStoreKeepsCellsOnAnInitWithZero) {
    const hsm_emulator_storage_vtable_t* ram = nullptr;
    ASSERT_EQ(hsm_emulator_storage_ram_vtable_get(&ram), 0u);
    uint32_t count = 128;
    ASSERT_EQ(ram->init(nullptr, &count), 0u);
    hsm_emulator_storage_cell_t cell = hsm_emulator_storage_cell_empty();
    cell.used = 1;
    cell.private_key.value[0] = 0x1234;
    // 127 is the last of the 128 cells, so the check also covers the end of the table.
    ASSERT_EQ(ram->cell_write(127, &cell), 0u);
    count = 0;
    ASSERT_EQ(ram->init(nullptr, &count), 0u);
    hsm_emulator_storage_cell_t back{};
    ASSERT_EQ(ram->cell_read(127, &back), 0u);
    EXPECT_EQ(std::memcmp(&back, &cell, kCell), 0);
}

// A signer in a thread of its own, so that the test can knock on the store meanwhile.
struct signer_t {
    // ThreadX keeps using the control block, the stack and the semaphore in place, so they must
    // outlive the thread. That is why the struct has static storage and is not a local of the
    // test.
    TX_THREAD thread;
    alignas(16) unsigned char stack[64 * 1024];
    hsm_service_t* service;
    sha_digest_t digest;
    ecc_fast_verification_signature_t signature;
    vltr_rc_t rc;
    TX_SEMAPHORE done;
} signer;

void sign_in_thread(ULONG) {
    // The result and signature are written before the semaphore is put, and the test reads them
    // only after getting it, so it never sees a half-written result.
    signer.rc = hsm_ecdsa_sign(signer.service, 0, &signer.digest, &signer.signature);
    tx_semaphore_put(&signer.done);
}

// A signature on a core that never answers ends after the driver's time-out with an error and
// frees the store for the others; the other cores serve meanwhile, and once the core answers
// again (after its probe) its late answer has reached nobody.
TEST_F(HsmEmulator, SigningOnAStalledCoreEndsAfterTheTimeOut) {
    hsm_service_t* s = create(nullptr);
    hsm_nvm_config_t nvm{2};
    ASSERT_EQ(hsm_nvm_init(s, &nvm), 0u);
    const auto key = info(ECC_CURVE_NIST_P256, HSM_PRIVATE_KEY_TYPE_ISOLATED, HSM_PUBLIC_KEY_ALGORITHM_ECDSA);
    ASSERT_EQ(hsm_ecc_private_key_create(s, 0, &key), 0u);
    ecc_point_t pub{};
    ASSERT_EQ(hsm_ecc_public_key_get(s, 0, &pub), 0u);

    // All three cores are stalled, so the signature cannot move to a working one. This comes after
    // the key is created and its public key read, since those steps need a working service.
    for (unsigned id = 0; id < 3; ++id) sim::crypto::ecc_core_stall(id, true);
    signer.service = s;
    signer.digest = digest_for(ECC_CURVE_NIST_P256, "stalled");
    // A value that the signature is not expected to return, so the 1 checked below must have been
    // written by the thread.
    signer.rc = 99;
    // Created before the thread, which starts at once and could otherwise put a semaphore that
    // does not exist yet.
    ASSERT_EQ(tx_semaphore_create(&signer.done, "signer done", 0), TX_SUCCESS);
    ASSERT_EQ(tx_thread_create(&signer.thread, "hsm signer", sign_in_thread, 0, signer.stack, sizeof signer.stack, 20,
                               20, TX_NO_TIME_SLICE, TX_AUTO_START),
              TX_SUCCESS);
    // The wait has a limit, so a signature that never ends fails the test instead of hanging it.
    ASSERT_EQ(tx_semaphore_get(&signer.done, 120000), TX_SUCCESS);   // a minute at most
    EXPECT_EQ(signer.rc, 1u);
    // The failed signature gave the store's lock back.
    ecc_point_t again{};
    EXPECT_EQ(hsm_ecc_public_key_get(s, 0, &again), 0u);

    // Cores 1 and 2 serve while core 0 is out of service.
    sim::crypto::ecc_core_stall(1, false);
    sim::crypto::ecc_core_stall(2, false);
    // Read while core 0 is still stalled, as the base for the later check that it was given work
    // again.
    const uint64_t starts0 = sim::crypto::ecc_core_stats(0).starts;
    const sha_digest_t digest = digest_for(ECC_CURVE_NIST_P256, "served");
    ecc_fast_verification_signature_t sig{};
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(hsm_ecdsa_sign(s, 0, &digest, &sig), 0u) << i;
        EXPECT_TRUE(accepted(ECC_CURVE_NIST_P256, pub, digest, sig));
    }

    // Core 0 answers again: its probe comes through and it takes work once more; every
    // signature is the right one.
    const uint64_t done0 = sim::crypto::ecc_core_stats(0).completions;
    sim::crypto::ecc_core_stall(0, false);
    // Sleeps one tick per round so that other threads, the probe among them, can run. The loop
    // also ends after 120000 ticks, so the check after it decides which of the two happened.
    for (int tick = 0; sim::crypto::ecc_core_stats(0).completions == done0 && tick < 120000; ++tick) tx_thread_sleep(1);
    ASSERT_GT(sim::crypto::ecc_core_stats(0).completions, done0);
    EXPECT_GT(sim::crypto::ecc_core_stats(0).starts, starts0);
    // Six signatures are twice the number of cores. Each is checked against the public key, so an
    // answer left over from the stalled request would show as a wrong signature.
    for (int i = 0; i < 6; ++i) {
        ASSERT_EQ(hsm_ecdsa_sign(s, 0, &digest, &sig), 0u) << i;
        EXPECT_TRUE(accepted(ECC_CURVE_NIST_P256, pub, digest, sig));
    }
    EXPECT_EQ(hsm_service_delete(s), 0u);
    // ThreadX deletes only a thread that has completed or been terminated; this one completes when
    // its entry function returns. The semaphore goes last because the thread uses it.
    tx_thread_delete(&signer.thread);
    tx_semaphore_delete(&signer.done);
}

}  // namespace

