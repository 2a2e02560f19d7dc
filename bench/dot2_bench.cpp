// Signed-data verifications per second through dot2_decode_msg (PSID 32 profile), in a kernel
// thread below the ECC driver thread as the ECC service benchmark runs, beside openssl's P-256
// verify rate in alternating rounds of the same run (each round's ratios, each side's best and
// the median ratio are printed). With the signer given by digest and its certificate already
// known, a verification costs one data-signature check; the second line has the certificate
// attached (parsed and hashed each time, its signature checked once).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dot2_test_support.h"
#include "openssl_speed.h"
#include "security/dot2/dot2_api.h"
#include "tx_api.h"

namespace {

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

int rounds = 5;

// Each round signs fresh data (the profile takes it for 5 s) and measures both rows, right after
// a round of openssl speed, so that the machine's load weighs on both alike.
void run(ULONG) {
    dot2_test::start_library("dot2_bench_" + std::to_string(::getpid()));
    dot2_test::set_system_time(true);
    dot2_test::install_default_root();
    const dot2_test::Cert c = dot2_test::generate(DOT2_PSID_BSM);
    dot2_set_attach_cert_interval_ms(3'600'000);
    bool first = true;
    const auto results = alternate_with_openssl(rounds, 1, [&] {
        // The first message of a handle carries the certificate, the later ones its digest.
        if (!first) dot2_set_attach_cert_interval_ms(0);
        const std::vector<uint8_t> with_cert = sign_one(c.cmh);
        dot2_set_attach_cert_interval_ms(3'600'000);
        const std::vector<uint8_t> by_digest = sign_one(c.cmh);
        first = false;
        return std::vector<double>{rate(by_digest), rate(with_cert)};
    });
    for (const openssl_round& r : results)
        std::printf("round: openssl %8.0f verify/s, digest signer %8.0f/s (%.2f), certificate signer %8.0f/s (%.2f)\n",
                    r.openssl.verify_per_s, r.subject[0], r.subject[0] / r.openssl.verify_per_s, r.subject[1],
                    r.subject[1] / r.openssl.verify_per_s);
    const double ref = best_openssl(results).verify_per_s;
    const double digest_rate = best_row(results, 0), cert_rate = best_row(results, 1);
    std::printf("dot2_decode_msg, digest signer:      %8.0f verify/s  (%.2f of openssl; median of the rounds %.2f)\n",
                digest_rate, ref > 0 ? digest_rate / ref : 0.0, median_ratio(results, 0));
    std::printf("dot2_decode_msg, certificate signer: %8.0f verify/s  (%.2f of openssl; median of the rounds %.2f)\n",
                cert_rate, ref > 0 ? cert_rate / ref : 0.0, median_ratio(results, 1));
    std::printf("openssl speed ecdsap256, best round: %8.0f verify/s\n", ref);
    std::fflush(stdout);
    _exit(0);
}

}  // namespace

void tx_application_define(void*) {
    tx_thread_create(&bench_thread, "dot2 bench", run, 0, bench_stack, sizeof bench_stack, 32, 32, TX_NO_TIME_SLICE,
                     TX_AUTO_START);
}

// "--rounds=N": alternating rounds of about three seconds (5 by default).
int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--rounds=", 9) == 0) rounds = std::max(1, std::atoi(argv[i] + 9));
    tx_kernel_enter();
}
