// ECDSA and ECIES: RFC 6979, signatures and key agreement checked against openssl in both
// directions, the XOR-and-HMAC encryption, and bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "crypto_test_support.h"
#include "tarvel/crypto/crypto_ecc.h"
#include "tarvel/crypto/crypto_ecc_curves.h"
#include "tarvel/crypto/crypto_ecdsa.h"
#include "tarvel/crypto/crypto_ecies.h"
#include "tarvel/crypto/crypto_fmt.h"
#include "tarvel/crypto/crypto_sha.h"
#include "tarvel/crypto/crypto_tag.h"

using namespace crypto_test;
using bytes_t = std::vector<uint8_t>;

namespace {

// Exchanges signatures and agreed keys with the openssl command line, so that each side checks
// what the other made. openssl_genkey writes a key pair to files and reads the same key back as
// scalar and point; der_signature and signature_of_der translate between the signature record and
// the DER that openssl uses. The sign and verify helpers wrap the two ECDSA calls, and verify
// returns the verdict apart from the return code. Other tests feed malformed or random records and
// check that they are refused by code, without a verdict. For ECIES the caller compares the tags,
// as decryption just returns the one it computed.
struct curve_case {
    ecc_curve_t curve;
    const char* openssl_name;
    sha_algorithm_t sha;
};

// Some tests pick entries by index (0 to 3 are the curves of up to 256 bits, 1 and 3 the P-256 and
// P-256r1 ones), so the order matters. Each digest is as long as its curve's order, 28, 32 or 48
// bytes.
const curve_case signing_curves[] = {
    {ECC_CURVE_NIST_P224, "secp224r1", SHA_224},
    {ECC_CURVE_NIST_P256, "prime256v1", SHA_256},
    {ECC_CURVE_BRAINPOOL_P256t1, "brainpoolP256t1", SHA_256},
    {ECC_CURVE_BRAINPOOL_P256r1, "brainpoolP256r1", SHA_256},
    {ECC_CURVE_NIST_P384, "secp384r1", SHA_384},
    {ECC_CURVE_BRAINPOOL_P384t1, "brainpoolP384t1", SHA_384},
    {ECC_CURVE_BRAINPOOL_P384r1, "brainpoolP384r1", SHA_384},
};

// Takes big-endian bytes and pads them on the left to the 48 bytes of a scalar: 32 bytes get 16
// zeros in front. The conversion reads exactly 12 words, so the input should not exceed 48 bytes.
ecc_scalar_t scalar_of(const bytes_t& be_in) {
    bytes_t be(48 - std::min<size_t>(48, be_in.size()), 0);
    be.insert(be.end(), be_in.begin(), be_in.end());
    ecc_scalar_t s;
    fmt_os2ip(be.data(), s.value, 12);
    return s;
}

// Converts the whole scalar to 48 big-endian bytes and keeps the last ones. Asking for 32 on a
// 256-bit curve drops 16 zero bytes, and size may be 48 at most.
bytes_t bytes_of(const ecc_scalar_t& s, size_t size) {
    bytes_t be(48);
    fmt_i2osp(s.value, be.data(), 12);
    return bytes_t(be.end() - size, be.end());
}

// A key made by openssl: its files, the private scalar and the uncompressed public point.
struct openssl_key {
    // Both strings are file paths, not PEM text, and the files live in the caller's temp_dir,
    // which therefore has to outlast the key.
    std::string pem, pub_pem;
    ecc_scalar_t d;
    ecc_point_t Q;
};

openssl_key openssl_genkey(const temp_dir& dir, const curve_case& c, const std::string& name) {
    openssl_key k;
    k.pem = dir.file(name + ".pem");
    k.pub_pem = dir.file(name + ".pub.pem");
    // The twisted curves go to openssl by their explicit parameters, the others by name.
    const bool twisted = c.curve == ECC_CURVE_BRAINPOOL_P256t1 || c.curve == ECC_CURVE_BRAINPOOL_P384t1;
    run(std::string("openssl ecparam -name ") + c.openssl_name + (twisted ? " -param_enc explicit" : "") +
        " -genkey -noout -out " + k.pem + " 2>/dev/null");
    // The public half gets a file of its own, because openssl is given it alone when it verifies a
    // signature or needs the peer's key.
    run("openssl ec -in " + k.pem + " -pubout -out " + k.pub_pem + " 2>/dev/null");
    auto fields = openssl_fields(run("openssl ec -in " + k.pem + " -text -noout 2>/dev/null"));
    const size_t size = crypto_ecc::ecc_curve_size(c.curve);
    const bytes_t pub = hex(fields["pub"]);
    EXPECT_EQ(pub.size(), 2 * size + 1) << c.openssl_name;
    k.d = scalar_of(hex(fields["priv"]));
    k.Q.point_type = ECC_POINT_UNCOMPRESSED;
    // The public key is 04 || x || y. On a 32-byte curve that is 65 bytes, with x at 1 to 32 and y
    // at 33 to 64.
    k.Q.x_coordinate = scalar_of(bytes_t(pub.begin() + 1, pub.begin() + 1 + size));
    k.Q.y_coordinate = scalar_of(bytes_t(pub.begin() + 1 + size, pub.end()));
    return k;
}

// DER SEQUENCE { INTEGER r, INTEGER s } and back.
bytes_t der_signature(const ecc_signature_t& sig) {
    vltr::ltc::mp_num r, s;
    // All 48 bytes go in, leading zeros included. The big number drops them, and the DER encoder
    // writes each INTEGER in its shortest form, with a 00 in front if the top bit is set.
    bytes_t br = bytes_of(sig.r_scalar, 48), bs = bytes_of(sig.s_scalar, 48);
    EXPECT_EQ(mp_from_ubin(r, br.data(), br.size()), MP_OKAY);
    EXPECT_EQ(mp_from_ubin(s, bs.data(), bs.size()), MP_OKAY);
    bytes_t der(256);
    // On the way in len is the room in the buffer, on the way out the bytes written. Two 49-byte
    // integers with their headers take 104 bytes at most, so 256 suffice.
    unsigned long len = der.size();
    // The arguments are variadic and are not converted, so the counts have to be unsigned long, as
    // the UL suffix makes them, and the list must end with LTC_ASN1_EOL.
    EXPECT_EQ(der_encode_sequence_multi(der.data(), &len, LTC_ASN1_INTEGER, 1UL, r.get(), LTC_ASN1_INTEGER, 1UL,
                                        s.get(), LTC_ASN1_EOL, 0UL, NULL),
              CRYPT_OK);
    der.resize(len);
    return der;
}

ecc_signature_t signature_of_der(const bytes_t& der) {
    vltr::ltc::mp_num r, s;
    EXPECT_EQ(der_decode_sequence_multi(der.data(), der.size(), LTC_ASN1_INTEGER, 1UL, r.get(), LTC_ASN1_INTEGER,
                                        1UL, s.get(), LTC_ASN1_EOL, 0UL, NULL),
              CRYPT_OK);
    // A DER integer may be shorter than the curve's size when its top bytes are zero. The buffers
    // take the number's own length, and scalar_of puts the zeros back.
    bytes_t br(mp_ubin_size(r)), bs(mp_ubin_size(s));
    size_t n;
    EXPECT_EQ(mp_to_ubin(r, br.data(), br.size(), &n), MP_OKAY);
    EXPECT_EQ(mp_to_ubin(s, bs.data(), bs.size(), &n), MP_OKAY);
    return {scalar_of(br), scalar_of(bs)};
}

sha_digest_t digest_of(sha_algorithm_t sha, const std::string& message) {
    sha_digest_t d;
    EXPECT_EQ(sha_sw_compute(sha, message.data(), message.size(), &d), 0u);
    return d;
}

// ecdsa_digest_sign gives a signature in the fast-verification form, which ecdsa_signature_convert
// turns into the plain pair r and s that verification and DER take. Every signature made through
// this helper thus tests the conversion as well.
ecc_signature_t sign(ecc_curve_t curve, const ecc_scalar_t& d, const sha_digest_t& digest) {
    ecc_fast_verification_signature_t fv;
    EXPECT_EQ(ecdsa_digest_sign(curve, &d, &digest, &fv), 0u);
    ecc_signature_t sig;
    EXPECT_EQ(ecdsa_signature_convert(curve, &fv, &sig), 0u);
    return sig;
}

ecc_rc_t verify(ecc_curve_t curve, const ecc_point_t& Q, const sha_digest_t& digest, const ecc_signature_t& sig,
                vltr_rc_t expected_rc = 0) {
    // Set beforehand so that a refused call can be told from a verdict: the tests with bad input
    // expect this value still to be there when the return code is not 0.
    ecc_rc_t result = ECC_E_UNSPECIFIED;
    EXPECT_EQ(ecdsa_digest_verify(curve, &Q, &digest, &sig, &result), expected_rc);
    return result;
}

}  // namespace

TEST(CryptoEcdsa, Rfc6979ThroughTheServices) {
    // RFC 6979 A.2.5, P-256 with SHA-256 of "sample": the scripted generator yields k - 1.
    const ecc_scalar_t d = scalar_of(hex("C9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721"));
    // Eight zero bytes come before the 32 bytes of k - 1, which makes a 40-byte number with the
    // same value. Signing adds 1 to it, so the script's last byte 5F gives a nonce ending in 60.
    bytes_t script(8, 0);
    const bytes_t km1 = hex("A6E3C57DD01ABE90086538398355DD4C3B17AA873382B0F24D6129493D8AAD5F");
    script.insert(script.end(), km1.begin(), km1.end());
    rng_script(script);
    const sha_digest_t digest = digest_of(SHA_256, "sample");
    const ecc_signature_t sig = sign(ECC_CURVE_NIST_P256, d, digest);
    // With the nonce fixed, r and s are fixed too, so the signature can be compared with the
    // published one digit for digit.
    EXPECT_EQ(to_hex(bytes_of(sig.r_scalar, 32).data(), 32),
              "efd48b2aacb6a8fd1140dd9cd45e81d69d2c877b56aaf991c34d0ea84eaf3716");
    EXPECT_EQ(to_hex(bytes_of(sig.s_scalar, 32).data(), 32),
              "f7cb1c942d657c41d436c7a1b6e29f65f3e900dbb9aff4064dc4ab2f843acda8");
}

TEST(CryptoEcdsa, SignaturesInteroperateWithOpenssl) {
    temp_dir dir;
    ASSERT_FALSE(dir.path.empty());
    for (const auto& c : signing_curves) {
        SCOPED_TRACE(c.openssl_name);
        const openssl_key key = openssl_genkey(dir, c, c.openssl_name);
        // Checks the key read from openssl's text before it is used, so that a parsing slip shows
        // up here and not as a bad signature later.
        EXPECT_EQ(ecc_key_pair_valid(c.curve, &key.d, &key.Q), 1);
        const sha_digest_t digest = digest_of(c.sha, std::string("message for ") + c.openssl_name);
        const std::string digest_file = dir.file("digest.bin");
        // The file holds the raw digest. pkeyutl signs and verifies its input as it stands,
        // without hashing it again.
        write_file(digest_file, bytes_t(digest.value, digest.value + digest.value_size));

        // Signed here, verified by openssl.
        const ecc_signature_t ours = sign(c.curve, key.d, digest);
        EXPECT_EQ(verify(c.curve, key.Q, digest, ours), ECC_OK);
        write_file(dir.file("ours.der"), der_signature(ours));
        // Starts at a value other than 0, so the check below cannot pass unless run has stored a
        // status of success.
        int status = -1;
        const std::string out = run("openssl pkeyutl -verify -pubin -inkey " + key.pub_pem + " -in " + digest_file +
                                        " -sigfile " + dir.file("ours.der") + " 2>&1",
                                    &status);
        EXPECT_EQ(status, 0) << out;
        EXPECT_NE(out.find("Signature Verified Successfully"), std::string::npos) << out;

        // Signed by openssl, verified here (with the key uncompressed and compressed).
        run("openssl pkeyutl -sign -inkey " + key.pem + " -in " + digest_file + " -out " + dir.file("theirs.der"));
        const ecc_signature_t theirs = signature_of_der(read_file(dir.file("theirs.der")));
        EXPECT_EQ(verify(c.curve, key.Q, digest, theirs), ECC_OK);
        ecc_point_t compressed;
        ASSERT_EQ(ecc_point_compress(&key.Q, &compressed), 0u);
        EXPECT_EQ(verify(c.curve, compressed, digest, theirs), ECC_OK);

        // A flipped bit of s is a verdict, not an error.
        ecc_signature_t bad = theirs;
        // The changed s is still within range, so the signature is well formed and simply wrong.
        // The call returns 0 and the failure is reported through the result.
        bad.s_scalar.value[0] ^= 1;
        EXPECT_EQ(verify(c.curve, key.Q, digest, bad), ECC_E_VERIFY_FAILED);
    }
}

TEST(CryptoEcdsa, LongDigestsAreCutToTheOrderLikeOpensslDoes) {
    // A SHA-384 digest signed on 256-bit curves: its leftmost 256 bits are the number signed.
    temp_dir dir;
    for (const auto& c : {signing_curves[1], signing_curves[3]}) {
        SCOPED_TRACE(c.openssl_name);
        const openssl_key key = openssl_genkey(dir, c, "key");
        const sha_digest_t digest = digest_of(SHA_384, "long digest");
        // All 48 bytes go to openssl, which does its own cutting. If the two sides cut
        // differently, the signed numbers would differ and both directions below would fail.
        write_file(dir.file("digest.bin"), bytes_t(digest.value, digest.value + digest.value_size));
        write_file(dir.file("ours.der"), der_signature(sign(c.curve, key.d, digest)));
        const std::string out = run("openssl pkeyutl -verify -pubin -inkey " + key.pub_pem + " -in " +
                                    dir.file("digest.bin") + " -sigfile " + dir.file("ours.der") + " 2>&1");
        EXPECT_NE(out.find("Signature Verified Successfully"), std::string::npos) << out;
        run("openssl pkeyutl -sign -inkey " + key.pem + " -in " + dir.file("digest.bin") + " -out " +
            dir.file("theirs.der"));
        EXPECT_EQ(verify(c.curve, key.Q, digest, signature_of_der(read_file(dir.file("theirs.der")))), ECC_OK);
    }
}

TEST(CryptoEcdsa, DigestsAboveTheOrderAgreeWithOpenssl) {
    // A digest of all one bits is a number above the order, which the verification reduces
    // first (for P-256 only such digests get there).
    temp_dir dir;
    for (const auto& c : {signing_curves[0], signing_curves[1], signing_curves[2], signing_curves[3]}) {
        SCOPED_TRACE(c.openssl_name);
        const openssl_key key = openssl_genkey(dir, c, "key");
        sha_digest_t digest{};
        digest.value_size = c.sha == SHA_224 ? 28 : 32;
        // 32 bytes of FF are 2^256 - 1, which is above the order of each 256-bit curve. For P-224
        // the 28 bytes are 2^224 - 1, above its order as well.
        std::fill(digest.value, digest.value + digest.value_size, 0xFF);
        write_file(dir.file("digest.bin"), bytes_t(digest.value, digest.value + digest.value_size));
        const ecc_signature_t ours = sign(c.curve, key.d, digest);
        EXPECT_EQ(verify(c.curve, key.Q, digest, ours), ECC_OK);
        write_file(dir.file("ours.der"), der_signature(ours));
        const std::string out = run("openssl pkeyutl -verify -pubin -inkey " + key.pub_pem + " -in " +
                                    dir.file("digest.bin") + " -sigfile " + dir.file("ours.der") + " 2>&1");
        EXPECT_NE(out.find("Signature Verified Successfully"), std::string::npos) << out;
        run("openssl pkeyutl -sign -inkey " + key.pem + " -in " + dir.file("digest.bin") + " -out " +
            dir.file("theirs.der"));
        const ecc_signature_t theirs = signature_of_der(read_file(dir.file("theirs.der")));
        EXPECT_EQ(verify(c.curve, key.Q, digest, theirs), ECC_OK);
        sha_digest_t other = digest;
        // The last byte goes from FF to FE, so the number falls by 1 and its remainder modulo the
        // order changes as well. Verification must notice that in spite of the reduction.
        other.value[digest.value_size - 1] ^= 1;
        EXPECT_EQ(verify(c.curve, key.Q, other, theirs), ECC_E_VERIFY_FAILED);
    }
}

TEST(CryptoEcdsa, PointFormsAgreeWithOpenssl) {
    temp_dir dir;
    for (const auto& c : signing_curves) {
        SCOPED_TRACE(c.openssl_name);
        const openssl_key key = openssl_genkey(dir, c, c.openssl_name);
        auto fields = openssl_fields(
            run("openssl ec -in " + key.pem + " -conv_form compressed -text -noout 2>/dev/null"));
        const bytes_t pub = hex(fields["pub"]);
        const size_t size = crypto_ecc::ecc_curve_size(c.curve);
        ASSERT_EQ(pub.size(), size + 1);
        ecc_point_t mine;
        ASSERT_EQ(ecc_point_compress(&key.Q, &mine), 0u);
        // The numbers of the compressed point types equal the first byte of the encoded point, 02
        // for an even y and 03 for an odd one. That is also why the cast below can take the byte
        // as a type.
        EXPECT_EQ(static_cast<unsigned>(mine.point_type), pub[0]);
        EXPECT_EQ(bytes_of(mine.x_coordinate, size), bytes_t(pub.begin() + 1, pub.end()));

        ecc_point_t theirs{}, back;
        theirs.point_type = static_cast<ecc_point_type_t>(pub[0]);
        theirs.x_coordinate = scalar_of(bytes_t(pub.begin() + 1, pub.end()));
        ASSERT_EQ(ecc_point_decompress(c.curve, &theirs, &back), 0u);
        // Compares whole records, so decompression must also set the type to uncompressed and
        // clear the words above the coordinate.
        EXPECT_EQ(0, std::memcmp(&back, &key.Q, sizeof back));
    }
}

TEST(CryptoEcdsa, MalformedSignaturesAndKeysAreErrors) {
    ecc_scalar_t d;
    ecc_point_t Q;
    ASSERT_EQ(ecc_generate_key_pair(ECC_CURVE_NIST_P256, &d, &Q), 0u);
    const sha_digest_t digest = digest_of(SHA_256, "x");
    const ecc_signature_t good = sign(ECC_CURVE_NIST_P256, d, digest);

    ecc_signature_t zero_r = good;
    zero_r.r_scalar = ecc_scalar_t{};
    log_lines().clear();
    // r and s must lie between 1 and n - 1. A zero r is malformed input, so the call fails with 2
    // and leaves the result unset, unlike a well-formed signature that does not match.
    EXPECT_EQ(verify(ECC_CURVE_NIST_P256, Q, digest, zero_r, 2), ECC_E_UNSPECIFIED);
    EXPECT_TRUE(logged("(crypto_ecc) ecdsa_digest_verify: Failed to verify hash: Invalid input packet."));
    ecc_signature_t big_s = good;
    // s equal to the order is the smallest value above the range.
    big_s.s_scalar = scalar_of(hex(crypto_ecc::ecc_curve_dp(ECC_CURVE_NIST_P256)->order));
    EXPECT_EQ(verify(ECC_CURVE_NIST_P256, Q, digest, big_s, 2), ECC_E_UNSPECIFIED);

    ecc_point_t off = Q;
    off.y_coordinate.value[3] ^= 0x10;
    log_lines().clear();
    EXPECT_EQ(verify(ECC_CURVE_NIST_P256, off, digest, good, 2), ECC_E_UNSPECIFIED);
    EXPECT_TRUE(logged("Invalid public key for curve NIST P-256"));

    const ecc_scalar_t zero{};
    ecc_fast_verification_signature_t fv;
    EXPECT_EQ(ecdsa_digest_sign(ECC_CURVE_NIST_P256, &zero, &digest, &fv), 2u);
    EXPECT_EQ(ecdsa_digest_sign(static_cast<ecc_curve_t>(7), &d, &digest, &fv), 2u);
    EXPECT_EQ(ecdsa_digest_sign(ECC_CURVE_NIST_P256, &d, nullptr, &fv), 2u);
    ecc_rc_t result;
    EXPECT_EQ(ecdsa_digest_verify(ECC_CURVE_NIST_P256, &Q, &digest, &good, nullptr), 2u);
    (void)result;

    // A digest length beyond the record is refused before anything counts with it (2^61 bytes
    // are 2^64 bits).
    for (size_t size : {size_t(49), size_t(1) << 61, (size_t(1) << 61) + 4, ~size_t(0)}) {
        sha_digest_t huge = digest;
        // Multiplied by 8 in 64 bits, 2^61 gives 0 and 2^61 + 4 gives 32, so a check on the bit
        // count would let both pass. 49 is one byte more than the record holds.
        huge.value_size = size;
        log_lines().clear();
        EXPECT_EQ(ecdsa_digest_sign(ECC_CURVE_NIST_P256, &d, &huge, &fv), 2u) << size;
        EXPECT_EQ(verify(ECC_CURVE_NIST_P256, Q, huge, good, 2), ECC_E_UNSPECIFIED) << size;
        EXPECT_TRUE(logged("Invalid digest size")) << size;
    }
}

TEST(CryptoEcies, KeyAgreementMatchesOpensslEcdhAndX963) {
    temp_dir dir;
    for (const auto& c : signing_curves) {
        // The ECIES calls refuse P-224 with code 3, which a later test checks.
        if (c.curve == ECC_CURVE_NIST_P224) continue;
        SCOPED_TRACE(c.openssl_name);
        const openssl_key mine = openssl_genkey(dir, c, "mine");
        const openssl_key peer = openssl_genkey(dir, c, "peer");
        run("openssl pkeyutl -derive -inkey " + mine.pem + " -peerkey " + peer.pub_pem + " -out " +
            dir.file("z.bin"));
        // The raw shared secret is the x coordinate alone, so it is as long as the curve's field,
        // 32 or 48 bytes.
        const bytes_t z = read_file(dir.file("z.bin"));
        ASSERT_EQ(z.size(), crypto_ecc::ecc_curve_size(c.curve));
        const std::string param = "0102030405";
        // The digest follows the length of the secret: SHA-256 for 32 bytes, SHA-384 for 48. A
        // 48-byte key then takes two hashes, 32 + 16, in the first case and exactly one in the
        // second.
        const std::string expected = run(
            std::string("openssl kdf -keylen 48 -kdfopt digest:") + (z.size() == 32 ? "SHA256" : "SHA384") +
            " -kdfopt hexsecret:" + to_hex(z.data(), z.size()) + " -kdfopt hexinfo:" + param + " X963KDF");

        bytes_t key(48);
        const bytes_t p = hex(param);
        ASSERT_EQ(ecies_key_derive(c.curve, &mine.d, &peer.Q, key.data(), key.size(), p.data(), p.size()), 0u);
        EXPECT_EQ(key, hex(expected));

        // Sender and receiver agree.
        ecc_point_t ephemeral;
        bytes_t sender(48), receiver(48);
        // The sender makes a one-time key pair and combines its private half with the peer's
        // public key. The receiver combines its own private key with the ephemeral point, and both
        // arrive at the same shared point.
        ASSERT_EQ(ecies_key_create(c.curve, &peer.Q, &ephemeral, sender.data(), 48, nullptr, 0), 0u);
        ASSERT_EQ(ecies_key_derive(c.curve, &peer.d, &ephemeral, receiver.data(), 48, nullptr, 0), 0u);
        EXPECT_EQ(sender, receiver);
    }
}

TEST(CryptoEcies, EncryptionRoundTripBetweenTwoParties) {
    for (ecc_curve_t curve : {ECC_CURVE_NIST_P256, ECC_CURVE_BRAINPOOL_P256r1, ECC_CURVE_BRAINPOOL_P384r1}) {
        ecc_scalar_t recipient_d;
        ecc_point_t recipient_Q, V;
        ASSERT_EQ(ecc_generate_key_pair(curve, &recipient_d, &recipient_Q), 0u);
        ecc_point_t recipient_c;
        // The sender gets the recipient's key compressed and the recipient gets V compressed, so
        // both ECIES calls have to decompress a point before the multiplication.
        ASSERT_EQ(ecc_point_compress(&recipient_Q, &recipient_c), 0u);

        // Sender: ephemeral key V and 48 key bytes, then the 16-byte secret.
        bytes_t sender_key(48), secret(16), cipher(16);
        for (size_t i = 0; i < secret.size(); ++i) secret[i] = static_cast<uint8_t>(0x30 + i);
        ASSERT_EQ(ecies_key_create(curve, &recipient_c, &V, sender_key.data(), 48, nullptr, 0), 0u);
        size_t csize = cipher.size();
        ecies_authentication_tag_t tag;
        // 48 key bytes are more than the 16 + 16 = 32 that this plaintext and SHA-256 need. csize
        // goes in as the room in the buffer and so must be set before the call.
        ASSERT_EQ(ecies_encrypt(SHA_256, sender_key.data(), 48, secret.data(), 16, cipher.data(), &csize, &tag), 0u);

        // Recipient: the same key from V, the secret back and a matching tag.
        bytes_t recipient_key(48), back(16);
        ecc_point_t Vc;
        ASSERT_EQ(ecc_point_compress(&V, &Vc), 0u);
        ASSERT_EQ(ecies_key_derive(curve, &recipient_d, &Vc, recipient_key.data(), 48, nullptr, 0), 0u);
        size_t psize = back.size();
        ecies_authentication_tag_t computed;
        ASSERT_EQ(ecies_decrypt(SHA_256, recipient_key.data(), 48, cipher.data(), 16, back.data(), &psize, &computed),
                  0u);
        EXPECT_EQ(back, secret);
        // Decryption does not take the sender's tag: it returns the one computed from the
        // ciphertext, and the caller has to compare the two before relying on the plaintext.
        EXPECT_TRUE(crypto_tag_equal(computed.value, tag.value, sizeof tag.value));
    }
}

TEST(CryptoEcies, RefusesP224AndBadKeys) {
    ecc_scalar_t d;
    ecc_point_t Q, out;
    ASSERT_EQ(ecc_generate_key_pair(ECC_CURVE_NIST_P224, &d, &Q), 0u);
    uint8_t key[32];
    log_lines().clear();
    // The key pair is a valid one for P-224, so it is the curve itself that is refused: code 3 for
    // unsupported, where the invalid points and keys below give 2.
    EXPECT_EQ(ecies_key_derive(ECC_CURVE_NIST_P224, &d, &Q, key, 32, nullptr, 0), 3u);
    EXPECT_TRUE(logged("(crypto_ecc) ecies_key_derive: Unsupported elliptic curve 0"));
    EXPECT_EQ(ecies_key_create(ECC_CURVE_NIST_P224, &Q, &out, key, 32, nullptr, 0), 3u);

    ASSERT_EQ(ecc_generate_key_pair(ECC_CURVE_BRAINPOOL_P256r1, &d, &Q), 0u);
    ecc_point_t off = Q;
    off.x_coordinate.value[0] ^= 1;
    log_lines().clear();
    EXPECT_EQ(ecies_key_derive(ECC_CURVE_BRAINPOOL_P256r1, &d, &off, key, 32, nullptr, 0), 2u);
    EXPECT_TRUE(logged("Invalid peer public key for curve Brainpool P-256r1"));
    EXPECT_EQ(ecies_key_create(ECC_CURVE_BRAINPOOL_P256r1, &off, &out, key, 32, nullptr, 0), 2u);
    const ecc_scalar_t zero{};
    EXPECT_EQ(ecies_key_derive(ECC_CURVE_BRAINPOOL_P256r1, &zero, &Q, key, 32, nullptr, 0), 2u);
    EXPECT_EQ(ecies_key_derive(ECC_CURVE_BRAINPOOL_P256r1, &d, &Q, key, 0, nullptr, 0), 2u);
}

TEST(CryptoEcies, XorAndHmacRoundTrip) {
    temp_dir dir;
    bytes_t key(32), plain(16);
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(0xA0 + i);
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i);
    bytes_t cipher(16);
    size_t csize = cipher.size();
    ecies_authentication_tag_t tag;
    log_lines().clear();
    // The key must cover the plaintext and half a digest, 16 + 16 = 32 bytes, so 31 is one too
    // few.
    EXPECT_EQ(ecies_encrypt(SHA_256, key.data(), 31, plain.data(), 16, cipher.data(), &csize, &tag), 2u);
    EXPECT_TRUE(logged("ECIES key size (31) must be greater or equal to the addition of the plaintext size (16) and "
                       "half the hash digest size (16)"));
    ASSERT_EQ(ecies_encrypt(SHA_256, key.data(), 32, plain.data(), 16, cipher.data(), &csize, &tag), 0u);
    // The first 16 key bytes are the XOR stream. Key byte i is A0 + i and plaintext byte i is i,
    // so each ciphertext byte comes to A0.
    for (size_t i = 0; i < 16; ++i) EXPECT_EQ(cipher[i], plain[i] ^ key[i]);

    // The tag is HMAC-SHA-256 keyed with key bytes 16..31 over the ciphertext, cut to 16 bytes.
    write_file(dir.file("c.bin"), cipher);
    const std::string mac = run("openssl mac -digest SHA256 -macopt hexkey:" + to_hex(key.data() + 16, 16) + " -in " +
                                dir.file("c.bin") + " HMAC");
    EXPECT_EQ(to_hex(tag.value, 16), to_hex(hex(mac).data(), 16));

    bytes_t back(16);
    size_t psize = back.size();
    ecies_authentication_tag_t computed;
    ASSERT_EQ(ecies_decrypt(SHA_256, key.data(), 32, cipher.data(), 16, back.data(), &psize, &computed), 0u);
    EXPECT_EQ(back, plain);
    EXPECT_TRUE(crypto_tag_equal(computed.value, tag.value, 16));
    cipher[5] ^= 0x40;
    // Decrypting the changed ciphertext still returns 0, and byte 5 of the plaintext comes out
    // with the same bit flipped. The tag is the one sign of the change.
    ASSERT_EQ(ecies_decrypt(SHA_256, key.data(), 32, cipher.data(), 16, back.data(), &psize, &computed), 0u);
    EXPECT_FALSE(crypto_tag_equal(computed.value, tag.value, 16));

    // Sizes and algorithms out of range.
    bytes_t long_plain(17);
    csize = 17;
    // The result 3 shows that the plaintext length is checked first: the key would also be too
    // short, 17 + 16 = 33 against 32, and that gives 2. The refusal must come before a byte is
    // written, as cipher holds 16.
    EXPECT_EQ(ecies_encrypt(SHA_256, key.data(), 32, long_plain.data(), 17, cipher.data(), &csize, &tag), 3u);
    csize = 8;
    EXPECT_EQ(ecies_encrypt(SHA_256, key.data(), 32, plain.data(), 16, cipher.data(), &csize, &tag), 2u);
    EXPECT_TRUE(logged("Ciphertext size 8 smaller than plaintext size 16"));
    csize = 16;
    EXPECT_EQ(ecies_encrypt(static_cast<sha_algorithm_t>(3), key.data(), 32, plain.data(), 16, cipher.data(), &csize,
                            &tag),
              2u);
    // Half a SHA-384 digest is 24 bytes, so 16 + 24 = 40 key bytes are needed and 32 are refused.
    EXPECT_EQ(ecies_decrypt(SHA_384, key.data(), 32, cipher.data(), 16, back.data(), &psize, &computed), 2u);
}

TEST(CryptoEcdsa, GarbageInputGivesCodesNotCrashes) {
    // Random words in every field of the records, on every curve: each call returns a code, and
    // succeeds exactly when its inputs are valid (a random 384-bit x is often on the curve).
    uint32_t state = 12345;
    // A linear congruential generator modulo 2^32 with a fixed start value, so each run sees the
    // same records and a failure can be repeated.
    auto next = [&state] { return state = state * 1664525u + 1013904223u; };
    auto garbage_scalar = [&] {
        ecc_scalar_t s;
        // Fills all 384 bits on every curve. On the smaller curves such a number is nearly always
        // out of range, so the valid cases come mainly from the 384-bit curves.
        for (auto& w : s.value) w = next();
        return s;
    };
    for (const auto& c : signing_curves) {
        SCOPED_TRACE(c.openssl_name);
        for (int i = 0; i < 20; ++i) {
            ecc_point_t P{static_cast<ecc_point_type_t>(next() % 6), garbage_scalar(), garbage_scalar()};
            const ecc_scalar_t k = garbage_scalar();
            const ecc_signature_t sig{garbage_scalar(), garbage_scalar()};
            sha_digest_t digest{};
            digest.value_size = next() % 49;
            // The two validity calls serve as the reference: the calls below must succeed or fail
            // in step with them.
            const bool point_ok = ecc_point_valid(c.curve, &P) == 1;
            const bool key_ok = ecc_private_key_valid(c.curve, &k) == 1;
            ecc_point_t out;
            ecc_rc_t result;
            uint8_t key[32];
            ecc_fast_verification_signature_t fv;
            EXPECT_EQ(ecc_point_add(c.curve, &P, &P, &out) == 0, point_ok);
            // The multiplier is not held to the rules for a private key, so only the point decides
            // here and key_ok plays no part.
            EXPECT_EQ(ecc_point_multiply_add(c.curve, &P, &k, &P, &out) == 0, point_ok);
            // Nothing is asserted for a valid point, because random r and s may be out of range,
            // an error, or merely wrong, a verdict with code 0.
            if (!point_ok) {
                EXPECT_NE(ecdsa_digest_verify(c.curve, &P, &digest, &sig, &result), 0u);
            }
            if (c.curve != ECC_CURVE_NIST_P224) {
                EXPECT_EQ(ecies_key_derive(c.curve, &k, &P, key, sizeof key, nullptr, 0) == 0, point_ok && key_ok);
            }
            // The digest's bytes are zeros and its length is 0 to 48. None of these lengths may be
            // refused, so the outcome rests on the key alone.
            EXPECT_EQ(ecdsa_digest_sign(c.curve, &k, &digest, &fv) == 0, key_ok);
        }
    }
}
