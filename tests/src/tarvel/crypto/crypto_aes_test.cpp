// AES modes and CCM against published vectors; the library's own CCM encryption serves as a
// second implementation for the cases no vector covers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "crypto_test_support.h"
#include "memory_scan.h"
#include "tarvel/crypto/crypto_aes.h"
#include "tarvel/crypto/crypto_init.h"
#include "tarvel/crypto/crypto_tag.h"
#include "tarvel/crypto/ltc_ccm.h"

using namespace crypto_test;
using bytes_t = std::vector<uint8_t>;

namespace {

// The text must give at least 16 bytes, because the copy takes the full key size whatever the
// length of `h`.
aes_key_t key_of(const std::string& h) {
    aes_key_t k;
    const auto b = hex(h);
    std::memcpy(k.value, b.data(), sizeof k.value);
    return k;
}

// SP 800-38A F.1 / F.2 and RFC 4493 share this key and these four blocks.
const aes_key_t sp_key = key_of("2b3f4c92420bce57e3989dce43c2c7c5");
// 64 bytes, the blanks in the text being skipped. The CMAC cases use prefixes of it.
const bytes_t sp_plain = hex(
    "6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52ef f69f2445df4f9b17ad2b417be66c3710");

// Every field is hex text. The length of `tag` also sets the tag length asked for, from 4 bytes in
// the third vector to 8 in the first.
struct CcmVector {
    std::string key, nonce, header, plain, cipher, tag;
};

// RFC 3610 packet vectors 1 and 2, SP 800-38C C.1 to C.3.
const CcmVector ccm_vectors[] = {
    {"c0c1c2c3c4c5c6c7c8c9cacbcccdcecf", "00000003020100a0a1a2a3a4a5", "0001020304050607",
     "08090a0b0c0d0e0f101112131415161718191a1b1c1d1e", "588c979a61c663d2f066d0c2c0f989806d5f6b61dac384",
     "17e8d12cfdf926e0"},
    {"c0c1c2c3c4c5c6c7c8c9cacbcccdcecf", "00000004030201a0a1a2a3a4a5", "0001020304050607",
     "08090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "72c91a36e135f8cf291ca894085c87e3cc15c439c9e43a3b",
     "a091d56e10400916"},
    {"404142434445464748494a4b4c4d4e4f", "10111213141516", "0001020304050607", "20212223", "7162015b", "4dac255d"},
    {"404142434445464748494a4b4c4d4e4f", "1011121314151617", "009e604a6e419cd6a010ed980eea3d8a",
     "202122232425262728292a2b2c2d2e2f", "d2a1f0e051ea5f62081a7792073d593d", "1fc64fbfaccd"},
    {"404142434445464748494a4b4c4d4e4f", "101112131415161718191a1b", "009e604a6e419cd6a010ed980eea3d8a10111213",
     "202122232425262728292a2b2c2d2e2f3031323334353637", "e3b201a9f5b71a7a9b1ceaeccd97e70b6176aad9a4428aa5",
     "484392fbc1b09951"},
};

// The library's CCM encryption, a second implementation of the same mode.
void library_ccm_encrypt(const aes_key_t& key, const bytes_t& nonce, const bytes_t& header, bytes_t plain,
                         bytes_t* cipher, bytes_t* tag) {
    // Registers the ciphers; without it `find_cipher` would not find "aes".
    crypto_init();
    plain.reserve(1);  // the library wants a buffer even for an empty message
    // One byte too many, so that an empty message still has a real output buffer; the spare byte
    // is cut off at the end.
    cipher->assign(plain.size() + 1, 0);
    // The caller chooses the tag length through the size of `*tag`.
    unsigned long taglen = tag->size();
    // A failed ASSERT leaves only this helper, so the caller carries on and its own comparison
    // then fails too.
    ASSERT_EQ(::ccm_memory(find_cipher("aes"), key.value, 16, nullptr, nonce.data(), nonce.size(),
                           header.empty() ? nullptr : header.data(), header.size(), plain.data(), plain.size(),
                           cipher->data(), tag->data(), &taglen, CCM_ENCRYPT),
              CRYPT_OK);
    cipher->resize(plain.size());
}

}  // namespace

TEST(CryptoAes, EcbAndCbcKnownAnswers) {
    bytes_t out(64), back(64);
    // `n` is the output capacity going in and the number of bytes written coming out, so it is set
    // again before the calls that follow.
    size_t n = out.size();
    ASSERT_EQ(aes_ecb_encrypt(&sp_key, sp_plain.data(), 64, out.data(), &n), 0u);
    EXPECT_EQ(n, 64u);
    EXPECT_EQ(out, hex("3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf"
                       "43b1cd7f598ece23881b00e3ed0306887b0c785e27e8ad3f8223207104725dd4"));
    n = back.size();
    ASSERT_EQ(aes_ecb_decrypt(&sp_key, out.data(), 64, back.data(), &n), 0u);
    EXPECT_EQ(back, sp_plain);

    // The calls leave the IV as it is, so this one serves the encryption, the in-place encryption
    // and the decryption.
    aes_cbc_iv_t iv;
    const auto iv_bytes = hex("009e604a6e419cd6a010ed980eea3d8a");
    std::memcpy(iv.value, iv_bytes.data(), 16);
    const bytes_t cbc_expected = hex(
        "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
        "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7");
    n = out.size();
    ASSERT_EQ(aes_cbc_encrypt(&sp_key, &iv, sp_plain.data(), 64, out.data(), &n), 0u);
    EXPECT_EQ(out, cbc_expected);

    // In place gives the same as separate buffers, both ways.
    bytes_t in_place = sp_plain;
    // In place is the delicate case for CBC decryption: each ciphertext block is needed again for
    // the block after it, so a routine that overwrote it too early would go wrong from the second
    // block on. The decryption works on what the encryption above it left in the buffer, so the
    // two must stay in this order.
    n = in_place.size();
    ASSERT_EQ(aes_cbc_encrypt(&sp_key, &iv, in_place.data(), 64, in_place.data(), &n), 0u);
    EXPECT_EQ(in_place, cbc_expected);
    ASSERT_EQ(aes_cbc_decrypt(&sp_key, &iv, in_place.data(), 64, in_place.data(), &n), 0u);
    EXPECT_EQ(in_place, sp_plain);
}

// Every refusal returns 2 and leaves a log line that names the cause. An input size of 0 counts as
// a missing argument rather than as a bad multiple of 16.
TEST(CryptoAes, BlockModesRefuseBadSizes) {
    aes_cbc_iv_t iv{};
    bytes_t buf(32);
    size_t room = 32;
    // Emptied first so that the messages looked for below come from these calls.
    log_lines().clear();
    EXPECT_EQ(aes_cbc_encrypt(&sp_key, &iv, buf.data(), 17, buf.data(), &room), 2u);
    EXPECT_TRUE(logged("(crypto_aes) aes_cbc_encrypt: Plaintext size 17 must be a multiple of 16"));
    EXPECT_EQ(aes_cbc_encrypt(&sp_key, &iv, buf.data(), 0, buf.data(), &room), 2u);
    EXPECT_TRUE(logged("Mandatory function argument is not specified"));
    // The input is a valid 32 bytes, but the output has room for 16. The capacity must stay as
    // passed, since nothing was written.
    room = 16;
    EXPECT_EQ(aes_ecb_decrypt(&sp_key, buf.data(), 32, buf.data(), &room), 2u);
    EXPECT_TRUE(logged("Plaintext size 16 smaller than ciphertext size 32"));
    EXPECT_EQ(room, 16u);
    EXPECT_EQ(aes_cbc_decrypt(&sp_key, nullptr, buf.data(), 16, buf.data(), &room), 2u);
}

// Lengths 16 and 64 end on a block boundary, while 0 and 40 leave a last block that has to be
// padded (40 = 2 * 16 + 8). CMAC masks the final block differently in these two situations, so
// both are needed.
TEST(CryptoAes, CmacKnownAnswers) {
    const std::pair<size_t, std::string> cases[] = {{0, "bb1d6929e95937287fa37d129b756746"},
                                                    {16, "070a16b46b4d4144f79bdd9dd04a287c"},
                                                    {40, "dfa66747de9ae63030ca32611497c827"},
                                                    {64, "51f0bebf7e3b9d92fc49741779363cfe"}};
    for (auto [len, expected] : cases) {
        aes_cmac_tag_t tag;
        ASSERT_EQ(aes_cmac_compute(&sp_key, sp_plain.data(), len, &tag), 0u);
        EXPECT_EQ(to_hex(tag.value, 16), expected) << len;
    }
}

TEST(CryptoAes, CcmKnownAnswersAndCheckedDecryption) {
    for (const auto& v : ccm_vectors) {
        const aes_key_t key = key_of(v.key);
        const auto nonce = hex(v.nonce), header = hex(v.header), plain = hex(v.plain);
        // The tag buffer has the full 16 bytes, but `tsize` asks only for the vector's length,
        // such as 4 for "4dac255d". The buffer is cut to that length after the call.
        bytes_t cipher(plain.size()), tag(16);
        size_t csize = cipher.size(), tsize = hex(v.tag).size();
        ASSERT_EQ(aes_ccm_encrypt_2(&key, nonce.data(), nonce.size(), header.data(), header.size(), plain.data(),
                                    plain.size(), cipher.data(), &csize, tag.data(), &tsize),
                  0u);
        tag.resize(tsize);
        EXPECT_EQ(to_hex(cipher.data(), csize), v.cipher) << v.nonce;
        EXPECT_EQ(to_hex(tag.data(), tsize), v.tag) << v.nonce;

        // Decryption returns the tag over the plaintext; the caller's comparison decides.
        bytes_t back(cipher.size()), computed(16);
        size_t psize = back.size(), ctsize = tsize;
        ASSERT_EQ(aes_ccm_decrypt_2(&key, nonce.data(), nonce.size(), header.data(), header.size(), cipher.data(),
                                    cipher.size(), back.data(), &psize, computed.data(), &ctsize),
                  0u);
        EXPECT_EQ(back, plain);
        EXPECT_TRUE(crypto_tag_equal(computed.data(), tag.data(), tsize));

        // One flipped ciphertext bit still gives return code 0 and a plaintext. Only the tag
        // comparison shows the change, so a caller must make it before using the plaintext.
        cipher[0] ^= 1;
        ASSERT_EQ(aes_ccm_decrypt_2(&key, nonce.data(), nonce.size(), header.data(), header.size(), cipher.data(),
                                    cipher.size(), back.data(), &psize, computed.data(), &ctsize),
                  0u);
        EXPECT_FALSE(crypto_tag_equal(computed.data(), tag.data(), tsize));
    }
}

// The routine returns the CBC-MAC before CCM masks it with the first key stream block. The test
// builds that block itself and checks that masking the result gives the published tag.
TEST(CryptoAes, CcmPreTagMacIsTheUnmaskedCbcMac) {
    const auto& v = ccm_vectors[0];
    const aes_key_t key = key_of(v.key);
    const auto nonce = hex(v.nonce), header = hex(v.header), plain = hex(v.plain), tag = hex(v.tag);
    bytes_t mac(16);
    // Eight bytes, the tag length of vector 0. CCM encodes the tag length in the first block it
    // authenticates, so another length would change the whole MAC, not merely shorten it.
    size_t msize = 8;
    ASSERT_EQ(aes_ccmptmac_compute(&key, nonce.data(), nonce.size(), header.data(), header.size(), plain.data(),
                                   plain.size(), mac.data(), &msize),
              0u);
    ASSERT_EQ(msize, 8u);
    // A_0 = flags (L - 1 = 1) || nonce || 0 0; the published tag is T XOR E(A_0).
    bytes_t a0(16, 0), s0(16);
    // The 13-byte nonce leaves 15 - 13 = 2 bytes for the length field. It fills bytes 1 to 13, and
    // bytes 14 and 15 stay 0 as the counter.
    a0[0] = 1;
    std::copy(nonce.begin(), nonce.end(), a0.begin() + 1);
    size_t n = 16;
    ASSERT_EQ(aes_ecb_encrypt(&key, a0.data(), 16, s0.data(), &n), 0u);
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(mac[i] ^ s0[i], tag[i]) << i;
}

TEST(CryptoAes, CcmAgreesWithTheLibraryOnLongHeadersAndEmptyMessages) {
    const aes_key_t key = key_of("009e604a6e419cd6a010ed980eea3d8a");
    const bytes_t nonce = hex("a0a1a2a3a4a5a6a7a8a9aaab");
    // CCM writes the header length in 2 bytes up to 65279 and in a longer form from 65280 on, so
    // these two values sit on either side of the change. 0 leaves the header out altogether.
    for (size_t header_len : {size_t(0), size_t(1), size_t(65279), size_t(65280), size_t(70000)}) {
        // An empty message, one block short by a byte, and two full blocks plus one byte.
        for (size_t plain_len : {size_t(0), size_t(15), size_t(33)}) {
            bytes_t header(header_len), plain(plain_len);
            // The patterns wrap at 256 and differ between header and message, so bytes taken from
            // the wrong place or buffer would show up.
            for (size_t i = 0; i < header_len; ++i) header[i] = static_cast<uint8_t>(i * 7);
            for (size_t i = 0; i < plain_len; ++i) plain[i] = static_cast<uint8_t>(i * 3 + 1);
            bytes_t expected_ct, expected_tag(16);
            library_ccm_encrypt(key, nonce, header, plain, &expected_ct, &expected_tag);

            // The spare byte keeps the buffer non-empty for an empty message; `csize` then gives
            // the real length, to which the buffer is cut.
            bytes_t ct(plain_len + 1), tag(16);
            size_t csize = ct.size(), tsize = 16;
            // Gives the empty message a non-null pointer, whereas an empty header is passed as
            // null with length 0.
            uint8_t dummy = 0;
            ASSERT_EQ(aes_ccm_encrypt_2(&key, nonce.data(), nonce.size(), header.empty() ? nullptr : header.data(),
                                        header_len, plain.empty() ? &dummy : plain.data(), plain_len, ct.data(),
                                        &csize, tag.data(), &tsize),
                      0u);
            ct.resize(csize);
            EXPECT_EQ(ct, expected_ct) << header_len << " " << plain_len;
            EXPECT_EQ(tag, expected_tag) << header_len << " " << plain_len;
        }
    }
}

// The nonce fixes the length field (15 - nonce bytes): a nonce outside 7 to 13 bytes, or a message
// too long for its field, is refused by both routines; a 13-byte nonce takes at most 65535 bytes.
TEST(CryptoAes, CcmRefusesNoncesItCannotUse) {
    crypto_init();
    const int cipher = find_cipher("aes");
    const aes_key_t key = key_of("009e604a6e419cd6a010ed980eea3d8a");
    // Long enough for the longest nonce tried; each case uses its first `nonce_len` bytes.
    const bytes_t nonce(16, 0x5a);
    struct Case {
        size_t nonce_len, msg_len;
        bool taken;
    };
    // A 13-byte nonce leaves 2 length bytes, so 65535 fits and 65536 does not. With 12 bytes there
    // are 3, which reach 2^24 - 1, so 1 << 24 is refused; with 11 bytes there are 4 and it fits.
    const Case cases[] = {{1, 16, false},     {6, 16, false},     {7, 16, true},      {13, 16, true},
                          {14, 16, false},    {16, 16, false},    {13, 65535, true},  {13, 65536, false},
                          {12, 65536, true},  {12, 1u << 24, false}, {11, 1u << 24, true}};
    for (const auto& c : cases) {
        bytes_t msg(c.msg_len, 0x33), ct(c.msg_len);
        uint8_t tag[16];
        size_t csize = ct.size(), tsize = 16;
        EXPECT_EQ(aes_ccm_encrypt_2(&key, nonce.data(), c.nonce_len, nullptr, 0, msg.data(), msg.size(), ct.data(),
                                    &csize, tag, &tsize),
                  c.taken ? 0u : 2u)
            << c.nonce_len << " " << c.msg_len;
        // The pre-tag MAC must accept and refuse exactly the same cases, though with the library's
        // codes instead of 0 and 2.
        unsigned long taglen = 16;
        EXPECT_EQ(vltr::ltc::ccm_ptmac(cipher, key.value, 16, nullptr, nonce.data(), c.nonce_len, nullptr, 0,
                                       msg.data(), msg.size(), tag, &taglen),
                  c.taken ? CRYPT_OK : CRYPT_INVALID_ARG)
            << c.nonce_len << " " << c.msg_len;
        // Only the accepted 13-byte cases, with 16 and 65535 bytes, go on to the comparison,
        // because the library call below is given a 13-byte nonce.
        if (!c.taken || c.nonce_len < 13 || c.msg_len > 65535) continue;
        // What is taken agrees with the library's own CCM.
        bytes_t expected_ct, expected_tag(16);
        library_ccm_encrypt(key, bytes_t(nonce.begin(), nonce.begin() + 13), {}, msg, &expected_ct, &expected_tag);
        EXPECT_EQ(ct, expected_ct);
    }
}

// The key schedules of every mode are wiped after use: the first round key (the key's words as
// the cipher loads them, most significant byte first) is nowhere in memory afterwards.
TEST(CryptoAes, KeySchedulesAreWipedAfterUse) {
    if (!memory_scan::kAvailable) GTEST_SKIP() << memory_scan::kUnavailable;
    crypto_init();
    const aes_key_t key = key_of("3cc60d822f459db15dcfa92bd274f408");
    std::vector<uint8_t> round_key;
    // Reverses the bytes within each word, as a word loaded most significant byte first lies in
    // little-endian memory: key bytes 3c 1f 4e 2d are searched for as 2d 4e 1f 3c.
    for (int w = 0; w < 4; ++w)
        for (int b = 3; b >= 0; --b) round_key.push_back(key.value[4 * w + b]);
    // A baseline: the scan at the end must give the same result, so whatever matched before the
    // modes ran is not held against them.
    const auto before = memory_scan::find(round_key, {});
    uint8_t in[32] = {1, 2, 3}, out[32];
    const aes_cbc_iv_t iv{};
    // Each call takes and gives 32 bytes, so the one size serves them all.
    size_t size = sizeof out;
    ASSERT_EQ(aes_cbc_encrypt(&key, &iv, in, sizeof in, out, &size), 0u);
    ASSERT_EQ(aes_cbc_decrypt(&key, &iv, in, sizeof in, out, &size), 0u);
    ASSERT_EQ(aes_ecb_encrypt(&key, in, sizeof in, out, &size), 0u);
    ASSERT_EQ(aes_ecb_decrypt(&key, in, sizeof in, out, &size), 0u);
    aes_cmac_tag_t tag;
    ASSERT_EQ(aes_cmac_compute(&key, in, sizeof in, &tag), 0u);
    aes_ccm_nonce_t nonce{};
    aes_ccm_authentication_tag_t ccm_tag;
    ASSERT_EQ(aes_ccm_encrypt(&key, &nonce, in, sizeof in, out, &size, &ccm_tag), 0u);
    EXPECT_EQ(memory_scan::find(round_key, {}), before);
}

TEST(CryptoAes, CcmTagLengthsAndBadInput) {
    crypto_init();
    const int cipher = find_cipher("aes");
    const aes_key_t key = key_of("009e604a6e419cd6a010ed980eea3d8a");
    const bytes_t nonce(13, 0x11);
    uint8_t msg[4] = {1, 2, 3, 4}, tag[16];
    // Pairs of length asked for and length given: 17 is capped at 16, and the odd 7 is rounded
    // down to 6, since CCM tags have even lengths.
    const std::pair<unsigned long, unsigned long> lengths[] = {{17, 16}, {16, 16}, {7, 6}, {4, 4}};
    for (auto [in, out] : lengths) {
        unsigned long taglen = in;
        EXPECT_EQ(vltr::ltc::ccm_ptmac(cipher, key.value, 16, nullptr, nonce.data(), 13, nullptr, 0, msg, 4, tag,
                                       &taglen),
                  CRYPT_OK);
        EXPECT_EQ(taglen, out) << in;
    }
    // Below the minimum of 4 the request is refused, not raised.
    unsigned long taglen = 3;
    EXPECT_EQ(vltr::ltc::ccm_ptmac(cipher, key.value, 16, nullptr, nonce.data(), 13, nullptr, 0, msg, 4, tag, &taglen),
              CRYPT_INVALID_ARG);
    size_t tsize = 3, csize = 4;
    uint8_t ct[4];
    // `tsize` is 3 here, so the failure comes from the CCM routine itself and the wrapper logs the
    // library's error text.
    log_lines().clear();
    EXPECT_EQ(aes_ccm_encrypt_2(&key, nonce.data(), 13, nullptr, 0, msg, 4, ct, &csize, tag, &tsize), 2u);
    EXPECT_TRUE(logged("(crypto_aes) aes_ccm_encrypt_2: AES-CCM encryption failed: Invalid argument provided."));

    // A header length without a header, and a short output, are refused before any work.
    tsize = 16;
    EXPECT_EQ(aes_ccm_encrypt_2(&key, nonce.data(), 13, nullptr, 5, msg, 4, ct, &csize, tag, &tsize), 2u);
    EXPECT_TRUE(logged("Invalid input: header is not specified but header_size 5 != 0"));
    csize = 3;
    EXPECT_EQ(aes_ccm_encrypt_2(&key, nonce.data(), 13, nullptr, 0, msg, 4, ct, &csize, tag, &tsize), 2u);
    EXPECT_TRUE(logged("Ciphertext size 3 smaller than plaintext size 4"));
    // A refused call leaves the capacity as the caller set it.
    EXPECT_EQ(csize, 3u);

    // The fixed form: 12-byte nonce, 16-byte tag, round trip.
    aes_ccm_nonce_t n12{};
    aes_ccm_authentication_tag_t t1, t2;
    uint8_t back[4];
    size_t bsize = 4;
    csize = 4;
    ASSERT_EQ(aes_ccm_encrypt(&key, &n12, msg, 4, ct, &csize, &t1), 0u);
    // Decryption computes its own tag into `t2`; the round trip holds only if the plaintext and
    // both tags agree.
    ASSERT_EQ(aes_ccm_decrypt(&key, &n12, ct, 4, back, &bsize, &t2), 0u);
    EXPECT_EQ(0, std::memcmp(back, msg, 4));
    EXPECT_TRUE(crypto_tag_equal(t1.value, t2.value, 16));
}
