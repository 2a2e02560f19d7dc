// P-256 ECDSA verifications and signatures per second through the ECC service (on the
// elliptic-curve cores' model), beside openssl's own figures taken in the same run ("openssl
// speed ecdsap256"). First, rounds of a second alternate openssl and the service's verify with
// one request in flight, so that the load of a shared machine weighs on both alike; each
// round's ratio, the best of each side and the median ratio are printed. With one request in flight, what a request costs beyond openssl's own time
// is the service's and the kernel's part: the hand-overs between the caller, the driver and the
// core's host thread, and the driver's register traffic ("overhead_us"); "ratio" is the rate over
// openssl's.
//
// The benchmarks run in a kernel thread below the ECC driver thread, as a 1609.2 verifier
// would; "inflight" is how many requests the caller keeps queued on its socket.
#include <benchmark/benchmark.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/obj_mac.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sim_chip.h"
#include "tarvel/cpu/reset.h"
#include "tarvel/irq/irq.h"
#include "sim/chip/crypto/crypto_models.h"
#include "tarvel/crypto/ecc_driver.h"
#include "tarvel/crypto/ecc_hw_service.h"
#include "tarvel/crypto/rng_hw.h"
#include "openssl_speed.h"
#include "tx_api.h"

namespace {

double openssl_verify_rate = 0;   // P-256 per second, openssl speed's best round
double openssl_sign_rate = 0;
int alternating_rounds = 5;

void to_scalar(const BIGNUM* b, ecc_scalar_t* s) {
    unsigned char be[48];
    BN_bn2binpad(b, be, sizeof be);
    for (size_t i = 0; i < 12; ++i)
        s->value[11 - i] = uint32_t(be[4 * i]) << 24 | uint32_t(be[4 * i + 1]) << 16 | uint32_t(be[4 * i + 2]) << 8 |
                           be[4 * i + 3];
}

// A P-256 key and an openssl signature of a SHA-256 digest, as a VERIFY request.
ecc_request_t verify_request() {
    EC_KEY* key = EC_KEY_new_by_curve_name(NID_X9_62_prime256v1);
    EC_KEY_generate_key(key);
    ecc_request_t r{};
    r.context = {.request_id = 1, .request_type = ECC_REQUEST_TYPE_VERIFY, .curve = ECC_CURVE_NIST_P256};
    SHA256(reinterpret_cast<const unsigned char*>("benchmark message"), 17, r.params.verify.digest.value);
    r.params.verify.digest.value_size = 32;
    ECDSA_SIG* sig = ECDSA_do_sign(r.params.verify.digest.value, 32, key);
    to_scalar(ECDSA_SIG_get0_r(sig), &r.params.verify.signature.r_scalar);
    to_scalar(ECDSA_SIG_get0_s(sig), &r.params.verify.signature.s_scalar);
    BIGNUM* x = BN_new();
    BIGNUM* y = BN_new();
    EC_POINT_get_affine_coordinates(EC_KEY_get0_group(key), EC_KEY_get0_public_key(key), x, y, nullptr);
    r.params.verify.public_key.point_type = ECC_POINT_UNCOMPRESSED;
    to_scalar(x, &r.params.verify.public_key.x_coordinate);
    to_scalar(y, &r.params.verify.public_key.y_coordinate);
    BN_free(x);
    BN_free(y);
    ECDSA_SIG_free(sig);
    EC_KEY_free(key);
    return r;
}

// `inflight` requests sent, then their responses taken: false when one failed.
bool send_and_take(ecc_socket_t* socket, const ecc_request_t& request, int inflight) {
    ecc_response_t response{};
    bool ok = true;
    for (int i = 0; i < inflight; ++i) ok = ecc_request_send(socket, &request, nullptr) == 0 && ok;
    for (int i = 0; i < inflight; ++i)
        ok = ecc_response_receive(socket, &response, &vltr_wait_forever) == 0 && response.rc == ECC_OK && ok;
    return ok;
}

// Requests per second over about `seconds`, one in flight.
double timed_rate(const ecc_request_t& request, double seconds) {
    ecc_service_t* service = nullptr;
    ecc_socket_t* socket = nullptr;
    ecc_default_service_get(&service);
    if (ecc_socket_create(service, &socket) != 0) return 0;
    uint64_t n = 0;
    const auto start = std::chrono::steady_clock::now();
    double elapsed = 0;
    while (elapsed < seconds) {
        if (!send_and_take(socket, request, 1)) break;
        ++n;
        elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    ecc_socket_delete(socket);
    return elapsed > 0 ? double(n) / elapsed : 0;
}

void run_requests(benchmark::State& state, const ecc_request_t& request, double openssl_rate) {
    const auto inflight = static_cast<int>(state.range(0));
    ecc_service_t* service = nullptr;
    ecc_socket_t* socket = nullptr;
    ecc_default_service_get(&service);
    if (ecc_socket_create(service, &socket) != 0) return state.SkipWithError("no socket");
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        if (!send_and_take(socket, request, inflight)) state.SkipWithError("request failed");
    ecc_socket_delete(socket);
    const double items = double(state.iterations()) * inflight;
    state.SetItemsProcessed(static_cast<int64_t>(items));
    state.counters["per_s"] = benchmark::Counter(items, benchmark::Counter::kIsRate);
    state.counters["openssl_per_s"] = openssl_rate;
    // Per request beyond openssl's own time (meaningful with one in flight).
    const double us_per_item = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / items;
    if (openssl_rate > 0) {
        state.counters["overhead_us"] = us_per_item - 1e6 / openssl_rate;
        state.counters["ratio"] = 1e6 / us_per_item / openssl_rate;
    }
}

// Verify with one in flight against openssl in alternating rounds of a second each, so that the
// machine's load weighs on both alike; the rows below are measured against openssl's best round.
void alternate() {
    const ecc_request_t request = verify_request();
    const auto rounds =
        alternate_with_openssl(alternating_rounds, 1, [&] { return std::vector<double>{timed_rate(request, 1.0)}; });
    for (const openssl_round& r : rounds)
        std::printf("round: openssl %8.0f verify/s, service (1 in flight) %8.0f verify/s, ratio %.2f\n",
                    r.openssl.verify_per_s, r.subject[0], r.openssl.verify_per_s > 0 ? r.subject[0] / r.openssl.verify_per_s : 0.0);
    const openssl_p256_rates best = best_openssl(rounds);
    openssl_verify_rate = best.verify_per_s;
    openssl_sign_rate = best.sign_per_s;
    const double service_best = best_row(rounds, 0);
    std::printf("%d alternating rounds, P-256 verify with 1 in flight: best %.0f/s against openssl's best %.0f/s, "
                "ratio %.2f; median of the rounds' ratios %.2f\n",
                alternating_rounds, service_best, best.verify_per_s, best.verify_per_s > 0 ? service_best / best.verify_per_s : 0.0,
                median_ratio(rounds, 0));
    std::fflush(stdout);
}

void BM_ecc_service_p256_verify(benchmark::State& state) { run_requests(state, verify_request(), openssl_verify_rate); }

void BM_ecc_service_p256_sign(benchmark::State& state) {
    ecc_request_t request = verify_request();
    const sha_digest_t digest = request.params.verify.digest;
    request = ecc_request_t{};
    request.context = {.request_id = 2, .request_type = ECC_REQUEST_TYPE_SIGN, .curve = ECC_CURVE_NIST_P256};
    request.params.sign.digest = digest;
    request.params.sign.private_key.value[0] = 0x12345679;   // any key below the order
    request.params.sign.private_key.value[5] = 0xCAFE0001;
    run_requests(state, request, openssl_sign_rate);
}

BENCHMARK(BM_ecc_service_p256_verify)->Arg(1)->Arg(3)->Arg(16)->ArgName("inflight")->UseRealTime();
BENCHMARK(BM_ecc_service_p256_sign)->Arg(1)->Arg(3)->Arg(16)->ArgName("inflight")->UseRealTime();

int g_argc;
char** g_argv;
TX_THREAD bench_thread;
alignas(16) unsigned char bench_stack[64 * 1024];

void run_benchmarks(ULONG) {
    // The cores complete through the interrupt controllers, as at start-up.
    sim::chip::install_models();
    tarvel_vic_init();
    arm_low_level_init();
    sim::crypto::rng_start();
    sim::crypto::ecc_cores_start();
    const ecc_driver_config_t config = {.sched_params = {.priority = 10, .time_slice = 0}};
    if (rng_hw_init() != 0 || ecc_driver_init(&config) != 0 || ecc_hw_service_init(nullptr) != 0) {
        std::fprintf(stderr, "ECC service start-up failed\n");
        _exit(1);
    }
    alternate();
    benchmark::Initialize(&g_argc, g_argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("openssl speed ecdsap256, best round: %.0f sign/s, %.0f verify/s\n", openssl_sign_rate, openssl_verify_rate);
    std::fflush(stdout);
    _exit(0);
}

}  // namespace

void tx_application_define(void*) {
    tx_thread_create(&bench_thread, "ecc bench", run_benchmarks, 0, bench_stack, sizeof bench_stack, 32, 32,
                     TX_NO_TIME_SLICE, TX_AUTO_START);
}

// "--rounds=N" (5 by default) is the benchmark's own option; the rest go to Google Benchmark.
int main(int argc, char** argv) {
    g_argc = 0;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--rounds=", 9) == 0) alternating_rounds = std::max(1, std::atoi(argv[i] + 9));
        else argv[g_argc++] = argv[i];
    }
    g_argv = argv;
    tx_kernel_enter();
}
