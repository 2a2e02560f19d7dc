// Signatures in bulk, counted for failures: N through the 1609.2 library (dot2_encode_msg, signed
// BSMs) from 1, 3 and 16 kernel threads at once, then N through the ECC service with 1, 3 and 16
// requests in flight on one socket. Every service signature is checked with libcrypto, every
// 1,000th library message is verified by the library. The firmware's log lines (the ECC driver,
// the service, the HSM emulator, the library) go to standard error as they come, so a failure
// says what failed. bench/sign_soak runs it beside the test suite and beside a busy loop on every
// CPU.
//
// Usage: sign_soak [N] (100,000 by default). Exit code 0 when nothing failed.
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/obj_mac.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "dot2_test_support.h"
#include "security/dot2/dot2_api.h"
#include "tarvel/crypto/ecc_hw_service.h"
#include "tx_api.h"

namespace {

uint64_t count = 100000;
constexpr std::array<unsigned, 3> kInFlight = {1, 3, 16};
constexpr UINT kPriority = 32;   // below the ECC driver (10), as the WSA thread and the verifiers

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// --- through the library ---

struct LibraryRun {
    uint32_t cmh = 0;
    std::atomic<uint64_t> next{0};
    std::atomic<uint64_t> failed{0};
    std::atomic<uint64_t> unverified{0};
    std::atomic<unsigned> running{0};
};
LibraryRun* library_run;

void library_worker(ULONG) {
    LibraryRun& run = *library_run;
    std::vector<uint8_t> payload(100, 0x42), out(2048), back(2048);
    for (uint64_t i; (i = run.next.fetch_add(1)) < count;) {
        dot2_encode_req_t req{run.cmh, 1, uint32_t(payload.size()), payload.data(), 0, uint32_t(out.size()), out.data()};
        const dot2_rc_t rc = dot2_encode_msg(DOT2_PSID_BSM, &req);
        if (rc != DOT2_OK) {
            std::printf("library signature %llu failed: dot2_encode_msg = %u\n", static_cast<unsigned long long>(i),
                        unsigned(rc));
            ++run.failed;
            continue;
        }
        if (i % 1000 != 0) continue;
        dot2_decode_req_t dec{1, req.out_len, out.data(), uint32_t(back.size()), back.data(), 0, 0, 0};
        if (const dot2_rc_t v = dot2_decode_msg(DOT2_PSID_BSM, &dec); v != DOT2_OK) {
            std::printf("library message %llu does not verify: dot2_decode_msg = %u\n",
                        static_cast<unsigned long long>(i), unsigned(v));
            ++run.unverified;
        }
    }
    --run.running;
}

bool through_library(uint32_t cmh, unsigned threads) {
    LibraryRun run;
    run.cmh = cmh;
    run.running = threads;
    library_run = &run;
    std::vector<std::unique_ptr<TX_THREAD>> workers;
    std::vector<std::vector<unsigned char>> stacks(threads, std::vector<unsigned char>(64 * 1024));
    const auto start = std::chrono::steady_clock::now();
    for (unsigned t = 0; t < threads; ++t) {
        workers.push_back(std::make_unique<TX_THREAD>());
        tx_thread_create(workers.back().get(), const_cast<CHAR*>("soak signer"), library_worker, t, stacks[t].data(),
                         stacks[t].size(), kPriority, kPriority, TX_NO_TIME_SLICE, TX_AUTO_START);
    }
    while (run.running) tx_thread_sleep(20);
    const double took = seconds_since(start);
    for (auto& w : workers) {
        tx_thread_terminate(w.get());
        tx_thread_delete(w.get());
    }
    std::printf("library, %2u threads: %llu signatures in %.1f s (%.0f/s), %llu failed, %llu of %llu checked did "
                "not verify\n",
                threads, static_cast<unsigned long long>(count), took, double(count) / took,
                static_cast<unsigned long long>(run.failed.load()), static_cast<unsigned long long>(run.unverified.load()),
                static_cast<unsigned long long>((count + 999) / 1000));
    std::fflush(stdout);
    return run.failed == 0 && run.unverified == 0;
}

// --- through the ECC service ---

struct bn_free {
    void operator()(BIGNUM* b) const { BN_free(b); }
};
using bn_ptr = std::unique_ptr<BIGNUM, bn_free>;

bn_ptr bn_of(const ecc_scalar_t& s) {
    unsigned char be[32];
    for (size_t i = 0; i < 8; ++i)
        for (size_t b = 0; b < 4; ++b) be[31 - 4 * i - b] = uint8_t(s.value[i] >> (8 * b));
    return bn_ptr(BN_bin2bn(be, sizeof be, nullptr));
}

// The service's signature (R, s) of the digest, checked with libcrypto against the key's public
// point: r = R.x mod n.
bool signature_valid(EC_KEY* key, const sha_digest_t& digest, const ecc_fast_verification_signature_t& sig) {
    const EC_GROUP* g = EC_KEY_get0_group(key);
    bn_ptr r = bn_of(sig.R_point.x_coordinate), s = bn_of(sig.s_scalar);
    BN_CTX* ctx = BN_CTX_new();
    BN_nnmod(r.get(), r.get(), EC_GROUP_get0_order(g), ctx);
    BN_CTX_free(ctx);
    ECDSA_SIG* es = ECDSA_SIG_new();
    ECDSA_SIG_set0(es, r.release(), s.release());
    const bool ok = ECDSA_do_verify(digest.value, int(digest.value_size), es, key) == 1;
    ECDSA_SIG_free(es);
    return ok;
}

// The digest request n signs: a response is checked against the request it answers (request_id
// carries n).
sha_digest_t digest_of(uint64_t n) {
    sha_digest_t d{};
    for (size_t i = 0; i < 32; ++i) d.value[i] = uint8_t((n * 2654435761u) >> (i % 8 * 4)) ^ uint8_t(i);
    d.value_size = 32;
    return d;
}

bool through_service(unsigned inflight) {
    // A fixed private key below the order, its public point for the checks.
    ecc_request_t request{};
    request.context = {.request_id = 2, .request_type = ECC_REQUEST_TYPE_SIGN, .curve = ECC_CURVE_NIST_P256};
    request.params.sign.private_key.value[0] = 0x12345679;
    request.params.sign.private_key.value[5] = 0xCAFE0001;
    EC_KEY* key = EC_KEY_new_by_curve_name(NID_X9_62_prime256v1);
    {
        bn_ptr d = bn_of(request.params.sign.private_key);
        EC_POINT* Q = EC_POINT_new(EC_KEY_get0_group(key));
        EC_POINT_mul(EC_KEY_get0_group(key), Q, d.get(), nullptr, nullptr, nullptr);
        EC_KEY_set_public_key(key, Q);
        EC_POINT_free(Q);
    }
    ecc_service_t* service = nullptr;
    ecc_socket_t* socket = nullptr;
    ecc_default_service_get(&service);
    if (ecc_socket_create(service, &socket) != VLTR_OK) return false;
    uint64_t sent = 0, received = 0, failed = 0, invalid = 0;
    auto send = [&] {
        ecc_request_t r = request;
        r.context.request_id = uint32_t(sent);
        r.params.sign.digest = digest_of(sent);
        const vltr_rc_t rc = ecc_request_send(socket, &r, nullptr);
        if (rc != VLTR_OK) {
            std::printf("service request %llu not sent: ecc_request_send = %d\n", static_cast<unsigned long long>(sent), int(rc));
            ++failed;
        }
        ++sent;
        return rc == VLTR_OK;
    };
    uint64_t outstanding = 0;
    const auto start = std::chrono::steady_clock::now();
    while (received + failed < count) {
        while (outstanding < inflight && sent < count)
            if (send()) ++outstanding;
        if (!outstanding) break;
        ecc_response_t response{};
        const vltr_rc_t rc = ecc_response_receive(socket, &response, &vltr_wait_forever);
        --outstanding;
        ++received;
        if (rc != VLTR_OK || response.rc != ECC_OK) {
            std::printf("service signature %u failed: ecc_response_receive = %d, rc %d\n", unsigned(response.context.request_id),
                        int(rc), int(response.rc));
            ++failed;
            continue;
        }
        const uint64_t n = response.context.request_id;
        if (!signature_valid(key, digest_of(n), response.result.signature)) {
            std::printf("service signature %llu does not verify\n", static_cast<unsigned long long>(n));
            ++invalid;
        }
    }
    const double took = seconds_since(start);
    ecc_socket_delete(socket);
    EC_KEY_free(key);
    std::printf("service, %2u in flight: %llu signatures in %.1f s (%.0f/s), %llu failed, %llu invalid\n", inflight,
                static_cast<unsigned long long>(count), took, double(count) / took,
                static_cast<unsigned long long>(failed), static_cast<unsigned long long>(invalid));
    std::fflush(stdout);
    return failed == 0 && invalid == 0;
}

TX_THREAD main_thread;
alignas(16) unsigned char main_stack[256 * 1024];

void run(ULONG) {
    dot2_test::start_library("sign_soak");
    dot2_test::set_system_time(true);
    dot2_test::install_default_root();
    const dot2_test::Cert signer = dot2_test::generate(DOT2_PSID_BSM);
    dot2_set_attach_cert_interval_ms(0);
    bool ok = true;
    for (unsigned threads : kInFlight) ok = through_library(signer.cmh, threads) && ok;
    for (unsigned inflight : kInFlight) ok = through_service(inflight) && ok;
    std::printf("%s\n", ok ? "no signature failed" : "FAILED");
    std::fflush(stdout);
    _exit(ok ? 0 : 1);
}

}  // namespace

void tx_application_define(void*) {
    tx_thread_create(&main_thread, "soak", run, 0, main_stack, sizeof main_stack, kPriority - 1, kPriority - 1,
                     TX_NO_TIME_SLICE, TX_AUTO_START);
}

int main(int argc, char** argv) {
    if (argc > 1) count = std::strtoull(argv[1], nullptr, 10);
    if (count == 0) return 2;
    tx_kernel_enter();
}
