// Software ECDSA sign and verify per second on NIST P-256 and Brainpool P256r1.
#include <benchmark/benchmark.h>

#include <cstring>

#include "tarvel/crypto/crypto_ecc.h"
#include "tarvel/crypto/crypto_ecdsa.h"
#include "tarvel/crypto/crypto_sha.h"

namespace {

struct signing_setup {
    ecc_scalar_t d;
    ecc_point_t Q;
    sha_digest_t digest;
    ecc_signature_t signature;

    // Prepares key, digest and signature once, outside the timed loops. Signing yields the
    // fast-verification form, while the verify benchmark takes the plain one, hence the
    // conversion.
    explicit signing_setup(ecc_curve_t curve) {
        ecc_generate_key_pair(curve, &d, &Q);
        // 17 is the text's length without its terminating NUL.
        sha_sw_sha256_compute("benchmark message", 17, &digest);
        ecc_fast_verification_signature_t fv;
        ecdsa_digest_sign(curve, &d, &digest, &fv);
        ecdsa_signature_convert(curve, &fv, &signature);
    }
};

void BM_ecdsa_sign(benchmark::State& state) {
    const auto curve = static_cast<ecc_curve_t>(state.range(0));
    signing_setup s(curve);
    ecc_fast_verification_signature_t fv;
    for (auto _ : state) {
        if (ecdsa_digest_sign(curve, &s.d, &s.digest, &fv) != 0) state.SkipWithError("sign failed");
        // Keeps the compiler from discarding a signature that nothing reads.
        benchmark::DoNotOptimize(fv);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_ecdsa_verify(benchmark::State& state) {
    const auto curve = static_cast<ecc_curve_t>(state.range(0));
    signing_setup s(curve);
    ecc_rc_t result = ECC_E_UNSPECIFIED;
    for (auto _ : state) {
        // Both values are needed: the return value tells whether the call worked, and result holds
        // the verdict on the signature.
        if (ecdsa_digest_verify(curve, &s.Q, &s.digest, &s.signature, &result) != 0 || result != ECC_OK)
            state.SkipWithError("verify failed");
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

// Each Arg becomes state.range(0), so every benchmark runs once per curve and the two are reported
// separately.
BENCHMARK(BM_ecdsa_sign)->Arg(ECC_CURVE_NIST_P256)->Arg(ECC_CURVE_BRAINPOOL_P256r1)->ArgName("curve");
BENCHMARK(BM_ecdsa_verify)->Arg(ECC_CURVE_NIST_P256)->Arg(ECC_CURVE_BRAINPOOL_P256r1)->ArgName("curve");
BENCHMARK_MAIN();
