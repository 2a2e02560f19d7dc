// Model of the chip's three elliptic-curve cores (0x41080000 + id × 0x20000, interrupt line
// 23 - id). The driver writes the operands, the curve's moduli and the program, then a start
// command; each core computes on a host thread of its own with OpenSSL's libcrypto (an engine
// independent of the firmware's own arithmetic) and raises its line when done.
//
// The core recognises its curve from the modulus memory (the built-in P-256 reduction word, or
// the prime of P-224 or brainpoolP256t1) and checks the base point and group order the program
// is given for signing and verification. It refuses to start without the program loaded. A
// failed operation writes 0 to operand word 0; success leaves it non-zero.

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/obj_mac.h>
#include <sched.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "sim_bus.h"
#include "sim_clock.h"
#include "sim_cpu.h"
#include "sim_intc.h"
#include "sim_thread_name.h"
#include "sim/chip/crypto/crypto_models.h"

namespace {

constexpr uint32_t kBase = 0x41080000;
constexpr uint32_t kStride = 0x20000;
constexpr uint32_t kSize = 0x8000;
constexpr unsigned kCores = 3;

constexpr uint32_t kBer = 0x0000, kMmr = 0x1000, kTsr = 0x2000, kFpr = 0x3000, kLir = 0x4000, kCsr = 0x6000;
constexpr uint32_t kWindow = 0x1000;
constexpr uint32_t kLirWindow = 0x2000;

constexpr uint32_t kCsrReset = 1, kCsrAck = 2;
constexpr uint32_t kCmdSign = 0x810, kCmdVerify = 0xA10, kCmdMultiply = 0x610;
constexpr uint32_t kP256Reduction = 0x00000C00;
constexpr uint32_t kProgramWords = 396;
constexpr uint32_t kProgramTag = 0x54353230;   // "T520", the program header

struct bn_free {
    void operator()(BIGNUM* b) const { BN_clear_free(b); }   // the core's numbers include keys
};
struct point_free {
    void operator()(EC_POINT* p) const { EC_POINT_free(p); }
};
struct group_free {
    void operator()(EC_GROUP* g) const { EC_GROUP_free(g); }
};
struct sig_free {
    void operator()(ECDSA_SIG* s) const { ECDSA_SIG_free(s); }
};
struct key_free {
    void operator()(EC_KEY* k) const { EC_KEY_free(k); }
};
struct ctx_free {
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using bn_ptr = std::unique_ptr<BIGNUM, bn_free>;
using point_ptr = std::unique_ptr<EC_POINT, point_free>;

// One started operation: the command and the memories as they were at the start.
// The copy of the operand memory holds keys and nonces; a core keeps nothing once it is done.
struct Job {
    uint32_t command;
    std::array<uint32_t, kWindow / 4> ber;
    std::array<uint32_t, kWindow / 4> mmr;
    uint64_t generation;
    uint64_t started_ns;   // on the clock
    ~Job() { OPENSSL_cleanse(ber.data(), sizeof ber); }
};

// The libcrypto objects of one core's engine: its curves and a scratch context.
class Engine {
public:
    Engine() : ctx_(BN_CTX_new()) {
        const int nids[] = {NID_secp224r1, NID_X9_62_prime256v1, NID_brainpoolP256t1};
        for (int nid : nids) {
            Curve c;
            c.group.reset(EC_GROUP_new_by_curve_name(nid));
            c.words = (EC_GROUP_get_degree(c.group.get()) + 31) / 32;
            c.p.reset(BN_new());
            EC_GROUP_get_curve(c.group.get(), c.p.get(), nullptr, nullptr, ctx_.get());
            c.nist_p256 = nid == NID_X9_62_prime256v1;
            // The verifying key, its group set once (setting it copies the group).
            c.key.reset(EC_KEY_new());
            EC_KEY_set_group(c.key.get(), c.group.get());
            // The base point in affine form, once: taking it from the group costs an inversion.
            c.gx.reset(BN_new());
            c.gy.reset(BN_new());
            EC_POINT_get_affine_coordinates(c.group.get(), EC_GROUP_get0_generator(c.group.get()), c.gx.get(), c.gy.get(),
                                            ctx_.get());
            curves_.push_back(std::move(c));
        }
    }

    // Runs the job; results go into ber. False when the operation failed.
    bool run(Job& job) {
        const uint32_t w0 = job.ber[0];
        const unsigned n = w0 & 0x3FFFFFFF;
        const unsigned f = w0 >> 30;
        Curve* c = curve_of(job.mmr, n);
        if (!c) return false;
        BN_CTX* ctx = ctx_.get();
        const EC_GROUP* g = c->group.get();
        auto operand = [&](unsigned j) { return number(job.ber, j == 0 ? 1 : j * (n + 1), n); };
        switch (job.command) {
        case kCmdMultiply: {
            point_ptr P = point(*c, operand(1), operand(2), f);
            bn_ptr m = operand(0);
            if (!P) return false;
            point_ptr Q(EC_POINT_new(g));
            if (!EC_POINT_mul(g, Q.get(), nullptr, P.get(), m.get(), ctx)) return false;
            bn_ptr x(BN_new()), y(BN_new());
            if (EC_POINT_is_at_infinity(g, Q.get()) || !EC_POINT_get_affine_coordinates(g, Q.get(), x.get(), y.get(), ctx))
                return false;
            store(job.ber, 0, n, x.get());
            store(job.ber, n, n, y.get());
            return true;
        }
        case kCmdSign: {
            if (!domain_matches(*c, job, n, operand(1), operand(2))) return false;
            bn_ptr k = operand(0), e = operand(3), d = operand(4);
            const BIGNUM* order = EC_GROUP_get0_order(g);
            if (BN_is_zero(k.get()) || BN_cmp(k.get(), order) >= 0) return false;
            point_ptr R(EC_POINT_new(g));
            bn_ptr x(BN_new()), y(BN_new()), r(BN_new()), s(BN_new()), kinv(BN_new());
            if (!EC_POINT_mul(g, R.get(), k.get(), nullptr, nullptr, ctx) ||
                !EC_POINT_get_affine_coordinates(g, R.get(), x.get(), y.get(), ctx) ||
                !BN_nnmod(r.get(), x.get(), order, ctx) || BN_is_zero(r.get()) ||
                !BN_mod_inverse(kinv.get(), k.get(), order, ctx) ||
                !BN_mod_mul(s.get(), r.get(), d.get(), order, ctx) ||
                !BN_mod_add(s.get(), s.get(), e.get(), order, ctx) ||
                !BN_mod_mul(s.get(), s.get(), kinv.get(), order, ctx) || BN_is_zero(s.get()))
                return false;
            store(job.ber, 1 * (n + 1), n, s.get());
            store(job.ber, 9 * (n + 1), n, x.get());
            store(job.ber, 12 * (n + 1), n, y.get());
            return true;
        }
        case kCmdVerify: {
            if (!domain_matches(*c, job, n, operand(1), operand(2))) return false;
            point_ptr Q = point(*c, operand(3), operand(4), f);
            if (!Q) return false;
            // libcrypto's own verification, with the curve's own inversion modulo the order. e
            // goes in as the 4n bytes the driver wrote: the cores' orders have exactly 32n bits,
            // so the digest's truncation leaves it as it is.
            unsigned char e[48];
            BN_bn2binpad(operand(0).get(), e, static_cast<int>(4 * n));
            std::unique_ptr<ECDSA_SIG, sig_free> sig(ECDSA_SIG_new());
            bn_ptr r = operand(5), s = operand(6);
            if (!sig || !ECDSA_SIG_set0(sig.get(), r.get(), s.get())) return false;
            r.release();
            s.release();
            return EC_KEY_set_public_key(c->key.get(), Q.get()) &&
                   ECDSA_do_verify(e, static_cast<int>(4 * n), sig.get(), c->key.get()) == 1;
        }
        default: return false;
        }
    }

private:
    struct Curve {
        std::unique_ptr<EC_GROUP, group_free> group;
        bn_ptr p;
        bn_ptr gx, gy;
        std::unique_ptr<EC_KEY, key_free> key;
        unsigned words = 0;
        bool nist_p256 = false;
    };

    static bn_ptr number(const std::array<uint32_t, kWindow / 4>& mem, unsigned word, unsigned n) {
        unsigned char be[64];
        for (unsigned i = 0; i < n; ++i) {
            const uint32_t v = word + i < mem.size() ? mem[word + i] : 0;
            unsigned char* o = be + 4 * (n - 1 - i);
            o[0] = v >> 24, o[1] = v >> 16, o[2] = v >> 8, o[3] = v;
        }
        bn_ptr v(BN_bin2bn(be, static_cast<int>(4 * n), nullptr));
        OPENSSL_cleanse(be, sizeof be);
        return v;
    }

    static void store(std::array<uint32_t, kWindow / 4>& mem, unsigned word, unsigned n, const BIGNUM* v) {
        unsigned char be[64];
        BN_bn2binpad(v, be, static_cast<int>(4 * n));
        for (unsigned i = 0; i < n; ++i) {
            const unsigned char* o = be + 4 * (n - 1 - i);
            mem[word + i] = uint32_t(o[0]) << 24 | uint32_t(o[1]) << 16 | uint32_t(o[2]) << 8 | o[3];
        }
        OPENSSL_cleanse(be, sizeof be);
    }

    Curve* curve_of(const std::array<uint32_t, kWindow / 4>& mmr, unsigned n) {
        for (Curve& c : curves_) {
            if (c.words != n) continue;
            if (c.nist_p256 ? mmr[0] == kP256Reduction : BN_cmp(number(mmr, 0, n).get(), c.p.get()) == 0) return &c;
        }
        return nullptr;
    }

    // The program's base point and group order must be the curve's own.
    bool domain_matches(const Curve& c, const Job& job, unsigned n, bn_ptr gx, bn_ptr gy) {
        return BN_cmp(c.gx.get(), gx.get()) == 0 && BN_cmp(c.gy.get(), gy.get()) == 0 &&
               BN_cmp(number(job.mmr, 2 * n + 2, n).get(), EC_GROUP_get0_order(c.group.get())) == 0;
    }

    // A point given with its y (f = 0) or by x and the parity of y (f = 2 or 3).
    point_ptr point(const Curve& c, bn_ptr x, bn_ptr y, unsigned f) {
        const EC_GROUP* g = c.group.get();
        point_ptr P(EC_POINT_new(g));
        const int ok = f == 0 ? EC_POINT_set_affine_coordinates(g, P.get(), x.get(), y.get(), ctx_.get())
                              : (f == 2 || f == 3) &&
                                    EC_POINT_set_compressed_coordinates(g, P.get(), x.get(), f & 1, ctx_.get());
        if (!ok || !EC_POINT_is_on_curve(g, P.get(), ctx_.get())) return nullptr;
        return P;
    }

    std::unique_ptr<BN_CTX, ctx_free> ctx_;
    std::vector<Curve> curves_;
};

class EccCore final : public sim::bus::Device {
public:
    explicit EccCore(unsigned id) : id_(id) { std::thread([this] { work(); }).detach(); }

    uint32_t read32(uint32_t offset) override {
        std::lock_guard<std::mutex> g(mu_);
        if (const uint32_t* w = word(offset)) return *w;
        if (offset == kCsr) return csr_read();
        return 0;
    }

    void write32(uint32_t offset, uint32_t value) override {
        bool changed = false;
        {
            std::lock_guard<std::mutex> g(mu_);
            if (uint32_t* w = word(offset)) {
                *w = value;
                if (offset >= kLir && offset < kLir + kLirWindow) program_words_ = std::max(program_words_, (offset - kLir) / 4 + 1);
            } else if (offset == kCsr) {
                changed = csr_write(value);
            }
        }
        if (changed) drive_line();
    }

    // The core's completion output is VIC line 23 - id: set under the core's lock (a level read
    // under it and set after could be stale), the CPU signalled holding no lock.
    void drive_line() {
        {
            std::lock_guard<std::mutex> g(mu_);
            sim::chip::intc_set_level(sim::chip::Intc::Vic, 23 - id_, irq_);
        }
        sim::chip::intc_deliver();
    }

    void stall(bool on) {
        {
            std::lock_guard<std::mutex> g(mu_);
            stalled_ = on;
        }
        cv_.notify_all();
    }

    sim::crypto::EccCoreStats stats() {
        std::lock_guard<std::mutex> g(mu_);
        return stats_;
    }

private:
    uint32_t* word(uint32_t offset) {
        if (offset % 4) return nullptr;
        if (offset < kBer + kWindow) return &ber_[offset / 4];
        if (offset >= kMmr && offset < kMmr + kWindow) return &mmr_[(offset - kMmr) / 4];
        if (offset >= kTsr && offset < kTsr + kWindow) return &tsr_[(offset - kTsr) / 4];
        if (offset >= kFpr && offset < kFpr + kWindow) return &fpr_[(offset - kFpr) / 4];
        if (offset >= kLir && offset < kLir + kLirWindow) return &lir_[(offset - kLir) / 4];
        return nullptr;
    }

    uint32_t csr_read() const { return (in_reset_ ? kCsrReset : 0) | (busy_ ? 1u << 4 : 0); }

    // True when the interrupt line may have moved.
    bool csr_write(uint32_t value) {
        if (value == kCsrReset) {
            in_reset_ = true;
            busy_ = false;
            job_.reset();
            job_waiting_.store(false, std::memory_order_relaxed);
            ++generation_;
            const bool was = irq_;
            irq_ = false;
            return was;
        }
        if (value == 0) {
            in_reset_ = false;
            return false;
        }
        if (value == kCsrAck) {
            const bool was = irq_;
            irq_ = false;
            return was;
        }
        if (value != kCmdSign && value != kCmdVerify && value != kCmdMultiply) return false;
        if (in_reset_ || busy_) return false;
        ++stats_.starts;
        stats_.last_command = value;
        stats_.last_word0 = ber_[0];
        auto job = std::make_unique<Job>();
        job->command = value;
        job->ber = ber_;
        job->mmr = mmr_;
        job->generation = generation_;
        job->started_ns = sim::clock::now_ns();
        // No program, or not the cores' own: the core fails at once.
        if (program_words_ < kProgramWords || lir_[0] != kProgramTag || lir_[1] != kProgramWords) job->command = 0;
        busy_ = true;
        job_ = std::move(job);
        job_waiting_.store(true, std::memory_order_release);
        cv_.notify_all();
        // The answer comes about as long after its start as the last one of its kind did.
        sim::cpu::answer_expected_at(job_->started_ns + last_answer_ns_[kind_of(value)]);
        return false;
    }

    void work() {
        char name[16];
        std::snprintf(name, sizeof name, "ecc core %u", id_);
        sim::host_thread_name(name);
        // Made at the first job: setting libcrypto's curves up maps megabytes of its code, which a
        // unit that never uses its cores need not hold.
        std::unique_ptr<Engine> engine;
        for (;;) {
            std::unique_ptr<Job> job;
            await_start();
            {
                std::unique_lock<std::mutex> g(mu_);
                cv_.wait(g, [this] { return job_ && !stalled_; });
                job = std::move(job_);
                job_waiting_.store(false, std::memory_order_relaxed);
            }
            const bool first = job->command != 0 && !engine;
            if (first) engine = std::make_unique<Engine>();
            const bool ok = job->command != 0 && engine->run(*job);
            if (!ok) job->ber[0] = 0;
            {
                std::unique_lock<std::mutex> g(mu_);
                if (job->command && !first) last_answer_ns_[kind_of(job->command)] = sim::clock::now_ns() - job->started_ns;
                // A stall that began while computing holds the result back.
                cv_.wait(g, [this] { return !stalled_; });
                if (job->generation != generation_) continue;   // reset meanwhile
                ber_ = job->ber;
                busy_ = false;
                irq_ = true;
                ++stats_.completions;
            }
            drive_line();
        }
    }

    // A driver that keeps a core busy starts the next job soon after the last answer: the core
    // watches for it a while before it sleeps, so a start costs no host wake. On an overloaded
    // host, where a wake costs tens of microseconds and the watch takes the CPU from threads
    // with work, it watches for a shorter while and yields the host CPU at each look once the
    // next start, which follows the answer by some 10 to 40 µs there, is late.
    void await_start() const {
        const bool overloaded = sim::cpu::host_overloaded();
        const auto start = std::chrono::steady_clock::now();
        const auto until = start + (overloaded ? kWatchOverloaded : kWatch);
        for (unsigned n = 0; !job_waiting_.load(std::memory_order_acquire); ++n) {
            if (n % 64 == 63) {
                const auto now = std::chrono::steady_clock::now();
                if (now >= until) return;
                if (overloaded && now - start >= kWatchPolite) sched_yield();
            }
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
    }

    static constexpr auto kWatch = std::chrono::microseconds(200);
    static constexpr auto kWatchOverloaded = std::chrono::microseconds(80);
    static constexpr auto kWatchPolite = std::chrono::microseconds(50);

    // Index of a start command in last_answer_ns_.
    static unsigned kind_of(uint32_t command) { return command == kCmdSign ? 0 : command == kCmdVerify ? 1 : 2; }

    const unsigned id_;
    // A cache line of its own: the core watches it while the driver writes the registers.
    alignas(64) std::atomic<bool> job_waiting_{false};
    alignas(64) std::mutex mu_;
    std::condition_variable cv_;
    std::array<uint32_t, kWindow / 4> ber_{}, mmr_{}, tsr_{}, fpr_{};
    std::array<uint32_t, kLirWindow / 4> lir_{};
    uint32_t program_words_ = 0;
    bool in_reset_ = false, busy_ = false, irq_ = false, stalled_ = false;
    uint64_t generation_ = 0;
    std::unique_ptr<Job> job_;
    // How long after its start the last sign, verify, multiplication answered.
    std::array<uint64_t, 3> last_answer_ns_{};
    sim::crypto::EccCoreStats stats_{};
};

// The cores live for the whole process (their threads never end), so they are never destroyed.
std::array<EccCore*, kCores>& cores() {
    static std::array<EccCore*, kCores> c{};
    return c;
}

}  // namespace

namespace sim::crypto {

void ecc_cores_start() {
    static bool mapped = false;
    if (mapped) return;
    mapped = true;
    for (unsigned id = 0; id < kCores; ++id) {
        EccCore* core = std::make_unique<EccCore>(id).release();
        cores()[id] = core;
        sim::bus::map(kBase + id * kStride, kSize, core, "ECC core " + std::to_string(id));
        core->drive_line();
    }
}

void ecc_core_stall(unsigned id, bool on) { cores().at(id)->stall(on); }

EccCoreStats ecc_core_stats(unsigned id) { return cores().at(id)->stats(); }

}  // namespace sim::crypto
