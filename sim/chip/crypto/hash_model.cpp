// Model of the hash engine under the CAL hash layer: SHA-224 and SHA-256 of a message of a
// length announced in advance, fed through a data register.
//
// Registers (offsets from 0x41017000): CTRL 0x00 (write 1: reset), MODE 0x04 (2 SHA-224,
// 3 SHA-256; writing it starts a message), LENGTH 0x08 (message bytes), DATA 0x0C (32-bit writes
// take four bytes, most significant first; 8-bit writes one byte), STATUS 0x10 (bit 0 digest
// ready, bit 1 error: no message started, or more data than announced), DIGEST 0x20.. (big-endian
// words).

#include <algorithm>
#include <array>
#include <mutex>

#include <tomcrypt.h>

#include "sim_bus.h"
#include "sim/chip/crypto/crypto_models.h"

namespace {

constexpr uint32_t kBase = 0x41017000;
constexpr uint32_t kSize = 0x100;
constexpr uint32_t kCtrl = 0x00, kMode = 0x04, kLength = 0x08, kData = 0x0C, kStatus = 0x10, kDigest = 0x20;
constexpr uint32_t kModeSha224 = 2, kModeSha256 = 3;
constexpr uint32_t kStatusReady = 1u << 0, kStatusError = 1u << 1;

class HashEngine final : public sim::bus::Device {
public:
    uint32_t read32(uint32_t offset) override {
        std::lock_guard<std::mutex> g(mu_);
        if (offset == kStatus) return status_;
        if (offset >= kDigest && offset < kDigest + digest_.size()) {
            const uint32_t i = offset - kDigest;
            return uint32_t(digest_[i]) << 24 | uint32_t(digest_[i + 1]) << 16 | uint32_t(digest_[i + 2]) << 8 |
                   digest_[i + 3];
        }
        if (offset == kMode) return mode_;
        if (offset == kLength) return length_;
        return 0;
    }
    void set_fault(bool on) {
        std::lock_guard<std::mutex> g(mu_);
        fault_ = on;
    }
    void write32(uint32_t offset, uint32_t value) override {
        std::lock_guard<std::mutex> g(mu_);
        switch (offset) {
        case kCtrl:
            if (value & 1) reset();
            break;
        case kMode: start(value); break;
        case kLength:
            length_ = value;
            finish_if_complete();
            break;
        case kData: {
            const unsigned char bytes[4] = {static_cast<unsigned char>(value >> 24), static_cast<unsigned char>(value >> 16),
                                            static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
            feed(bytes, 4);
            break;
        }
        default: break;
        }
    }
    void write8(uint32_t offset, uint8_t value) override {
        if (offset != kData) return Device::write8(offset, value);
        std::lock_guard<std::mutex> g(mu_);
        feed(&value, 1);
    }

private:
    void reset() {
        mode_ = length_ = fed_ = status_ = 0;
        digest_.fill(0);
    }
    void start(uint32_t mode) {
        reset();
        mode_ = mode;
        if (mode == kModeSha224) sha224_init(&state_);
        else if (mode == kModeSha256) sha256_init(&state_);
        else status_ = kStatusError;
    }
    // Bytes past the announced length, or after the digest is ready, set the error flag; the
    // bytes within it are hashed in one call (a word's four at once).
    void feed(const unsigned char* bytes, uint32_t n) {
        if (fault_ || (mode_ != kModeSha224 && mode_ != kModeSha256) || (status_ & kStatusReady)) {
            status_ |= kStatusError;
            return;
        }
        const uint32_t take = std::min(n, length_ - std::min(fed_, length_));
        if (take) (mode_ == kModeSha224 ? sha224_process : sha256_process)(&state_, bytes, take);
        fed_ += take;
        finish_if_complete();
        if (take < n) status_ |= kStatusError;
    }
    void finish_if_complete() {
        if (mode_ == 0 || fed_ != length_ || length_ == 0 || (status_ & kStatusReady)) return;
        (mode_ == kModeSha224 ? sha224_done : sha256_done)(&state_, digest_.data());
        status_ |= kStatusReady;
    }

    std::mutex mu_;
    hash_state state_{};
    std::array<unsigned char, 32> digest_{};
    uint32_t mode_ = 0, length_ = 0, fed_ = 0, status_ = 0;
    bool fault_ = false;   // a test's fault: every message ends in the error flag
};

HashEngine& engine() {
    static HashEngine e;
    return e;
}

}  // namespace

namespace sim::crypto {

void hash_engine_start() {
    static bool mapped = false;
    if (mapped) return;
    mapped = true;
    sim::bus::map(kBase, kSize, &engine(), "hash engine");
}

void hash_engine_fault(bool on) { engine().set_fault(on); }

}  // namespace sim::crypto
