// The elliptic-curve cores' register rules: reset and release through the control register, the
// program required before a start, operand word 0 (size and point type in, success out), the
// point-multiplication layout (multiplier at 4, P at S and 2S, Q at 0 and 4n; least significant
// word first), the curve taken from the modulus memory, and line 23 − id until acknowledged; the
// signature and verification layouts with the checks of the domain and of the scalars.

#include <array>
#include <vector>

#include "sim/chip/crypto/crypto_models.h"
#include "sim_intc.h"
#include "tests/sim/chip/model_test.h"

namespace {

using sim_chip_test::ModelTest;
using sim_chip_test::wait_until;

// Core 2 runs the program; core 1 never gets one.
struct Core {
    unsigned id;
    uint32_t base() const { return 0x41080000 + id * 0x20000; }
    uint32_t ber() const { return base(); }
    uint32_t mmr() const { return base() + 0x1000; }
    uint32_t lir() const { return base() + 0x4000; }
    uint32_t csr() const { return base() + 0x6000; }
    bool line_up() const { return (sim::chip::intc_pending(sim::chip::Intc::Vic) >> (23 - id)) & 1; }
};
constexpr Core kCore{2}, kBare{1};
constexpr unsigned kN = 8;                 // P-256: eight words
constexpr uint32_t kS = 4 * (kN + 1);      // operand stride in bytes
constexpr uint32_t kMultiply = 0x610, kSign = 0x810, kVerify = 0xA10;

using Words = std::array<uint32_t, kN>;    // least significant word first
constexpr Words kGx = {0xD898C296, 0xF4A13945, 0x2DEB33A0, 0x77037D81, 0x63A440F2, 0xF8BCE6E5, 0xE12C4247, 0x6B17D1F2};
constexpr Words kGy = {0x37BF51F5, 0xCBB64068, 0x6B315ECE, 0x2BCE3357, 0x7C0F9E16, 0x8EE7EB4A, 0xFE1A7F9B, 0x4FE342E2};
constexpr Words kOne = {1, 0, 0, 0, 0, 0, 0, 0};
constexpr Words kZero{};
// The group order n of P-256.
constexpr Words kOrder = {0xFC632551, 0xF3B9CAC2, 0xA7179E84, 0xBCE6FAAD, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0xFFFFFFFF};
constexpr Words kFive = {5, 0, 0, 0, 0, 0, 0, 0};
// With the key d = 1 (Q = G), the nonce k = 1 (R = G) and the digest e = 5: r = Gx and
// s = e + r·d = Gx + 5 (below n, no carry), worked out by hand.
constexpr Words kGxPlus5 = {0xD898C29B, 0xF4A13945, 0x2DEB33A0, 0x77037D81, 0x63A440F2, 0xF8BCE6E5, 0xE12C4247, 0x6B17D1F2};

void put(uint32_t addr, const Words& w) {
    for (unsigned i = 0; i < kN; ++i) chip_write32(addr + 4 * i, w[i]);
}
Words get(uint32_t addr) {
    Words w{};
    for (unsigned i = 0; i < kN; ++i) w[i] = chip_read32(addr + 4 * i);
    return w;
}

void load_program(const Core& core, uint32_t words) {
    chip_write32(core.lir(), 0x54353230);   // the program's header word and length
    chip_write32(core.lir() + 4, 396);
    for (uint32_t i = 2; i < words; ++i) chip_write32(core.lir() + 4 * i, 0);
}

struct EccModelTest : ModelTest {
    static void SetUpTestSuite() {
        ModelTest::SetUpTestSuite();
        for (const Core& core : {kCore, kBare}) {
            chip_write32(core.csr(), 1);
            EXPECT_EQ(chip_read32(core.csr()) & 1, 1u) << "in reset";
            chip_write32(core.csr(), 0);
            EXPECT_EQ(chip_read32(core.csr()) & 1, 0u);
        }
        load_program(kCore, 396);
        load_program(kBare, 100);   // a program cut short
    }
    // Starts a point multiplication and returns operand word 0 once the core interrupted.
    static uint32_t multiply(uint32_t f, const Words& m, const Words& x, const Words& y, uint32_t modulus = 0xC00,
                             const Core& core = kCore) {
        chip_write32(core.mmr(), modulus);
        put(core.ber() + 4, m);
        put(core.ber() + kS, x);
        put(core.ber() + 2 * kS, y);
        chip_write32(core.ber(), kN | f << 30);
        chip_write32(core.csr(), kMultiply);
        EXPECT_TRUE(wait_until([&] { return core.line_up(); }));
        uint32_t w0 = chip_read32(core.ber());
        chip_write32(core.csr(), 2);   // acknowledge
        EXPECT_FALSE(core.line_up());
        return w0;
    }
};

// Operand j at word j·(n + 1) (operand 0 at word 1); the order at word 2n + 2 of the modulus
// memory. Starts the command and returns operand word 0 once the core interrupted.
uint32_t run(uint32_t command, const std::vector<Words>& operands, const Words& order) {
    chip_write32(kCore.mmr(), 0xC00);
    put(kCore.mmr() + 4 * (2 * kN + 2), order);
    for (unsigned j = 0; j < operands.size(); ++j) put(kCore.ber() + (j == 0 ? 4 : j * kS), operands[j]);
    chip_write32(kCore.ber(), kN);
    chip_write32(kCore.csr(), command);
    EXPECT_TRUE(wait_until([] { return kCore.line_up(); }));
    uint32_t w0 = chip_read32(kCore.ber());
    chip_write32(kCore.csr(), 2);
    return w0;
}

TEST_F(EccModelTest, SignatureLayoutAndItsChecks) {
    Words other_order = kOrder;
    other_order[0] ^= 1;
    struct {
        const char* what;
        Words k, gx, order;
        bool ok;
    } const cases[] = {
        {"k = 1, d = 1", kOne, kGx, kOrder, true},
        {"k = 0", kZero, kGx, kOrder, false},
        {"k = n", kOrder, kGx, kOrder, false},
        {"a base point not the curve's", kOne, kGy, kOrder, false},
        {"an order not the curve's", kOne, kGx, other_order, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // k, G, e, d
        uint32_t w0 = run(kSign, {c.k, c.gx, kGy, kFive, kOne}, c.order);
        if (!c.ok) {
            EXPECT_EQ(w0, 0u);
            continue;
        }
        EXPECT_NE(w0, 0u);
        EXPECT_EQ(get(kCore.ber() + kS), kGxPlus5) << "s at S";
        EXPECT_EQ(get(kCore.ber() + 9 * kS), kGx) << "R.x at 9S";
        EXPECT_EQ(get(kCore.ber() + 12 * kS), kGy) << "R.y at 12S";
    }
}

TEST_F(EccModelTest, VerificationLayoutAndItsChecks) {
    Words six = kFive;
    six[0] = 6;
    Words other_order = kOrder;
    other_order[0] ^= 1;
    struct {
        const char* what;
        Words e, qy, r, s, order;
        bool valid;
    } const cases[] = {
        {"the signature of e = 5 by d = 1", kFive, kGy, kGx, kGxPlus5, kOrder, true},
        {"another digest", six, kGy, kGx, kGxPlus5, kOrder, false},
        {"r and s exchanged", kFive, kGy, kGxPlus5, kGx, kOrder, false},
        {"r = 0", kFive, kGy, kZero, kGxPlus5, kOrder, false},
        {"s = 0", kFive, kGy, kGx, kZero, kOrder, false},
        {"s = n", kFive, kGy, kGx, kOrder, kOrder, false},
        {"a public key off the curve", kFive, kGx, kGx, kGxPlus5, kOrder, false},
        {"an order not the curve's", kFive, kGy, kGx, kGxPlus5, other_order, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // e, G, Q, r, s
        uint32_t w0 = run(kVerify, {c.e, kGx, kGy, kGx, c.qy, c.r, c.s}, c.order);
        EXPECT_EQ(w0 != 0, c.valid);
    }
}

TEST_F(EccModelTest, AStartWithoutTheWholeProgramFails) {
    EXPECT_EQ(multiply(0, kOne, kGx, kGy, 0xC00, kBare), 0u);
}

TEST_F(EccModelTest, PointMultiplicationLayoutAndFailures) {
    Words odd_b{};   // compressed points take b in y's place; the core derives y from x
    struct {
        const char* what;
        uint32_t f;
        Words y;
        uint32_t modulus;
        bool ok;
        bool y_is_gy;
    } const cases[] = {
        {"1 × G with its y", 0, kGy, 0xC00, true, true},
        {"compressed, odd y (type 3)", 3, odd_b, 0xC00, true, true},
        {"compressed, even y (type 2): −G", 2, odd_b, 0xC00, true, false},
        {"a point off the curve", 0, kGx, 0xC00, false, false},
        {"an unknown modulus", 0, kGy, 0x0, false, false},
        {"point type 1", 1, kGy, 0xC00, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        uint32_t w0 = multiply(c.f, kOne, kGx, c.y, c.modulus);
        if (!c.ok) {
            EXPECT_EQ(w0, 0u);
            continue;
        }
        EXPECT_NE(w0, 0u);
        EXPECT_EQ(get(kCore.ber()), kGx) << "Q.x at 0";
        EXPECT_EQ(get(kCore.ber() + 4 * kN) == kGy, c.y_is_gy) << "Q.y at 4n";
    }
}

TEST_F(EccModelTest, ACoreInResetTakesNoStart) {
    auto before = sim::crypto::ecc_core_stats(kCore.id).starts;
    chip_write32(kCore.csr(), 1);
    chip_write32(kCore.ber(), kN);
    chip_write32(kCore.csr(), kMultiply);
    EXPECT_EQ(sim::crypto::ecc_core_stats(kCore.id).starts, before);
    chip_write32(kCore.csr(), 0);
    EXPECT_FALSE(kCore.line_up());
}

}  // namespace
