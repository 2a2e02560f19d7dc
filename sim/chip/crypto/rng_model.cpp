// Model of the hardware random-number generator: RNGDATA gives the next random word, RNGCSR
// bit 2 says a word is ready (once the TAI reset, TAICSR 1 then 0, has been done) and bit 23 is
// the error flag, raised by tests. On this host the model is the unit's only entropy source, so
// every word comes from the host's cryptographic generator (getrandom), never from a seeded
// pseudo-random sequence whose state its outputs would give away.

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "sim_bus.h"
#include "sim/chip/crypto/crypto_models.h"

namespace {

constexpr uint32_t kBase = 0x41016200;
constexpr uint32_t kSize = 0x200;
constexpr uint32_t kRngData = 0x000;    // 0x41016200
constexpr uint32_t kRngCsr = 0x078;     // 0x41016278
constexpr uint32_t kTaiCsr = 0x180;     // 0x41016380
constexpr uint32_t kCsrReady = 1u << 2;
constexpr uint32_t kCsrError = 1u << 23;

class Rng final : public sim::bus::Device {
public:
    uint32_t read32(uint32_t offset) override {
        std::lock_guard<std::mutex> g(mu_);
        switch (offset) {
        case kRngData:
            ++data_reads_;
            return started_ ? host_random_word() : 0;
        case kRngCsr: return (started_ ? kCsrReady : 0) | (error_ ? kCsrError : 0) | (csr_ & ~(kCsrReady | kCsrError));
        case kTaiCsr: return tai_;
        default: return 0;
        }
    }
    void write32(uint32_t offset, uint32_t value) override {
        std::lock_guard<std::mutex> g(mu_);
        if (offset == kRngCsr) csr_ = value;
        if (offset == kTaiCsr) {
            if (tai_ == 1 && value == 0) started_ = true;  // TAI reset released
            tai_ = value;
        }
    }
    void set_error(bool on) {
        std::lock_guard<std::mutex> g(mu_);
        error_ = on;
    }
    uint64_t data_reads() {
        std::lock_guard<std::mutex> g(mu_);
        return data_reads_;
    }

private:
    // One word from the host's generator; a host that cannot give one stops the program rather
    // than hand out a predictable word.
    static uint32_t host_random_word() {
        uint32_t word = 0;
        auto* out = reinterpret_cast<unsigned char*>(&word);
        size_t got = 0;
        while (got < sizeof word) {
            const ssize_t n = getrandom(out + got, sizeof word - got, 0);
            if (n > 0) {
                got += static_cast<size_t>(n);
            } else if (n < 0 && errno != EINTR) {
                std::perror("random-number generator: getrandom");
                std::abort();
            }
        }
        return word;
    }

    std::mutex mu_;
    uint32_t csr_ = 0, tai_ = 0;
    bool started_ = false, error_ = false;
    uint64_t data_reads_ = 0;
};

Rng& rng() {
    static Rng r;
    return r;
}

}  // namespace

namespace sim::crypto {

void rng_start() {
    static bool mapped = false;
    if (mapped) return;
    mapped = true;
    sim::bus::map(kBase, kSize, &rng(), "random-number generator");
}
void rng_set_error(bool on) { rng().set_error(on); }
uint64_t rng_data_reads() { return rng().data_reads(); }

}  // namespace sim::crypto
