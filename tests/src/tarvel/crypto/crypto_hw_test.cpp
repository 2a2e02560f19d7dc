// Random-number and hash drivers on the chip's models, inside the kernel. The tests run in file
// order: the first ones see the drivers before their start-up.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "sim/chip/crypto/crypto_models.h"
#include "tx_api.h"
#include "tarvel/crypto/crypto_rng.h"
#include "tarvel/crypto/crypto_sha.h"
#include "tarvel/crypto/rng_hw.h"
#include "tarvel/crypto/sha_hw.h"

namespace {

std::string hex_of(const sha_digest_t& d) {
    std::string s;
    char b[3];
    for (size_t i = 0; i < d.value_size; ++i) {
        snprintf(b, sizeof b, "%02x", d.value[i]);
        s += b;
    }
    return s;
}

// Inverse of mt19937's output tempering: the state word behind an output.
uint32_t mt_untemper(uint32_t y) {
    y ^= y >> 18;
    y ^= (y << 15) & 0xEFC60000u;
    uint32_t x = y;
    for (int i = 0; i < 5; ++i) x = y ^ ((x << 7) & 0x9D2C5680u);
    y = x;
    for (int i = 0; i < 3; ++i) x = y ^ (x >> 11);
    return x;
}

class CryptoHw : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        sim::crypto::rng_start();
        sim::crypto::hash_engine_start();
    }
};

}  // namespace

TEST_F(CryptoHw, DriversRefuseWorkBeforeStartUp) {
    alignas(4) uint32_t words[2];
    EXPECT_EQ(rng_hw_get(words, 2), 4u);
    sha_digest_t d;
    EXPECT_EQ(sha_hw_sha256_compute("abc", 3, &d), 4u);
    // The empty message needs no engine.
    ASSERT_EQ(sha_hw_sha256_compute("", 0, &d), 0u);
    EXPECT_EQ(d.value_size, 32u);
    EXPECT_EQ(hex_of(d), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    ASSERT_EQ(sha_hw_sha224_compute("", 0, &d), 0u);
    EXPECT_EQ(hex_of(d), "d14a028c2a3a2bc9476102bb288234c415a2b01f828ea62ac5b3e42f");
}

TEST_F(CryptoHw, RandomWords) {
    ASSERT_EQ(rng_hw_init(), 0u);
    ASSERT_EQ(rng_hw_init(), 0u);
    alignas(4) uint32_t words[8] = {};
    ASSERT_EQ(rng_hw_get(words, 8), 0u);
    int distinct = 0;
    for (int i = 1; i < 8; ++i) distinct += words[i] != words[0];
    EXPECT_GT(distinct, 0);

    // An address ending in 2 is refused before any register is read.
    alignas(4) uint8_t bytes[16];
    const uint64_t reads = sim::crypto::rng_data_reads();
    EXPECT_EQ(rng_hw_get(reinterpret_cast<uint32_t*>(bytes + 2), 2), 3u);
    EXPECT_EQ(sim::crypto::rng_data_reads(), reads);
    EXPECT_EQ(rng_hw_get(nullptr, 2), 2u);
    EXPECT_EQ(rng_hw_get(words, 0), 2u);

    // The error flag: the words are delivered and the call reports 1.
    sim::crypto::rng_set_error(true);
    EXPECT_EQ(rng_hw_get(words, 2), 1u);
    EXPECT_EQ(sim::crypto::rng_data_reads(), reads + 2);
    EXPECT_NE(rng_data_get(bytes, 4), 0u);
    sim::crypto::rng_set_error(false);

    // The crypto services' random bytes: 6 bytes take two words.
    const uint64_t before = sim::crypto::rng_data_reads();
    ASSERT_EQ(rng_data_get(bytes, 6), 0u);
    EXPECT_EQ(sim::crypto::rng_data_reads(), before + 2);
}

// The observed-output attack: 624 consecutive words (156 CBC IVs' worth) rebuild a Mersenne
// twister's whole state; a clone of it then foretells every later word. The generator must give
// it nothing: not one of the next words is foretold.
TEST_F(CryptoHw, OutputsDoNotForetellTheNextWords) {
    ASSERT_EQ(rng_hw_init(), 0u);
    std::vector<uint32_t> seen(std::mt19937::state_size);
    ASSERT_EQ(rng_hw_get(seen.data(), seen.size()), 0u);

    // The attack itself works: a twister's own outputs clone it.
    auto clone_from = [](const std::vector<uint32_t>& outputs) {
        std::stringstream state;
        for (uint32_t word : outputs) state << mt_untemper(word) << ' ';
        state << std::mt19937::state_size;
        std::mt19937 clone;
        state >> clone;
        return clone;
    };
    std::mt19937 twister(12345);
    std::vector<uint32_t> own(std::mt19937::state_size);
    for (auto& w : own) w = static_cast<uint32_t>(twister());
    std::mt19937 twin = clone_from(own);
    for (int i = 0; i < 8; ++i) ASSERT_EQ(twin(), twister());

    std::mt19937 clone = clone_from(seen);
    alignas(4) uint32_t next[8];
    ASSERT_EQ(rng_hw_get(next, 8), 0u);
    int foretold = 0;
    for (uint32_t word : next) foretold += static_cast<uint32_t>(clone()) == word;
    EXPECT_EQ(foretold, 0);
}

TEST_F(CryptoHw, HashEngineMatchesSoftwareSha) {
    ASSERT_EQ(sha_hw_init(), 0u);
    EXPECT_EQ(sha_hw_init(), 4u);  // and the driver keeps working
    sha_digest_t hw, sw;
    ASSERT_EQ(sha_hw_sha256_compute("abc", 3, &hw), 0u);
    EXPECT_EQ(hex_of(hw), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    ASSERT_EQ(sha_hw_sha224_compute("abc", 3, &hw), 0u);
    EXPECT_EQ(hex_of(hw), "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7");

    std::vector<uint8_t> data(300);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13 + 7);
    for (size_t len : {1, 3, 4, 5, 55, 56, 63, 64, 65, 131, 300}) {
        for (sha_algorithm_t alg : {SHA_224, SHA_256}) {
            ASSERT_EQ(sha_hw_compute(alg, data.data(), len, &hw), 0u);
            ASSERT_EQ(sha_sw_compute(alg, data.data(), len, &sw), 0u);
            EXPECT_EQ(hex_of(hw), hex_of(sw)) << len << " " << alg;
        }
    }
    EXPECT_EQ(sha_hw_sha256_compute(nullptr, 3, &hw), 2u);
    EXPECT_EQ(sha_hw_sha256_compute("abc", 3, nullptr), 2u);
}

namespace {

// Two threads of equal priority below the test's, time-sliced every tick, hash on the engine at
// the same time once the test waits for them.
struct hashing_thread {
    TX_THREAD thread;
    alignas(16) unsigned char stack[64 * 1024];
    uint8_t seed = 0;
    int mismatches = 0;
};

hashing_thread workers[2];
TX_SEMAPHORE workers_done;

void hash_many(ULONG index) {
    hashing_thread& w = workers[index];
    std::vector<uint8_t> data(1500);
    for (int round = 0; round < 100; ++round) {
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(w.seed + round + i);
        sha_digest_t hw, sw;
        if (sha_hw_sha256_compute(data.data(), data.size() - round, &hw) != 0 ||
            sha_sw_sha256_compute(data.data(), data.size() - round, &sw) != 0 || hex_of(hw) != hex_of(sw))
            ++w.mismatches;
    }
    tx_semaphore_put(&workers_done);
}

}  // namespace

TEST_F(CryptoHw, ConcurrentHashesAreSerialised) {
    ASSERT_EQ(tx_semaphore_create(&workers_done, "workers done", 0), TX_SUCCESS);
    for (ULONG i = 0; i < 2; ++i) {
        workers[i].seed = static_cast<uint8_t>(17 * (i + 1));
        ASSERT_EQ(tx_thread_create(&workers[i].thread, "hash worker", hash_many, i, workers[i].stack,
                                   sizeof workers[i].stack, 40, 40, 1, TX_AUTO_START),
                  TX_SUCCESS);
    }
    for (int i = 0; i < 2; ++i) ASSERT_EQ(tx_semaphore_get(&workers_done, TX_WAIT_FOREVER), TX_SUCCESS);
    EXPECT_EQ(workers[0].mismatches, 0);
    EXPECT_EQ(workers[1].mismatches, 0);
    for (auto& w : workers) tx_thread_delete(&w.thread);
}
