// openssl's own P-256 figures, from "openssl speed ecdsap256" run now, and rounds that alternate
// it with the benchmark's own measurement, so that the machine's load weighs on both alike.
#pragma once

#include <functional>
#include <vector>

struct openssl_p256_rates {
    double sign_per_s;
    double verify_per_s;
};

openssl_p256_rates openssl_speed_p256(int seconds);

// One round: openssl's figures, then the subject's rows (per second), measured right after.
struct openssl_round {
    openssl_p256_rates openssl;
    std::vector<double> subject;
};

// `rounds` rounds of openssl speed for `seconds`, each followed by one call of `subject`, which
// measures its rows for about as long.
std::vector<openssl_round> alternate_with_openssl(int rounds, int seconds,
                                                  const std::function<std::vector<double>()>& subject);

// Over the rounds: the best openssl figures, a row's best, and the median of a row's round by
// round ratio to openssl's verify (or sign) rate.
openssl_p256_rates best_openssl(const std::vector<openssl_round>& rounds);
double best_row(const std::vector<openssl_round>& rounds, size_t row);
double median_ratio(const std::vector<openssl_round>& rounds, size_t row, bool to_sign = false);
