/*
 * Computes CCM over a 16-byte block cipher from LibTomCrypt's table, either as full encryption or
 * decryption with a tag, or as the bare CBC-MAC. Both entry points check their arguments, let
 * ccm_check settle the tag and nonce layout, schedule the key, and then start the MAC with the
 * first block and the header before any message byte. ccm_memory runs the MAC and the counter
 * keystream side by side in one pass and masks the tag last. Errors come back as LibTomCrypt
 * codes.
 */
#include "tarvel/crypto/ltc_ccm.h"
#include "tarvel/libc/fw_malloc.h"

#include <algorithm>
#include <array>
#include <memory>
#include <new>

namespace vltr::ltc {
namespace {

constexpr unsigned BLOCK = 16;
constexpr unsigned MIN_NONCE = 7;
constexpr unsigned MAX_NONCE = 13;
constexpr unsigned long LONG_HEADER = 0xFF00;

using block_t = std::array<unsigned char, BLOCK>;

// The block cipher with a key schedule of its own or the caller's.
class cipher_key {
public:
    cipher_key(int cipher, symmetric_key* uskey) : cipher_(cipher), key_(uskey) {}
    ~cipher_key() {
        // Only a schedule made here is finished; one passed in by the caller stays the caller's to
        // release.
        if (owned_) cipher_descriptor[cipher_].done(owned_.get());
        zeromem(owned_.get(), sizeof(symmetric_key));
    }
    // Not copyable, because key_ may point into owned_ and a copy would be left with a pointer to
    // another object's schedule.
    cipher_key(const cipher_key&) = delete;
    cipher_key& operator=(const cipher_key&) = delete;

    // Must succeed before encrypt is called. With a caller's schedule it does nothing, and key and
    // keylen are ignored.
    int schedule(const unsigned char* key, unsigned long keylen) {
        if (key_) return CRYPT_OK;
        owned_ = fw::make_unique<symmetric_key>();
        zeromem(owned_.get(), sizeof(symmetric_key));
        const int err = cipher_descriptor[cipher_].setup(key, static_cast<int>(keylen), 0, owned_.get());
        if (err != CRYPT_OK) {
            // Dropped so that the destructor does not call done on a schedule whose setup failed.
            owned_.reset();
            return err;
        }
        key_ = owned_.get();
        return CRYPT_OK;
    }

    int encrypt(block_t& b) const { return cipher_descriptor[cipher_].ecb_encrypt(b.data(), b.data(), key_); }

private:
    int cipher_;
    symmetric_key* key_;
    fw::unique_ptr<symmetric_key> owned_;
};

// Tag length, nonce length and length-field size of one CCM call.
struct ccm_layout {
    unsigned long taglen;
    // Bytes of the nonce copied into a block. One flag byte, these and the L length bytes fill the
    // 16 exactly.
    unsigned nonce_used;  // 15 - L
    unsigned L;
};

int ccm_check(int cipher, unsigned long noncelen, unsigned long msglen, unsigned long* taglen, ccm_layout* out) {
    int err = cipher_is_valid(cipher);
    if (err != CRYPT_OK) return err;
    if (cipher_descriptor[cipher].block_length != BLOCK) return CRYPT_INVALID_CIPHER;
    // Tag lengths are even and from 4 to 16: 15 becomes 14, 20 becomes 16, and 3 becomes 2 and is
    // refused. The adjusted length is written back for the caller.
    unsigned long t = *taglen & ~1UL;
    if (t > BLOCK) t = BLOCK;
    if (t < 4) return CRYPT_INVALID_ARG;
    *taglen = t;

    // The nonce fixes the length field, L = 15 - nonce length: a nonce outside 7 to 13 bytes, or a
    // message whose length does not fit L bytes, would reuse or drop nonce bytes and so share a
    // keystream with another nonce.
    if (noncelen < MIN_NONCE || noncelen > MAX_NONCE) return CRYPT_INVALID_ARG;
    const unsigned L = 15 - static_cast<unsigned>(noncelen);
    // With a 13-byte nonce L is 2, so 65535 bytes pass and 65536 is refused. The size test comes
    // first because shifting by the full width of msglen is undefined.
    if (L < sizeof(msglen) && (msglen >> (8 * L)) != 0) return CRYPT_INVALID_ARG;
    *out = {t, 15 - L, L};
    return CRYPT_OK;
}

// CCM's CBC-MAC, fed a byte at a time.
class cbc_mac {
public:
    explicit cbc_mac(const cipher_key& key) : key_(key) {}
    ~cbc_mac() { zeromem(x_.data(), x_.size()); }

    int start(const ccm_layout& lay, const unsigned char* nonce, const unsigned char* header,
              unsigned long headerlen, unsigned long msglen) {
        x_.fill(0);
        // Flag byte of the first block: L - 1 in the low bits, the coded tag length above it, and
        // 0x40 when there is a header. For L = 2, a 16-byte tag and a header this is 1 | 7 << 3 |
        // 0x40 = 0x79.
        x_[0] = static_cast<unsigned char>((lay.L - 1) | ((lay.taglen - 2) / 2) << 3 | (headerlen ? 0x40 : 0));
        std::copy_n(nonce, lay.nonce_used, x_.begin() + 1);
        // The message length goes in big-endian, filling the block from its last byte backwards.
        for (unsigned i = 0; i < lay.L; ++i)
            x_[BLOCK - 1 - i] = i < sizeof(msglen) ? static_cast<unsigned char>(msglen >> (8 * i)) : 0;
        int err = key_.encrypt(x_);
        if (err != CRYPT_OK || !headerlen) return err;

        // The header is prefixed with its own length, in two bytes below 0xFF00 and otherwise as
        // FF FE and four bytes; a 20-byte header starts 00 14.
        if (headerlen < LONG_HEADER) {
            absorb(static_cast<unsigned char>(headerlen >> 8));
            absorb(static_cast<unsigned char>(headerlen));
        } else {
            absorb(0xFF);
            absorb(0xFE);
            for (int shift = 24; shift >= 0; shift -= 8) absorb(static_cast<unsigned char>(headerlen >> shift));
        }
        for (unsigned long i = 0; i < headerlen; ++i) absorb(header[i]);
        // Closes the header's last block, so the message starts on a block boundary. Bytes not
        // absorbed count as zero padding.
        return flush();
    }

    // Cipher errors are kept in err_ and stop further encryption; the caller sees them at the next
    // flush.
    void absorb(unsigned char b) {
        x_[pos_++] ^= b;
        if (pos_ == BLOCK) {
            err_ = err_ != CRYPT_OK ? err_ : key_.encrypt(x_);
            pos_ = 0;
        }
    }

    // Encrypts a last partial block; the error of any encryption so far.
    int flush() {
        if (pos_ != 0) {
            err_ = err_ != CRYPT_OK ? err_ : key_.encrypt(x_);
            pos_ = 0;
        }
        return err_;
    }

    const block_t& value() const { return x_; }

private:
    const cipher_key& key_;
    block_t x_{};
    unsigned pos_ = 0;
    int err_ = CRYPT_OK;
};

}  // namespace

int ccm_memory(int cipher, const unsigned char* key, unsigned long keylen, symmetric_key* uskey,
               const unsigned char* nonce, unsigned long noncelen, const unsigned char* header,
               unsigned long headerlen, unsigned char* pt, unsigned long ptlen, unsigned char* ct,
               unsigned char* tag, unsigned long* taglen, int direction) {
    LTC_ARGCHK(nonce != NULL);
    if (headerlen > 0) LTC_ARGCHK(header != NULL);
    LTC_ARGCHK(pt != NULL);
    LTC_ARGCHK(ct != NULL);
    LTC_ARGCHK(tag != NULL);
    LTC_ARGCHK(taglen != NULL);
    LTC_ARGCHK(key != NULL || uskey != NULL);

    ccm_layout lay;
    int err = ccm_check(cipher, noncelen, ptlen, taglen, &lay);
    if (err != CRYPT_OK) return err;
    // An accelerated implementation takes over only after the checks above, so it receives the
    // adjusted tag length.
    if (cipher_descriptor[cipher].accel_ccm_memory)
        return cipher_descriptor[cipher].accel_ccm_memory(key, keylen, uskey, nonce, noncelen, header, headerlen,
                                                          pt, ptlen, ct, tag, taglen, direction);
    cipher_key ck(cipher, uskey);
    if ((err = ck.schedule(key, keylen)) != CRYPT_OK) return err;

    cbc_mac mac(ck);
    if ((err = mac.start(lay, nonce, header, headerlen, ptlen)) != CRYPT_OK) return err;

    // Counter blocks A_i = (L - 1) || nonce || i.
    block_t ctr{}, pad{};
    ctr[0] = static_cast<unsigned char>(lay.L - 1);
    std::copy_n(nonce, lay.nonce_used, ctr.begin() + 1);
    // Rewrites only the counter field and leaves the encrypted block in pad, replacing the
    // previous keystream block.
    auto keystream = [&](unsigned long i) {
        for (unsigned b = 0; b < lay.L; ++b)
            ctr[BLOCK - 1 - b] = b < sizeof(i) ? static_cast<unsigned char>(i >> (8 * b)) : 0;
        pad = ctr;
        return ck.encrypt(pad);
    };

    for (unsigned long i = 0; i < ptlen; ++i) {
        // Message blocks use counters from 1, since counter 0 is kept for the tag: byte 0 uses
        // counter 1, byte 16 counter 2.
        if (i % BLOCK == 0 && (err = keystream(i / BLOCK + 1)) != CRYPT_OK) break;
        if (direction == CCM_ENCRYPT) {
            // The input byte is read before the output byte is written, so pt and ct may be the
            // same buffer. The MAC takes the plaintext in both directions.
            const unsigned char p = pt[i];
            mac.absorb(p);
            ct[i] = p ^ pad[i % BLOCK];
        } else {
            const unsigned char p = ct[i] ^ pad[i % BLOCK];
            pt[i] = p;
            mac.absorb(p);
        }
    }
    if (err == CRYPT_OK) err = mac.flush();
    // Has to follow the message loop, because it overwrites pad with the block that masks the tag.
    // After an error the tag is not written, though part of the output may be.
    if (err == CRYPT_OK) err = keystream(0);
    if (err == CRYPT_OK)
        for (unsigned long i = 0; i < lay.taglen; ++i) tag[i] = mac.value()[i] ^ pad[i];
    zeromem(pad.data(), pad.size());
    return err;
}

int ccm_ptmac(int cipher, const unsigned char* key, unsigned long keylen, symmetric_key* uskey,
              const unsigned char* nonce, unsigned long noncelen, const unsigned char* header,
              unsigned long headerlen, const unsigned char* msg, unsigned long msglen, unsigned char* tag,
              unsigned long* taglen) {
    LTC_ARGCHK(nonce != NULL);
    if (headerlen > 0) LTC_ARGCHK(header != NULL);
    // An empty message may be null here, whereas ccm_memory insists on its buffers even for zero
    // length.
    if (msglen > 0) LTC_ARGCHK(msg != NULL);
    LTC_ARGCHK(tag != NULL);
    LTC_ARGCHK(taglen != NULL);
    LTC_ARGCHK(key != NULL || uskey != NULL);

    ccm_layout lay;
    int err = ccm_check(cipher, noncelen, msglen, taglen, &lay);
    if (err != CRYPT_OK) return err;
    cipher_key ck(cipher, uskey);
    if ((err = ck.schedule(key, keylen)) != CRYPT_OK) return err;

    cbc_mac mac(ck);
    if ((err = mac.start(lay, nonce, header, headerlen, msglen)) != CRYPT_OK) return err;
    for (unsigned long i = 0; i < msglen; ++i) mac.absorb(msg[i]);
    if ((err = mac.flush()) != CRYPT_OK) return err;
    std::copy_n(mac.value().begin(), lay.taglen, tag);
    return CRYPT_OK;
}

}  // namespace vltr::ltc
