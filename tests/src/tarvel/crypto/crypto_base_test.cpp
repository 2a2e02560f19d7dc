// Registration, error mapping, octet strings, random bytes, software SHA and KDF2; big numbers
// that wipe their digits.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "crypto_test_support.h"
#include "memory_scan.h"
#include "tarvel/crypto/crypto_digest_text.h"
#include "tarvel/crypto/crypto_fmt.h"
#include "tarvel/crypto/crypto_init.h"
#include "tarvel/crypto/crypto_kdf.h"
#include "tarvel/crypto/crypto_rng.h"
#include "tarvel/crypto/crypto_sha.h"
#include "tarvel/crypto/ltc.h"

using namespace crypto_test;

namespace {

std::string digest_hex(const sha_digest_t& d) { return to_hex(d.value, d.value_size); }

// The message is a std::string, so its size leaves out the terminating NUL and an empty message
// still has a non-null data pointer. The digest is lowercase hex, the form digest_hex gives.
struct ShaVector {
    sha_algorithm_t algorithm;
    std::string message;
    std::string digest;
};

// FIPS 180-4 example values.
const ShaVector sha_vectors[] = {
    {SHA_224, "abc", "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
    {SHA_224, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "75388b16512776cc5dba5da1fd890150b0c6455cb4f58b1952522525"},
    {SHA_256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {SHA_256, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {SHA_256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {SHA_384, "abc",
     "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
    {SHA_384, "",
     "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b"},
};

}  // namespace

TEST(CryptoBase, ErrorMapping) {
    // The mapping is many to one: 3, 16 and 24 all become 2, while 1, 5, 25 and the negative -1
    // all become the general code 1. A caller therefore cannot get the library's code back from
    // the result.
    const std::pair<int, vltr_rc_t> cases[] = {{0, 0},  {1, 1},  {5, 1},  {3, 2},  {16, 2}, {24, 2}, {6, 19},
                                               {9, 20}, {13, 11}, {17, 5}, {21, 5}, {20, 6}, {25, 1}, {-1, 1}};
    for (auto [err, rc] : cases) EXPECT_EQ(crypto_error_to_rc(err), rc) << err;
    // Big-number errors are negative and have a mapping of their own: -2 becomes 11, the result
    // that 13 gives in the table above, and -9 falls to the general code 1.
    EXPECT_EQ(mp_error_to_rc(0), 0u);
    EXPECT_EQ(mp_error_to_rc(-2), 11u);
    EXPECT_EQ(mp_error_to_rc(-3), 2u);
    EXPECT_EQ(mp_error_to_rc(-9), 1u);
}

TEST(CryptoBase, OctetStringsRoundTrip) {
    // The word at index 0 is the least significant, while the octet string starts with the most
    // significant byte. So 0x01020304 at index 2 comes out first, as 01 02 03 04. The last
    // argument of both calls counts words, not bytes: 3 words are 12 bytes.
    const uint32_t words[3] = {0x0c0d0e0f, 0x08090a0b, 0x01020304};
    uint8_t bytes[12];
    fmt_i2osp(words, bytes, 3);
    EXPECT_EQ(to_hex(bytes, 12), "0102030408090a0b0c0d0e0f");
    uint32_t back[3];
    fmt_os2ip(bytes, back, 3);
    EXPECT_EQ(0, std::memcmp(words, back, sizeof words));
}

TEST(CryptoBase, RandomBytesReadWholeWords) {
    rng_script({1, 2, 3, 4, 5, 6, 7, 8});
    uint8_t out[6] = {};
    ASSERT_EQ(rng_data_get(out, sizeof out), 0u);
    // Six bytes need two 4-byte words. The second word gives 5 and 6, and its bytes 7 and 8 are
    // dropped, not kept for a later read.
    EXPECT_EQ(rng_words_read(), 2);
    EXPECT_EQ(to_hex(out, 6), "010203040506");

    log_lines().clear();
    EXPECT_EQ(rng_data_get(out, 0), 2u);
    EXPECT_TRUE(logged("(crypto_rng) rng_data_get: Mandatory function argument is not specified"));

    // A generator failure ends the read with its code; the bytes before it stay.
    uint8_t partial[8] = {};
    rng_script({9, 9, 9, 9});
    // Lets one word through and fails the second. Of the eight bytes asked for, the first four are
    // then 09 and the other four keep the zeros they were initialised with.
    rng_fail_after(1);
    EXPECT_EQ(rng_data_get(partial, sizeof partial), 1u);
    EXPECT_EQ(to_hex(partial, 8), "0909090900000000");
    rng_fail_after(-1);
}

TEST(CryptoBase, PrngDescriptorReadsTheGenerator) {
    crypto_init();
    // find_prng searches libtomcrypt's table of registered generators, so crypto_init has to run
    // first. It returns -1 for an unknown name, and the assertion below keeps that from being used
    // as an index.
    const int idx = find_prng(rng_name_get());
    ASSERT_GE(idx, 0);
    unsigned char buf[5];
    rng_script({5, 4, 3, 2, 1, 0, 0, 0});
    // The descriptor follows libtomcrypt's convention and returns the number of bytes read, not an
    // error code. Success is therefore 5 here, and 0 reports a failure, be it a null buffer or a
    // generator that fails at once.
    EXPECT_EQ(prng_descriptor[idx].read(buf, 5, nullptr), 5u);
    EXPECT_EQ(to_hex(buf, 5), "0504030201");
    EXPECT_EQ(prng_descriptor[idx].read(nullptr, 5, nullptr), 0u);
    rng_fail_after(0);
    EXPECT_EQ(prng_descriptor[idx].read(buf, 5, nullptr), 0u);
    rng_fail_after(-1);
}

TEST(CryptoBase, ShaKnownAnswers) {
    // Each vector goes through the one-shot and the incremental form. The 56-byte message matters
    // for SHA-224 and SHA-256: with the padding byte and the 8-byte length it takes 65 bytes, one
    // more than a block, so the padding spills into a second block.
    for (const auto& v : sha_vectors) {
        sha_digest_t d;
        ASSERT_EQ(sha_sw_compute(v.algorithm, v.message.data(), v.message.size(), &d), 0u);
        EXPECT_EQ(digest_hex(d), v.digest) << v.message;
        // The record d starts uninitialised, so the zeros behind a digest shorter than the array,
        // such as the 28 bytes of SHA-224, must come from sha_sw_compute itself.
        for (size_t i = d.value_size; i < sizeof d.value; ++i) EXPECT_EQ(d.value[i], 0) << i;

        // Fed byte by byte, the incremental form gives the same digest.
        sha_sw_state_t state{};
        // A hash of -1 marks a state as uninitialised, which sha_sw_process refuses, so the calls
        // below succeed only if sha_sw_init sets the field.
        state.hash = -1;
        ASSERT_EQ(sha_sw_init(v.algorithm, &state), 0u);
        for (char c : v.message) ASSERT_EQ(sha_sw_process(&state, &c, 1), 0u);
        // A piece of length 0 is accepted and leaves the digest as it was. For the empty message
        // it is the one call between init and finalize.
        ASSERT_EQ(sha_sw_process(&state, "", 0), 0u);
        sha_digest_t inc;
        ASSERT_EQ(sha_sw_finalize(&state, &inc), 0u);
        EXPECT_EQ(digest_hex(inc), v.digest);
    }
    // One million 'a' (FIPS 180-4 long message) for SHA-256.
    const std::string million(1000000, 'a');
    sha_digest_t d;
    // 1000000 bytes are exactly 15625 blocks of 64, so the padding fills a further block of its
    // own.
    ASSERT_EQ(sha_sw_sha256_compute(million.data(), million.size(), &d), 0u);
    EXPECT_EQ(digest_hex(d), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(CryptoBase, ShaBadInput) {
    log_lines().clear();
    sha_sw_state_t state{};
    state.hash = -1;
    EXPECT_EQ(sha_sw_process(&state, "x", 1), 2u);
    EXPECT_TRUE(logged("(crypto_sha) sha_sw_process: Uninitialized SHA state"));
    sha_digest_t d;
    EXPECT_EQ(sha_sw_finalize(&state, &d), 2u);
    EXPECT_EQ(sha_sw_init(static_cast<sha_algorithm_t>(3), &state), 2u);
    EXPECT_TRUE(logged("Invalid SHA algorithm 3"));
    // A null message is refused even with length 0, while the empty vector above passes, since its
    // pointer is not null.
    EXPECT_EQ(sha_sw_compute(SHA_256, nullptr, 0, &d), 2u);
    EXPECT_EQ(sha_sw_init(SHA_256, nullptr), 2u);
}

// A setting's digest of "abc" in both forms, and texts that are neither (openssl dgst | base64
// gave the base64 form).
TEST(CryptoBase, Sha256DigestTextInHexOrBase64) {
    const uint8_t abc[32] = {0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea, 0x41, 0x41, 0x40, 0xde, 0x5d, 0xae, 0x22, 0x23,
                             0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17, 0x7a, 0x9c, 0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00, 0x15, 0xad};
    const struct {
        const char* text;
        bool ok;
    } cases[] = {
        {"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", true},
        {"BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD", true},
        {"ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=", true},
        {"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015a", false},     // 63 digits
        {"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ag", false},    // not hex
        {"ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0", false},                         // no "="
        {"ungWv48Bz-pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=", false},                        // URL alphabet
        {"ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa1=", false},                        // bits past the digest
        {"ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa==", false},
        {"", false},
    };
    // Base64 of 32 bytes has 43 characters and one "=". The 43 characters carry 258 bits, two more
    // than the digest, and those two must be zero: the final "0" has the value 52, binary 110100,
    // and passes, while "1" is 53, binary 110101, and is refused. An ending of "==" would leave 31
    // bytes.
    for (const auto& c : cases) {
        uint8_t digest[32] = {};
        EXPECT_EQ(sha256_digest_from_text(c.text, digest), c.ok) << c.text;
        if (c.ok) EXPECT_EQ(std::memcmp(digest, abc, 32), 0) << c.text;
    }
}

TEST(CryptoBase, Kdf2MatchesX963) {
    struct Case {
        sha_algorithm_t algorithm;
        std::string secret, param, output;
    } cases[] = {
        // 33 bytes: two hashes, 32 + 1 bytes; no parameter, so the input is Z || C only.
        {SHA_256, "96c05619d56c328ab95fe84b18264b08725b85e33fd34f08", "",
         "443024c3dae66b95e6f5670601558f719ed3a643e77c96a6f2a709b732b036ccc8"},
        {SHA_384, "22518b10e70f2a3f243810ae3254139efbee04aa57c7af7d", "75eef81aa3041e33b80971203d2c0c52",
         "5aaf37fafffe1857a9e90d62e11a71d6d12e2ab1eac864d14f8c9af4259bb6796bb847a78cf8d9696e3243a5e6e98133"
         "f68a825055d254939b04f994790d26ff"},
        {SHA_224, "00112233445566778899", "abcdef", "c9d1da0cb0bf44f7419b14975274ea532b8bda453ce161d7615d73c1a52f"},
    };
    // The output length sets the number of hashes. The SHA-384 case takes 64 bytes as 48 + 16 and
    // the SHA-224 case 30 bytes as 28 + 2, so in each case the counter moves on and the last hash
    // is cut.
    for (const auto& c : cases) {
        const auto secret = hex(c.secret), param = hex(c.param), expected = hex(c.output);
        std::vector<uint8_t> out(expected.size());
        ASSERT_EQ(kdf2_compute(c.algorithm, secret.data(), secret.size(), param.empty() ? nullptr : param.data(),
                               param.size(), out.data(), out.size()),
                  0u);
        EXPECT_EQ(out, expected) << c.secret;
    }
}

TEST(CryptoBase, Kdf2BadInput) {
    // The buffers really hold 129 and 65 bytes, so the lengths passed below are true ones. Too
    // long a secret or parameter gives 3, while an empty secret, an empty output, an unknown
    // algorithm or a null parameter with a length gives 2.
    std::vector<uint8_t> secret(129, 1), param(65, 2), out(16);
    log_lines().clear();
    EXPECT_EQ(kdf2_compute(SHA_256, secret.data(), 129, nullptr, 0, out.data(), 16), 3u);
    EXPECT_TRUE(logged("Unsupported shared secret length 129"));
    EXPECT_EQ(kdf2_compute(SHA_256, secret.data(), 32, param.data(), 65, out.data(), 16), 3u);
    EXPECT_TRUE(logged("Unsupported key derivation parameter length 65"));
    EXPECT_EQ(kdf2_compute(SHA_256, secret.data(), 32, nullptr, 4, out.data(), 16), 2u);
    EXPECT_TRUE(logged("Key derivation parameter is not specified but length 4 > 0"));
    EXPECT_EQ(kdf2_compute(static_cast<sha_algorithm_t>(7), secret.data(), 32, nullptr, 0, out.data(), 16), 2u);
    EXPECT_EQ(kdf2_compute(SHA_256, secret.data(), 0, nullptr, 0, out.data(), 16), 2u);
    EXPECT_EQ(kdf2_compute(SHA_256, secret.data(), 32, nullptr, 0, out.data(), 0), 2u);
}

// A big number that grows (here inside the library, by a shift) moves its digits to a larger
// block: the old block is wiped before it is freed, as the last block is when the number is
// cleared, so no copy of a key's digits is left on the heap.
TEST(CryptoBase, BigNumbersLeaveNoDigitsBehindWhenTheyGrowOrAreCleared) {
    if (!memory_scan::kAvailable) GTEST_SKIP() << memory_scan::kUnavailable;
    // A block of 5000 digits with another block taken right after it, so that growing cannot
    // extend it in place.
    mp_int a;
    ASSERT_EQ(mp_init_size(&a, 5000), MP_OKAY);
    std::vector<uint8_t> after(5000 * sizeof(mp_digit));
    constexpr int kDigits = 5000;
    // The mask keeps each value within a digit's range, and i + 3 keeps the digits from being
    // zero, the top one included, as a normalised number needs. Writing dp directly leaves used
    // alone, so it is set by hand below.
    for (int i = 0; i < kDigits; ++i) a.dp[i] = (0x0C0FFEE5EC12E7ull * uint64_t(i + 3)) & MP_MASK;
    a.used = kDigits;
    // Digits from the block's end: the scan's own buffers may take the freed block's beginning.
    const auto* bytes = reinterpret_cast<const uint8_t*>(a.dp + kDigits - 24);
    const std::vector<uint8_t> digits(bytes, bytes + 20 * sizeof(mp_digit));
    const mp_digit* old_block = a.dp;
    // The shift is by whole digits, so the digits keep their bit patterns and a leftover copy
    // would match the sample. 5000 + 8000 digits do not fit the first block, which forces the
    // number to grow.
    const int shift = 8000;
    ASSERT_EQ(mp_mul_2d(&a, shift * MP_DIGIT_BIT, &a), MP_OKAY);
    ASSERT_NE(a.dp, old_block);
    // The moved digits now start at index 8000, and that live range is handed to the scan as the
    // place where they may be. After mp_clear the list is empty, as no copy may remain.
    EXPECT_EQ(memory_scan::find(digits, {{a.dp + shift, kDigits * sizeof(mp_digit)}}), std::vector<uintptr_t>{});
    mp_clear(&a);
    EXPECT_EQ(memory_scan::find(digits, {}), std::vector<uintptr_t>{});
}
