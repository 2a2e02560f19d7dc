// Model of the SLx97-style secure element: a mailbox of 64 blocks of 30 bytes behind 32-byte
// SPI frames (each 16-bit frame carries two bytes, low byte first), a ready line pulled low
// after every transfer, the device side of the command security (AES-CMAC tags, AES-CBC with
// padding, master and session pairs) and key cells kept in memory. Its crypto runs on OpenSSL's
// libcrypto, an engine independent of the firmware's own.
#define OPENSSL_SUPPRESS_DEPRECATED

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/obj_mac.h>
#include <openssl/rand.h>

#include "sim_bus.h"
#include "sim_chip.h"
#include "sim_secure_element.h"
#include "sim_spi.h"

namespace sim::board {

// The terminating zero belongs to the label: master() copies sizeof bytes, so all four go into the
// KDF input ahead of the device's secret.
const uint8_t kSecureElementMasterLabel[4] = {'S', 'M', 'K', 0};
const uint8_t kSecureElementHostNvmLabel[9] = {'S', 'L', 'X', 'H', 'O', 'S', 'T', 'S', 0};

namespace {

using Bytes = std::vector<uint8_t>;

// A frame is two header bytes and one block, 2 + 30 = 32. The mailbox is 30 * 64 = 1920 bytes, the
// ceiling for each length taken from its header.
constexpr size_t kBlock = 30, kBlocks = 64, kMailbox = kBlock * kBlocks, kFrame = 32;
constexpr uint32_t kMaxCells = 1024;
// From this version number on, kAuth commands and secret responses use the session pair; below it
// they use the master pair.
constexpr uint32_t kVersion2 = 20000000;

// The value of byte 2 of a message. kEncrypt occurs on responses alone: unwrap() refuses a command
// that carries it with kBadSecurity.
enum Sec : uint8_t { kNone = 0, kAuth = 1, kEncrypt = 2, kEncryptAuth = 3, kEncryptAuthMaster = 7 };

// Sent as a little-endian word at offset 4 of the error message. run() also returns 10 (zero
// multiplier) and 13 (point not on the curve) as plain numbers.
enum Err : uint32_t {
    kUnrecognized = 1,
    kBadLength = 2,
    kBadSecurity = 3,
    kBadParams = 4,
    kBadCurve = 5,
    kBadCell = 6,
    kBadKeyType = 7,
    kBadAlgorithm = 8,
    kBadCellCount = 9,
    kBadDigest = 11,
    kNvmNotInitialized = 22,
    kCellEmpty = 29,
    kMasterAuth = 30,
    kBadEciesKeySize = 31,
    kBadKdfSize = 32,
    kBadPrivateKey = 33,
    kBadUsageLimit = 34,
    kSessionExhausted = 35,
    kSessionAuth = 36,
    kSessionEncryption = 37,
    kMasterEncryption = 38,
};

// Takes 32 bits and keeps the low 16, which put32() relies on: 0x12345678 is stored as 78 56 34
// 12.
void put16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
    put16(p, v);
    put16(p + 2, v >> 16);
}
uint16_t get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t get32(const uint8_t* p) { return uint32_t(get16(p)) | uint32_t(get16(p + 2)) << 16; }

// CRC-16/KERMIT, bit by bit.
uint16_t kermit(const uint8_t* p, size_t n) {
    // Starts at zero, shifts right and has no final inversion, so an empty input gives 0. The
    // single byte 0x01 gives 0x1189.
    uint16_t crc = 0;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int b = 0; b < 8; ++b) crc = uint16_t(crc & 1 ? (crc >> 1) ^ 0x8408 : crc >> 1);
    }
    return crc;
}

// One pair serves both directions: auth keys the CMAC, enc keys the CBC encryption.
struct Pair {
    std::array<uint8_t, 16> auth{}, enc{};
};

std::array<uint8_t, 16> cmac(const std::array<uint8_t, 16>& key, const uint8_t* data, size_t size) {
    std::array<uint8_t, 16> tag{};
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "CMAC", nullptr);
    EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
    // The OSSL_PARAM constructor wants a writable char pointer, hence the local array; size 0
    // makes it measure the string itself.
    char cipher[] = "AES-128-CBC";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_CIPHER, cipher, 0), OSSL_PARAM_construct_end()};
    size_t out = 0;
    if (!EVP_MAC_init(ctx, key.data(), key.size(), params) || !EVP_MAC_update(ctx, data, size) ||
        !EVP_MAC_final(ctx, tag.data(), &out, tag.size()))
        sim::bus::fatal("secure element: CMAC failed");
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
    return tag;
}

// Works in place through a scratch buffer. OpenSSL's own padding is off, so size has to be a
// multiple of 16 or the final step fails and ends in fatal(); unwrap() checks this and
// wrap_secret() pads up to it. The padding bytes are the callers' business because the model must
// be able to report or spoil them.
void cbc(bool encrypt, const std::array<uint8_t, 16>& key, const uint8_t* iv, uint8_t* data, size_t size) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int out = 0, last = 0;
    Bytes result(size + 16);
    if (!EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key.data(), iv, encrypt ? 1 : 0) ||
        !EVP_CIPHER_CTX_set_padding(ctx, 0) || !EVP_CipherUpdate(ctx, result.data(), &out, data, int(size)) ||
        !EVP_CipherFinal_ex(ctx, result.data() + out, &last))
        sim::bus::fatal("secure element: AES-CBC failed");
    EVP_CIPHER_CTX_free(ctx);
    std::memcpy(data, result.data(), size);
}

// X9.63 KDF with SHA-256 (KDF2: counter from 1).
Bytes kdf2(const Bytes& secret, const uint8_t* info, size_t info_size, size_t out_size) {
    Bytes out(out_size);
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "X963KDF", nullptr);
    EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
    char digest[] = "SHA256";
    // Room for digest, key, info and the end marker. Info is left out when empty, as in the
    // master() call that passes a null pointer.
    OSSL_PARAM params[4];
    size_t n = 0;
    params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<uint8_t*>(secret.data()), secret.size());
    if (info_size) params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<uint8_t*>(info), info_size);
    params[n] = OSSL_PARAM_construct_end();
    if (EVP_KDF_derive(ctx, out.data(), out.size(), params) <= 0) sim::bus::fatal("secure element: KDF failed");
    EVP_KDF_CTX_free(ctx);
    EVP_KDF_free(kdf);
    return out;
}

// The curves of the firmware's curve numbers.
constexpr std::array<int, 7> kCurveNids = {NID_secp224r1,      NID_X9_62_prime256v1, NID_brainpoolP256t1,
                                           NID_brainpoolP256r1, NID_secp384r1,        NID_brainpoolP384t1,
                                           NID_brainpoolP384r1};

// Private keys and nonces live in these numbers, so they are wiped as they are freed.
struct BnFree {
    void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
struct GroupFree {
    void operator()(EC_GROUP* g) const { EC_GROUP_free(g); }
};
using Group = std::unique_ptr<EC_GROUP, GroupFree>;
struct PointFree {
    void operator()(EC_POINT* p) const { EC_POINT_clear_free(p); }
};
using Point = std::unique_ptr<EC_POINT, PointFree>;
struct CtxFree {
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};

Bn bn() { return Bn(BN_new()); }
Bn bn_of(const uint8_t* p, size_t n) { return Bn(BN_bin2bn(p, int(n), nullptr)); }
// Pads with leading zeros to exactly n bytes: a 28-byte coordinate written into 32 bytes starts
// with four zeros. A number that needs more than n bytes is not written.
void bn_put(const BIGNUM* b, uint8_t* p, size_t n) { BN_bn2binpad(b, p, int(n)); }

// The two sizes differ for the 224-bit curve, and mixing them up changes results: messages carry
// `wire` bytes per number, while the ECIES secret is hashed at `bytes`.
struct Curve {
    Group group;
    Bn order;
    size_t bytes;   // field size: 28, 32 or 48
    size_t wire;    // 32 or 48 on the wire
};

// The id is an index into kCurveNids, so 0 to 6 are valid and anything else gives nullopt. Code
// that starts from a stored cell dereferences the result unchecked, since a cell's curve number
// passed this test when it was created or imported, or was copied from such a cell.
std::optional<Curve> curve_of(uint8_t id) {
    if (id >= kCurveNids.size()) return std::nullopt;
    Curve c{Group(EC_GROUP_new_by_curve_name(kCurveNids[id])), bn(), 0, 0};
    EC_GROUP_get_order(c.group.get(), c.order.get(), nullptr);
    // Rounds bits up to bytes: (224 + 7) / 8 = 28, which travels as 32, and 384 bits give 48 for
    // both sizes.
    c.bytes = size_t(EC_GROUP_get_degree(c.group.get()) + 7) / 8;
    c.wire = c.bytes > 32 ? 48 : 32;
    return c;
}

struct Cell {
    uint8_t curve, type, algorithm;
    Bn key;
};

// The device behind the SPI bus and, through SecureElement, the handle tests use to set it up and
// look into it. Words gather in frame_ until spi_transfer_end() hands a full frame to
// handle_frame(), which works on the mailbox; an execute frame runs execute(), process() and run()
// in turn. What a frame asks for is shifted out in the following transfer, so a query takes two.
// mu_ covers all state except the pin number, and the helpers below the public part expect it to
// be held.
class Device final : public SecureElement, public sim::spi::Peer {
public:
    // The pin starts high, matching line_low_ being false.
    explicit Device(unsigned pin) : pin_(pin) {
        sim::chip::gpio_drive(pin_, true);
        reset();
    }

    // --- SecureElement
    SecureElementSettings settings() override {
        std::lock_guard<std::mutex> g(mu_);
        return settings_;
    }
    void settings_set(const SecureElementSettings& s) override {
        std::lock_guard<std::mutex> g(mu_);
        settings_ = s;
    }
    // Returns the keys, cells, mailbox and records to their starting values. The settings stay,
    // and so does the transfer state, because line_low_ has to go on matching the level of the
    // pin.
    void reset() override {
        std::lock_guard<std::mutex> g(mu_);
        master_.reset();   // derived again when a message first needs it
        session_.reset();
        session_uses_ = 0;
        usage_limit_ = 32;
        num_cells_ = 0;
        cells_.clear();
        counters_ = {};
        exchanges_.clear();
        writes_.clear();
        reads_.clear();
        mailbox_.fill(0);
        rsp_length_ = 0;
        zero_writes_ = 0;
    }
    SecureElementCounters counters() override {
        std::lock_guard<std::mutex> g(mu_);
        return counters_;
    }
    std::vector<SecureElementExchange> exchanges_take() override {
        std::lock_guard<std::mutex> g(mu_);
        // Reading empties the record, so each exchange is handed out once. writes_take() and
        // reads_take() work the same way.
        return std::exchange(exchanges_, {});
    }
    std::vector<int> writes_take() override {
        std::lock_guard<std::mutex> g(mu_);
        return std::exchange(writes_, {});
    }
    std::vector<int> reads_take() override {
        std::lock_guard<std::mutex> g(mu_);
        return std::exchange(reads_, {});
    }

    // --- the SPI side
    uint16_t spi_exchange(uint16_t mosi) override {
        bool raise = false;
        uint16_t miso = 0xFFFF;
        {
            std::lock_guard<std::mutex> g(mu_);
            // The first word of a transfer settles its role: if an answer is due, the whole
            // transfer delivers it, and clearing answer_ready_ keeps it from being sent twice. The
            // ready line also goes back up here, if the previous transfer pulled it low.
            if (!in_transfer_) {
                in_transfer_ = true;
                raise = line_low_;
                line_low_ = false;
                answering_ = answer_ready_;
                answer_ready_ = false;
            }
            // The bytes received so far double as the offset into the answer. Word 0 carries
            // answer bytes 0 and 1, word 15 bytes 30 and 31; later words read 0xFFFF.
            const size_t at = frame_.size();
            if (answering_ && at + 1 < answer_.size()) miso = uint16_t(answer_[at] | answer_[at + 1] << 8);
            frame_.push_back(uint8_t(mosi));
            frame_.push_back(uint8_t(mosi >> 8));
        }
        // Driven after the lock is released: mu_ is not recursive, so anything the edge sets off
        // that calls back into the device would otherwise block on it.
        if (raise) sim::chip::gpio_drive(pin_, true);
        return miso;
    }

    void spi_transfer_end() override {
        bool edge;
        {
            std::lock_guard<std::mutex> g(mu_);
            // An end without a single word before it changes nothing and gives no ready edge.
            if (!in_transfer_) return;
            in_transfer_ = false;
            Bytes frame = std::exchange(frame_, {});
            // What the host sent while collecting an answer is dropped, not parsed. Otherwise
            // fewer than 32 bytes count as a wakeup and a full frame is carried out.
            if (answering_) answering_ = false;
            else if (frame.size() < kFrame) counters_.wakeups++;
            else handle_frame(frame);
            // With no_ready set the line stays where it is, and line_low_ records that, so the
            // next transfer does not raise a line that was not lowered.
            edge = !settings_.no_ready;
            line_low_ = edge;
        }
        if (edge) sim::chip::gpio_drive(pin_, false);
    }

private:
    // The master pair (the lock held): until an NVM initialisation sets one, the KDF of the
    // master label and the device's secret key.
    Pair& master() {
        // Computed once and kept until reset() drops it. The result is a reference to the stored
        // pair, so an NVM initialisation changes what later calls return.
        if (!master_) {
            Bytes secret(kSecureElementMasterLabel, kSecureElementMasterLabel + sizeof kSecureElementMasterLabel);
            const auto* dsk = reinterpret_cast<const uint8_t*>(sim::chip::kEfuseTestValue + 1);
            secret.insert(secret.end(), dsk, dsk + 32);
            // The 36 bytes of label and secret give 32 bytes of output: the first 16 are the auth
            // key, the last 16 the enc key.
            const Bytes out = kdf2(secret, nullptr, 0, 32);
            Pair p;
            std::copy(out.begin(), out.begin() + 16, p.auth.begin());
            std::copy(out.begin() + 16, out.end(), p.enc.begin());
            master_ = p;
        }
        return *master_;
    }

    void answer(const uint8_t* data, size_t size) {
        // Cleared first so that a four-byte answer is followed by zeros and not by the rest of an
        // earlier one.
        answer_.fill(0);
        std::memcpy(answer_.data(), data, std::min(size, answer_.size()));
        answer_ready_ = true;
    }

    void handle_frame(const Bytes& f) {
        // The low two bits select the operation and the upper six the block, so a block is at most
        // 63 and its 30 bytes stay inside the mailbox. 0x09 is operation 1 on block 2, mailbox
        // bytes 60 to 89. An operation whose mark does not match is ignored: no answer becomes
        // due, and the next transfer is read as a new frame.
        const unsigned op = f[0] & 3, block = f[0] >> 2;
        const uint8_t mark = f[1];
        if (op == 1 && mark == 0x55) {
            std::memcpy(&mailbox_[block * kBlock], &f[2], kBlock);
            writes_.push_back(int(block));
            const bool zeros = std::all_of(f.begin() + 2, f.begin() + 2 + kBlock, [](uint8_t b) { return b == 0; });
            // Counts zero blocks written in the order 0, 1, 2 and on to 63; the 64th completes a
            // clear. Any other write sets the count to 0 and does not itself begin a run: after
            // zeros to blocks 0, 1 and 0 again, the count is 0 and the run has to start over with
            // another write to block 0.
            zero_writes_ = zeros && block == zero_writes_ ? zero_writes_ + 1 : 0;
            if (zero_writes_ == kBlocks) {
                counters_.clears++;
                zero_writes_ = 0;
            }
        } else if (op == 0 && mark == 0x00) {
            reads_.push_back(int(block));
            answer(&mailbox_[block * kBlock], kBlock);
        } else if (op == 2 && mark == 0xAA && block == 0) {
            // Queues no answer of its own. The host learns the response's length and CRC through
            // operation 3 on block 31 and then reads the blocks.
            execute();
        } else if (op == 3 && mark == 0xFF && (block == 0 || block == 31)) {
            uint16_t length, crc;
            // Block 0 asks about the command in the mailbox, with the length from its first two
            // bytes capped at 1920. Block 31 asks about the response, with the length execute()
            // stored. Since execute() overwrites the mailbox, a command can be checked only before
            // it is run.
            if (block == 0) {
                length = std::min<uint16_t>(get16(mailbox_.data()), kMailbox);
                crc = kermit(mailbox_.data(), length);
                // The *_wrong settings are countdowns: each spoiled answer uses one up, after
                // which answers are right again. A nonzero XOR makes sure the value differs.
                if (settings_.cmd_crc_wrong) {
                    settings_.cmd_crc_wrong--;
                    crc ^= 0x5A5A;
                }
            } else {
                length = rsp_length_;
                crc = kermit(mailbox_.data(), length);
                if (settings_.rsp_crc_wrong) {
                    settings_.rsp_crc_wrong--;
                    crc ^= 0x0101;
                }
                // Changed after the CRC was taken, so the CRC still belongs to the true length.
                if (settings_.rsp_length_wrong) {
                    settings_.rsp_length_wrong--;
                    length++;
                }
            }
            uint8_t a[4];
            put16(a, crc);
            put16(a + 2, length);
            answer(a, sizeof a);
        }
    }

    void execute() {
        counters_.executions++;
        // An empty mailbox gives length 0, which process() turns into a kBadLength error.
        const size_t length = std::min<size_t>(get16(mailbox_.data()), kMailbox);
        Bytes cmd(mailbox_.begin(), mailbox_.begin() + length);
        // process() gets its own copy, so cmd is still the message as sent, tag and ciphertext
        // included, when it is recorded below.
        Bytes rsp = process(cmd);
        if (rsp.size() >= 4 && settings_.length_msg_type == rsp[3] && settings_.length_override) {
            // Cuts the response or extends it with zeros and puts the new size in the header, so
            // header and reported length agree with each other but not with the message type.
            rsp.resize(settings_.length_override);
            put16(rsp.data(), uint32_t(rsp.size()));
        }
        // Wiped before the response goes in, so nothing of a longer command stays behind it.
        mailbox_.fill(0);
        std::copy(rsp.begin(), rsp.end(), mailbox_.begin());
        // Has to come before the next line, which moves the response into the record.
        rsp_length_ = uint16_t(rsp.size());
        exchanges_.push_back({std::move(cmd), std::move(rsp)});
    }

    static Bytes error(uint32_t code, uint32_t internal = 0) {
        // The vector starts zeroed, so the security byte is kNone: errors go out in plain, even
        // for a secured command.
        Bytes r(12);
        r[3] = 1;
        put32(&r[4], code);
        put32(&r[8], internal);
        put16(r.data(), 12);
        return r;
    }

    static Bytes message(uint8_t type, size_t length) {
        Bytes r(length);
        put16(r.data(), uint32_t(length));
        r[3] = type;
        return r;
    }

    // Which pair a command or response of firmware `version` is secured with.
    bool session_for_auth() const { return settings_.firmware_version >= kVersion2; }

    // The session pair for one more use, or the error that refuses it.
    uint32_t session_use() {
        // The use is counted before the tag is checked, so a command with a bad tag spends one
        // too. With a limit of 32, the 32nd use passes and the 33rd is refused until command 36
        // sets a new session.
        if (!session_) return kSessionAuth;
        if (session_uses_ >= usage_limit_) return kSessionExhausted;
        session_uses_++;
        return 0;
    }

    // The tag over everything before it, with the header's length as that.
    static bool tag_ok(const std::array<uint8_t, 16>& key, Bytes& m) {
        // Expects at least the 16 tag bytes; unwrap() checks that first. The shortened length
        // stays in m: a create command of 11 + 16 = 27 bytes is left with 11 in its header, which
        // is also the value the tag was computed over.
        const size_t n = m.size() - 16;
        put16(m.data(), uint32_t(n));
        return cmac(key, m.data(), n) == *reinterpret_cast<const std::array<uint8_t, 16>*>(&m[n]);
    }

    // Unwraps a command in place; 0 or the error code.
    uint32_t unwrap(Bytes& m) {
        const uint8_t sec = m[2];
        // A plain command passes here whatever its type; process() then compares the security byte
        // with the one its type demands.
        if (sec == kNone) return 0;
        if (sec == kAuth) {
            if (m.size() < 4 + 16) return kBadLength;
            const bool session = session_for_auth();
            if (session)
                if (uint32_t e = session_use()) return e;
            if (!tag_ok(session ? session_->auth : master().auth, m)) return session ? kSessionAuth : kMasterAuth;
            m.resize(m.size() - 16);
            return 0;
        }
        if (sec == kEncryptAuth || sec == kEncryptAuthMaster) {
            const bool session = sec == kEncryptAuth;
            // The layout is three header bytes, at least one 16-byte cipher block, a 16-byte IV
            // and a 16-byte tag, so the shortest message has 51 bytes.
            if (m.size() < 3 + 16 + 32 || (m.size() - 3 - 32) % 16) return kBadLength;
            if (session)
                if (uint32_t e = session_use()) return e;
            const Pair& key = session ? *session_ : master();
            // Checked before decrypting, so an altered ciphertext is reported as an authentication
            // error and not as a padding error.
            if (!tag_ok(key.auth, m)) return session ? kSessionAuth : kMasterAuth;
            // End of the ciphertext and start of the IV. An import of 59 bytes has 56 behind the
            // header and 8 of padding, 99 bytes in all: body is 67, p is 8, and 59 bytes remain.
            const size_t body = m.size() - 32;
            cbc(false, key.enc, &m[body], &m[3], body - 3);
            // The last byte gives the padding length, and all padding bytes must equal it. It has
            // to be smaller than the plaintext, so that at least the type byte is left.
            const size_t p = m[body - 1];
            if (p < 1 || p > 16 || p >= body - 3 ||
                !std::all_of(m.begin() + long(body - p), m.begin() + long(body), [p](uint8_t b) { return b == p; }))
                return session ? kSessionEncryption : kMasterEncryption;
            m.resize(body - p);
            put16(m.data(), uint32_t(m.size()));
            return 0;
        }
        return kBadSecurity;
    }

    // A secret response: ENCRYPT_AUTH with the session pair (firmware 2.x) or ENCRYPT with the
    // master key (1.x, a fixed padding of 13 bytes and no tag).
    Bytes wrap_secret(Bytes r) {
        const bool v2 = settings_.firmware_version >= kVersion2;
        // Always adds 1 to 16 bytes. For the 262-byte ECIES response, 259 % 16 = 3, so p is 13:
        // 275 bytes, 291 with the IV and 307 with the tag.
        const size_t p = 16 - (r.size() - 3) % 16;
        r.insert(r.end(), p, uint8_t(p));
        // Replaces the last padding byte before encryption, so the tag still fits and it is the
        // padding check that fails at the receiver. A negative setting leaves the padding alone.
        if (settings_.rsp_padding_byte >= 0) r.back() = uint8_t(settings_.rsp_padding_byte);
        uint8_t iv[16];
        RAND_bytes(iv, sizeof iv);
        const Pair& key = v2 && session_ ? *session_ : master();
        cbc(true, key.enc, iv, &r[3], r.size() - 3);
        r.insert(r.end(), iv, iv + 16);
        r[2] = v2 ? kEncryptAuth : kEncrypt;
        if (v2) {
            // The tag covers a header with the length before the tag, as tag_ok() expects of
            // commands; the full length is written once the tag is appended.
            put16(r.data(), uint32_t(r.size()));
            auto tag = cmac(key.auth, r.data(), r.size());
            if (settings_.rsp_tag_wrong) {
                settings_.rsp_tag_wrong--;
                tag[0] ^= 0x80;
            }
            r.insert(r.end(), tag.begin(), tag.end());
        }
        put16(r.data(), uint32_t(r.size()));
        return r;
    }

    struct Form {
        uint16_t length;
        uint8_t security;
    };
    // Each command's length and security type; length 0: not a command.
    static Form form_of(uint8_t type) {
        // Lengths are those after unwrapping. Commands with lists or parameters have a fixed size,
        // whatever part is used: command 22 is 12 bytes and 64 ranges of 8, 524 in all.
        static const std::map<uint8_t, Form> forms = {
            {2, {4, kNone}},    {4, {4, kNone}},    {6, {41, kNone}},   {8, {11, kAuth}},
            {10, {8, kAuth}},   {26, {59, kEncryptAuth}}, {12, {8, kAuth}}, {14, {41, kAuth}},
            {29, {57, kAuth}},  {18, {76, kAuth}},  {31, {108, kAuth}}, {20, {41, kAuth}},
            {32, {57, kAuth}},  {22, {524, kAuth}}, {24, {140, kAuth}}, {35, {172, kAuth}},
            {36, {36, kEncryptAuthMaster}},
        };
        auto it = forms.find(type);
        return it == forms.end() ? Form{0, 0} : it->second;
    }

    Bytes process(Bytes m) {
        if (m.size() < 4) return error(kBadLength);
        const uint8_t sec = m[2];
        // Security comes before everything else, so an unknown type with a bad tag is answered
        // with the tag error.
        if (uint32_t e = unwrap(m)) return error(e);
        const uint8_t type = m[3];
        const Form form = form_of(type);
        if (!form.length) return error(kUnrecognized);
        if (sec != form.security) return error(kBadSecurity);
        // The exact match is what lets run() read its fields at fixed offsets without checking the
        // size again.
        if (m.size() != form.length) return error(kBadLength);
        // Hits only commands that would otherwise have run; 0xFF stands for every type. The
        // command is not carried out, though a session use it needed is already spent.
        if (settings_.error_count && (settings_.error_msg_type == 0xFF || settings_.error_msg_type == type)) {
            settings_.error_count--;
            return error(settings_.error_code, 0x1234);
        }
        return run(type, m);
    }

    Cell* cell(uint32_t index, uint32_t* err) {
        // The comma expression sets the error and returns null. err is written only on failure,
        // and an uninitialised NVM is reported ahead of a bad index or an empty cell.
        if (!num_cells_) return *err = kNvmNotInitialized, nullptr;
        if (index >= num_cells_) return *err = kBadCell, nullptr;
        auto it = cells_.find(index);
        if (it == cells_.end()) return *err = kCellEmpty, nullptr;
        return &it->second;
    }

    // Q = d·G, big-endian coordinates of `wire` bytes each.
    static void public_put(const Curve& c, const BIGNUM* d, uint8_t* out) {
        std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
        Point q(EC_POINT_new(c.group.get()));
        EC_POINT_mul(c.group.get(), q.get(), d, nullptr, nullptr, ctx.get());
        Bn x = bn(), y = bn();
        EC_POINT_get_affine_coordinates(c.group.get(), q.get(), x.get(), y.get(), ctx.get());
        bn_put(x.get(), out, c.wire);
        bn_put(y.get(), out + c.wire, c.wire);
    }

    // ECDSA over the digest `e` (FIPS 186-4 truncation), written as Rx, Ry, s.
    static void sign_put(const Curve& c, const BIGNUM* d, const uint8_t* e, size_t e_size, uint8_t* out) {
        std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
        Bn z = bn_of(e, e_size);
        // A digest longer than the order keeps its leftmost bits: 48 bytes on a 256-bit curve are
        // shifted right by 128. A shorter digest is used as it is.
        const int excess = int(e_size * 8) - BN_num_bits(c.order.get());
        if (excess > 0) BN_rshift(z.get(), z.get(), excess);
        // Each try takes a new k, because a zero k, r or s gives no valid signature. Nothing is
        // written to out until all three have passed.
        for (;;) {
            Bn k = bn(), x = bn(), y = bn(), r = bn(), s = bn();
            BN_rand_range(k.get(), c.order.get());
            if (BN_is_zero(k.get())) continue;
            Point R(EC_POINT_new(c.group.get()));
            EC_POINT_mul(c.group.get(), R.get(), k.get(), nullptr, nullptr, ctx.get());
            EC_POINT_get_affine_coordinates(c.group.get(), R.get(), x.get(), y.get(), ctx.get());
            // Reduced into its own number, since the response carries the full x coordinate of R
            // and not r.
            BN_nnmod(r.get(), x.get(), c.order.get(), ctx.get());
            if (BN_is_zero(r.get())) continue;
            // s = (r * d + z) / k mod n, built up in place; k is replaced by its inverse on the
            // way.
            BN_mod_mul(s.get(), r.get(), d, c.order.get(), ctx.get());
            BN_mod_add(s.get(), s.get(), z.get(), c.order.get(), ctx.get());
            BN_mod_inverse(k.get(), k.get(), c.order.get(), ctx.get());
            BN_mod_mul(s.get(), s.get(), k.get(), c.order.get(), ctx.get());
            if (BN_is_zero(s.get())) continue;
            bn_put(x.get(), out, c.wire);
            bn_put(y.get(), out + c.wire, c.wire);
            bn_put(s.get(), out + 2 * c.wire, c.wire);
            return;
        }
    }

    // The wire size is also the digest size, 32 for SHA-256 and 48 for SHA-384, so the buffer fits
    // exactly.
    static Bytes sha(size_t wire, const Bytes& data) {
        Bytes out(wire);
        unsigned n = 0;
        EVP_Digest(data.data(), data.size(), out.data(), &n, wire == 48 ? EVP_sha384() : EVP_sha256(), nullptr);
        return out;
    }

    // A certificate request's signature: a fresh prefix, and ECDSA over SHA-2(prefix ‖ data).
    Bytes csr_sign(const Cell& signer, const Curve& c, uint8_t type_256, uint8_t type_384, const Bytes& data) {
        // Four header bytes, the 16-byte prefix and three numbers: 20 + 3 * 32 = 116 or 20 + 3 *
        // 48 = 164. The prefix is returned in the response because the host needs it to recompute
        // the hash.
        Bytes r = message(c.wire == 48 ? type_384 : type_256, c.wire == 48 ? 164 : 116);
        RAND_bytes(&r[4], 16);
        Bytes input(r.begin() + 4, r.begin() + 20);
        input.insert(input.end(), data.begin(), data.end());
        const Bytes h = sha(c.wire, input);
        sign_put(c, signer.key.get(), h.data(), h.size(), &r[20]);
        return r;
    }

    Bytes run(uint8_t type, const Bytes& m) {
        uint32_t err = 0;
        switch (type) {
            case 2: {   // chip information
                counters_.chip_info_gets++;
                Bytes r = message(3, 90);
                uint8_t* info = &r[4];
                info[0] = 0x2A;   // identifiers and batch data of this model
                put32(info + 76, settings_.firmware_version);
                put16(info + 80, settings_.build_number);
                put32(info + 82, settings_.build_info);
                return r;
            }
            case 4: {
                Bytes r = message(5, 12);
                // The model's maximum, not the count chosen at initialisation; the second word is
                // the number of cells filled.
                put32(&r[4], kMaxCells);
                put32(&r[8], uint32_t(cells_.size()));
                return r;
            }
            case 6: {   // NVM initialisation: the cell count, the master pair, the usage limit
                const uint32_t n = get32(&m[4]);
                // Both checks come before any change, so a refused initialisation leaves the cells
                // and the master pair as they were. An accepted one erases all cells but keeps a
                // running session, which falls under the new usage limit at once.
                if (n == 0 || n > kMaxCells) return error(kBadCellCount);
                if (m[40] < 8 || m[40] > 63) return error(kBadUsageLimit);
                num_cells_ = n;
                cells_.clear();
                master_.emplace();
                std::copy(&m[8], &m[24], master_->auth.begin());
                std::copy(&m[24], &m[40], master_->enc.begin());
                usage_limit_ = m[40];
                return message(7, 4);
            }
            case 8:
            case 26: {   // create, import
                const uint32_t index = get32(&m[4]);
                if (!num_cells_) return error(kNvmNotInitialized);
                if (index >= num_cells_) return error(kBadCell);
                auto c = curve_of(m[8]);
                if (!c) return error(kBadCurve);
                if (m[9] > 4) return error(kBadKeyType);
                if (m[10] > 1) return error(kBadAlgorithm);
                Bn d = bn();
                if (type == 8) {
                    // BN_rand_range() yields 0 to n - 1, and zero is no private key.
                    do BN_rand_range(d.get(), c->order.get());
                    while (BN_is_zero(d.get()));
                } else {
                    // The key field is 48 bytes for every curve, big-endian, so a shorter key has
                    // zeros in front.
                    d = bn_of(&m[11], 48);
                    if (BN_is_zero(d.get()) || BN_cmp(d.get(), c->order.get()) >= 0) return error(kBadPrivateKey);
                }
                // A cell that is already filled is replaced without an error.
                cells_[index] = Cell{m[8], m[9], m[10], std::move(d)};
                return message(type == 8 ? 9 : 27, 4);
            }
            case 10: {
                Cell* k = cell(get32(&m[4]), &err);
                if (!k) return error(err);
                Bytes r = message(11, 7);
                r[4] = k->curve;
                r[5] = k->type;
                r[6] = k->algorithm;
                return r;
            }
            case 12: {
                Cell* k = cell(get32(&m[4]), &err);
                if (!k) return error(err);
                auto c = curve_of(k->curve);
                Bytes r = c->wire == 48 ? message(28, 100) : message(13, 68);
                public_put(*c, k->key.get(), &r[4]);
                return r;
            }
            case 14:
            case 29: {
                Cell* k = cell(get32(&m[4]), &err);
                if (!k) return error(err);
                const size_t size = m[8];
                // The digest field is 32 or 48 bytes, and the size byte says how many of them
                // count. The response type follows the cell's curve, not the command: command 29
                // on a 32-byte curve is answered with type 15.
                if (size == 0 || size > (type == 14 ? 32u : 48u)) return error(kBadDigest);
                auto c = curve_of(k->curve);
                Bytes r = c->wire == 48 ? message(30, 148) : message(15, 100);
                sign_put(*c, k->key.get(), &m[9], size, &r[4]);
                return r;
            }
            case 18:
            case 31: {   // output = input · multiplier + addend mod n
                Cell* in = cell(get32(&m[4]), &err);
                if (!in) return error(err);
                const uint32_t out = get32(&m[8]);
                // Only the range is checked: the output cell may be empty, filled or the input
                // cell itself, since the new key is complete before the cell is stored.
                if (out >= num_cells_) return error(kBadCell);
                const size_t n = type == 18 ? 32 : 48;
                auto c = curve_of(in->curve);
                std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
                Bn addend = bn_of(&m[12], n), multiplier = bn_of(&m[12 + n], n), d = bn();
                if (BN_is_zero(multiplier.get())) return error(10);
                // Key 5, multiplier 3 and addend 2 give 17, reduced modulo the order of the input
                // cell's curve.
                BN_mod_mul(d.get(), in->key.get(), multiplier.get(), c->order.get(), ctx.get());
                BN_mod_add(d.get(), d.get(), addend.get(), c->order.get(), ctx.get());
                cells_[out] = Cell{in->curve, 4, in->algorithm, std::move(d)};
                return message(19, 4);
            }
            case 20:
            case 32: {
                Cell* k = cell(get32(&m[4]), &err);
                if (!k) return error(err);
                auto c = curve_of(k->curve);
                return csr_sign(*k, *c, 21, 33, Bytes(&m[9], &m[9] + m[8]));
            }
            case 22: {   // the public keys of the listed cells, in order
                Cell* k = cell(get32(&m[4]), &err);
                if (!k) return error(err);
                const uint32_t ranges = get32(&m[8]);
                if (ranges == 0 || ranges > 64) return error(kBadParams);
                Bytes keys;
                // Each range is a first index and a count, and a count of 0 adds nothing. One
                // missing cell fails the whole command, which also ends an oversized count at the
                // first empty or out-of-range index.
                for (uint32_t i = 0; i < ranges; ++i) {
                    const uint32_t first = get32(&m[12 + 8 * i]), count = get32(&m[16 + 8 * i]);
                    for (uint32_t j = 0; j < count; ++j) {
                        Cell* member = cell(first + j, &err);
                        if (!member) return error(err);
                        auto mc = curve_of(member->curve);
                        // Sized per member, as the listed cells may lie on different curves.
                        Bytes q(2 * mc->wire);
                        public_put(*mc, member->key.get(), q.data());
                        keys.insert(keys.end(), q.begin(), q.end());
                    }
                }
                auto c = curve_of(k->curve);
                return csr_sign(*k, *c, 23, 34, keys);
            }
            case 24:
            case 35: {   // ECIES: KDF2-SHA-256 of x(d·P) with the parameter
                Cell* k = cell(get32(&m[4]), &err);
                if (!k) return error(err);
                const size_t n = type == 24 ? 32 : 48;
                // The sizes follow the point, at offset 72 for command 24 and 104 for command 35,
                // and the parameter starts four bytes after them.
                const uint8_t* sizes = &m[8 + 2 * n];
                const uint16_t key_size = get16(sizes), param_size = get16(sizes + 2);
                if (key_size == 0 || key_size > 256) return error(kBadEciesKeySize);
                if (param_size > 64) return error(kBadKdfSize);
                auto c = curve_of(k->curve);
                std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
                Bn px = bn_of(&m[8], n), py = bn_of(&m[8 + n], n), x = bn();
                Point P(EC_POINT_new(c->group.get())), S(EC_POINT_new(c->group.get()));
                // A point off the curve is refused before the private key is applied to it.
                if (!EC_POINT_set_affine_coordinates(c->group.get(), P.get(), px.get(), py.get(), ctx.get()) ||
                    !EC_POINT_is_on_curve(c->group.get(), P.get(), ctx.get()))
                    return error(13);
                EC_POINT_mul(c->group.get(), S.get(), nullptr, P.get(), k->key.get(), ctx.get());
                EC_POINT_get_affine_coordinates(c->group.get(), S.get(), x.get(), nullptr, ctx.get());
                // Field size, not wire size: on the 224-bit curve 28 bytes are hashed, and four
                // leading zeros would give a different key.
                Bytes shared(c->bytes);
                bn_put(x.get(), shared.data(), shared.size());
                Bytes key = kdf2(shared, sizes + 4, param_size, key_size);
                // Always 4 + 2 + 256 bytes, with zeros behind a shorter key, so the response's
                // length does not depend on the key size.
                Bytes r = message(25, 262);
                put16(&r[4], key_size);
                std::copy(key.begin(), key.end(), r.begin() + 6);
                return wrap_secret(std::move(r));
            }
            // Secured with the master pair, so it works when there is no session yet or the old
            // one is used up. Setting the count to 0 gives the new pair its full number of uses.
            case 36: {
                Pair s;
                std::copy(&m[4], &m[20], s.auth.begin());
                std::copy(&m[20], &m[36], s.enc.begin());
                session_ = s;
                session_uses_ = 0;
                return message(37, 4);
            }
            // form_of() has already turned unknown types away, so a new command needs an entry
            // there as well as a case here.
            default: return error(kUnrecognized);
        }
    }

    const unsigned pin_;
    std::mutex mu_;
    // The device counts some of these down as it uses them, so settings() returns what is left.
    SecureElementSettings settings_;
    SecureElementCounters counters_{};
    // Transfers: the frame being received, the answer due in the next transfer.
    bool in_transfer_ = false, answering_ = false, answer_ready_ = false, line_low_ = false;
    Bytes frame_;
    std::array<uint8_t, kFrame> answer_{};
    std::array<uint8_t, kMailbox> mailbox_{};
    uint16_t rsp_length_ = 0;
    unsigned zero_writes_ = 0;
    // Security and cells. The master pair from the device's secret is derived at its first use:
    // the KDF starts libcrypto's providers, which a unit that never talks to the element need
    // not map.
    std::optional<Pair> master_;
    std::optional<Pair> session_;
    unsigned session_uses_ = 0, usage_limit_ = 32;
    // Zero means not initialised: cell() and the create and import commands then refuse with
    // kNvmNotInitialized.
    uint32_t num_cells_ = 0;
    // Holds filled cells only. Inserting into a map does not move its elements, so a pointer from
    // cell() survives the storing of another cell.
    std::map<uint32_t, Cell> cells_;
    // Records for tests.
    std::vector<SecureElementExchange> exchanges_;
    std::vector<int> writes_, reads_;
};

}  // namespace

SecureElement* secure_element_install(unsigned spi_device, unsigned ready_pin) {
    // Built on the first call, whose ready_pin is the one that counts; later calls return the same
    // device and attach it to the SPI device they name.
    static auto* device = new Device(ready_pin);   // lives as long as the process
    sim::spi::attach(spi_device, device);
    return device;
}

}  // namespace sim::board
