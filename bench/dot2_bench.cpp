// Signed-data verifications per second through dot2_decode_msg (PSID 32 profile), in a kernel
// thread below the ECC driver thread as the ECC service benchmark runs, beside openssl's P-256
// verify rate from the same run. With the signer given by digest and its certificate already
// known, a verification costs one data-signature check; the second line has the certificate
// attached (parsed and hashed each time, its signature checked once).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "dot2_test_support.h"
#include "openssl_speed.h"
#include "security/dot2/dot2_api.h"
#include "tx_api.h"

namespace {

openssl_p256_rates openssl_rates;
TX_THREAD bench_thread;
alignas(16) unsigned char bench_stack[256 * 1024];

std::vector<uint8_t> sign_one(uint32_t cmh) {
    const std::vector<uint8_t> payload(100, 0x42);
    std::vector<uint8_t> out(2048);
    dot2_encode_req_t req{cmh, 1, uint32_t(payload.size()), payload.data(), 0, uint32_t(out.size()), out.data()};
    if (dot2_encode_msg(DOT2_PSID_BSM, &req) != DOT2_OK) _exit(1);
    out.resize(req.out_len);
    return out;
}

// Verifications per second over about a second (the data stays fresher than the profile's 5 s).
double rate(const std::vector<uint8_t>& msg) {
    std::vector<uint8_t> payload(2048);
    uint64_t n = 0;
    const auto start = std::chrono::steady_clock::now();
    double elapsed = 0;
    while (elapsed < 1.0) {
        dot2_decode_req_t req{1, uint32_t(msg.size()), msg.data(), uint32_t(payload.size()), payload.data(), 0, 0, 0};
        if (dot2_decode_msg(DOT2_PSID_BSM, &req) != DOT2_OK) {
            std::fprintf(stderr, "verification failed\n");
            _exit(1);
        }
        ++n;
        elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    return double(n) / elapsed;
}

void run(ULONG) {
    dot2_test::start_library("dot2_bench_" + std::to_string(::getpid()));
    dot2_test::set_system_time(true);
    const dot2_test::Cert c = dot2_test::generate(DOT2_PSID_BSM);
    dot2_set_attach_cert_interval_ms(3'600'000);
    const std::vector<uint8_t> with_cert = sign_one(c.cmh);
    const std::vector<uint8_t> by_digest = sign_one(c.cmh);
    const double digest_rate = rate(by_digest);
    const double cert_rate = rate(with_cert);
    const double ref = openssl_rates.verify_per_s;
    std::printf("dot2_decode_msg, digest signer:      %8.0f verify/s  (%.2f of openssl)\n", digest_rate,
                ref > 0 ? digest_rate / ref : 0.0);
    std::printf("dot2_decode_msg, certificate signer: %8.0f verify/s  (%.2f of openssl)\n", cert_rate,
                ref > 0 ? cert_rate / ref : 0.0);
    std::printf("openssl speed ecdsap256:             %8.0f verify/s\n", ref);
    std::fflush(stdout);
    _exit(0);
}

}  // namespace

void tx_application_define(void*) {
    tx_thread_create(&bench_thread, "dot2 bench", run, 0, bench_stack, sizeof bench_stack, 32, 32, TX_NO_TIME_SLICE,
                     TX_AUTO_START);
}

int main() {
    openssl_rates = openssl_speed_p256(2);   // before the kernel: openssl has the machine alone
    tx_kernel_enter();
}
